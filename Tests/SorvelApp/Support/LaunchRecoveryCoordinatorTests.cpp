/*
 * Exercises what happens at launch to recordings that an earlier run left unfinished: trashing
 * empty ones, offering the rest, recovering or discarding them, finishing pending cleanups and
 * sweeping leftover temporary notes. Most tests build session folders on disk through Launch, ask
 * it for a coordinator, run one operation and then check the folders, manifests, vault, Trash and
 * log lines. The on-disk manifest status is the state that links the steps, so tests reread it
 * rather than trust return values alone. Hooks copied into the coordinator have to be set on
 * Launch before the coordinator is made.
 */
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/ProcessStart.hpp"
#include "Support/SmallTmpfs.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <set>

namespace sorvel {
namespace {

using test::awaitTask;
using test::readTextFile;
using test::SessionBench;
using test::trashFiles;
using test::waitFor;
using test::writeTextFile;
using Readability = LaunchRecoveryCoordinator::TrackReadability;
using Kind = LaunchRecoveryCoordinator::Outcome::Kind;

// Falls at 14:07:09 UTC on 5 March 2026. Session folder names carry the minute, so a session
// started 120 seconds later is named 2026-03-05-1409-0002.
constexpr double march5 = 1772719629.0;

// Holds one simulated launch: the folders on disk, the fakes handed to the coordinator and a
// record of what it did. The hooks made in coordinator() capture this object's address, so it must
// stay in place and outlive the coordinator.
struct Launch {
    SessionBench bench;
    // An empty value stands for no vault chosen. It is read through the hook at the time of
    // asking, so a test may change it after the coordinator exists.
    std::optional<std::filesystem::path> destination = bench.vault;
    int destinationAsked = 0;
    std::set<std::string> failTrashFor; // folder names whose Trash move fails
    PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
    std::function<bool(const std::string&)> noteIsQueued = {};
    std::function<std::vector<std::filesystem::path>()> noteFolders = {};
    std::vector<std::filesystem::path> recovered;
    // Starts true and is combined with each signal, so a single delivery on another thread leaves
    // it false. It is also true when no note was recovered, so check the count of recovered notes
    // first.
    bool recoveredOnGuiThread = true;
    std::vector<std::string> logLines;
    std::shared_ptr<test::RecordingTranscriber> transcriber =
        std::make_shared<test::RecordingTranscriber>(
            std::vector<TranscriptSegment>{{0, 1, "we agreed to ship"}});

    // Builds a coordinator wired to this object. The onVaultUnwritable, noteIsQueued and
    // noteFolders members are copied at this point, so setting them later has no effect, while
    // destination and failTrashFor are looked up on each call.
    std::unique_ptr<LaunchRecoveryCoordinator> coordinator() {
        auto made =
            std::make_unique<LaunchRecoveryCoordinator>(LaunchRecoveryCoordinator::Dependencies{
                .sessionStore = bench.store,
                .makeRunner = [this] { return test::makeRunner(transcriber); },
                .notesDestination =
                    [this] {
                        ++destinationAsked;
                        return destination;
                    },
                .onVaultUnwritable = onVaultUnwritable,
                .noteIsQueued = noteIsQueued,
                .trashItem =
                    [this](const std::filesystem::path& item) {
                        // Throws before anything is moved, so a refused folder is still in place
                        // with its contents, as after a real failed move.
                        if (failTrashFor.count(item.filename().string()))
                            throw SorvelError::captureFailed("refused");
                        PipelineRunner::defaultTrashMove()(item);
                    },
                .log = [this](const std::string& line) { logLines.push_back(line); },
                .noteFolders = noteFolders});
        // Connected without a receiver object, so the lambda runs directly on the thread that
        // emits the signal. That is what makes the thread check inside meaningful; a queued
        // connection would hide a wrong thread.
        QObject::connect(made.get(), &LaunchRecoveryCoordinator::noteRecovered,
                         [this](const std::filesystem::path& note) {
                             recoveredOnGuiThread =
                                 recoveredOnGuiThread &&
                                 QThread::currentThread() == QCoreApplication::instance()->thread();
                             recovered.push_back(note);
                         });
        return made;
    }

    // The suffix must start with a number, because it also sets the start time: "0003" adds 180
    // seconds and gives a folder stamped 1410. Distinct numbers thus give distinct names and
    // times.
    std::filesystem::path session(const std::string& suffix, double mic, double system,
                                  SessionStatus status = SessionStatus::interrupted) {
        return bench.session(suffix, march5 + std::stoi(suffix) * 60.0, mic, system, status);
    }
    // Changes only the track names in the manifest; audio files on disk are not touched. Passing
    // no value clears a name, and both are replaced on each call, so a track to be kept has to be
    // named again.
    void setTracks(const std::filesystem::path& dir, std::optional<std::string> mic,
                   std::optional<std::string> system) {
        auto manifest = bench.store.loadManifest(dir);
        manifest.micTrackPath = std::move(mic);
        manifest.systemTrackPath = std::move(system);
        atomicWriteFile(dir / "manifest.json", manifest.encoded());
    }
    // Reads the manifest from disk each time, so it shows what a next launch would find rather
    // than something the coordinator remembers.
    SessionStatus status(const std::filesystem::path& dir) {
        return bench.store.loadManifest(dir).status;
    }
};

// Reduces paths to folder names for readable failures. The order is kept, so callers sort first
// where the order of sessions is not part of the check.
std::vector<std::string> names(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        out.push_back(folder.filename().string());
    return out;
}

// Twelve sessions, each differing in one respect, split into six that are trashed and six that are
// offered. The rule under test is that a folder goes only when it is interrupted and known to hold
// neither audio nor notes; doubt keeps it.
TEST(LaunchRecoveryCoordinator, TrashesOnlyInterruptedSessionsWithoutAudioOrNotes) {
    Launch l;
    const auto noTracks = l.session("0001", -1, -1);
    l.setTracks(noTracks, std::nullopt, std::nullopt);
    const auto systemHasAudio = l.session("0002", -1, 1.0);
    const auto emptyTracksBlankNotes = l.session("0003", 0, 0);
    // Whitespace alone doesn't count as notes, so this session is trashed. The file is still
    // preserved under failed/ with its exact bytes, as checked below.
    writeTextFile(emptyTracksBlankNotes / "notes.md", "  \n\t\n");
    const auto notAudio = l.session("0004", 0, -1);
    // A track that exists but can't be read is not proof of silence, so the session has to be
    // offered instead of trashed.
    writeTextFile(notAudio / "mic.caf", "this is not a CAF file");
    // Its tracks are as empty as those of 0003, yet the recording status keeps it out of the
    // automatic trashing.
    const auto stillRecording = l.session("0005", 0, 0, SessionStatus::recording);
    const auto escapingName = l.session("0006", -1, -1);
    // The track name climbs out of the session's folder into another one. Such a session is
    // neither trashed nor dropped from the offer.
    l.setTracks(escapingName, "../0001/mic.caf", std::nullopt);
    const auto notesNotUTF8 = l.session("0007", 0, 0);
    // The lone byte E9 at the end is not valid UTF-8. Notes that can't be decoded may still be the
    // user's words, so they count as notes.
    writeTextFile(notesNotUTF8 / "notes.md", "caf\xE9");
    const auto corrupt = l.session("0008", 0, 0);
    writeTextFile(corrupt / "manifest.json", "{not json");
    const auto withNotes = l.session("0009", 0, 0);
    writeTextFile(withNotes / "notes.md", "ask about the budget");
    const auto emptyManifest = l.session("0010", 0, 0);
    writeTextFile(emptyManifest / "manifest.json", "");
    const auto binaryManifest = l.session("0011", 0, 0);
    // The length of 4 is needed because the first byte is a NUL: without it the string would end
    // there and this case would repeat the empty manifest above.
    writeTextFile(binaryManifest / "manifest.json", std::string("\x00\xFF\x01{", 4));
    const auto hugeManifest = l.session("0012", 0, 0);
    // Ten MiB of opening braces, a manifest that is both very large and nested without end. It has
    // to be handled like the other unreadable ones, not bring the launch down.
    writeTextFile(hugeManifest / "manifest.json", std::string(10 * 1024 * 1024, '{'));

    auto coordinator = l.coordinator();
    // The four without a readable manifest get one made from their (empty) tracks first.
    EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 6);

    EXPECT_FALSE(std::filesystem::exists(noTracks));
    EXPECT_FALSE(std::filesystem::exists(emptyTracksBlankNotes));
    const auto trashed = trashFiles() / emptyTracksBlankNotes.filename();
    EXPECT_EQ(readTextFile(trashed / "failed" / "notes.md"), "  \n\t\n");
    EXPECT_NE(readTextFile(trashed / "failed" / "notes.md.error.txt")
                  .find("Recovery declined by the user; meeting notes preserved."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(trashed / "notes.md"));
    EXPECT_TRUE(std::filesystem::exists(trashFiles() / noTracks.filename()));

    // The names follow from the suffixes: 0005 starts five minutes after 14:07, hence 1412.
    // Missing from the list are 0001, 0003, 0008, 0010, 0011 and 0012, the six trashed.
    const std::vector<std::string> offered = {"2026-03-05-1409-0002", "2026-03-05-1411-0004",
                                              "2026-03-05-1412-0005", "2026-03-05-1413-0006",
                                              "2026-03-05-1414-0007", "2026-03-05-1416-0009"};
    auto promptable = names(coordinator->promptableSessions());
    std::sort(promptable.begin(), promptable.end());
    EXPECT_EQ(promptable, offered);
    EXPECT_EQ(coordinator->promptableSessionCount(), 6);
    EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 0);
    for (const auto& unreadable : {corrupt, emptyManifest, binaryManifest, hugeManifest}) {
        EXPECT_FALSE(std::filesystem::exists(unreadable)) << unreadable;
        EXPECT_TRUE(std::filesystem::exists(trashFiles() / unreadable.filename() / "mic.caf"))
            << unreadable;
    }
    // What an unreadable manifest held travels along, under failed/.
    EXPECT_EQ(readTextFile(trashFiles() / corrupt.filename() / "failed" / "manifest.json"),
              "{not json");
    EXPECT_TRUE(std::filesystem::exists(escapingName));
}

// A folder lock held elsewhere has to hide a session from every operation tried here: trashing,
// offering, counting and discarding. Only the free session stays visible until the locks go.
TEST(LaunchRecoveryCoordinator, SessionsAnotherProcessHoldsAreLeftToIt) {
    Launch l;
    const auto processing = l.session("0001", 1.0, 1.0, SessionStatus::recording);
    const auto silent = l.session("0002", -1, -1);
    l.setTracks(silent, std::nullopt, std::nullopt);
    const auto pending = l.session("0003", -1, -1, SessionStatus::cleanupPending);
    const auto free = l.session("0004", 1.0, 1.0);
    auto coordinator = l.coordinator();
    {
        // Another process's locks: a second open file description conflicts just the same.
        std::vector<FolderLock> elsewhere;
        // The vector owns the locks until the enclosing block ends. They must be moved into it,
        // since a lock left in the loop variable would be released at the end of its iteration.
        for (const auto& dir : {processing, silent, pending}) {
            auto lock = FolderLock::tryLock(dir);
            ASSERT_TRUE(lock);
            elsewhere.push_back(std::move(*lock));
        }

        // The silent session would be trashed if it weren't locked, which the count of 1 after the
        // release confirms.
        EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 0);
        EXPECT_EQ(names(coordinator->promptableSessions()), names({free}));
        EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 0);
        // Discarding reports failure and leaves the audio alone, because the other process may
        // still be reading it.
        EXPECT_FALSE(coordinator->discard(processing));
        EXPECT_TRUE(std::filesystem::exists(processing / "mic.caf"));
        EXPECT_TRUE(std::filesystem::exists(silent / "manifest.json"));
        const std::string line = "[LaunchRecoveryCoordinator] Session folder " +
                                 processing.string() +
                                 " is being processed by another process; it is left to that "
                                 "process.";
        EXPECT_NE(std::find(l.logLines.begin(), l.logLines.end(), line), l.logLines.end());
    }

    // Released, they are this copy's again.
    EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 1);
    EXPECT_FALSE(std::filesystem::exists(silent));
    auto promptable = names(coordinator->promptableSessions());
    std::sort(promptable.begin(), promptable.end());
    EXPECT_EQ(promptable, names({processing, free}));
    EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 1);
    EXPECT_TRUE(coordinator->discard(processing));
    EXPECT_FALSE(std::filesystem::exists(processing));
}

// Pins down the three answers that decide whether a session may be trashed. Only a missing file or
// a valid track without audio is confirmed empty; something that can't be parsed is unreadable,
// which keeps its session.
TEST(LaunchRecoveryCoordinator, DefaultTrackTestReadsTheFile) {
    test::TemporaryDirectory tmp("tracks");
    test::writeTrack(tmp / "empty.caf", 0);
    test::writeTrack(tmp / "tone.caf", 0.5);
    writeTextFile(tmp / "junk.caf", "RIFF but not really audio");
    // A file of zero bytes lacks even a CAF header, so it is unreadable, unlike empty.caf, which
    // is a proper track of zero length.
    writeTextFile(tmp / "zero.caf", "");
    const std::vector<std::pair<std::string, Readability>> cases = {
        {"missing.caf", Readability::confirmedEmpty},
        {"empty.caf", Readability::confirmedEmpty},
        {"tone.caf", Readability::usable},
        {"junk.caf", Readability::unreadable},
        {"zero.caf", Readability::unreadable},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LaunchRecoveryCoordinator::defaultTrackReadability(tmp / name), expected) << name;
}

// One promptable session is enough to hold back the silent cleanup altogether. The outcome is
// nothingToRecover although a cleanup session is counted, and neither session's status or audio
// changes.
TEST(LaunchRecoveryCoordinator, SilentCleanupWaitsWhileSomethingIsPromptable) {
    Launch l;
    const auto promptable = l.session("0001", 1.0, -1);
    const auto cleanup = l.session("0002", 1.0, -1, SessionStatus::cleanupPending);
    auto coordinator = l.coordinator();
    EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 1);
    EXPECT_EQ(awaitTask(coordinator->runSilentCleanup()).kind, Kind::nothingToRecover);
    EXPECT_EQ(l.status(promptable), SessionStatus::interrupted);
    EXPECT_EQ(l.status(cleanup), SessionStatus::cleanupPending);
    EXPECT_TRUE(std::filesystem::exists(cleanup / "mic.caf"));
}

// Sessions marked cleanupPending need no new note: their status becomes finished and the audio
// goes. The empty list of transcribed files shows that no track was run through the transcriber
// again.
TEST(LaunchRecoveryCoordinator, SilentCleanupFinishesCleanupOnlySessions) {
    Launch l;
    const auto first = l.session("0001", 1.0, -1, SessionStatus::cleanupPending);
    const auto second = l.session("0002", -1, 1.0, SessionStatus::cleanupPending);
    auto coordinator = l.coordinator();
    EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 2);
    EXPECT_EQ(awaitTask(coordinator->runSilentCleanup()).kind, Kind::cleanedUpOnly);
    EXPECT_EQ(l.status(first), SessionStatus::finished);
    EXPECT_EQ(l.status(second), SessionStatus::finished);
    EXPECT_FALSE(std::filesystem::exists(first / "mic.caf"));
    EXPECT_TRUE(l.transcriber->files().empty());
}

// Without a destination, recovery has to fail before it touches a session. Both keep their
// interrupted status and their audio, so they can be offered again once a vault is chosen.
TEST(LaunchRecoveryCoordinator, WithoutAVaultEverySessionFailsUntouched) {
    Launch l;
    l.destination = std::nullopt;
    const auto a = l.session("0001", 1.0, -1);
    const auto b = l.session("0002", 1.0, -1);
    auto coordinator = l.coordinator();
    EXPECT_EQ(awaitTask(coordinator->recoverAll({a, b}, std::nullopt, std::nullopt)),
              (LaunchRecoveryCoordinator::Counts{0, 2}));
    EXPECT_EQ(awaitTask(coordinator->recover(std::nullopt, std::nullopt)),
              (LaunchRecoveryCoordinator::Outcome{.kind = Kind::failed,
                                                  .message = "No vault configured"}));
    EXPECT_EQ(l.status(a), SessionStatus::interrupted);
    EXPECT_TRUE(std::filesystem::exists(b / "mic.caf"));
    EXPECT_TRUE(l.transcriber->files().empty());

    // An empty selection returns zero counts without asking for the destination, so the missing
    // vault isn't turned into a failure when there is nothing to do.
    const int asked = l.destinationAsked;
    EXPECT_EQ(awaitTask(coordinator->recoverAll({}, std::nullopt, std::nullopt)),
              (LaunchRecoveryCoordinator::Counts{0, 0}));
    EXPECT_EQ(l.destinationAsked, asked);
}

// A recording recovered while no vault is chosen, or while the vault is away, is made into a
// note that waits in the queue, as a meeting stopped then does: not failed, the result says what
// it waits for, nothing is written beside the program, and the note lands once there is a vault,
// when the result stops saying it waits.
TEST(LaunchRecoveryCoordinator, ARecordingRecoveredWithoutAVaultWaitsInTheQueue) {
    const struct {
        const char* name;
        bool chosen;
        QString result;
    } cases[] = {
        {"no vault chosen", false,
         QStringLiteral("Processed your last unfinished recording into a note. It is saved in "
                        "Sorvel and waits until you choose a vault.")},
        {"vault away", true,
         QStringLiteral("Processed your last unfinished recording into a note. It is saved in "
                        "Sorvel and waits until your vault can take it.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        // This folder is not created at any point, which is how a vault on an unplugged drive
        // looks to the program.
        const std::filesystem::path away = l.bench.tmp / "unplugged-vault";
        // The queue's writer, the runner and the destination hook share this one settings object.
        // The vault path set further down therefore reaches them without building anything anew.
        auto settings =
            std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
        if (c.chosen)
            settings->setVaultPath(away.string());
        const auto queue =
            std::make_shared<NoteQueue>(l.bench.tmp / "queue", NotesDestination::writer(settings));
        const auto dir = l.session("0001", 1.0, -1);
        // The notes already in the working directory are taken as a baseline, since a note written
        // to an empty or relative path would land there. Comparing with it also works when the
        // directory isn't empty to begin with.
        const std::filesystem::path here = std::filesystem::current_path();
        const auto beside = test::notesIn(here);
        LaunchRecoveryCoordinator coordinator(LaunchRecoveryCoordinator::Dependencies{
            .sessionStore = l.bench.store,
            .makeRunner =
                [&l, settings] {
                    return PipelineRunner({.transcriber = l.transcriber,
                                           .clock = std::make_shared<FixedClock>(march5),
                                           .ids = std::make_shared<FixedIDGenerator>("a1b2"),
                                           .labels = SpeakerLabels{"Me", "Participants"},
                                           .noteTemplate = NoteTemplate::generic,
                                           .whisperModel = "tiny",
                                           .noteKind = NoteKind::meeting,
                                           .log = [](const std::string&) {},
                                           .vaultWriter = NotesDestination::writer(settings)});
                },
            .notesDestination = [settings] { return NotesDestination::resolve(*settings); },
            .onVaultUnwritable =
                [queue](const std::string& text, const std::string& filename) {
                    // The runner hands over the finished text and file name here when the vault
                    // can't take the note. Queueing it counts as success, so the session below is
                    // finished rather than failed.
                    queue->enqueue(text, filename);
                },
            .log = [&l](const std::string& line) { l.logLines.push_back(line); },
        });
        // Confirming returns while recovery is still under way, so the result text and the session
        // status mean nothing until isRecovering turns false.
        coordinator.confirm(coordinator.promptableSessions());
        ASSERT_TRUE(waitFor([&] { return !coordinator.isRecovering(); }, std::chrono::seconds(60)));
        EXPECT_EQ(coordinator.confirmationText(), c.result);
        EXPECT_EQ(queue->pendingCount(), 1);
        EXPECT_EQ(l.status(dir), SessionStatus::finished);
        EXPECT_TRUE(coordinator.promptableSessions().empty());
        EXPECT_EQ(test::notesIn(here), beside) << "nothing written beside the program";

        // The vault appears only now, after the note was queued, so the note can have reached it
        // only through the flush below.
        std::filesystem::create_directories(l.bench.vault);
        settings->setVaultPath(l.bench.vault.string());
        // The waiting line is tied to the recovered note's own file name. News of some other note
        // must not clear it.
        coordinator.notesLanded({"another-note.md"});
        EXPECT_EQ(coordinator.confirmationText(), c.result) << "another note landed";
        // The flush reports both a count and the names of the notes that landed. Those names are
        // what notesLanded compares with the note it is waiting for.
        const auto flushed = queue->flushNotes(l.bench.vault);
        EXPECT_EQ(flushed.written, 1);
        const auto notes = test::notesIn(l.bench.vault);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(readTextFile(notes.front()).find("we agreed to ship"), std::string::npos);
        // Once it is in the vault, the line no longer says it waits.
        coordinator.notesLanded(flushed.landed);
        EXPECT_EQ(coordinator.confirmationText(),
                  QStringLiteral("Recovered your last unfinished recording into a note."));
    }
}

// The disk holding the recordings is still full when the user asks for the recording to be
// processed: the result says why in the user's words, a log line names the failure, and the
// session stays to be offered again.
TEST(LaunchRecoveryCoordinator, AFullRecordingsDiskIsNamedAndLogged) {
    // Declared first so that it is destroyed last, after the store and the coordinator that use
    // folders on it.
    test::SmallTmpfs disk(512 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    Launch l;
    // A store of its own on the small disk replaces the bench's store. The vault stays on the
    // bench's folders, so a lack of space affects the recordings and not the notes.
    const SessionStore store(disk.path() / "recordings");
    const auto dir =
        store.createSession(FixedClock(march5), FixedIDGenerator("0001"), 16000, 1).directory;
    test::writeTrack(dir / "mic.caf", 1.0);
    store.updateStatus(dir, SessionStatus::interrupted);
    // Filling comes last because creating the session, its track and its status all need space.
    // From here on, a write to the recordings disk fails.
    disk.fill();

    LaunchRecoveryCoordinator coordinator(LaunchRecoveryCoordinator::Dependencies{
        .sessionStore = store,
        .makeRunner = [&l] { return test::makeRunner(l.transcriber); },
        .notesDestination = [&l] { return std::optional(l.bench.vault); },
        .log = [&l](const std::string& line) { l.logLines.push_back(line); },
    });
    coordinator.confirm(coordinator.promptableSessions());
    ASSERT_TRUE(waitFor([&] { return !coordinator.isRecovering(); }, std::chrono::seconds(60)));
    EXPECT_EQ(coordinator.confirmationText(),
              QStringLiteral("Couldn't recover the previous recording. The disk holding your "
                             "recordings is full. Free some space, and Sorvel offers what it "
                             "couldn't process again at its next start."));
    // The line must name the failed session's recovery and carry the system's own text for a full
    // disk. The user's message leaves that text out, so the log is where the cause can be traced.
    const bool logged = std::any_of(l.logLines.begin(), l.logLines.end(), [&](const auto& line) {
        return line.starts_with("[RecoveryCoordinator] Session ") &&
               line.find("could not be recovered") != std::string::npos &&
               line.find("No space left on device") != std::string::npos;
    });
    EXPECT_TRUE(logged) << testing::PrintToString(l.logLines);
    EXPECT_TRUE(test::notesIn(l.bench.vault).empty());
    // The session is offered again because nothing was recorded as finished.
    EXPECT_EQ(coordinator.promptableSessions(), std::vector<std::filesystem::path>{dir});
}

// Other failures keep their plain line: the full-disk reason is added only for a full disk.
TEST(LaunchRecoveryCoordinator, TheResultLineAddsTheFullDiskOnlyWhenItCaused) {
    using Counts = LaunchRecoveryCoordinator::Counts;
    EXPECT_EQ(LaunchRecoveryCoordinator::resultText(Counts{.succeeded = 0, .failed = 1}),
              QStringLiteral("Couldn't recover the previous recording."));
    // The flag alone adds nothing: with no failed session there is nothing left to process, so the
    // plain success line stands.
    EXPECT_EQ(LaunchRecoveryCoordinator::resultText(
                  Counts{.succeeded = 1, .failed = 0, .recordingsDiskFull = true}),
              QStringLiteral("Recovered your last unfinished recording into a note."));
    // With both kinds of result the two counts are given first, here 1 and 2, and the disk's
    // reason follows because at least one session failed.
    EXPECT_EQ(
        LaunchRecoveryCoordinator::resultText(
            Counts{.succeeded = 1, .failed = 2, .recordingsDiskFull = true}),
        QStringLiteral("Recovered 1 recording(s); 2 couldn't be processed. The disk holding your "
                       "recordings is full. Free some space, and Sorvel offers what it couldn't "
                       "process again at its next start."));
}

// A refused move in the middle must not stop the rest. Of three sessions the first and third go
// and the second is counted as failed, hence the counts 2 and 1.
TEST(LaunchRecoveryCoordinator, DiscardAllGoesOnPastAFailedMove) {
    Launch l;
    const auto first = l.session("0001", 1.0, -1);
    const auto second = l.session("0002", 1.0, -1);
    writeTextFile(second / "notes.md", "keep me");
    const auto third = l.session("0003", 1.0, -1);
    // This folder is never created. Discarding it counts as a success below, since the wanted
    // result, no such folder, already holds.
    const auto vanished = l.bench.tmp / "recordings" / "2026-03-05-1500-dead";
    l.failTrashFor.insert(second.filename().string());
    auto coordinator = l.coordinator();
    EXPECT_EQ(coordinator->discardAll({first, second, third}),
              (LaunchRecoveryCoordinator::Counts{2, 1}));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(third));
    // The failed one stays, its notes already preserved, and is offered again next time.
    EXPECT_EQ(readTextFile(second / "failed" / "notes.md"), "keep me");
    EXPECT_EQ(names(coordinator->promptableSessions()),
              std::vector<std::string>{second.filename().string()});
    EXPECT_EQ(coordinator->discardAll({vanished}), (LaunchRecoveryCoordinator::Counts{1, 0}));
    EXPECT_EQ(coordinator->discardAll({}), (LaunchRecoveryCoordinator::Counts{0, 0}));
}

// Follows a recovery from start to end for one chosen session of two. The note must be announced
// once, on the GUI thread, and lie directly in the vault, while the session left out keeps its
// status.
TEST(LaunchRecoveryCoordinator, RecoverAllRunsTheChosenSessionsThroughTheRunner) {
    Launch l;
    const auto chosen = l.session("0001", 1.0, 1.0);
    const auto other = l.session("0002", 1.0, -1);
    auto coordinator = l.coordinator();
    EXPECT_EQ(awaitTask(coordinator->recoverAll({chosen}, std::nullopt, std::nullopt),
                        std::chrono::seconds(60)),
              (LaunchRecoveryCoordinator::Counts{1, 0}));
    ASSERT_EQ(l.recovered.size(), 1u);
    EXPECT_TRUE(l.recoveredOnGuiThread);
    EXPECT_EQ(l.recovered[0].parent_path(), l.bench.vault);
    EXPECT_NE(readTextFile(l.recovered[0]).find("we agreed to ship"), std::string::npos);
    EXPECT_EQ(test::notesIn(l.bench.vault).size(), 1u);
    EXPECT_EQ(l.status(chosen), SessionStatus::finished);
    EXPECT_EQ(l.status(other), SessionStatus::interrupted); // outside the chosen set
}

TEST(LaunchRecoveryCoordinator, ASessionWhoseNoteIsAlreadyQueuedIsOnlyCleanedUp) {
    // Killed after its note went to the offline queue and before the manifest recorded that.
    Launch l;
    const NoteQueue queue(l.bench.tmp / "queue");
    const std::string planned = "2026-03-05-1407-a1b2-weekly-sync.md";
    // Stands for the first run's work. The file name is the link between queue and session, so the
    // same name goes into the manifest below.
    queue.enqueue("---\ntitle: Weekly sync\n---\nthe first run's note\n", planned);
    l.destination = l.bench.tmp / "unplugged-vault"; // still unreachable: a run would queue
    l.onVaultUnwritable = [&queue](const std::string& text, const std::string& filename) {
        queue.enqueue(text, filename);
    };
    // Lets the coordinator ask whether a planned note already waits in the queue. It must be set
    // before coordinator() copies it.
    l.noteIsQueued = [&queue](const std::string& filename) { return queue.contains(filename); };
    const auto session = l.session("0001", 1.0, 1.0);
    l.bench.store.updatePlannedNoteFilename(session, planned);
    auto coordinator = l.coordinator();

    // The session is still offered, since its manifest says interrupted. That its note is queued
    // comes into play only when it is recovered.
    ASSERT_EQ(names(coordinator->promptableSessions()), names({session}));
    awaitTask(coordinator->recoverAll({session}, std::nullopt, std::nullopt),
              std::chrono::seconds(60));
    // A second run would have shown up as a transcribed file or a recovered note. Instead the
    // queue still holds one note and the session is simply finished and its audio removed.
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_TRUE(l.transcriber->files().empty());
    EXPECT_TRUE(l.recovered.empty());
    EXPECT_EQ(l.status(session), SessionStatus::finished);
    EXPECT_FALSE(std::filesystem::exists(session / "mic.caf"));
    EXPECT_FALSE(std::filesystem::exists(session / "system.caf"));
    EXPECT_TRUE(coordinator->promptableSessions().empty());
}

// A session must survive the loss of its manifest as long as its audio is there. A new manifest is
// made from the folder and its tracks, and the session then goes through recovery like any other,
// notes included.
TEST(LaunchRecoveryCoordinator, AudioWhoseManifestWasLostIsOfferedAndRecovered) {
    struct Case {
        const char* label;
        std::optional<std::string> manifest; // none: no manifest file
        // Tells whether a copy of the old manifest is expected under failed/. Only the corrupt one
        // has content to keep; a missing or empty file leaves nothing to preserve.
        bool preserved;
    };
    const std::vector<Case> cases = {{"missing", std::nullopt, false},
                                     {"empty", "", false},
                                     {"corrupt", "{\"sessionID\": 7, \"status\": \"rec", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Launch l;
        const auto dir = l.session("0001", 1.0, 2.0);
        writeTextFile(dir / "notes.md", "ask about the budget");
        if (c.manifest)
            writeTextFile(dir / "manifest.json", *c.manifest);
        else
            std::filesystem::remove(dir / "manifest.json");
        auto coordinator = l.coordinator();

        EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 0);
        ASSERT_EQ(names(coordinator->promptableSessions()), names({dir}));
        const auto made = l.bench.store.loadManifest(dir);
        EXPECT_EQ(made.sessionID, "2026-03-05-1408-0001");
        // The start time is known only to the minute, as in the folder name. The session began at
        // 14:08:09, that is 1772719689, and the rebuilt value is 1772719680.
        EXPECT_EQ(made.startedAt, std::floor((march5 + 60.0) / 60.0) * 60.0);
        EXPECT_EQ(made.status, SessionStatus::interrupted);
        EXPECT_EQ(made.micTrackPath, "mic.caf");
        EXPECT_EQ(made.systemTrackPath, "system.caf");
        EXPECT_EQ(made.sampleRate, 16000);
        EXPECT_EQ(made.channelCount, 1);
        EXPECT_EQ(std::filesystem::exists(dir / "failed" / "manifest.json"), c.preserved);
        if (c.preserved) {
            EXPECT_EQ(readTextFile(dir / "failed" / "manifest.json"), *c.manifest);
        }
        const auto logged = std::find_if(l.logLines.begin(), l.logLines.end(), [&](auto& line) {
            // The space after the path keeps a longer folder name that begins the same way from
            // matching.
            return line.starts_with("[ManifestRebuild] Session folder " + dir.string() + " ");
        });
        EXPECT_NE(logged, l.logLines.end());

        EXPECT_EQ(awaitTask(coordinator->recoverAll({dir}, std::nullopt, std::nullopt),
                            std::chrono::seconds(60)),
                  (LaunchRecoveryCoordinator::Counts{1, 0}));
        ASSERT_EQ(test::notesIn(l.bench.vault).size(), 1u);
        const auto note = readTextFile(test::notesIn(l.bench.vault)[0]);
        EXPECT_NE(note.find("we agreed to ship"), std::string::npos);
        EXPECT_NE(note.find("ask about the budget"), std::string::npos);
        EXPECT_EQ(l.status(dir), SessionStatus::finished);
        EXPECT_FALSE(std::filesystem::exists(dir / "mic.caf"));
    }
}

// A file last changed before this process started, as a leftover of a killed run is.
void makeLeftover(const std::filesystem::path& file, const std::string& text) {
    writeTextFile(file, text);
    std::filesystem::last_write_time(file, processStartTime() - std::chrono::minutes(5));
}

TEST(LaunchRecoveryCoordinator, LaunchTidyUpRemovesOnlyTheWritersOwnLeftoverNotes) {
    Launch l;
    const auto vault = l.bench.vault;
    const auto notes = vault / "Meetings";
    std::filesystem::create_directories(notes / "Archive");
    // The vault is listed twice on purpose: a folder named more than once must not make a removed
    // file be reported twice.
    l.noteFolders = [&] { return std::vector<std::filesystem::path>{vault, notes, vault}; };
    const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::vector<std::filesystem::path> leftovers = {vault / (".sorvel-tmp-" + uuid),
                                                          notes / (".sorvel-tmp-" + uuid)};
    for (const auto& leftover : leftovers)
        makeLeftover(leftover, "---\ntitle: Weekly sync\n---\nthe whole note\n");
    // Near misses that have to stay: a lower-case UUID, an added extension, a missing leading dot,
    // a name without a UUID, a match in a subfolder that isn't listed, and an ordinary note. They
    // are as old as the real leftovers, so their age isn't what spares them.
    const std::vector<std::filesystem::path> kept = {
        vault / ".sorvel-tmp-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        vault / (".sorvel-tmp-" + uuid + ".md"),
        vault / ("sorvel-tmp-" + uuid),
        vault / ".sorvel-tmp-notes",
        notes / "Archive" / (".sorvel-tmp-" + uuid),
        notes / "2026-03-05-1407-a1b2-weekly-sync.md",
    };
    for (const auto& file : kept)
        makeLeftover(file, "the user's own");
    // Changed since this process started: a write another running copy has under way.
    const auto writing = vault / ".sorvel-tmp-11111111-2222-3333-4444-555555555555";
    writeTextFile(writing, "half a no");
    auto coordinator = l.coordinator();

    // The order of the returned paths isn't part of the check, so both lists are sorted before
    // they are compared.
    auto removed = awaitTask(coordinator->removeLeftoverTemporaryNotes());
    std::sort(removed.begin(), removed.end());
    auto expected = leftovers;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& leftover : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
        const auto line = "[LaunchRecoveryCoordinator] Removed leftover temporary file " +
                          leftover.string() + ".";
        EXPECT_NE(std::find(l.logLines.begin(), l.logLines.end(), line), l.logLines.end()) << line;
    }
    for (const auto& file : kept)
        EXPECT_EQ(readTextFile(file), "the user's own") << file;
    EXPECT_EQ(readTextFile(writing), "half a no");
}

// The sweep has to run even when there is no session to offer, or leftovers would stay in the
// vault after a launch with nothing to recover.
TEST(LaunchRecoveryCoordinator, LaunchCheckSweepsTheNotesFolderWithNothingToOffer) {
    Launch l; // no session at all; the default sweeps the notes destination
    const auto leftover = l.bench.vault / ".sorvel-tmp-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    makeLeftover(leftover, "the whole note");
    auto coordinator = l.coordinator();
    coordinator->runLaunchCheck();
    EXPECT_FALSE(coordinator->offer());
    // The line is written on this thread once the sweep is done.
    const auto line =
        "[LaunchRecoveryCoordinator] Removed leftover temporary file " + leftover.string() + ".";
    // The launch check doesn't wait for the sweep, so the test waits for the log line. Once that
    // is there, the file must be gone as well.
    EXPECT_TRUE(test::waitFor(
        [&] { return std::find(l.logLines.begin(), l.logLines.end(), line) != l.logLines.end(); }));
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

} // namespace
} // namespace sorvel
