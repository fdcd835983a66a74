// What happens to the source files: left in place when transcription fails, preserved under
// failed/ with sidecars when there is no transcript, moved to the Trash after the note, and
// reported as stranded when a Trash move fails.
#include "PipelineRunnerFixture.hpp"

#include "SorvelCore/Support/CancellationError.hpp"
#include "Support/PrivateMounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace sorvel;
using namespace sorvel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sidecars are compared whole, so this must match the written heading byte for byte.
constexpr const char* redactedHeading =
    "Filtered segments (text redacted; the audio itself is preserved here in failed/):";

// What a run announced, in order. The calls list takes the note checkpoints, which must stay
// silent when no note is made; preserved takes one "source -> destination" entry for each file set
// aside.
struct Callbacks {
    std::vector<std::string> calls;
    std::vector<std::string> preserved;
};

// Records every checkpoint; a preservation must be complete (file and sidecar in failed/) when
// it is announced, and the next source must not have been touched yet.
void watch(PipelineRunner::RunRequest& args, Callbacks& seen, const PipelineScene& scene) {
    // The callbacks hold references to seen and scene, so both must outlive the run.
    args.notePlannedCheckpoint = [&seen](const std::string&, const std::string&) {
        seen.calls.push_back("planned");
    };
    args.noteWrittenCheckpoint = [&seen] { seen.calls.push_back("written"); };
    args.onVaultUnwritable = [&seen](const auto&, const auto&) { seen.calls.push_back("queued"); };
    args.failedPreservedCheckpoint = [&seen, &scene](const std::filesystem::path& source,
                                                     const std::filesystem::path& destination) {
        EXPECT_FALSE(std::filesystem::exists(source));
        EXPECT_TRUE(std::filesystem::exists(destination));
        auto sidecar = destination;
        // Appending with += adds no separator: mic.wav becomes mic.wav.error.txt beside the file,
        // where /= would name something inside it.
        sidecar += ".error.txt";
        EXPECT_TRUE(std::filesystem::exists(sidecar));
        EXPECT_EQ(destination.parent_path(), scene.session / "failed");
        // The number of earlier announcements is the index of the current source. On the first
        // call it is 0, so indexes 1 and 2, the system track and the notes, must still be in
        // place.
        const auto done = seen.preserved.size();
        // This order assumes a run with all three sources present; a test that removes one
        // beforehand needs its own callback.
        const std::vector<std::filesystem::path> order{scene.mic, scene.system, scene.notes};
        for (auto later = done + 1; later < order.size(); ++later)
            EXPECT_TRUE(std::filesystem::exists(order[later])) << order[later];
        seen.preserved.push_back(source.filename().string() + " -> " +
                                 destination.filename().string());
    };
}

} // namespace

// Covers the full path without a transcript: filtered segments from both tracks are merged into
// one list of details, and that list is written beside each preserved source. The dropped words
// themselves must not appear there.
TEST(PipelineRunnerCleanup, NoTranscriptPreservesEverySourceUnderFailedWithRedactedDetails) {
    PipelineScene scene;
    // Both tracks hold only what the silence filter dropped (and one blank segment).
    scene.answer(scene.mic,
                 {{speech(0.0, 1.0, " \n")},
                  "en",
                  {dropped(1.0, 2.0, "secret words", FilterReason::quietBand, -41.2, -58.0)}});
    // Given out of time order on purpose; the sidecar must list the later-given 0.2 s segment
    // first.
    scene.answer(scene.system,
                 {{},
                  "en",
                  {dropped(0.5, 1.0, "hidden text", FilterReason::silenceFloor, -62.0, -70.5),
                   dropped(0.2, 0.4, "click", FilterReason::transient, std::nullopt, -30.0)}});
    // Even a summarizer with a key is never asked.
    scene.summarizer = std::make_shared<RecordingSummarizer>(scene.events, SummaryResult{});
    scene.summarization = SummarizationConfig{"sk-test", "m", SummaryFormat::meeting, {}, true};
    auto args = scene.meeting();
    // The system track starts 2 s after the microphone, and its segment times must be shifted by
    // that much.
    args.trackOffsets = {0.0, 2.0};
    Callbacks seen;
    watch(args, seen, scene);

    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

    EXPECT_EQ(error, SorvelError::noTranscript());
    EXPECT_THAT(seen.preserved, ElementsAre("mic.wav -> mic.wav", "system.wav -> system.wav",
                                            "notes.md -> notes.md"));
    // No note was planned, written or queued.
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_THAT(visibleFiles(scene.session / "failed"),
                ElementsAre("mic.wav", "mic.wav.error.txt", "notes.md", "notes.md.error.txt",
                            "system.wav", "system.wav.error.txt"));
    // With the 2 s offset the click at 0.20-0.40 becomes 2.20-2.40 and the segment at 0.50-1.00
    // becomes 2.50-3.00. The click has no peak value, so its line leaves the peak out instead of
    // printing a placeholder.
    const std::string sidecar =
        std::string("noTranscript\n\n") + redactedHeading + "\n" +
        "Me 1.00-2.00s [quiet-band, peak -41.2 dBFS, sustained -58.0 dBFS]\n"
        "Participants 2.20-2.40s [transient, sustained -30.0 dBFS]\n"
        "Participants 2.50-3.00s [silence-floor, peak -62.0 dBFS, sustained -70.5 dBFS]";
    // Each source gets the same details, the typed notes included, so any one file explains the
    // failure by itself.
    for (const auto* name : {"mic.wav", "system.wav", "notes.md"})
        EXPECT_EQ(readTextFile(scene.session / "failed" / (std::string(name) + ".error.txt")),
                  sidecar)
            << name;
    EXPECT_EQ(readTextFile(scene.session / "failed" / "notes.md"), "Ask about the budget.");
    // ElementsAre allows no further lines, so the log must not mention the filtered text either.
    EXPECT_THAT(scene.logLines,
                ElementsAre("Transcribing 2 track(s)...",
                            "No transcript produced (empty/silent audio); preserving source "
                            "audio under failed/"));
    EXPECT_THAT(*scene.events, Not(Contains("summarize")));
    EXPECT_TRUE(scene.vaultNotes().empty());
    EXPECT_FALSE(std::filesystem::exists(PipelineScene::trashFiles() / "mic.wav"));
}

// Having no tracks and having tracks with empty transcripts must end the same way. With nothing
// filtered, the sidecar is the bare error name, without heading or blank lines.
TEST(PipelineRunnerCleanup, NoTranscriptWithoutFilteredSegmentsWritesBareSidecars) {
    struct Case {
        std::string name;
        bool tracks;
        std::string firstLine;
    };
    for (const auto& c : {Case{"no tracks at all", false, "Transcribing 0 track(s)..."},
                          Case{"empty transcripts", true, "Transcribing 2 track(s)..."}}) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.answer(scene.mic, {{}, "en", {}});
        scene.answer(scene.system, {{}, "en", {}});
        // An earlier preservation already used the name mic.wav in failed/.
        std::filesystem::create_directories(scene.session / "failed");
        // The older recording must survive: the new one takes the next free name, mic-2.wav, and
        // its sidecar follows that name.
        writeTextFile(scene.session / "failed" / "mic.wav", "older audio");
        std::filesystem::remove(scene.notes); // listed, but the user typed nothing
        auto args = scene.meeting();
        if (!c.tracks) {
            // Clearing both URLs leaves nothing to transcribe, yet the recordings on disk are
            // still expected under failed/.
            args.micURL.reset();
            args.systemURL.reset();
        }
        Callbacks seen;
        // Not watch() here: it expects the notes to exist until their turn, and they were removed
        // above.
        args.failedPreservedCheckpoint = [&](const auto& source, const auto& destination) {
            seen.preserved.push_back(source.filename().string() + " -> " +
                                     destination.filename().string());
        };

        const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

        EXPECT_EQ(error, SorvelError::noTranscript());
        EXPECT_THAT(seen.preserved,
                    ElementsAre("mic.wav -> mic-2.wav", "system.wav -> system.wav"));
        EXPECT_EQ(readTextFile(scene.session / "failed" / "mic-2.wav.error.txt"), "noTranscript");
        EXPECT_EQ(readTextFile(scene.session / "failed" / "system.wav.error.txt"), "noTranscript");
        EXPECT_EQ(readTextFile(scene.session / "failed" / "mic.wav"), "older audio");
        // A source that does not exist is skipped, with no sidecar and no error of its own.
        EXPECT_FALSE(std::filesystem::exists(scene.session / "failed" / "notes.md.error.txt"));
        ASSERT_FALSE(scene.logLines.empty());
        EXPECT_EQ(scene.logLines.front(), c.firstLine);
    }
}

// One failed move must not stop the rest, but it changes the final error: the caller gets
// audioPreservationFailed with the cause inside it, not noTranscript.
TEST(PipelineRunnerCleanup, NoTranscriptWithAVanishedTrackReportsWhatCouldNotBePreserved) {
    PipelineScene scene;
    scene.answer(scene.mic, {{}, "en", {}});
    scene.answer(scene.system, {{}, "en", {}});
    // The system track disappears while the microphone track is being read.
    scene.transcriber->answers["mic.wav"].during = [&] { std::filesystem::remove(scene.system); };
    auto args = scene.meeting();
    std::vector<std::string> preserved;
    args.failedPreservedCheckpoint = [&](const auto& source, const auto&) {
        preserved.push_back(source.filename().string());
    };

    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

    const auto failed = scene.session / "failed";
    // The expected cause is built once, because its text form must appear unchanged in both the
    // thrown error and the log.
    const auto moveFailure = SorvelError::captureFailed(
        "Could not move " + scene.system.string() + " to " + (failed / "system.wav").string() +
        ": No such file or directory. The audio remains at " + scene.system.string() + ".");
    EXPECT_EQ(error, SorvelError::audioPreservationFailed(
                         "Transcription produced no transcript, but the audio could NOT be fully "
                         "preserved under failed/: " +
                         moveFailure.textForm() +
                         " The session stays retryable; fix the cause and run `sorvel recover` "
                         "again."));
    EXPECT_THAT(scene.logLines, Contains("Could not preserve " + scene.system.string() +
                                         " under failed/: " + moveFailure.textForm()));
    // The others were still preserved, after the failure as well as before it.
    EXPECT_THAT(preserved, ElementsAre("mic.wav", "notes.md"));
    EXPECT_TRUE(std::filesystem::exists(failed / "mic.wav"));
    EXPECT_TRUE(std::filesystem::exists(failed / "notes.md"));
    EXPECT_TRUE(scene.vaultNotes().empty());
}

// The recordings' disk filled before anyone spoke: nothing can be set aside under failed/, and
// the failure carries the cause, so the user is told of a full disk in plain words.
TEST(PipelineRunnerCleanup, NoTranscriptOnAFullRecordingsDiskCarriesTheCause) {
    // Mounting needs rights that some environments do not give, so the test is skipped there
    // instead of failing.
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    PipelineScene scene;
    scene.answer(scene.mic, {{}, "en", {}});
    scene.answer(scene.system, {{}, "en", {}});
    const auto failed = scene.session / "failed";
    // A mount needs an existing folder to sit on.
    std::filesystem::create_directories(failed);
    // With failed/ on a file system of its own, a plain rename out of the session folder cannot
    // work; the data has to be copied, and that needs free space.
    ASSERT_TRUE(mounts.mountTmpfs(failed, "recordings"));
    {
        std::ofstream filler(failed / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        // Flushing after each block brings a full disk to light at once: the stream turns bad and
        // the next write ends the loop. The block around it closes the file before the run starts.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    auto args = scene.meeting();

    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

    EXPECT_EQ(error.errorCase(), SorvelError::Case::audioPreservationFailed) << error.textForm();
    // The outer error must still reveal the cause it wraps; its case alone would not tell a full
    // disk from any other failed move.
    EXPECT_TRUE(error.isOutOfSpace()) << error.errorNumber();
    EXPECT_TRUE(std::filesystem::exists(scene.mic)) << "the audio stays where it was recorded";
    EXPECT_TRUE(scene.vaultNotes().empty());
}

// A failed transcription can be tried again, so nothing may move, unlike a run that succeeds
// without finding any words. The cases cover either track failing, and a foreign exception, a
// SorvelError and a cancellation.
TEST(PipelineRunnerCleanup, ATranscriptionFailureLeavesEveryFileWhereItWas) {
    struct Case {
        std::string name;
        std::string failingTrack;
        std::exception_ptr error;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"microphone unreadable", "mic.wav",
         std::make_exception_ptr(std::runtime_error("Invalid data found when processing input")),
         "Invalid data found when processing input"},
        {"system model missing", "system.wav",
         std::make_exception_ptr(SorvelError::modelUnavailable("model folder is empty")),
         "modelUnavailable(\"model folder is empty\")"},
        {"cancelled", "system.wav", std::make_exception_ptr(CancellationError()),
         "CancellationError()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.speechOnBothTracks();
        // Both tracks have speech first, then one is made to fail. When system.wav fails, the
        // microphone's good transcript must not become a note by itself.
        scene.transcriber->answers[c.failingTrack].error = c.error;
        auto args = scene.meeting();
        Callbacks seen;
        watch(args, seen, scene);

        std::exception_ptr thrown;
        // Caught by hand because the exception object itself is compared, and std::runtime_error
        // is not a SorvelError.
        try {
            scene.runner().run(args);
        } catch (...) {
            thrown = std::current_exception();
        }

        // A null pointer here means that run returned normally.
        ASSERT_TRUE(thrown);
        // The very same error object travels out, not a copy or a wrapper.
        EXPECT_EQ(thrown, c.error);
        // A standard exception is logged by its message, a SorvelError by its case name with the
        // quoted detail.
        EXPECT_THAT(scene.logLines,
                    Contains("Transcription failed (audio left in place for retry): " + c.logged));
        EXPECT_TRUE(seen.calls.empty());
        EXPECT_TRUE(seen.preserved.empty());
        for (const auto& file : {scene.mic, scene.system, scene.notes})
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        // Not even an empty failed/ folder may be left behind.
        EXPECT_FALSE(std::filesystem::exists(scene.session / "failed"));
        EXPECT_TRUE(scene.vaultNotes().empty());
    }
}

// The two cleanup lists may overlap and may spell one file in several ways. Each file must be
// moved once, at its first mention, and files that are already gone must cause neither a failure
// nor a warning.
TEST(PipelineRunnerCleanup, EachFileGoesToTheTrashOnceWhateverItsSpelling) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    auto args = scene.meeting();
    // The folder must exist, or the path through sub/.. below would not resolve to system.wav.
    std::filesystem::create_directories(scene.session / "sub");
    // A third track that vanishes between transcription and cleanup is skipped silently.
    const auto vanishing = scene.session / "vanishing.wav";
    writeTextFile(vanishing, "audio");
    scene.transcriber->answers["system.wav"].during = [&] { std::filesystem::remove(vanishing); };
    // Five entries for three files: mic.wav and system.wav each appear in two spellings, and the
    // last has vanished by then.
    args.audioToClean = {scene.mic, scene.session / "." / "mic.wav",
                         scene.session / "sub" / ".." / "system.wav", scene.system, vanishing};
    // The microphone track is repeated across the lists, so duplicates must be tracked over both
    // and not within each.
    args.sessionArtifactsToClean = {scene.notes, scene.mic, scene.session / "notes.md.ready"};

    const auto result = scene.runner().run(args);

    EXPECT_TRUE(result.strandedAudio.empty());
    std::vector<std::string> moves;
    for (const auto& event : *scene.events)
        if (event.starts_with("trash "))
            moves.push_back(event);
    // Eight entries come down to three moves, audio before session artifacts.
    EXPECT_THAT(moves, ElementsAre("trash mic.wav", "trash system.wav", "trash notes.md"));
    EXPECT_THAT(scene.logLines, Not(Contains(HasSubstr("Trash move failed"))));
    EXPECT_THAT(scene.logLines, Not(Contains(HasSubstr("WARNING"))));
    EXPECT_TRUE(PipelineScene::inTrash("mic.wav"));
    EXPECT_TRUE(PipelineScene::inTrash("system.wav"));
    EXPECT_TRUE(PipelineScene::inTrash("notes.md"));
}

// What counts as stranded is decided by whether the file still exists after its move failed, not
// by the failure alone.
TEST(PipelineRunnerCleanup, FailedTrashMovesStrandFilesThatStillExist) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    const auto extra = scene.session / "extra.wav";
    writeTextFile(extra, "more audio");
    std::vector<std::string> attempts;
    // Stands in for the Trash with three outcomes: the notes really move, extra.wav disappears and
    // then the move throws, and the two tracks throw while staying in place.
    scene.trashMove = [&](const std::filesystem::path& item) {
        attempts.push_back(item.filename().string());
        if (item == scene.notes)
            return FailedAudioFolder::moveToTrash(item);
        if (item == extra)
            std::filesystem::remove(item); // someone else took it meanwhile
        throw SorvelError::captureFailed("Could not move " + item.string() +
                                         " to Trash: Permission denied");
    };
    auto args = scene.meeting();
    // A second spelling of a stranded file must not be tried again or reported twice.
    args.audioToClean = {scene.mic, extra, scene.system, scene.session / "." / "mic.wav"};
    args.sessionArtifactsToClean = {scene.notes, scene.system};

    const auto result = scene.runner().run(args);

    // Six entries give four attempts: the second spelling of mic.wav and the repeated system.wav
    // are left out even though their first attempts failed.
    EXPECT_THAT(attempts, ElementsAre("mic.wav", "extra.wav", "system.wav", "notes.md"));
    // The move of extra.wav failed too, but the file is gone, so it is not reported.
    EXPECT_THAT(result.strandedAudio, ElementsAre(scene.mic, scene.system));
    const auto note = (scene.vault / "2024-05-14-0930-3f0a-weekly-sync.md").string();
    const auto failure = [](const std::filesystem::path& item) {
        return "Trash move failed for " + item.string() + ": captureFailed(\"Could not move " +
               item.string() + " to Trash: Permission denied\")";
    };
    // Other log lines are allowed around these. The count of 2 in the warning matches
    // strandedAudio and leaves extra.wav out.
    EXPECT_THAT(scene.logLines,
                testing::IsSupersetOf(
                    {failure(scene.mic), failure(scene.system),
                     "WARNING: the note was written (" + note +
                         ") but 2 source audio/session artifact file(s) could not be moved to "
                         "Trash and STILL EXIST on disk: " +
                         scene.mic.string() + ", " + scene.system.string()}));
    // A failed move of a file that no longer exists is not logged at all.
    EXPECT_THAT(scene.logLines, Not(Contains(HasSubstr("extra.wav"))));
    EXPECT_TRUE(std::filesystem::exists(scene.mic));
    EXPECT_TRUE(std::filesystem::exists(scene.system));
    EXPECT_TRUE(PipelineScene::inTrash("notes.md"));
    // The note is already written when cleanup starts, so failed moves do not take it back.
    EXPECT_EQ(scene.vaultNotes().size(), 1u);
}

TEST(PipelineRunnerCleanup, AnUnusableTrashStrandsEverySourceButTheRunSucceeds) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    // As root no permission keeps GIO out, so a plain file stands where the Trash folder goes.
    const auto trash = *XDGPaths::dataHome() / "Trash";
    std::filesystem::create_directories(trash.parent_path());
    // The plain file can block the Trash only if no folder has been made there yet.
    ASSERT_FALSE(std::filesystem::exists(trash));
    writeTextFile(trash, "not a folder");
    scene.trashMove = PipelineRunner::defaultTrashMove();
    auto args = scene.meeting();
    // With no artifacts listed, the log must not announce moving notes.md; the check near the end
    // relies on this.
    args.sessionArtifactsToClean = {};

    const auto result = scene.runner().run(args);

    EXPECT_THAT(result.strandedAudio, ElementsAre(scene.mic, scene.system));
    // The vault was writable, so the note went straight there and was not queued.
    EXPECT_FALSE(result.queuedNoteFilename.has_value());
    EXPECT_TRUE(std::filesystem::exists(scene.mic));
    EXPECT_TRUE(std::filesystem::exists(scene.system));
    EXPECT_EQ(scene.vaultNotes().size(), 1u);
    EXPECT_THAT(scene.logLines, Contains(HasSubstr("Trash move failed for " + scene.mic.string() +
                                                   ": captureFailed(\"Could not move ")));
    EXPECT_THAT(scene.logLines, Contains(HasSubstr(") but 2 source audio/session artifact")));
    EXPECT_THAT(scene.logLines, Not(Contains("Moving session artifacts (notes.md) to Trash...")));
    // The obstacle must be left as it was, neither replaced nor overwritten to make room for the
    // folder.
    EXPECT_EQ(readTextFile(trash), "not a folder");
}
