// The run from tracks to a written note: the order of its durable effects, transcription,
// source mode and labels, time shifts, filtered segments, the summary step and the metadata.
#include "PipelineRunnerFixture.hpp"

#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The name that the default scene's title "Weekly sync" leads to: the day and the time to the
// minute, then 3f0a, then the title in lower case with hyphens. The seconds stay out of the name,
// though the note's own date line carries them (09:30:42). Tests that give another title expect
// the same prefix with a different ending.
constexpr const char* runnerWeeklySyncNote = "2024-05-14-0930-3f0a-weekly-sync.md";

SummaryResult sampleSummary() {
    return {"We agreed on the plan.", {"Ship on Friday"}, {"Sam: send the deck"}};
}

// The key is a parameter because its emptiness decides whether a summary is attempted. The other
// values are fixed so that the first test can compare them field by field with what the summarizer
// received.
SummarizationConfig configWithKey(std::string key, bool includeNotes = true) {
    return {std::move(key), "claude-test", SummaryFormat::meeting, "Be brief.", includeNotes};
}

// Splits at each newline and keeps empty pieces, so "a\n" gives "a" and "", and an empty text
// gives one empty line. The result therefore has at least one element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find('\n', from);
        // The piece is stored before the end check, so a last line without a closing newline is
        // kept too.
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

// Compares whole lines, which is stricter than a substring match: "language: de" is not found in a
// line that reads "language: den" or that has leading blanks.
bool hasLine(const std::string& text, const std::string& line) {
    const auto all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

} // namespace

// Transcriber, summarizer, callbacks and the Trash all write into the one scene.events list, so a
// single ElementsAre checks their order relative to one another, not just within each kind.
TEST(PipelineRunner, DurableEffectsHappenInTheirOneOrder) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    auto summarizer = std::make_shared<RecordingSummarizer>(scene.events, sampleSummary());
    scene.summarizer = summarizer;
    scene.summarization = configWithKey("sk-test");
    auto args = scene.meeting();
    // Counting the vault's notes inside the callback proves its timing: "vault=0" means the name
    // is announced while no note is in the vault yet.
    args.notePlannedCheckpoint = [&](const std::string& name, const std::string&) {
        scene.events->push_back("planned " + name +
                                " vault=" + std::to_string(scene.vaultNotes().size()));
    };
    // Records the state of the disk at the moment of the call. The note must already be in the
    // vault while mic.wav is still in its place, so a run that ends here has lost neither the
    // audio nor the text.
    args.noteWrittenCheckpoint = [&] {
        const auto notes = scene.vaultNotes();
        scene.events->push_back("written vault=" + (notes.empty() ? "" : notes.front()) +
                                " mic=" + (std::filesystem::exists(scene.mic) ? "here" : "gone"));
    };
    // This callback and the next belong to paths where the note does not reach the vault. Their
    // events are absent from the expected list, so the exact match fails if either one fires.
    args.failedPreservedCheckpoint = [&](const auto&, const auto&) {
        scene.events->push_back("preserved");
    };
    args.onVaultUnwritable = [&](const auto&, const auto&) { scene.events->push_back("queued"); };
    // No stop is ever requested. The source has to stay alive through the run, because a token
    // reports stop_possible() as false once its last source is gone without a request, and the
    // checks at the end of the test rely on true.
    std::stop_source stopSource;
    args.stop = stopSource.get_token();

    const auto result = scene.runner().run(args);

    // The trash events come after "written", audio first and notes.md last. Moving a file away
    // before the note is written would change this list even if the final folders looked the same.
    EXPECT_THAT(*scene.events,
                ElementsAre("transcribe mic.wav hint=en", "transcribe system.wav hint=en",
                            "onSummarizing", "summarize",
                            std::string("planned ") + runnerWeeklySyncNote + " vault=0",
                            std::string("written vault=") + runnerWeeklySyncNote + " mic=here",
                            "trash mic.wav", "trash system.wav", "trash notes.md"));
    EXPECT_EQ(result.noteURL, scene.vault / runnerWeeklySyncNote);
    EXPECT_TRUE(result.strandedAudio.empty());
    EXPECT_FALSE(result.queuedNoteFilename.has_value());
    EXPECT_EQ(result.summaryOutcome, SummaryOutcome::summarized);

    EXPECT_THAT(scene.logLines,
                ElementsAre("Transcribing 2 track(s)...", "Merging 1 mic + 1 system segment(s)...",
                            "Writing note to " + scene.vault.string() + "...",
                            "Note written: " + (scene.vault / runnerWeeklySyncNote).string(),
                            "Moving source audio to Trash...",
                            "Moving session artifacts (notes.md) to Trash..."));

    // The events above show that a move was asked for; this checks the result on disk, gone from
    // the session folder and present in the Trash under the same file name.
    for (const auto& file : {scene.mic, scene.system, scene.notes}) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
        EXPECT_TRUE(PipelineScene::inTrash(file.filename().string())) << file;
    }
    EXPECT_THAT(visibleFiles(scene.session), ElementsAre());

    const auto note = scene.noteText(runnerWeeklySyncNote);
    EXPECT_FALSE(NoteDocument::validateNoteDocument(note).has_value()) << note;
    EXPECT_EQ(NoteDocument::extractTranscriptBlock(note),
              "Me (00:00): Hello everyone.\nParticipants (00:02): Hi, good morning.");
    EXPECT_THAT(NoteDocument::extractSummarySection(note).value_or(""),
                HasSubstr("We agreed on the plan."));
    EXPECT_EQ(NoteDocument::extractNotesBlock(note), "Ask about the budget.");
    EXPECT_TRUE(hasLine(note, "title: \"Weekly sync\"")) << note;
    EXPECT_TRUE(hasLine(note, "date: 2024-05-14T09:30:42Z")) << note;

    // ASSERT rather than EXPECT, because front() on an empty vector is undefined and the test must
    // end here if no request was made.
    ASSERT_EQ(summarizer->requests.size(), 1u);
    const auto& request = summarizer->requests.front();
    // The summarizer gets the same labelled and timed text that the note's transcript block holds,
    // so a summary can refer to the names a reader sees there.
    EXPECT_EQ(request.transcript,
              "Me (00:00): Hello everyone.\nParticipants (00:02): Hi, good morning.");
    EXPECT_EQ(request.personalNotes, "Ask about the budget.");
    EXPECT_EQ(request.format, SummaryFormat::meeting);
    EXPECT_EQ(request.customInstructions, "Be brief.");
    EXPECT_EQ(request.apiKey, "sk-test");
    EXPECT_EQ(request.model, "claude-test");
    EXPECT_EQ(request.sourceMode, TranscriptSourceMode::perChannel);
    // The caller's stop token reaches both operations that can be cancelled.
    EXPECT_THAT(scene.transcriber->stopPossible, ElementsAre(true, true));
    EXPECT_THAT(summarizer->stopPossible, ElementsAre(true));
}

// The scene holds speech for both tracks in each case, so a missing call can only come from the
// URL that was left out of the request. With both present the microphone goes first, and an absent
// hint is recorded as "none".
TEST(PipelineRunner, TranscribesOnlyThePresentTracksWithTheRunsLanguageHint) {
    struct Case {
        bool mic;
        bool system;
        std::optional<std::string> hint;
        std::vector<std::string> calls;
        std::string firstLine;
    };
    const std::vector<Case> cases{
        {true,
         true,
         "de",
         {"transcribe mic.wav hint=de", "transcribe system.wav hint=de"},
         "Transcribing 2 track(s)..."},
        {true, false, std::nullopt, {"transcribe mic.wav hint=none"}, "Transcribing 1 track(s)..."},
        {false, true, "en", {"transcribe system.wav hint=en"}, "Transcribing 1 track(s)..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine + " mic=" + std::to_string(c.mic));
        // A fresh scene for each case keeps events and log lines of one case from being counted in
        // the next.
        PipelineScene scene;
        scene.speechOnBothTracks();
        auto args = scene.meeting();
        args.micURL = c.mic ? std::optional(scene.mic) : std::nullopt;
        args.systemURL = c.system ? std::optional(scene.system) : std::nullopt;
        args.languageHint = c.hint;
        scene.runner().run(args);
        // The event list holds more than transcriptions, so those are picked out by their prefix
        // before the comparison.
        std::vector<std::string> calls;
        for (const auto& event : *scene.events)
            if (event.starts_with("transcribe "))
                calls.push_back(event);
        EXPECT_EQ(calls, c.calls);
        ASSERT_FALSE(scene.logLines.empty());
        EXPECT_EQ(scene.logLines.front(), c.firstLine);
    }
}

TEST(PipelineRunner, AMeetingWithSpeechOnlyOnTheMicrophoneIsOneSharedMicrophone) {
    // No system track at all, or one that holds only blank text: one microphone heard everyone.
    for (const bool systemPresent : {false, true}) {
        SCOPED_TRACE(systemPresent ? "silent system track" : "no system track");
        PipelineScene scene;
        // The dropped segment is there so that the label is checked in both places it appears: the
        // transcript line and the hidden filtered block must both say "Speaker" instead of the
        // microphone's usual label.
        scene.answer(scene.mic, {{speech(0.0, 2.0, "Hello everyone.")},
                                 "en",
                                 {dropped(5.0, 6.0, "thanks", FilterReason::quietBand)}});
        // One segment that holds blanks alone. It exists as a segment but carries no speech, so it
        // must not turn the meeting into a two-channel one. In the first pass the track is taken
        // out of the request and this answer goes unused.
        scene.answer(scene.system, {{speech(1.0, 2.0, "  ")}, "en", {}});
        auto summarizer = std::make_shared<RecordingSummarizer>(scene.events, sampleSummary());
        scene.summarizer = summarizer;
        scene.summarization = configWithKey("sk-test");
        auto args = scene.meeting();
        if (!systemPresent)
            args.systemURL.reset();

        const auto result = scene.runner().run(args);

        const auto note = scene.noteText(result.noteURL.filename().string());
        EXPECT_THAT(NoteDocument::extractTranscriptBlock(note).value_or(""),
                    HasSubstr("Speaker (00:00): Hello everyone."));
        EXPECT_THAT(NoteDocument::extractFilteredBlock(note).value_or(""),
                    HasSubstr("Speaker 5.00-6.00s [quiet-band"));
        EXPECT_TRUE(hasLine(note, "participants: [Participants]")) << note;
        ASSERT_EQ(summarizer->requests.size(), 1u);
        // The summarizer is told about the shared microphone as well. With perChannel it would be
        // led to treat all the lines as one person's speech.
        EXPECT_EQ(summarizer->requests.front().sourceMode,
                  TranscriptSourceMode::singleSharedMicrophone);
    }
}

// The counterpart to the shared microphone meeting: here too the microphone is the sole track, but
// for NoteKind::voiceNote the label stays "Me", because the note kind and not just the missing
// system track decides the relabelling.
TEST(PipelineRunner, AVoiceNoteKeepsTheMicrophoneLabelAndItsOwnMetadata) {
    PipelineScene scene;
    scene.kind = NoteKind::voiceNote;
    scene.noteTemplate = NoteTemplate::varnistel;
    scene.durationSeconds = 61.5;
    scene.sourceFilename = "memo.ogg";
    scene.answer(scene.mic, {{speech(0.0, 2.0, "Buy milk.")},
                             "en",
                             {dropped(3.0, 4.0, "uh", FilterReason::transient)}});
    // Fields not named here keep their defaults, so the request has no system track and no
    // personal notes, and cleanup covers the audio file alone.
    const PipelineRunner::RunRequest args{.micURL = scene.mic,
                                          .title = "Shopping",
                                          .vaultFolder = scene.vault,
                                          .audioToClean = {scene.mic},
                                          .languageHint = "en"};

    const auto result = scene.runner().run(args);

    EXPECT_EQ(result.noteURL.filename(), "2024-05-14-0930-3f0a-shopping.md");
    const auto note = scene.noteText("2024-05-14-0930-3f0a-shopping.md");
    EXPECT_FALSE(NoteDocument::validateNoteDocument(note).has_value()) << note;
    EXPECT_THAT(NoteDocument::extractFilteredBlock(note).value_or(""),
                HasSubstr("Me 3.00-4.00s [transient"));
    EXPECT_TRUE(hasLine(note, "tags: [voice, audio]")) << note;
    // Pins that the field is present but not how 61.5 is written out, so a change in number format
    // does not fail this test.
    EXPECT_THAT(note, HasSubstr("duration_seconds: "));
    EXPECT_THAT(note, HasSubstr("memo.ogg"));
    EXPECT_TRUE(hasLine(note, "whisper_model: large-v3-turbo")) << note;
    EXPECT_TRUE(PipelineScene::inTrash("mic.wav"));
    // The notes file was not named for cleanup and stays.
    EXPECT_TRUE(std::filesystem::exists(scene.notes));
}

// The choice looks at whether a track has segments, not at what they say. The microphone is asked
// first, and the system track's language counts when the microphone is absent or returned an empty
// list.
TEST(PipelineRunner, TheNoteLanguageComesFromTheFirstTrackWithSegments) {
    struct Case {
        std::string name;
        std::optional<TrackTranscript> mic;
        std::optional<TrackTranscript> system;
        std::string language;
    };
    const std::vector<Case> cases{
        {"both speak", TrackTranscript{{speech(0, 1, "Hallo.")}, "de", {}},
         TrackTranscript{{speech(2, 3, "Bonjour.")}, "fr", {}}, "de"},
        {"mic without segments", TrackTranscript{{}, "de", {}},
         TrackTranscript{{speech(2, 3, "Bonjour.")}, "fr", {}}, "fr"},
        {"no mic track", std::nullopt, TrackTranscript{{speech(2, 3, "Bonjour.")}, "fr", {}}, "fr"},
        // A blank segment still is a segment.
        {"mic with a blank segment", TrackTranscript{{speech(0, 1, " ")}, "de", {}},
         TrackTranscript{{speech(2, 3, "Bonjour.")}, "fr", {}}, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.noteTemplate = NoteTemplate::varnistel;
        auto args = scene.meeting();
        if (c.mic)
            scene.answer(scene.mic, *c.mic);
        else
            args.micURL.reset();
        // Each case in the table sets a system transcript, so the dereference needs no check. A
        // case without one would need the same branch as the microphone above.
        scene.answer(scene.system, *c.system);
        const auto result = scene.runner().run(args);
        const auto note = scene.noteText(result.noteURL.filename().string());
        EXPECT_TRUE(hasLine(note, "language: " + c.language)) << note;
    }
}

// The fallback title has to serve two uses: its hyphenated form ends the file name and its
// readable form goes into the title line. Both are checked so they cannot drift apart.
TEST(PipelineRunner, AnAbsentTitleBecomesUntitledMeetingInNameAndText) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    auto args = scene.meeting();
    args.title.reset();
    const auto result = scene.runner().run(args);
    EXPECT_EQ(result.noteURL.filename(), "2024-05-14-0930-3f0a-untitled-meeting.md");
    EXPECT_TRUE(hasLine(scene.noteText("2024-05-14-0930-3f0a-untitled-meeting.md"),
                        "title: \"Untitled Meeting\""));
}

TEST(PipelineRunner, ShiftsTracksOntoOneTimeLineAndSortsEveryFilteredSegment) {
    PipelineScene scene;
    // The microphone label sorts after the system label, so speaker order is visible.
    scene.labels = {"Zoe", "Adam"};
    // Times are relative to the start of this track. The second sentence is repeated on the system
    // track to set off the removal of bled-over speech, and "mm" is listed before "ah" so that the
    // expected order has to come from sorting.
    scene.answer(scene.mic,
                 {{speech(0.0, 1.0, "Let us begin."), speech(1.5, 3.0, "Hi, good morning all.")},
                  "en",
                  {dropped(2.0, 2.5, "mm", FilterReason::silenceFloor, -61.0, -72.0),
                   dropped(2.0, 2.5, "ah", FilterReason::quietBand, -45.0, std::nullopt),
                   dropped(2.0, 2.2, "oh", FilterReason::transient, std::nullopt, -50.0)}});
    scene.answer(scene.system, {{speech(1.0, 2.5, "Hi, good morning all.")},
                                "en",
                                {dropped(1.5, 2.0, "yes", FilterReason::quietBand, -40.0, -55.0)}});
    auto args = scene.meeting();
    // Added to each segment before merging, 1.0 s for the microphone and 0.5 s for the system
    // track. The system sentence at 1.0-2.5 becomes 1.5-3.0, and the microphone's copy at 1.5-3.0
    // becomes 2.5-4.0.
    args.trackOffsets = {1.0, 0.5};

    const auto result = scene.runner().run(args);

    const auto note = scene.noteText(result.noteURL.filename().string());
    // The microphone's copy of the repeated sentence is gone and the system track's line stays.
    // Its start of 1.5 s prints as 00:01, so the label drops the fraction and does not round up.
    EXPECT_EQ(NoteDocument::extractTranscriptBlock(note),
              "Zoe (00:01): Let us begin.\nAdam (00:01): Hi, good morning all.");
    // Ordered by shifted start, then by end: "oh" (3.0-3.2) precedes "ah" and "mm" (both 3.0-3.5),
    // which appear in the reverse of the order the transcriber gave. The removed duplicate is
    // listed among them with its own reason and no levels.
    const std::vector<FilteredNoteSegment> expected{
        {"Adam", 2.0, 2.5, "yes", FilterReason::quietBand, -40.0, -55.0},
        {"Zoe", 2.5, 4.0, "Hi, good morning all.", FilterReason::bleedDedupe, std::nullopt,
         std::nullopt},
        {"Zoe", 3.0, 3.2, "oh", FilterReason::transient, std::nullopt, -50.0},
        {"Zoe", 3.0, 3.5, "ah", FilterReason::quietBand, -45.0, std::nullopt},
        {"Zoe", 3.0, 3.5, "mm", FilterReason::silenceFloor, -61.0, -72.0},
    };
    // The expected text is built with the renderer's own descriptor, so this test pins the order,
    // times, labels and levels of the entries while the wording of a line is free to change.
    std::string block;
    for (const auto& segment : expected)
        block +=
            (block.empty() ? "" : "\n") + NoteRenderer::filteredSegmentDescriptor(segment, true);
    EXPECT_EQ(NoteDocument::extractFilteredBlock(note), block);
    // The counts are taken before duplicates are removed: two microphone segments are reported
    // although one of them ends up filtered. The total of 5 below is three dropped by the
    // microphone, one by the system track and one duplicate.
    EXPECT_THAT(scene.logLines, ::testing::Contains("Merging 2 mic + 1 system segment(s)..."));
    EXPECT_THAT(scene.logLines,
                ::testing::Contains(
                    "5 filtered segment(s) preserved in the note's hidden sorvel:filtered block."));
}

TEST(PipelineRunner, FilteredSegmentsWithEqualKeysKeepTheirTrackOrder) {
    PipelineScene scene;
    // Equal labels, times, text and reason leave the levels as the sole difference between the two
    // entries, which lets the check tell which track each came from.
    scene.labels = {"Sam", "Sam"};
    scene.answer(scene.mic, {{speech(0, 1, "One.")},
                             "en",
                             {dropped(4.0, 5.0, "same", FilterReason::quietBand, -40.0, -50.0)}});
    scene.answer(scene.system,
                 {{speech(1, 2, "Two.")},
                  "en",
                  {dropped(4.0, 5.0, "same", FilterReason::quietBand, -30.0, -35.0)}});
    const auto result = scene.runner().run(scene.meeting());
    const auto note = scene.noteText(result.noteURL.filename().string());
    const auto block = NoteDocument::extractFilteredBlock(note).value_or("");
    // The microphone's entry has the peak of -40.0 and must come first. Entries that compare equal
    // keep the order in which the tracks were added, so the same input yields the same note.
    EXPECT_LT(block.find("peak -40.0"), block.find("peak -30.0")) << block;
}

// A summary is optional to the run: a missing summarizer, a missing key, an error and even a
// cancellation raised by the summarizer all end in a valid note. The outcome field and the pending
// marker tell the caller and the reader what happened.
TEST(PipelineRunner, EverySummaryPathEndsInAWrittenNote) {
    struct Case {
        std::string name;
        bool summarizer;
        std::exception_ptr error;
        std::optional<SummarizationConfig> config;
        SummaryOutcome outcome;
        bool requested;
        std::string failureLine;
    };
    // The first case has a usable key, so its outcome shows that the absent summarizer is what
    // gets reported. An empty key counts as no key, but the key is not trimmed: two blanks are
    // passed on as they are.
    const std::vector<Case> cases{
        {"no summarizer", false, nullptr, configWithKey("sk-test"),
         SummaryOutcome::skippedNoSummarizer, false, ""},
        {"no configuration", true, nullptr, std::nullopt, SummaryOutcome::skippedNoAPIKey, false,
         ""},
        {"empty key", true, nullptr, configWithKey(""), SummaryOutcome::skippedNoAPIKey, false, ""},
        {"key of blanks goes ahead", true, nullptr, configWithKey("  "), SummaryOutcome::summarized,
         true, ""},
        {"summarizer fails", true, std::make_exception_ptr(SummarizerError::overloaded()),
         configWithKey("sk-test"), SummaryOutcome::failed, true,
         "Summarization failed (note lands with a pending marker): overloaded"},
        {"summary cancelled", true, std::make_exception_ptr(CancellationError()),
         configWithKey("sk-test"), SummaryOutcome::failed, true,
         "Summarization failed (note lands with a pending marker): CancellationError()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.speechOnBothTracks();
        // Stays null for the case without a summarizer, which is why the request count further
        // down tests the pointer first.
        std::shared_ptr<RecordingSummarizer> summarizer;
        if (c.summarizer)
            summarizer = c.error
                             ? std::make_shared<RecordingSummarizer>(scene.events, c.error)
                             : std::make_shared<RecordingSummarizer>(scene.events, sampleSummary());
        scene.summarizer = summarizer;
        scene.summarization = c.config;

        const auto result = scene.runner().run(scene.meeting());

        EXPECT_EQ(result.summaryOutcome, c.outcome);
        // The announcement must go with an actual request: exactly one when the summarizer is
        // called, and none when the step is skipped, so a caller does not show progress for work
        // that will not happen.
        const bool announced =
            std::count(scene.events->begin(), scene.events->end(), "onSummarizing") == 1;
        EXPECT_EQ(announced, c.requested);
        EXPECT_EQ(summarizer ? summarizer->requests.size() : 0u, c.requested ? 1u : 0u);
        const auto note = scene.noteText(runnerWeeklySyncNote);
        EXPECT_FALSE(NoteDocument::validateNoteDocument(note).has_value()) << note;
        // Failed and skipped summaries leave the same marker in the note; only the summarized
        // outcome may be without it.
        const bool pending = note.find(NoteRenderer::pendingSummaryBlock()) != std::string::npos;
        EXPECT_EQ(pending, c.outcome != SummaryOutcome::summarized) << note;
        if (c.failureLine.empty())
            EXPECT_THAT(scene.logLines,
                        ::testing::Not(::testing::Contains(HasSubstr("Summarization failed"))));
        else
            EXPECT_THAT(scene.logLines, ::testing::Contains(c.failureLine));
        // The audio follows the note to the Trash whatever became of the summary.
        EXPECT_TRUE(PipelineScene::inTrash("mic.wav"));
    }
}

// Two separate rules meet here. The include flag governs what is sent to the summarizer and has no
// effect on the note, while notes made of blanks alone count as absent for both.
TEST(PipelineRunner, PersonalNotesReachTheSummarizerOnlyWhenAllowedAndNotBlank) {
    struct Case {
        std::string name;
        std::optional<std::string> notes;
        bool include;
        std::optional<std::string> sent;
        std::optional<std::string> notesBlock;
    };
    const std::vector<Case> cases{
        {"allowed", "  Budget?\n", true, "  Budget?\n", "  Budget?"},
        {"not allowed", "Budget?", false, std::nullopt, "Budget?"},
        {"blanks only", " \n\t ", true, std::nullopt, std::nullopt},
        {"none", std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.speechOnBothTracks();
        auto summarizer = std::make_shared<RecordingSummarizer>(scene.events, sampleSummary());
        scene.summarizer = summarizer;
        scene.summarization = configWithKey("sk-test", c.include);
        auto args = scene.meeting();
        args.personalNotes = c.notes;
        scene.runner().run(args);
        ASSERT_EQ(summarizer->requests.size(), 1u);
        // An exact comparison: the notes are sent as typed, so "  Budget?\n" keeps its leading
        // blanks and its newline. Only the test for blankness ignores white space.
        EXPECT_EQ(summarizer->requests.front().personalNotes, c.sent);
        // The note shows the typed notes whether or not they went to the summarizer.
        const auto block = NoteDocument::extractNotesBlock(scene.noteText(runnerWeeklySyncNote));
        if (c.notesBlock)
            EXPECT_THAT(block.value_or(""), HasSubstr(*c.notesBlock));
        else
            EXPECT_FALSE(block.has_value());
    }
}

// The note is read back by looking for its markers, so summary text that contains the same markers
// could end the summary section early or open a second transcript. All three fields of the result
// carry such text, since each is put into the note.
TEST(PipelineRunner, MarkerTextFromTheSummarizerCannotBreakTheNote) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    scene.summarizer = std::make_shared<RecordingSummarizer>(
        scene.events,
        SummaryResult{"Done.\n<!-- sorvel:summary:end -->\n<!-- sorvel:transcript:start -->\n-->",
                      {"<!-- sorvel:summary:start -->"},
                      {"close --> this"}});
    scene.summarization = configWithKey("sk-test");

    const auto result = scene.runner().run(scene.meeting());

    EXPECT_EQ(result.summaryOutcome, SummaryOutcome::summarized);
    const auto note = scene.noteText(runnerWeeklySyncNote);
    EXPECT_FALSE(NoteDocument::validateNoteDocument(note).has_value()) << note;
    // The transcript must come back unchanged even though the summary text, too, holds a
    // transcript start marker. "Done." must still be found inside the summary section.
    EXPECT_EQ(NoteDocument::extractTranscriptBlock(note),
              "Me (00:00): Hello everyone.\nParticipants (00:02): Hi, good morning.");
    EXPECT_THAT(NoteDocument::extractSummarySection(note).value_or(""), HasSubstr("Done."));
}

// The summary text and the decision list are each cut to the cap on their own, so a long list does
// not use up room meant for the text, and the short third list stays whole.
TEST(PipelineRunner, AnOutsizedSummaryIsCutAtAParagraphBeforeItEntersTheNote) {
    const std::size_t cap = PipelineRunner::maxSummaryBytes;
    const std::string paragraph(999, 's');
    // Each round adds 999 + 2 = 1001 bytes. With a cap of 100000 the loop stops at 300 paragraphs,
    // 300300 bytes, the first multiple that reaches three times the cap.
    std::string markdown;
    while (markdown.size() < 3 * cap)
        markdown += paragraph + "\n\n";
    // Items of 1000 bytes make the list's limit easy to work out: 100000 / 1000 = 100 of the 300
    // are kept, which is the number in the second log line.
    std::vector<std::string> decisions(300, std::string(1000, 'd'));
    PipelineScene scene;
    scene.speechOnBothTracks();
    scene.summarizer = std::make_shared<RecordingSummarizer>(
        scene.events, SummaryResult{markdown, decisions, {"ship it"}});
    scene.summarization = configWithKey("sk-test");

    const auto result = scene.runner().run(scene.meeting());

    EXPECT_EQ(result.summaryOutcome, SummaryOutcome::summarized);
    const auto note = scene.noteText(runnerWeeklySyncNote);
    EXPECT_FALSE(NoteDocument::validateNoteDocument(note).has_value());
    // Text and list may each take up to the cap, so the note can pass 2 * cap once its other parts
    // are added. The bound leaves room for those but fails if either one goes in uncut.
    EXPECT_LT(note.size(), 3 * cap);
    const auto summary = NoteDocument::extractSummarySection(note).value_or("");
    std::size_t paragraphs = 0;
    for (auto at = summary.find(paragraph); at != std::string::npos;
         at = summary.find(paragraph, at + paragraph.size()))
        ++paragraphs;
    // 100000 / 1001 gives 99. The hundredth paragraph would end past the cap and is left out
    // entirely.
    EXPECT_EQ(paragraphs, cap / 1001); // whole paragraphs only
    EXPECT_THAT(summary, HasSubstr("ship it"));
    // 99 * 1001 = 99099, less the two newlines after the last kept paragraph, gives 99097 bytes.
    // The separator at the cut is not part of what the note keeps.
    const std::string kept = std::to_string((cap / 1001) * 1001 - 2);
    EXPECT_THAT(scene.logLines,
                Contains("Summary was " + std::to_string(markdown.size()) +
                         " bytes, more than 100000; the note keeps its first " + kept + " bytes."));
    EXPECT_THAT(scene.logLines, Contains("Summary listed 300 items, 100000 bytes of which hold "
                                         "only the first 100; the note keeps those."));
}

namespace {

// A loaded engine that answers with one loud segment, and fails on the system track when told.
class LoudEngine final : public SpeechModelEngine {
public:
    std::filesystem::path modelFolder() const override { return "/nowhere"; }
    std::vector<TranscriptionResult> transcribe(const std::string& path, const DecodingOptions&,
                                                std::stop_token) override {
        // Matching on the file name lets the microphone track succeed first, so the failure
        // arrives when the model is already loaded and in use.
        if (failSystemTrack && path.ends_with("system.wav"))
            throw std::runtime_error("decoder exploded");
        return {{{{0.0f, 1.0f, "Hello there.", -0.1f}}, "en"}};
    }
    bool failSystemTrack = false;
    void unload() noexcept override { ++unloads; }
    int unloads = 0;
};

} // namespace

// The model must be released on both ways out of the run. If it were released just after success,
// a failing track would leave it in memory, held by the session.
TEST(PipelineRunner, ReleasesTheWhisperModelAfterTheTracksWhetherOrNotTheyFailed) {
    for (const bool systemFails : {false, true}) {
        SCOPED_TRACE(systemFails ? "system track fails" : "both tracks read");
        PipelineScene scene;
        auto engine = std::make_shared<LoudEngine>();
        // The loader hands out the engine created above instead of a new one, so the test can set
        // its failure flag and read its unload count from outside the session.
        auto session = std::make_shared<SpeechModelSession>(
            [engine](WhisperModel, const ModelStateCallback&, std::stop_token) {
                return std::static_pointer_cast<SpeechModelEngine>(engine);
            });
        auto whisper = std::make_shared<WhisperTranscriber>(
            WhisperModel::tiny, [](const std::string&) {}, false, session);
        engine->failSystemTrack = systemFails;
        // Built by hand because this test needs the real WhisperTranscriber with its session in
        // place of the scene's recording one. No summarizer is given, so the run goes straight
        // from the tracks to the note.
        PipelineRunner runner({.transcriber = whisper,
                               .clock = scene.clock,
                               .ids = scene.ids,
                               .labels = scene.labels,
                               .noteTemplate = NoteTemplate::generic,
                               .whisperModel = "tiny",
                               .noteKind = NoteKind::meeting,
                               .log = componentLog("PipelineRunner", scene.logLines)});
        if (systemFails) {
            // The error leaves run() with its own type. Both recordings remain and the vault has
            // no note, so a caller can run the same request again.
            EXPECT_THROW(runner.run(scene.meeting()), std::runtime_error);
            EXPECT_TRUE(std::filesystem::exists(scene.mic));
            EXPECT_TRUE(std::filesystem::exists(scene.system));
            EXPECT_TRUE(scene.vaultNotes().empty());
        } else {
            runner.run(scene.meeting());
            EXPECT_EQ(scene.vaultNotes().size(), 1u);
        }
        EXPECT_FALSE(session->isResident(WhisperModel::tiny));
        // Exactly one unload for two tracks: the model stays loaded between them and is released
        // once at the end, which spares a second load for the system track.
        EXPECT_EQ(engine->unloads, 1);
    }
}
