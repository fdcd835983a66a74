// Processing killed with SIGKILL at each durable step, then recovery: exactly one note, and
// every byte of audio in the session folder, in failed/ or in the Trash. Two processes
// recovering one session at once: still exactly one note.

#include "SessionFixtures.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// The value travels to the child as a decimal number in an environment variable; parent and child
// are the same executable, so the numbers agree. The order here is not the order in a run:
// insideVaultWrite comes between afterPlannedCheckpoint and beforeWrittenCheckpoint.
enum class KillPoint {
    none,
    duringTranscription,     // before the planned-name checkpoint
    afterPlannedCheckpoint,  // planned name recorded, nothing written
    beforeWrittenCheckpoint, // note in the vault, manifest does not know yet
    betweenTrashMoves,       // note recorded, one file in the Trash
    insideVaultWrite,        // the hidden temporary note written, not yet moved into place
};

// Gives the trace a readable name in failure output. There is no default case, so compilers that
// check switches over enums can point out a value added without a name.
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
    case KillPoint::insideVaultWrite:
        return "insideVaultWrite";
    }
    return "";
}

// SIGKILL cannot be caught or blocked, so no destructor, exit handler or buffer flush runs, and
// the disk stays exactly as it was at that step. The abort is there to keep the promise of
// noreturn.
[[noreturn]] void die() {
    raise(SIGKILL);
    std::abort();
}

class KillingTranscriber final : public Transcribing {
public:
    // With false it serves as an ordinary transcriber, which the recovering side uses after the
    // kill.
    explicit KillingTranscriber(bool kill) : kill_(kill) {}
    TrackTranscript transcribe(const std::filesystem::path&, const std::optional<std::string>&,
                               std::stop_token) override {
        if (kill_)
            die();
        // Each track gets the same segment whatever its audio, so a note is always possible and
        // the outcome depends on the kill point alone.
        return {{{0, 2, "we ship on friday"}}, "en", {}};
    }

private:
    bool kill_;
};

// Processing as the recorded-session processor wires it, with a kill at one durable step.
void processAndMaybeDie(const std::filesystem::path& dir, const std::filesystem::path& vault,
                        KillPoint point, const std::string& title) {
    const SessionStore store(dir.parent_path());
    // Read once, before the run changes it. Both track paths are dereferenced below without a
    // check, so the session has to have a mic and a system track.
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
                 // The move comes before the kill and only the first one counts, so one file is in
                 // the Trash, the others are still in the session folder, and the status is
                 // already cleanupPending.
                 PipelineRunner::defaultTrashMove()(item);
                 if (point == KillPoint::betweenTrashMoves && ++trashMoves == 1)
                     die();
             },
         .vaultWriter = VaultWriter([&](const std::string& text, const std::filesystem::path& to) {
             // Writes the real contents first, so the kill leaves a complete temporary file that
             // has not yet been moved to its final name.
             VaultWriter().writeContents()(text, to);
             if (point == KillPoint::insideVaultWrite)
                 die();
         })});
    runner.run({.micURL = dir / *manifest.micTrackPath,
                .systemURL = dir / *manifest.systemTrackPath,
                .title = title,
                .vaultFolder = vault,
                .audioToClean = {dir / "mic.caf", dir / "system.caf"},
                .trackOffsets = TrackTimeOffsets::zero(),
                .noteWrittenCheckpoint =
                    [&] {
                        // Dying before the status update is the hardest state to recognise: the
                        // note exists, but the manifest still says interrupted. Recovery can tell
                        // only by finding the planned name in the vault.
                        if (point == KillPoint::beforeWrittenCheckpoint)
                            die();
                        store.updateStatus(dir, SessionStatus::cleanupPending);
                    },
                .plannedNoteFilename = manifest.plannedNoteFilename,
                .notePlannedCheckpoint =
                    [&](const std::string& filename, const std::string&) {
                        // The name has to be on disk before the note is written; otherwise a kill
                        // during the write would leave recovery no name to look for, and it would
                        // write a second note.
                        store.updatePlannedNoteFilename(dir, filename);
                        if (point == KillPoint::afterPlannedCheckpoint)
                            die();
                    },
                .personalNotes = SessionNotes::load(dir),
                .sessionArtifactsToClean = SessionNotes::existingArtifacts(dir)});
    // Reached only when nothing was killed; a run cut off between the Trash moves stays at
    // cleanupPending, which the cleanup pass picks up.
    store.updateStatus(dir, SessionStatus::finished);
}

// Every file below the folder whose name starts with the prefix, with its bytes.
std::vector<std::string> contentsNamed(const std::filesystem::path& folder,
                                       const std::string& prefix) {
    // Matching by prefix also finds a copy that was renamed on its way into the Trash, and the
    // recursion covers failed/. The extension test leaves out sidecars: "mic.caf.error.txt" starts
    // with "mic" but ends in .txt.
    std::vector<std::string> out;
    // Before the first move there may be no Trash folder, and the directory iterator would throw
    // on a missing path.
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
    // Only the title has a fallback; the vault and the kill point have to be set along with the
    // session.
    const char* title = std::getenv("SORVEL_CRASH_TITLE");
    processAndMaybeDie(dir, std::getenv("SORVEL_CRASH_VAULT"),
                       static_cast<KillPoint>(std::atoi(std::getenv("SORVEL_CRASH_POINT"))),
                       title != nullptr ? title : "Planning");
}

namespace {

// One drill: processing in a child killed at the point, then recovery and the cleanup pass in
// this process. A recorded planned name is put into the manifest before the child starts.
void runDrill(KillPoint point, const std::string& title,
              const std::optional<std::string>& recordedPlannedName = std::nullopt) {
    SCOPED_TRACE(killPointName(point));
    SessionBench bench;
    const auto dir = bench.session("c0de", 1772719629.0, 2, 1.5);
    if (recordedPlannedName)
        bench.store.updatePlannedNoteFilename(dir, *recordedPlannedName);
    writeTextFile(dir / "notes.md", "remember the budget");
    // Taken before the child starts, because processing moves the files away and the comparison at
    // the end needs the original bytes.
    const auto mic = readTextFile(dir / "mic.caf");
    const auto system = readTextFile(dir / "system.caf");
    // The Trash is shared by every round of this test: count what was there before.
    const auto trashedMicBefore = contentsNamed(trashFiles(), "mic").size();
    const auto trashedSystemBefore = contentsNamed(trashFiles(), "system").size();

    // The child replaces itself with a fresh copy of this test program, so it starts without the
    // parent's open objects and the variables set below exist in the child alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Parent and child have to use the same Trash: after betweenTrashMoves the file moved by
        // the child is looked for in the parent's trashFiles().
        setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
        setenv("SORVEL_CRASH_SESSION", dir.c_str(), 1);
        setenv("SORVEL_CRASH_VAULT", bench.vault.c_str(), 1);
        setenv("SORVEL_CRASH_POINT", std::to_string(static_cast<int>(point)).c_str(), 1);
        setenv("SORVEL_CRASH_TITLE", title.c_str(), 1);
        // The filter selects the entry point alone, so the child does not start drills of its own.
        // The cast is needed because the end marker of a variadic call has to be a real pointer.
        execl("/proc/self/exe", "crash-child", "--gtest_filter=SessionCrashChild.Run",
              static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 satisfies neither of the two checks below.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that was meant to die but exited normally also fails here, which shows that its kill
    // point was not reached.
    if (point == KillPoint::none) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    const RecoveryCoordinator recovery(bench.store,
                                       makeRunner(std::make_shared<KillingTranscriber>(false)),
                                       [](const std::string&) {});
    // A kill inside a manifest write leaves its temporary file beside the manifest.
    if (point == KillPoint::insideVaultWrite)
        writeTextFile(dir / ".sorvel-atomic-Q1w2E3", readTextFile(dir / "manifest.json"));
    // The returned lists are not used: depending on the kill point the session is run again or
    // only cleaned up, and a cleanup-only session is reported as failed although it ends well. The
    // state on disk is what counts.
    recovery.recoverAllViable({.vaultFolder = bench.vault});
    // Everything the child left was written before this moment.
    recovery.runCleanupOnlyPass(
        {.vaultFolder = bench.vault,
         .leftoversOlderThan = std::filesystem::file_time_type::clock::now()});
    // A name beginning with a dot marks a temporary file. The vault can hold one from
    // insideVaultWrite, and the session folder the one planted above; both have to be gone after
    // the cleanup pass.
    for (const auto& entry : std::filesystem::directory_iterator(bench.vault))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    EXPECT_EQ(notesIn(bench.vault).size(), 1u);
    EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::finished);
    // Each track's bytes exist exactly once: left in the session folder, or in the Trash.
    auto micCopies = contentsNamed(dir, "mic");
    auto trashedMic = contentsNamed(trashFiles(), "mic");
    auto systemCopies = contentsNamed(dir, "system");
    auto trashedSystem = contentsNamed(trashFiles(), "system");
    // If one mic file was in the Trash before the round and two are there now, with none left in
    // the session folder, 0 + 2 - 1 gives the single copy expected.
    EXPECT_EQ(micCopies.size() + trashedMic.size() - trashedMicBefore, 1u);
    EXPECT_EQ(systemCopies.size() + trashedSystem.size() - trashedSystemBefore, 1u);
    EXPECT_NE(std::find(trashedMic.begin(), trashedMic.end(), mic), trashedMic.end());
    EXPECT_NE(std::find(trashedSystem.begin(), trashedSystem.end(), system), trashedSystem.end());
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.md"));
    // The earlier expectation does not stop the function, so the size is tested again before the
    // first element is used. The recorded name goes through fittedFilename, because a name that is
    // too long is shortened before it is written.
    if (recordedPlannedName && notesIn(bench.vault).size() == 1) {
        EXPECT_EQ(notesIn(bench.vault)[0].filename().string(),
                  NoteRenderer::fittedFilename(*recordedPlannedName));
    }
}

} // namespace

TEST(SessionCrashSafety, EveryKillPointLeavesExactlyOneNoteAndAllAudio) {
    // Listed in the order in which a run passes these points, after an undisturbed run as the
    // baseline.
    for (const auto point : {KillPoint::none, KillPoint::duringTranscription,
                             KillPoint::afterPlannedCheckpoint, KillPoint::insideVaultWrite,
                             KillPoint::beforeWrittenCheckpoint, KillPoint::betweenTrashMoves})
        runDrill(point, "Planning");
}

TEST(SessionCrashSafety, AnOverLongRecordedNameStillBecomesExactlyOneNote) {
    // The name an uncapped version recorded for a title of 60 "会": 180 bytes of slug, whose
    // temporary names passed the 255-byte name limit.
    std::string title, recorded = "2026-03-05-1407-c0de-";
    for (int i = 0; i < 60; ++i)
        title += "会";
    // Each "会" takes 3 bytes, so the recorded name has 21 bytes of prefix, 180 of title and 3 of
    // extension, 204 in all.
    recorded += title + ".md";
    for (const auto point :
         {KillPoint::none, KillPoint::insideVaultWrite, KillPoint::beforeWrittenCheckpoint}) {
        // The recorded name is passed separately from the title, so the manifest already holds the
        // long name when the child begins, and recovery has to arrive at the same shortened name
        // as the child did.
        runDrill(point, title, recorded);
    }
}

// Entry point of the racing recoveries; does nothing in an ordinary test run. Waits until the
// parent closes the start gate, so both processes begin together.
TEST(ConcurrentRecoveryChild, Run) {
    const char* dir = std::getenv("SORVEL_RACE_SESSION");
    if (dir == nullptr)
        GTEST_SKIP() << "runs only as a child of SessionLocking";
    // The descriptor number stays valid across execl, because a pipe made by pipe() is not closed
    // on exec.
    const int gate = std::atoi(std::getenv("SORVEL_RACE_GATE_FD"));
    char byte = 0;
    // Nothing is ever written to the pipe. The read blocks while some process holds the write end
    // and returns 0 once the last copy is closed, which ends the loop.
    while (::read(gate, &byte, 1) > 0) {
    }
    // Fresh suffixes, as in the application: only the lock keeps the two notes from both
    // being written.
    const PipelineRunner runner({.transcriber = std::make_shared<KillingTranscriber>(false),
                                 .clock = std::make_shared<SystemClock>(),
                                 .ids = std::make_shared<SystemIDGenerator>(),
                                 .labels = {"Me", "Participants"},
                                 .noteTemplate = NoteTemplate::generic,
                                 .whisperModel = "tiny",
                                 .noteKind = NoteKind::meeting,
                                 .log = [](const std::string&) {}});
    const std::filesystem::path session(dir);
    const RecoveryCoordinator recovery(SessionStore(session.parent_path()), runner,
                                       [](const std::string&) {});
    // The result is ignored on purpose: the process that loses the race skips the session and
    // still has to exit with 0.
    recovery.recoverAllViable({.vaultFolder = std::getenv("SORVEL_RACE_VAULT")});
}

TEST(SessionLocking, TwoProcessesRecoveringOneSessionMakeExactlyOneNote) {
    // One round may happen to run the two recoveries one after the other; repeating it with a
    // fresh session gives them more chances to overlap.
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        SessionBench bench;
        const auto dir = bench.session("beef", 1772719629.0, 2, 1.5);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        pid_t children[2];
        // Only the parent goes round this loop: a child either becomes the new program or leaves
        // through _exit.
        for (auto& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            // The child has to close its own copy of the write end first. If it kept one, its read
            // would wait for a close that it holds up itself.
            if (child == 0) {
                ::close(gate[1]);
                setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
                setenv("SORVEL_RACE_SESSION", dir.c_str(), 1);
                setenv("SORVEL_RACE_VAULT", bench.vault.c_str(), 1);
                setenv("SORVEL_RACE_GATE_FD", std::to_string(gate[0]).c_str(), 1);
                execl("/proc/self/exe", "race-child", "--gtest_filter=ConcurrentRecoveryChild.Run",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        ::close(gate[0]);
        ::close(gate[1]); // both children start now
        // Both children are waited for before anything is counted, so no recovery is still running
        // when the vault is read.
        for (const auto child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // Both have to succeed, including the one that found the session locked or already
            // finished.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(notesIn(bench.vault).size(), 1u);
        EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::finished);
    }
}

TEST(SessionLocking, ABusySessionIsSkippedAndLeftForLater) {
    SessionBench bench;
    const auto dir = bench.session("f00d", 1772719629.0, 2, 1.5);
    std::vector<std::string> lines;
    // The log function gets whole lines here, including the component name in brackets, as the
    // comparisons below expect.
    const RecoveryCoordinator recovery(bench.store,
                                       makeRunner(std::make_shared<KillingTranscriber>(false)),
                                       [&](const std::string& line) { lines.push_back(line); });
    {
        // The lock lives until the end of this block. It is taken in the same process as the
        // recovery below and still counts as held by another.
        const auto held = FolderLock::tryLock(dir);
        ASSERT_TRUE(held.has_value());
        const auto result = recovery.recoverAllViable({.vaultFolder = bench.vault});
        // A busy session is neither recovered nor failed; listing it as failed would report a
        // problem where there is only a need to wait.
        EXPECT_TRUE(result.recovered.empty());
        EXPECT_TRUE(result.failed.empty());
        EXPECT_TRUE(notesIn(bench.vault).empty());
        EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::interrupted);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[RecoveryCoordinator] Session folder " + dir.string() +
                                    " is being recorded or processed by another process; "
                                    "skipping it and leaving it for later.");
        try {
            // Naming the session explicitly is different from the pass over all sessions: the
            // caller asked for this one, so it gets an error instead of a silent skip.
            recovery.recover({.sessionDir = dir, .vaultFolder = bench.vault});
            ADD_FAILURE() << "a held session was recovered";
        } catch (const SorvelError& error) {
            EXPECT_EQ(error.errorCase(), SorvelError::Case::recoveryFailed);
            EXPECT_NE(error.message().find("being recorded or processed by another process"),
                      std::string::npos);
        }
        // The processor does not touch the holder's manifest either.
        try {
            // The processor reports the held lock with its own type, FolderLock::Busy; a
            // SorvelError would leave this block uncaught and fail the test.
            RecordedSessionProcessor().process(
                {.sessionDir = dir,
                 .sessionStore = bench.store,
                 .transcriber = std::make_shared<KillingTranscriber>(false),
                 .vaultFolder = bench.vault,
                 .labels = {"Me", "Participants"},
                 .noteTemplate = NoteTemplate::generic,
                 .whisperModel = "tiny"});
            ADD_FAILURE() << "a held session was processed";
        } catch (const FolderLock::Busy& busy) {
            RecordedSessionProcessor::markSessionAfterProcessingFailure(busy, dir, bench.store);
        }
        EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::interrupted);
    }
    // Released: the next pass recovers it.
    EXPECT_EQ(recovery.recoverAllViable({.vaultFolder = bench.vault}).recovered.size(), 1u);
    // The attempts made while the lock was held left nothing behind that would lead to a second
    // note.
    EXPECT_EQ(notesIn(bench.vault).size(), 1u);
}

TEST(SessionLocking, ASessionFolderThatIsALinkIsNeverEntered) {
    SessionBench bench;
    const auto dir = bench.session("abba", 1772719629.0, 2, 1.5);
    const auto elsewhere = bench.tmp / "elsewhere";
    // The folder moves away and a link takes over its old path, so the session is still listed
    // under its usual name and all its files can be reached through it.
    std::filesystem::rename(dir, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, dir);
    std::vector<std::string> lines;
    const RecoveryCoordinator recovery(bench.store,
                                       makeRunner(std::make_shared<KillingTranscriber>(false)),
                                       [&](const std::string& line) { lines.push_back(line); });

    EXPECT_TRUE(recovery.recoverAllViable({.vaultFolder = bench.vault}).recovered.empty());
    // The pass over all sessions skips the link, while a direct request for it is refused with an
    // error.
    EXPECT_THROW(recovery.recover({.sessionDir = dir, .vaultFolder = bench.vault}), SorvelError);
    recovery.runCleanupOnlyPass();

    EXPECT_TRUE(notesIn(bench.vault).empty());
    for (const auto* name : {"mic.caf", "system.caf", "manifest.json"})
        EXPECT_TRUE(std::filesystem::exists(elsewhere / name)) << name;
    // Loaded through the real folder, which shows that neither the recoveries nor the cleanup pass
    // wrote through the link.
    EXPECT_EQ(bench.store.loadManifest(elsewhere).status, SessionStatus::interrupted);
    ASSERT_FALSE(lines.empty());
    // The first line comes from the first call, recoverAllViable; the later calls may add lines of
    // their own.
    EXPECT_EQ(lines.front(), "[RecoveryCoordinator] Could not lock session folder " + dir.string() +
                                 ": a symbolic link stands in the folder's place; skipping it.");
}
