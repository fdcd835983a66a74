/*
 * Drives RecoveryCoordinator over sessions in different states of incompleteness and compares the
 * status, files and exact messages it leaves. The Recovery fixture joins a bench, a transcriber
 * that keeps the paths it was given, a log and a Trash move that can be made to fail by file name;
 * each call of coordinator() builds a new coordinator over that shared state, so whatever carries
 * over between passes does so through the disk. A session is set up first, by its status, its
 * planned note name and its track files, and these decide whether recovery runs the pipeline, only
 * finishes the cleanup, or gives the session up as failed. The last test calls preflightTracks
 * alone, which sorts tracks into usable and unusable.
 */
#include "SessionFixtures.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"
#include "SorvelCore/Transcriber/StubTranscriber.hpp"
#include "Support/ComponentLog.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// 2026-03-05 14:07:09 UTC, which is where the "2026-03-05-1407" in the session identifiers below
// comes from; adding 60 seconds gives 1408.
constexpr double recoveryMarch5 = 1772719629.0;

struct Recovery {
    SessionBench bench;
    // Shared by the coordinators made without an own transcriber, so files() adds up over several
    // calls on one Recovery.
    std::shared_ptr<RecordingTranscriber> transcriber = std::make_shared<RecordingTranscriber>(
        std::vector<TranscriptSegment>{{0, 1, "we agreed to ship"}});
    std::vector<std::string> log;
    std::set<std::string> failTrashFor; // file names whose Trash move fails

    // The Trash function captures this, so the Recovery has to outlive the coordinator. It reads
    // failTrashFor at the moment of each move, and a refused file throws before anything is moved,
    // leaving it where it was.
    RecoveryCoordinator coordinator(std::shared_ptr<Transcribing> with = nullptr) {
        return RecoveryCoordinator(
            bench.store, makeRunner(with ? with : transcriber),
            componentLog("RecoveryCoordinator", log), [this](const std::filesystem::path& item) {
                if (failTrashFor.count(item.filename().string()))
                    throw SorvelError::captureFailed("Could not move " + item.string() +
                                                     " to Trash: refused");
                PipelineRunner::defaultTrashMove()(item);
            });
    }
    // For sessions that end without a new note. If recover returns normally, the failure is
    // recorded and an empty string comes back, so the caller's message comparison fails as well.
    std::string recoverError(const std::filesystem::path& dir) {
        try {
            coordinator().recover({.sessionDir = dir, .vaultFolder = bench.vault});
        } catch (const SorvelError& error) {
            EXPECT_EQ(error.errorCase(), SorvelError::Case::recoveryFailed);
            return error.message();
        }
        ADD_FAILURE() << "recover did not fail";
        return {};
    }
    SessionStatus status(const std::filesystem::path& dir) {
        return bench.store.loadManifest(dir).status;
    }
};

} // namespace

// recover returns the path of the note it wrote. When there is only cleanup to do it has no such
// path, so it throws recoveryFailed although the session ends up finished.
TEST(RecoveryCoordinator, CleanupPendingOnlyFinishesTheCleanup) {
    Recovery r;
    // A length of -1 means that the session has no such track; pending cleanup with nothing left
    // to move still counts as completed.
    const auto dir = r.bench.session("0001", recoveryMarch5, -1, -1, SessionStatus::cleanupPending);
    EXPECT_EQ(r.recoverError(dir),
              "Session 2026-03-05-1407-0001 only had pending audio cleanup (its note already "
              "exists); cleanup completed and the session is now finished. No new note was "
              "produced.");
    EXPECT_EQ(r.status(dir), SessionStatus::finished);
    EXPECT_TRUE(r.transcriber->files().empty());
}

TEST(RecoveryCoordinator, ExistingPlannedNoteMeansCleanupOnlyNeverASecondNote) {
    Recovery r;
    const auto dir = r.bench.session("0002", recoveryMarch5, 2, 2);
    // This is the state after a crash between writing the note and recording it: the status is
    // still interrupted, and only the planned name links the session to the file in the vault.
    r.bench.store.updatePlannedNoteFilename(dir, "2026-03-05-1407-a1b2-meeting.md");
    writeTextFile(r.bench.vault / "2026-03-05-1407-a1b2-meeting.md", "the note");
    EXPECT_EQ(r.recoverError(dir),
              "Session 2026-03-05-1407-0002's note already exists at "
              "2026-03-05-1407-a1b2-meeting.md; completed the pending audio cleanup and marked "
              "finished. No new note was produced.");
    // Transcription is skipped altogether, so the existing note is neither replaced nor joined by
    // a second one.
    EXPECT_TRUE(r.transcriber->files().empty());
    EXPECT_EQ(notesIn(r.bench.vault).size(), 1u);
    EXPECT_EQ(r.status(dir), SessionStatus::finished);
    EXPECT_TRUE(std::filesystem::exists(trashFiles() / "mic.caf"));
    EXPECT_TRUE(std::filesystem::exists(trashFiles() / "system.caf"));
}

TEST(RecoveryCoordinator, PlannedNoteAlreadyQueuedIsDeliveredNeverQueuedTwice) {
    // The vault is unreachable, so a run would hand the note to the queue once more.
    const std::string planned = "2026-03-05-1407-a1b2-meeting.md";
    // Both entry points have to ask the queue before they start a run, so the same session is
    // tried through each of them.
    for (const bool mostRecent : {false, true}) {
        SCOPED_TRACE(mostRecent ? "recoverMostRecent" : "recover");
        Recovery r;
        const auto dir = r.bench.session("0002", recoveryMarch5, 2, 2);
        r.bench.store.updatePlannedNoteFilename(dir, planned);
        int queued = 0;
        // This path is not created, so the note cannot be found by looking in the vault;
        // noteIsQueued is the only source that knows of it.
        const auto unplugged = r.bench.tmp / "unplugged";
        const auto queue = [&](const std::string&, const std::string&) { ++queued; };
        const auto inQueue = [&](const std::string& name) { return name == planned; };
        std::string message;
        try {
            if (mostRecent)
                r.coordinator().recoverMostRecent({.vaultFolder = unplugged,
                                                   .onVaultUnwritable = queue,
                                                   .noteIsQueued = inQueue});
            else
                r.coordinator().recover({.sessionDir = dir,
                                         .vaultFolder = unplugged,
                                         .onVaultUnwritable = queue,
                                         .noteIsQueued = inQueue});
        } catch (const SorvelError& error) {
            message = error.message();
        }
        // A run would have transcribed the tracks and called the queue callback. Neither happens,
        // yet the session is finished, because the queued note counts as already produced.
        EXPECT_EQ(queued, 0);
        EXPECT_TRUE(r.transcriber->files().empty());
        EXPECT_EQ(r.status(dir), SessionStatus::finished);
        EXPECT_TRUE(std::filesystem::exists(trashFiles() / "mic.caf"));
        // recoverMostRecent goes on to look for other sessions and words its outcome for all of
        // them, so the text is compared for the single-session call only.
        if (!mostRecent) {
            EXPECT_EQ(message, "Session 2026-03-05-1407-0002's note is already queued as " +
                                   planned +
                                   "; completed the pending audio cleanup and marked finished. "
                                   "No new note was produced.");
        }
    }
}

TEST(RecoveryCoordinator, PlannedNameWithoutNoteIsWrittenUnderExactlyThatName) {
    Recovery r;
    const auto dir = r.bench.session("0003", recoveryMarch5, 2, -1);
    // The suffix 9f9f differs from the session's 0003, so a name made afresh during recovery could
    // not match by chance.
    const std::string planned = "2026-03-05-1407-9f9f-planned-before-crash.md";
    r.bench.store.updatePlannedNoteFilename(dir, planned);
    const auto note = r.coordinator().recover({.sessionDir = dir, .vaultFolder = r.bench.vault});
    EXPECT_EQ(note, r.bench.vault / planned);
    // Keeping to the planned name makes repeated recovery harmless: the next attempt finds the
    // note under the name that the manifest already holds.
    EXPECT_EQ(notesIn(r.bench.vault), std::vector<std::filesystem::path>{r.bench.vault / planned});
    const auto manifest = r.bench.store.loadManifest(dir);
    EXPECT_EQ(manifest.plannedNoteFilename, planned);
    EXPECT_EQ(manifest.status, SessionStatus::finished);
    // No title given and none stored.
    EXPECT_NE(readTextFile(note).find("Recovered Meeting"), std::string::npos);
}

TEST(RecoveryCoordinator, NoUsableTrackPreservesWhatIsThereAndMarksFailed) {
    Recovery r;
    const auto dir = r.bench.session("0004", recoveryMarch5, -1, 0); // no mic, header-only system
    writeTextFile(dir / "notes.md", "typed during a failed start");
    // The track check fails before the pipeline starts, so recovery itself has to move the files
    // into failed/ and write the sidecars.
    EXPECT_EQ(r.recoverError(dir),
              "Session 2026-03-05-1407-0004 has no usable audio track (all tracks missing, "
              "unreadable, or empty -- typically a failed capture start); existing files were "
              "preserved under failed/ with sidecars, and the session is marked failed.");
    EXPECT_EQ(r.status(dir), SessionStatus::failed);
    EXPECT_EQ(readTextFile(dir / "failed/notes.md"), "typed during a failed start");
    // A sidecar is named after the whole file name plus ".error.txt", and its text differs by
    // kind: the notes are kept because of the missing audio, while the track is itself the
    // unusable file.
    EXPECT_EQ(readTextFile(dir / "failed/notes.md.error.txt"),
              "captureFailed(\"Session had no usable audio track; the meeting notes are "
              "preserved here.\")");
    EXPECT_EQ(readTextFile(dir / "failed/system.caf.error.txt"),
              "captureFailed(\"Track file is present but unusable (unreadable or zero audio "
              "frames).\")");
    // componentLog hands the lines over without the "[RecoveryCoordinator] " prefix that a raw log
    // function receives, so the plain sentence is compared.
    EXPECT_NE(
        std::find(r.log.begin(), r.log.end(), "Preserved notes artifact notes.md under failed/."),
        r.log.end());
}

TEST(RecoveryCoordinator, UsableMicWithEmptySystemTrackRunsMicOnlyAndTrashesBoth) {
    Recovery r;
    const auto dir = r.bench.session("0005", recoveryMarch5, 2, 0);
    const auto note = r.coordinator().recover(
        {.sessionDir = dir, .vaultFolder = r.bench.vault, .title = std::string("Standup")});
    // The empty system track is left out of transcription but is still cleaned away below;
    // otherwise a file without audio would stay behind in a finished session.
    EXPECT_EQ(r.transcriber->files(), std::vector<std::filesystem::path>{dir / "mic.caf"});
    EXPECT_TRUE(std::filesystem::exists(note));
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.caf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "system.caf"));
    EXPECT_EQ(r.status(dir), SessionStatus::finished);
}

TEST(RecoveryCoordinator, RunWithoutTranscriptMarksFailed) {
    Recovery r;
    const auto dir = r.bench.session("0006", recoveryMarch5, 1, 1);
    try {
        // Both tracks hold a second of audio and pass the track check, but the stub returns no
        // segments, so the failure comes only after transcription.
        r.coordinator(std::make_shared<StubTranscriber>(TrackTranscript{{}, "en", {}}))
            .recover({.sessionDir = dir, .vaultFolder = r.bench.vault});
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(), "Session 2026-03-05-1407-0006 produced no transcript "
                                   "(silent/empty audio); marked failed. Its audio is preserved "
                                   "under " +
                                       dir.string() + "/failed/ and recovery will not retry it.");
    }
    EXPECT_EQ(r.status(dir), SessionStatus::failed);
    EXPECT_TRUE(std::filesystem::exists(dir / "failed/mic.caf"));
}

TEST(RecoveryCoordinator, MostRecentOrderAndCompositeMessages) {
    Recovery r;
    // With no session at all there is nothing to return, so this call throws too.
    EXPECT_THROW(r.coordinator().recoverMostRecent({.vaultFolder = r.bench.vault}), SorvelError);

    // Equal start times: the greater session identifier goes first.
    const auto older = r.bench.session("aaaa", recoveryMarch5, 1, 1);
    const auto newer = r.bench.session("bbbb", recoveryMarch5, 1, 1);
    r.coordinator().recoverMostRecent({.vaultFolder = r.bench.vault});
    // Both sessions share the prefix "2026-03-05-1407-", so "bbbb" against "aaaa" decides. The
    // first path transcribed shows which session was taken.
    EXPECT_EQ(r.transcriber->files().front(), newer / "mic.caf");
    EXPECT_EQ(r.status(newer), SessionStatus::finished);
    // One call recovers one session; the other keeps its status for a later call.
    EXPECT_EQ(r.status(older), SessionStatus::interrupted);

    // A separate fixture, because the session still interrupted in the first one would be
    // recovered here instead of leading to the composite message.
    Recovery cleanup;
    cleanup.bench.session("0001", recoveryMarch5, -1, -1, SessionStatus::cleanupPending);
    cleanup.bench.session("0002", recoveryMarch5 + 60, -1, -1, SessionStatus::cleanupPending);
    try {
        cleanup.coordinator().recoverMostRecent({.vaultFolder = cleanup.bench.vault});
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(), "No unfinished recording session found to recover. Completed "
                                   "pending audio cleanup for 2 session(s) (their notes already "
                                   "existed).");
    }
}

TEST(RecoveryCoordinator, AllViableRespectsTheChoiceAndReportsCleanupOnlySessions) {
    Recovery r;
    const auto a = r.bench.session("000a", recoveryMarch5, 1, 1);
    const auto b = r.bench.session("000b", recoveryMarch5 + 60, 1, 1);
    // Session b starts 60 seconds later, hence 1408 in its name. Its planned note is in the vault,
    // so it needs cleanup only.
    r.bench.store.updatePlannedNoteFilename(b, "2026-03-05-1408-b0b0-x.md");
    writeTextFile(r.bench.vault / "2026-03-05-1408-b0b0-x.md", "already there");

    // An empty set is a choice of no session and leaves everything alone, whereas leaving
    // restrictTo out, as in the next call, means no restriction.
    const auto none = r.coordinator().recoverAllViable(
        {.vaultFolder = r.bench.vault, .restrictTo = std::set<std::string>{}});
    EXPECT_TRUE(none.recovered.empty() && none.failed.empty());
    EXPECT_EQ(r.status(a), SessionStatus::interrupted);

    const auto all = r.coordinator().recoverAllViable({.vaultFolder = r.bench.vault});
    ASSERT_EQ(all.recovered.size(), 1u);
    // Session b is listed under failed because it yielded no new note, though its status below is
    // finished. An entry reads "identifier: recoveryFailed(...)", so callers should not take this
    // list as sessions still in need of work.
    ASSERT_EQ(all.failed.size(), 1u);
    EXPECT_EQ(all.failed.front().rfind("2026-03-05-1408-000b: recoveryFailed(\"Session "
                                       "2026-03-05-1408-000b's note already exists at",
                                       0),
              0u)
        << all.failed.front();
    EXPECT_EQ(r.status(a), SessionStatus::finished);
    EXPECT_EQ(r.status(b), SessionStatus::finished);
    // One is the note placed here for b and the other was written for a.
    EXPECT_EQ(notesIn(r.bench.vault).size(), 2u);
}

TEST(RecoveryCoordinator, CleanupRetryCountsAndKeepsPendingOnFailure) {
    Recovery r;
    const auto pending =
        r.bench.session("0001", recoveryMarch5, 1, 1, SessionStatus::cleanupPending);
    writeTextFile(pending / "notes.md", "n");
    const auto interrupted = r.bench.session("0002", recoveryMarch5, 1, 1);
    // The first number counts sessions whose cleanup was completed, the second those still
    // pending. The interrupted session is in neither, since its audio has not become a note yet.
    EXPECT_EQ(r.coordinator().runCleanupOnlyPass(), (RecoveryCoordinator::CleanupPassResult{1, 0}));
    EXPECT_EQ(r.status(pending), SessionStatus::finished);
    EXPECT_EQ(r.status(interrupted), SessionStatus::interrupted);
    EXPECT_TRUE(std::filesystem::exists(interrupted / "mic.caf"));

    // A failing mic move: the rest still moves, the session stays pending for the next pass.
    const auto stuck = r.bench.session("0003", recoveryMarch5, 1, 1, SessionStatus::cleanupPending);
    writeTextFile(stuck / "notes.md", "n");
    // The refusal is by file name, so mic.caf fails while the other two files of the session can
    // move.
    r.failTrashFor = {"mic.caf"};
    EXPECT_EQ(r.coordinator().runCleanupOnlyPass(), (RecoveryCoordinator::CleanupPassResult{0, 1}));
    EXPECT_TRUE(std::filesystem::exists(stuck / "mic.caf"));
    EXPECT_FALSE(std::filesystem::exists(stuck / "system.caf"));
    EXPECT_FALSE(std::filesystem::exists(stuck / "notes.md"));
    // Marking the session finished here would leave mic.caf behind for good, because the pass
    // picks up pending sessions only.
    EXPECT_EQ(r.status(stuck), SessionStatus::cleanupPending);
    r.failTrashFor.clear();
    // The retry finds only mic.caf left; the files moved in the previous pass do not get in its
    // way.
    EXPECT_EQ(r.coordinator().runCleanupOnlyPass(), (RecoveryCoordinator::CleanupPassResult{1, 0}));
}

TEST(RecoveryCoordinator, TrackPreflightSortsTracks) {
    SessionBench bench;
    const auto dir = bench.session("0001", recoveryMarch5, 1, 0);
    auto manifest = bench.store.loadManifest(dir);
    // Works on the manifest object passed in, so the changes below need not be saved to disk
    // first.
    auto preflight = RecoveryCoordinator::preflightTracks(manifest, dir);
    EXPECT_EQ(preflight.usableMic, dir / "mic.caf");
    EXPECT_FALSE(preflight.usableSystem);
    EXPECT_EQ(preflight.unusablePresent, std::vector<std::filesystem::path>{dir / "system.caf"});
    EXPECT_TRUE(preflight.hasUsable());

    writeTextFile(dir / "mic.caf", "not audio");
    // system.caf is still in the folder, but without a path in the manifest it is not looked at
    // and so does not appear among the unusable tracks below.
    manifest.systemTrackPath.reset();
    preflight = RecoveryCoordinator::preflightTracks(manifest, dir);
    EXPECT_FALSE(preflight.hasUsable());
    EXPECT_EQ(preflight.unusablePresent, std::vector<std::filesystem::path>{dir / "mic.caf"});
    manifest.micTrackPath = "missing.caf";
    preflight = RecoveryCoordinator::preflightTracks(manifest, dir);
    // A track that the manifest names but the disk lacks is not unusable but present: there is no
    // file to preserve under failed/.
    EXPECT_TRUE(preflight.unusablePresent.empty());
}
