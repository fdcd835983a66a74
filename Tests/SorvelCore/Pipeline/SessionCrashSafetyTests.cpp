// Processing killed with SIGKILL at each durable step, then recovery: exactly one note, and
// every byte of audio in the session folder, in failed/ or in the Trash.

#include "SessionFixtures.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

enum class KillPoint {
    none,
    duringTranscription,     // before the planned-name checkpoint
    afterPlannedCheckpoint,  // planned name recorded, nothing written
    beforeWrittenCheckpoint, // note in the vault, manifest does not know yet
    betweenTrashMoves,       // note recorded, one file in the Trash
};

const char* killPointName(KillPoint point) {
    switch (point) {
    case KillPoint::none:
        return "none";
    case KillPoint::duringTranscription:
        return "duringTranscription";
    case KillPoint::afterPlannedCheckpoint:
        return "afterPlannedCheckpoint";
    case KillPoint::beforeWrittenCheckpoint:
        return "beforeWrittenCheckpoint";
    case KillPoint::betweenTrashMoves:
        return "betweenTrashMoves";
    }
    return "";
}

[[noreturn]] void die() {
    raise(SIGKILL);
    std::abort();
}

class KillingTranscriber final : public Transcribing {
public:
    explicit KillingTranscriber(bool kill) : kill_(kill) {}
    TrackTranscript transcribe(const std::filesystem::path&, const std::optional<std::string>&,
                               std::stop_token) override {
        if (kill_)
            die();
        return {{{0, 2, "we ship on friday"}}, "en", {}};
    }

private:
    bool kill_;
};

// Processing as the recorded-session processor wires it, with a kill at one durable step.
void processAndMaybeDie(const std::filesystem::path& dir, const std::filesystem::path& vault,
                        KillPoint point) {
    const SessionStore store(dir.parent_path());
    const auto manifest = store.loadManifest(dir);
    int trashMoves = 0;
    const PipelineRunner runner(
        {.transcriber =
             std::make_shared<KillingTranscriber>(point == KillPoint::duringTranscription),
         .clock = std::make_shared<SystemClock>(),
         .ids = std::make_shared<SystemIDGenerator>(),
         .labels = {"Me", "Participants"},
         .noteTemplate = NoteTemplate::generic,
         .whisperModel = "tiny",
         .noteKind = NoteKind::meeting,
         .log = [](const std::string&) {},
         .moveToTrash =
             [&](const std::filesystem::path& item) {
                 PipelineRunner::defaultTrashMove()(item);
                 if (point == KillPoint::betweenTrashMoves && ++trashMoves == 1)
                     die();
             }});
    runner.run({.micURL = dir / *manifest.micTrackPath,
                .systemURL = dir / *manifest.systemTrackPath,
                .title = std::string("Planning"),
                .vaultFolder = vault,
                .audioToClean = {dir / "mic.caf", dir / "system.caf"},
                .trackOffsets = TrackTimeOffsets::zero(),
                .noteWrittenCheckpoint =
                    [&] {
                        if (point == KillPoint::beforeWrittenCheckpoint)
                            die();
                        store.updateStatus(dir, SessionStatus::cleanupPending);
                    },
                .notePlannedCheckpoint =
                    [&](const std::string& filename) {
                        store.updatePlannedNoteFilename(dir, filename);
                        if (point == KillPoint::afterPlannedCheckpoint)
                            die();
                    },
                .personalNotes = SessionNotes::load(dir),
                .sessionArtifactsToClean = SessionNotes::existingArtifacts(dir)});
    store.updateStatus(dir, SessionStatus::finished);
}

// Every file below the folder whose name starts with the prefix, with its bytes.
std::vector<std::string> contentsNamed(const std::filesystem::path& folder,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder))
        return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0 &&
            entry.path().extension() == ".caf")
            out.push_back(readTextFile(entry.path()));
    return out;
}

} // namespace

// Entry point of the child process; does nothing in an ordinary test run.
TEST(SessionCrashChild, Run) {
    const char* dir = std::getenv("SORVEL_CRASH_SESSION");
    if (dir == nullptr)
        GTEST_SKIP() << "runs only as the child of SessionCrashSafety";
    processAndMaybeDie(dir, std::getenv("SORVEL_CRASH_VAULT"),
                       static_cast<KillPoint>(std::atoi(std::getenv("SORVEL_CRASH_POINT"))));
}

TEST(SessionCrashSafety, EveryKillPointLeavesExactlyOneNoteAndAllAudio) {
    for (const auto point :
         {KillPoint::none, KillPoint::duringTranscription, KillPoint::afterPlannedCheckpoint,
          KillPoint::beforeWrittenCheckpoint, KillPoint::betweenTrashMoves}) {
        SCOPED_TRACE(killPointName(point));
        SessionBench bench;
        const auto dir = bench.session("c0de", 1772719629.0, 2, 1.5);
        writeTextFile(dir / "notes.md", "remember the budget");
        const auto mic = readTextFile(dir / "mic.caf");
        const auto system = readTextFile(dir / "system.caf");
        // The Trash is shared by every round of this test: count what was there before.
        const auto trashedMicBefore = contentsNamed(trashFiles(), "mic").size();
        const auto trashedSystemBefore = contentsNamed(trashFiles(), "system").size();

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
            setenv("SORVEL_CRASH_SESSION", dir.c_str(), 1);
            setenv("SORVEL_CRASH_VAULT", bench.vault.c_str(), 1);
            setenv("SORVEL_CRASH_POINT", std::to_string(static_cast<int>(point)).c_str(), 1);
            execl("/proc/self/exe", "crash-child", "--gtest_filter=SessionCrashChild.Run",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (point == KillPoint::none) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }

        const RecoveryCoordinator recovery(bench.store,
                                           makeRunner(std::make_shared<KillingTranscriber>(false)),
                                           [](const std::string&) {});
        recovery.recoverAllViable({.vaultFolder = bench.vault});
        recovery.runCleanupOnlyPass();

        EXPECT_EQ(notesIn(bench.vault).size(), 1u);
        EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::finished);
        // Each track's bytes exist exactly once: left in the session folder, or in the Trash.
        auto micCopies = contentsNamed(dir, "mic");
        auto trashedMic = contentsNamed(trashFiles(), "mic");
        auto systemCopies = contentsNamed(dir, "system");
        auto trashedSystem = contentsNamed(trashFiles(), "system");
        EXPECT_EQ(micCopies.size() + trashedMic.size() - trashedMicBefore, 1u);
        EXPECT_EQ(systemCopies.size() + trashedSystem.size() - trashedSystemBefore, 1u);
        EXPECT_NE(std::find(trashedMic.begin(), trashedMic.end(), mic), trashedMic.end());
        EXPECT_NE(std::find(trashedSystem.begin(), trashedSystem.end(), system),
                  trashedSystem.end());
        EXPECT_FALSE(std::filesystem::exists(dir / "notes.md"));
    }
}
