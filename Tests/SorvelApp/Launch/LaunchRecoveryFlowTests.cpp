// The environment's launch-recovery road over real session folders and a real vault: the
// once-per-process decision, the confirmation with its result lines, and the history of
// recovered notes.
#include "SorvelApp/Launch/LaunchTestSupport.hpp"

#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>

namespace sorvel {
namespace {

using Decision = LaunchRecoveryCoordinator::LaunchCheckDecision;
using test::LaunchBench;

// Having run already beats everything and gives no decision at all, which differs from
// nothingToDo: {true, 0, 0} is nullopt, {false, 0, 0} is not. Next, one promptable session is
// enough for the offer, so {false, 2, 1} offers and leaves its cleanup-only session; the silent
// clean-up is reached only with no promptable session.
TEST(LaunchRecoveryDecisionHeadless, FirstMatchingRuleWins) {
    const struct {
        bool alreadyRan;
        int promptable, cleanupOnly;
        std::optional<Decision> expected;
    } cases[] = {
        {true, 3, 1, std::nullopt},
        {true, 0, 0, std::nullopt},
        {false, 2, 1, Decision::offerSessions},
        {false, 1, 0, Decision::offerSessions},
        {false, 0, 1, Decision::silentCleanup},
        {false, 0, 0, Decision::nothingToDo},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchRecoveryCoordinator::launchCheckDecision(c.alreadyRan, c.promptable,
                                                                 c.cleanupOnly),
                  c.expected)
            << c.alreadyRan << " " << c.promptable << " " << c.cleanupOnly;
}

// The wording depends on which counts are zero. With only successes or only failures, 1 selects a
// singular sentence; with both, one "recording(s)" form serves every number, as {1, 1000} shows.
// With neither there is no line, so nullopt means there is nothing to tell.
TEST(LaunchRecoveryDecisionHeadless, ResultLines) {
    const struct {
        int recovered, failed;
        std::optional<QString> expected;
    } cases[] = {
        {1, 0, QStringLiteral("Recovered your last unfinished recording into a note.")},
        {2, 0, QStringLiteral("Recovered 2 unfinished recordings into notes.")},
        {12, 0, QStringLiteral("Recovered 12 unfinished recordings into notes.")},
        {0, 1, QStringLiteral("Couldn't recover the previous recording.")},
        {0, 2, QStringLiteral("Couldn't recover the unfinished recordings.")},
        {2, 1, QStringLiteral("Recovered 2 recording(s); 1 couldn't be processed.")},
        {1, 1000, QStringLiteral("Recovered 1 recording(s); 1000 couldn't be processed.")},
        {0, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchRecoveryCoordinator::resultText(c.recovered, c.failed), c.expected)
            << c.recovered << " " << c.failed;
}

TEST(LaunchRecoveryCheckHeadless, PromptableSessionsRaiseTheOfferAndNoTidyUpRuns) {
    LaunchBench bench;
    bench.session("0001", 1.0, 1.0);
    bench.session("0002", 1.0, -1, SessionStatus::recording);
    const auto cleanup = bench.session("0003", 1.0, -1, SessionStatus::cleanupPending);
    auto environment = bench.environment();
    // The spy is attached before the check so that it sees the offer rise. The counts below follow
    // from that: 1 after the rise, 2 after the decline, and still 2 after the second check.
    QSignalSpy offers(environment->launchRecovery(), &LaunchRecoveryCoordinator::offerChanged);

    environment->runLaunchRecoveryCheck();
    EXPECT_TRUE(environment->launchRecovery()->offer());
    EXPECT_TRUE(environment->launchRecovery()->didRunLaunchCheck());
    EXPECT_EQ(offers.count(), 1);
    // A second check in the same process changes nothing, even with a new session.
    environment->launchRecovery()->declineOffer();
    // This session could be offered by itself, so an offer that stays down shows that the
    // once-per-process mark decides, not a lack of sessions.
    bench.session("0004", 1.0, 1.0);
    environment->runLaunchRecoveryCheck();
    EXPECT_FALSE(environment->launchRecovery()->offer());
    EXPECT_EQ(offers.count(), 2);

    // Processing the offered sessions leaves the cleanup-only one alone: no tidy-up ran.
    environment->launchRecovery()->confirm(environment->launchRecovery()->promptableSessions());
    // confirm() returns while the work still runs, so the untouched session may be judged only
    // once isRecovering() is false again; looking earlier would prove nothing about the end state.
    ASSERT_TRUE(test::waitFor([&] { return !environment->launchRecovery()->isRecovering(); },
                              std::chrono::seconds(60)));
    EXPECT_EQ(bench.status(cleanup), SessionStatus::cleanupPending);
    EXPECT_TRUE(std::filesystem::exists(cleanup / "mic.caf"));
}

TEST(LaunchRecoveryCheckHeadless, CleanupOnlySessionsAreTidiedSilently) {
    LaunchBench bench;
    const auto cleanup = bench.session("0001", 1.0, -1, SessionStatus::cleanupPending);
    auto environment = bench.environment();
    environment->runLaunchRecoveryCheck();
    EXPECT_FALSE(environment->launchRecovery()->offer());
    // Done once the audio is in the Trash and the session is marked finished.
    ASSERT_TRUE(test::waitFor([&] {
        // The status is polled with the audio because they change separately: a missing mic.caf
        // alone doesn't show that the session has been marked finished.
        return !std::filesystem::exists(cleanup / "mic.caf") &&
               bench.status(cleanup) == SessionStatus::finished;
    }));
    EXPECT_EQ(environment->launchRecovery()->confirmationText(), std::nullopt);
    // The clean-up must not transcribe again, and, as the check above shows, it leaves no line for
    // the user either.
    EXPECT_EQ(bench.transcriber->calls, 0);
}

TEST(LaunchRecoveryCheckHeadless, NotesFinishedBeforeAKillAreRecordedInTheHistoryAtLaunch) {
    LaunchBench bench;
    // The notes folder is worked out from the same settings object the bench holds, so the files
    // written here lie where notes for those settings belong. The folder is created by hand
    // because no application code has run yet.
    const auto destination = NotesDestination::resolve(*bench.settings);
    ASSERT_TRUE(destination);
    std::filesystem::create_directories(*destination);
    // A meeting and a watch-folder import, each killed after its last checkpoint and before
    // its history record.
    const auto meeting = bench.session("0001", 1.0, -1, SessionStatus::finished);
    // The planned file name is what ties this finished session to its note: nothing else set up
    // here connects folder 0001 with the file written on the next line.
    bench.sessions.store.updatePlannedNoteFilename(meeting, "2026-03-05-1408-m001-sync.md");
    test::writeTextFile(*destination / "2026-03-05-1408-m001-sync.md", "# Sync");
    // The ledger is opened at its default directory and is not handed to the environment, which
    // therefore has to find these entries on disk.
    const WatchFolderLedger ledger(WatchFolderLedger::defaultLedgerDirectory());
    const auto memo = bench.sessions.tmp / "memo.m4a";
    test::writeTextFile(memo, "audio");
    // The calls follow an import through its stages: discovered, planned under a name, file
    // written, note recorded, done. Planning and recording must use the same file name as the file
    // itself, since that name makes up the path expected in the history.
    ledger.recordDiscovered(memo);
    ledger.recordPlanned(memo, "2026-03-05-1409-v001-memo.md");
    test::writeTextFile(*destination / "2026-03-05-1409-v001-memo.md", "# Memo");
    ledger.recordNoteWritten(memo, "2026-03-05-1409-v001-memo.md");
    ledger.markDone(memo);
    auto environment = bench.environment();

    environment->runLaunchRecoveryCheck();

    // The history is filled after the check has returned, so it is polled. Asking for up to 10
    // entries where 2 are expected leaves room for a surplus one to show.
    ASSERT_TRUE(test::waitFor([&] { return environment->noteHistory()->recent(10).size() == 2; }));
    // A set is compared because the order in which the two notes enter the history is not part of
    // what is tested. The kind goes with each path, so a memo recorded as a meeting would fail.
    std::set<std::pair<std::string, NoteHistoryKind>> recorded;
    for (const auto& entry : environment->noteHistory()->recent(10))
        recorded.insert({entry.noteURL.toLocalFile().toStdString(), entry.kind});
    EXPECT_EQ(recorded, (std::set<std::pair<std::string, NoteHistoryKind>>{
                            {(*destination / "2026-03-05-1408-m001-sync.md").string(),
                             NoteHistoryKind::meeting},
                            {(*destination / "2026-03-05-1409-v001-memo.md").string(),
                             NoteHistoryKind::voiceNote}}));
}

TEST(LaunchRecoveryConfirmationHeadless, MixedResultsGiveTheMixedLineAndRecordTheNotes) {
    LaunchBench bench;
    const auto first = bench.session("0001", 1.0, 1.0);
    const auto broken = bench.session("0002", 1.0, 1.0);
    const auto third = bench.session("0003", 1.0, -1);
    // Failures are keyed by the session's folder name, so only 0002 fails while the sessions
    // before and after it go through; one failure must not stop the rest.
    bench.transcriber->failFor.insert(broken.filename().string());
    auto environment = bench.environment();
    environment->runLaunchRecoveryCheck();
    ASSERT_TRUE(environment->launchRecovery()->offer());
    QSignalSpy recovering(environment->launchRecovery(),
                          &LaunchRecoveryCoordinator::isRecoveringChanged);

    environment->launchRecovery()->confirm(environment->launchRecovery()->promptableSessions());
    // Both values are read straight after the call, without running events: lowering the offer and
    // entering the recovering state happen before confirm() returns, so the user interface can't
    // see a gap between them.
    EXPECT_FALSE(environment->launchRecovery()->offer());
    EXPECT_TRUE(environment->launchRecovery()->isRecovering());
    // A second confirmation meanwhile only lowers the offer.
    environment->launchRecovery()->setOffer(true);
    // `first` already belongs to the running batch. Starting it again could produce a second note
    // for one recording, and would add changes to the count checked below.
    environment->launchRecovery()->confirm({first});
    EXPECT_FALSE(environment->launchRecovery()->offer());

    ASSERT_TRUE(test::waitFor([&] { return !environment->launchRecovery()->isRecovering(); },
                              std::chrono::seconds(60)));
    // One change to true and one to false. Had the second confirmation started a run of its own,
    // there would be more.
    EXPECT_EQ(recovering.count(), 2);
    // Of the three sessions two succeed and one fails, which is the {2, 1} case of the result
    // lines.
    EXPECT_EQ(environment->launchRecovery()->confirmationText(),
              QStringLiteral("Recovered 2 recording(s); 1 couldn't be processed."));
    EXPECT_EQ(bench.status(first), SessionStatus::finished);
    EXPECT_EQ(bench.status(third), SessionStatus::finished);
    // Only "not finished" is required here; which other status a failed session ends in is left
    // open.
    EXPECT_NE(bench.status(broken), SessionStatus::finished);
    const auto notes = test::notesIn(bench.sessions.vault);
    // This has to be a fatal check, because front() on an empty list is undefined.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(test::readTextFile(notes.front()).find("hello there"), std::string::npos);
    // Each recovered note enters the history as a meeting.
    ASSERT_TRUE(test::waitFor([&] { return environment->noteHistory()->recent(10).size() == 2; }));
    for (const auto& entry : environment->noteHistory()->recent(10))
        EXPECT_EQ(entry.kind, NoteHistoryKind::meeting);
}

TEST(LaunchRecoveryConfirmationHeadless, OneRecoveredSessionGivesTheSingularLine) {
    LaunchBench bench;
    const auto only = bench.session("0001", 1.0, 1.0);
    auto environment = bench.environment();
    // confirm() works on the list it is given: no check has run and no offer was raised. With one
    // success and no failure the singular line follows.
    environment->launchRecovery()->confirm({only});
    ASSERT_TRUE(test::waitFor([&] { return !environment->launchRecovery()->isRecovering(); },
                              std::chrono::seconds(60)));
    EXPECT_EQ(environment->launchRecovery()->confirmationText(),
              QStringLiteral("Recovered your last unfinished recording into a note."));
}

// Recordings recovered before a vault is chosen are made into notes that wait in the queue, as a
// meeting stopped then does: not failed, the line says they wait for a vault, and choosing one
// writes them there.
TEST(LaunchRecoveryConfirmationHeadless, WithoutAVaultTheRecordingsWaitForOne) {
    LaunchBench bench;
    // The vault is taken away before the environment is built, so recovery never sees one. The
    // folder itself stays on disk and is chosen again further down.
    bench.settings->setVaultPath(std::nullopt);
    const auto a = bench.session("0001", 1.0, 1.0);
    const auto b = bench.session("0002", 1.0, 1.0);
    auto environment = bench.environment();
    environment->launchRecovery()->confirm({a, b});
    ASSERT_TRUE(test::waitFor([&] { return !environment->launchRecovery()->isRecovering(); },
                              std::chrono::seconds(60)));
    EXPECT_EQ(environment->launchRecovery()->confirmationText(),
              QStringLiteral("Processed 2 unfinished recordings into notes. They are saved in "
                             "Sorvel and wait until you choose a vault."));
    // Two notes are pending although both sessions count as finished. From here the queue holds
    // the only route to the vault, and the sessions must not be promptable, or a later offer would
    // turn the same recordings into notes twice.
    EXPECT_EQ(environment->noteQueue()->pendingCount(), 2);
    EXPECT_EQ(bench.status(a), SessionStatus::finished);
    EXPECT_EQ(bench.status(b), SessionStatus::finished);
    EXPECT_TRUE(environment->launchRecovery()->promptableSessions().empty());

    // Changing the setting is the only trigger: the test doesn't ask the queue to retry, so the
    // queue has to react to the new path by itself.
    bench.settings->setVaultPath(bench.sessions.vault.string());
    ASSERT_TRUE(test::waitFor([&] { return environment->noteQueue()->pendingCount() == 0; },
                              std::chrono::seconds(30)));
    const auto notes = test::notesIn(bench.sessions.vault);
    // Exactly two files: each waiting note is written once, with none lost and none doubled when
    // the queue empties.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(test::readTextFile(notes.front()).find("hello there"), std::string::npos);
}

TEST(LaunchRecoveryConfirmationHeadless, AnEmptyListOnlyLowersTheOffer) {
    LaunchBench bench;
    auto environment = bench.environment();
    environment->launchRecovery()->setOffer(true);
    QSignalSpy recovering(environment->launchRecovery(),
                          &LaunchRecoveryCoordinator::isRecoveringChanged);
    environment->launchRecovery()->confirm({});
    EXPECT_FALSE(environment->launchRecovery()->offer());
    EXPECT_FALSE(environment->launchRecovery()->isRecovering());
    // A final isRecovering() of false could hide a short change to true and back. The spy rules
    // that out: an empty list never enters the recovering state.
    EXPECT_EQ(recovering.count(), 0);
}

} // namespace
} // namespace sorvel
