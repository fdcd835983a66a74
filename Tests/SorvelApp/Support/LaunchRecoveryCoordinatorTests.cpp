#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <set>

namespace sorvel {
namespace {

using test::awaitTask;
using test::readTextFile;
using test::SessionBench;
using test::trashFiles;
using test::writeTextFile;
using Readability = LaunchRecoveryCoordinator::TrackReadability;
using Kind = LaunchRecoveryCoordinator::Outcome::Kind;

constexpr double march5 = 1772719629.0;

struct Launch {
    SessionBench bench;
    std::optional<std::filesystem::path> destination = bench.vault;
    int destinationAsked = 0;
    std::set<std::string> failTrashFor; // folder names whose Trash move fails
    std::vector<std::filesystem::path> recovered;
    bool recoveredOnGuiThread = true;
    std::vector<std::string> logLines;
    std::shared_ptr<test::RecordingTranscriber> transcriber =
        std::make_shared<test::RecordingTranscriber>(
            std::vector<TranscriptSegment>{{0, 1, "we agreed to ship"}});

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
                .trashItem =
                    [this](const std::filesystem::path& item) {
                        if (failTrashFor.count(item.filename().string()))
                            throw SorvelError::captureFailed("refused");
                        PipelineRunner::defaultTrashMove()(item);
                    },
                .log = [this](const std::string& line) { logLines.push_back(line); }});
        QObject::connect(made.get(), &LaunchRecoveryCoordinator::noteRecovered,
                         [this](const std::filesystem::path& note) {
                             recoveredOnGuiThread =
                                 recoveredOnGuiThread &&
                                 QThread::currentThread() == QCoreApplication::instance()->thread();
                             recovered.push_back(note);
                         });
        return made;
    }

    std::filesystem::path session(const std::string& suffix, double mic, double system,
                                  SessionStatus status = SessionStatus::interrupted) {
        return bench.session(suffix, march5 + std::stoi(suffix) * 60.0, mic, system, status);
    }
    void setTracks(const std::filesystem::path& dir, std::optional<std::string> mic,
                   std::optional<std::string> system) {
        auto manifest = bench.store.loadManifest(dir);
        manifest.micTrackPath = std::move(mic);
        manifest.systemTrackPath = std::move(system);
        atomicWriteFile(dir / "manifest.json", manifest.encoded());
    }
    SessionStatus status(const std::filesystem::path& dir) {
        return bench.store.loadManifest(dir).status;
    }
};

std::vector<std::string> names(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        out.push_back(folder.filename().string());
    return out;
}

TEST(LaunchRecoveryCoordinator, TrashesOnlyInterruptedSessionsWithoutAudioOrNotes) {
    Launch l;
    const auto noTracks = l.session("0001", -1, -1);
    l.setTracks(noTracks, std::nullopt, std::nullopt);
    const auto systemHasAudio = l.session("0002", -1, 1.0);
    const auto emptyTracksBlankNotes = l.session("0003", 0, 0);
    writeTextFile(emptyTracksBlankNotes / "notes.md", "  \n\t\n");
    const auto notAudio = l.session("0004", 0, -1);
    writeTextFile(notAudio / "mic.caf", "this is not a CAF file");
    const auto stillRecording = l.session("0005", 0, 0, SessionStatus::recording);
    const auto escapingName = l.session("0006", -1, -1);
    l.setTracks(escapingName, "../0001/mic.caf", std::nullopt);
    const auto notesNotUTF8 = l.session("0007", 0, 0);
    writeTextFile(notesNotUTF8 / "notes.md", "caf\xE9");
    const auto corrupt = l.session("0008", 0, 0);
    writeTextFile(corrupt / "manifest.json", "{not json");
    const auto withNotes = l.session("0009", 0, 0);
    writeTextFile(withNotes / "notes.md", "ask about the budget");
    const auto emptyManifest = l.session("0010", 0, 0);
    writeTextFile(emptyManifest / "manifest.json", "");
    const auto binaryManifest = l.session("0011", 0, 0);
    writeTextFile(binaryManifest / "manifest.json", std::string("\x00\xFF\x01{", 4));
    const auto hugeManifest = l.session("0012", 0, 0);
    writeTextFile(hugeManifest / "manifest.json", std::string(10 * 1024 * 1024, '{'));

    auto coordinator = l.coordinator();
    EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 2);

    EXPECT_FALSE(std::filesystem::exists(noTracks));
    EXPECT_FALSE(std::filesystem::exists(emptyTracksBlankNotes));
    const auto trashed = trashFiles() / emptyTracksBlankNotes.filename();
    EXPECT_EQ(readTextFile(trashed / "failed" / "notes.md"), "  \n\t\n");
    EXPECT_NE(readTextFile(trashed / "failed" / "notes.md.error.txt")
                  .find("Recovery declined by the user; meeting notes preserved."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(trashed / "notes.md"));
    EXPECT_TRUE(std::filesystem::exists(trashFiles() / noTracks.filename()));

    const std::vector<std::string> offered = {"2026-03-05-1409-0002", "2026-03-05-1411-0004",
                                              "2026-03-05-1412-0005", "2026-03-05-1413-0006",
                                              "2026-03-05-1414-0007", "2026-03-05-1416-0009"};
    auto promptable = names(coordinator->promptableSessions());
    std::sort(promptable.begin(), promptable.end());
    EXPECT_EQ(promptable, offered);
    EXPECT_EQ(coordinator->promptableSessionCount(), 6);
    EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 0);
    for (const auto& unreadable : {corrupt, emptyManifest, binaryManifest, hugeManifest})
        EXPECT_TRUE(std::filesystem::exists(unreadable / "mic.caf")) << unreadable;
    EXPECT_TRUE(std::filesystem::exists(escapingName));
}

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
        for (const auto& dir : {processing, silent, pending}) {
            auto lock = FolderLock::tryLock(dir);
            ASSERT_TRUE(lock);
            elsewhere.push_back(std::move(*lock));
        }

        EXPECT_EQ(coordinator->autoTrashZeroAudioInterrupted(), 0);
        EXPECT_EQ(names(coordinator->promptableSessions()), names({free}));
        EXPECT_EQ(coordinator->cleanupOnlySessionCount(), 0);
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

TEST(LaunchRecoveryCoordinator, DefaultTrackTestReadsTheFile) {
    test::TemporaryDirectory tmp("tracks");
    test::writeTrack(tmp / "empty.caf", 0);
    test::writeTrack(tmp / "tone.caf", 0.5);
    writeTextFile(tmp / "junk.caf", "RIFF but not really audio");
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

    const int asked = l.destinationAsked;
    EXPECT_EQ(awaitTask(coordinator->recoverAll({}, std::nullopt, std::nullopt)),
              (LaunchRecoveryCoordinator::Counts{0, 0}));
    EXPECT_EQ(l.destinationAsked, asked);
}

TEST(LaunchRecoveryCoordinator, DiscardAllGoesOnPastAFailedMove) {
    Launch l;
    const auto first = l.session("0001", 1.0, -1);
    const auto second = l.session("0002", 1.0, -1);
    writeTextFile(second / "notes.md", "keep me");
    const auto third = l.session("0003", 1.0, -1);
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

} // namespace
} // namespace sorvel
