/*
 * Checks the exact text NoteRenderer produces. The document tests build the expected note from
 * blocks of lines, put together with concat, and hand it to expectLines; the others run tables of
 * edge cases through single functions for file names, transcript lines, filtered segments and the
 * summary section. The blocks are constants shared by several tests, so a change to the layout is
 * made there once. Some tests pick lines by index instead, and those numbers move when a front
 * matter line is added or removed.
 */
#include "NoteFixtures.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Appends the parts in order and puts nothing between them, so each blank line of a note has to
// stand in one of the parts as "".
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Compares line by line, so a failure names the line that differs.
void expectLines(const std::string& document, const std::vector<std::string>& expected) {
    EXPECT_EQ(splitLines(document), expected);
    EXPECT_EQ(document, joinLines(expected)); // and no line feed after the last line
}

// Fits only the default title and the sample date. The last entry is the blank line before the
// summary, so the next part starts straight away.
const std::vector<std::string> genericHead{
    "---",
    "title: \"Weekly sync\"",
    "date: 2026-03-05T14:07:09Z",
    "participants: [Participants]",
    "tags: [meeting]",
    "---",
    "",
    "# Weekly sync",
    "",
    "**Date:** 2026-03-05T14:07:09Z",
    "**Participants:** Participants",
    "",
};

// Every line keeps the "> " prefix, markers included, since a line without it would end the
// callout. Times are cut to whole seconds: the segment starting at 3.5 shows as 00:03.
const std::vector<std::string> genericTranscript{
    "> [!note]- Transcript",
    "> <!-- sorvel:transcript:start -->",
    "> Me (00:00): Hello there.",
    "> Participants (00:03): Hi!",
    "> <!-- sorvel:transcript:end -->",
};

// What sampleSummary turns into: its own heading is gone, decisions become plain bullets and
// action items become checkboxes. The blank line after the end marker is part of this block, while
// the test with a pending summary adds it by itself.
const std::vector<std::string> completedSummary{
    "<!-- sorvel:summary:start -->",
    "## Summary",
    "",
    "We agreed on the plan.",
    "\\Owner: Sam",
    "",
    "## Decisions",
    "",
    "- Ship on Friday",
    "",
    "## Action Items",
    "",
    "- [ ] Sam: send the deck",
    "<!-- sorvel:summary:end -->",
    "",
};

// Gives the 19 lines, index 0 to 18, that both kinds share, and leaves out the closing "---"
// because voice notes put two more keys before it. The tags and the language really come from the
// metadata, so a test that asks for voiceNote must set "voice", "audio" and "no" itself.
std::vector<std::string> varnistelFrontMatter(const std::string& status, NoteKind kind) {
    const bool meeting = kind == NoteKind::meeting;
    std::vector<std::string> lines{
        "---",
        "id: 2026-03-05-1407-a3f9",
        "created: 2026-03-05T14:07:09Z",
        "updated: 2026-03-05T14:07:09Z",
        "project: none",
        "domain: none",
        "kind: source-note",
        "role:",
        "status: " + status,
        meeting ? "source_channel: manual" : "source_channel: watch-folder",
        meeting ? "source_type: meeting" : "source_type: voice",
        "source_url:",
        "classifier_confidence:",
        "classifier_model:",
        "belief_confidence:",
        meeting ? "tags: [meeting]" : "tags: [voice, audio]",
        "links: []",
        meeting ? "language: en" : "language: \"no\"",
        "whisper_model: large-v3-turbo",
    };
    return lines;
}

} // namespace

TEST(NoteRenderer, GenericMeetingWithPendingSummary) {
    const auto metadata = meetingMetadata();
    // The name is the date, the hour and minute, the suffix and the slug. Seconds are left out:
    // 14:07:09 gives 1407.
    EXPECT_EQ(NoteRenderer::filename(metadata, sampleNoteDate(), "a3f9"),
              "2026-03-05-1407-a3f9-weekly-sync.md");
    // No summary is passed, and that alone selects the pending block between the summary markers.
    const auto document = NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                                                .segments = sampleSegments(),
                                                .metadata = metadata,
                                                .noteDate = sampleNoteDate(),
                                                .noteIDSuffix = "a3f9",
                                                .kind = NoteKind::meeting});
    expectLines(document, concat({genericHead,
                                  {"<!-- sorvel:summary:start -->"},
                                  pendingLines(),
                                  {"<!-- sorvel:summary:end -->", ""},
                                  genericTranscript}));
    // The pending block's own size, as other readers of the note compare it.
    EXPECT_EQ(NoteRenderer::pendingSummaryBody.size(), 173u);
    // The block is the pending marker of 31 bytes, two line feeds and the body of 173 bytes: 31 +
    // 2 + 173 = 206. Neither size counts a line feed at the end.
    EXPECT_EQ(NoteRenderer::pendingSummaryBlock().size(), 206u);
}

TEST(NoteRenderer, GenericMeetingWithSummaryNotesAndFilteredBlock) {
    const auto document =
        NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                              .segments = sampleSegments(),
                              .metadata = meetingMetadata(),
                              .noteDate = sampleNoteDate(),
                              .noteIDSuffix = "a3f9",
                              .filteredSegments = sampleFiltered(),
                              .summary = sampleSummary(),
                              .kind = NoteKind::meeting,
                              .personalNotes = "Agenda\n\n- budget [[Q3]] <b>\n"});
    // The order is summary, notes, transcript, filtered. Notes keep their [[links]] but have "<"
    // escaped, and the line feed that ends the notes text shows as the blank line before the end
    // marker. The filtered block is one HTML comment from its start line to its end line, so it
    // stays hidden when the note is displayed.
    expectLines(document,
                concat({genericHead,
                        completedSummary,
                        {"## My notes", "", "<!-- sorvel:notes:start -->", "Agenda", "",
                         "- budget [[Q3]] \\<b>", "", "<!-- sorvel:notes:end -->", ""},
                        genericTranscript,
                        {"", "<!-- sorvel:filtered:start",
                         "Participants 12.30-14.05s [quiet-band, peak -41.2 dBFS, sustained "
                         "-58.0 dBFS]: thank you.",
                         "Me 3.00-4.50s [bleed-dedupe]: yes.", "sorvel:filtered:end -->"}}));
}

TEST(NoteRenderer, VarnistelMeetingNote) {
    auto metadata = meetingMetadata();
    metadata.sourceFilename = "ignored.m4a"; // meetings never show a source file
    // Set to show that a meeting leaves it out: the expected front matter closes right after the
    // model.
    metadata.durationSeconds = 12;
    // The personal notes are nothing but white space, so no notes section may appear.
    const auto document = NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                .segments = sampleSegments(),
                                                .metadata = metadata,
                                                .noteDate = sampleNoteDate(),
                                                .noteIDSuffix = "a3f9",
                                                .kind = NoteKind::meeting,
                                                .personalNotes = "  \n\t\n"});
    // The status is "raw" as long as the summary is pending. Unlike the generic layout, the
    // transcript stands under a heading of its own and without the "> " prefix.
    expectLines(
        document,
        concat({varnistelFrontMatter("raw", NoteKind::meeting),
                {"---", "", "# Meeting: Weekly sync", "", "**Date/time:** 2026-03-05T14:07:09Z",
                 "**Participants:** Participants", "", "<!-- sorvel:summary:start -->"},
                pendingLines(),
                {"<!-- sorvel:summary:end -->", "", "## Transcript", "",
                 "<!-- sorvel:transcript:start -->", "Me (00:00): Hello there.",
                 "Participants (00:03): Hi!", "<!-- sorvel:transcript:end -->"}}));
}

TEST(NoteRenderer, VarnistelVoiceNoteWithEmptySummary) {
    NoteMetadata metadata = meetingMetadata("Memo");
    metadata.tags = {"voice", "audio"};
    metadata.detectedLanguage = "no"; // Norwegian: must not read as a YAML boolean
    metadata.durationSeconds = 62.5;
    metadata.sourceFilename = "memo <1>.m4a";
    // Starts of 0.4 and 62.9 seconds become 00:00 and 01:02. The line feed inside the second text
    // must turn into a space, as each segment takes exactly one line.
    const std::vector<MergedSegment> segments{{"Me", 0.4, 1, "Hello there."},
                                              {"Me", 62.9, 64, "Second\nthought."}};
    // The summary is present but empty, which is not the same as none: the note counts as
    // processed and no pending block is written.
    const auto document = NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                .segments = segments,
                                                .metadata = metadata,
                                                .noteDate = sampleNoteDate(),
                                                .noteIDSuffix = "a3f9",
                                                .summary = SummaryContent{},
                                                .kind = NoteKind::voiceNote});
    // An empty summary text still takes its own line, hence three blank lines before the
    // decisions, while the empty lists read "(none)". The audio_file key stays empty although a
    // source name is set; that name goes into the body, with "<" escaped.
    expectLines(document, concat({varnistelFrontMatter("processed", NoteKind::voiceNote),
                                  {"duration_seconds: 62.50",
                                   "audio_file:",
                                   "---",
                                   "",
                                   "# Voice note: Memo",
                                   "",
                                   "**Date/time:** 2026-03-05T14:07:09Z",
                                   "**Participants:** Participants",
                                   "**Source file:** memo \\<1>.m4a",
                                   "",
                                   "<!-- sorvel:summary:start -->",
                                   "## Summary",
                                   "",
                                   "",
                                   "",
                                   "## Decisions",
                                   "",
                                   "(none)",
                                   "",
                                   "## Action Items",
                                   "",
                                   "(none)",
                                   "<!-- sorvel:summary:end -->",
                                   "",
                                   "## Transcript",
                                   "",
                                   "<!-- sorvel:transcript:start -->",
                                   "(00:00): Hello there.",
                                   "(01:02): Second thought.",
                                   "<!-- sorvel:transcript:end -->"}}));

    // Without a duration the key stays and reads 0.00, so the front matter keeps its shape.
    // Without a source name its line in the body is dropped altogether.
    metadata.durationSeconds.reset();
    metadata.sourceFilename.reset();
    const auto lines = splitLines(NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                        .segments = segments,
                                                        .metadata = metadata,
                                                        .noteDate = sampleNoteDate(),
                                                        .noteIDSuffix = "a3f9",
                                                        .kind = NoteKind::voiceNote}));
    // Index 19 is the first line after the 19 shared ones.
    EXPECT_EQ(lines[19], "duration_seconds: 0.00");
    // rfind with position 0 can match only at the start of the line, so this counts the lines that
    // begin with the label.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("**Source file:**", 0) == 0; }),
        0);
}

TEST(NoteRenderer, VarnistelQuotesOnlyUnusualLanguageAndModelValues) {
    // Plain words stay bare. "no" is quoted because YAML 1.1 reads it as false, and "x: y" because
    // it would read as a key with a value. The line feed in the fifth value must be written as \n
    // inside quotes, or the value would add a status line of its own.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"en", "en"},
        {"unknown", "unknown"},
        {"no", "\"no\""},
        {"x: y", "\"x: y\""},
        {"en\nstatus: processed", "\"en\\nstatus: processed\""},
        {"", "\"\""},
    };
    for (const auto& [value, written] : cases) {
        auto metadata = meetingMetadata();
        metadata.detectedLanguage = value;
        metadata.whisperModel = value;
        const auto lines = splitLines(NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                            .segments = {},
                                                            .metadata = metadata,
                                                            .noteDate = sampleNoteDate(),
                                                            .noteIDSuffix = "a3f9",
                                                            .kind = NoteKind::meeting}));
        EXPECT_EQ(lines[17], "language: " + written);
        EXPECT_EQ(lines[18], "whisper_model: " + written);
        // The closing line is still at index 19, so no value has spilled over into a further line.
        EXPECT_EQ(lines[19], "---");
    }
}

TEST(NoteRenderer, FileNameSlugs) {
    // Letters of any script are kept and lowercased where they have a lower case. Each run of
    // other characters becomes a single "-", and none is left at either end. The byte \xff is not
    // valid UTF-8 and counts as a separator; its literal is split in two because the "b" would
    // otherwise be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Weekly sync", "weekly-sync"},
        {"Q3 Planning: Budget & Hiring!", "q3-planning-budget-hiring"},
        {"Café Meeting", "café-meeting"},
        {"Cafe\u0301 Meeting", "cafe\u0301-meeting"}, // a combining mark is kept
        {"  --Hello--World--  ", "hello-world"},
        {"日本語 会議", "日本語-会議"},
        {"ÉCOLE Ⅻ", "école-ⅻ"},
        {"a/b\\c..d", "a-b-c-d"},
        {"!!! ???", ""},
        {"", ""},
        {"a\xff"
         "b",
         "a-b"},
    };
    // A title without usable characters leaves the slug empty, and the name then ends in
    // "a3f9-.md" with its dash in place.
    for (const auto& [title, slug] : cases)
        EXPECT_EQ(NoteRenderer::filename(meetingMetadata(title), sampleNoteDate(), "a3f9"),
                  "2026-03-05-1407-a3f9-" + slug + ".md")
            << title;
}

TEST(NoteRenderer, EmptyTitleAndNoSegments) {
    const auto generic = splitLines(NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                                                          .segments = {},
                                                          .metadata = meetingMetadata("?!"),
                                                          .noteDate = sampleNoteDate(),
                                                          .noteIDSuffix = "a3f9",
                                                          .kind = NoteKind::meeting}));
    EXPECT_EQ(generic[7], "# ?!");
    // With no segments there is still one line between the markers, and it is fully empty, without
    // the "> " of its neighbours.
    const std::vector<std::string> genericTail{"> <!-- sorvel:transcript:start -->", "",
                                               "> <!-- sorvel:transcript:end -->"};
    EXPECT_EQ(std::vector<std::string>(generic.end() - 3, generic.end()), genericTail);

    const auto varnistel = splitLines(NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                            .segments = {},
                                                            .metadata = meetingMetadata(""),
                                                            .noteDate = sampleNoteDate(),
                                                            .noteIDSuffix = "a3f9",
                                                            .kind = NoteKind::voiceNote}));
    // The 19 shared lines, two voice keys, the closing "---" and a blank line come first: 19 + 2 +
    // 1 + 1 = 23. The space after the colon stays even though the title is empty.
    EXPECT_EQ(varnistel[23], "# Voice note: ");
    const std::vector<std::string> varnistelTail{"<!-- sorvel:transcript:start -->", "",
                                                 "<!-- sorvel:transcript:end -->"};
    EXPECT_EQ(std::vector<std::string>(varnistel.end() - 3, varnistel.end()), varnistelTail);
}

TEST(NoteRenderer, TranscriptTimesAndLines) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Minutes run past 59 instead of turning into hours: 3725.9 is 62 minutes and 5 seconds.
    // Negative starts and NaN count as 0. Infinity is held at the largest signed 64-bit number,
    // 9223372036854775807 seconds, which is 153722867280912930 minutes and 7 seconds.
    const std::vector<std::pair<double, std::string>> times{
        {0, "00:00"},      {187.0, "03:07"},
        {59.999, "00:59"}, {3725.9, "62:05"},
        {6000, "100:00"},  {-1, "00:00"},
        {-0.5, "00:00"},   {nan, "00:00"},
        {-inf, "00:00"},   {inf, "153722867280912930:07"},
    };
    // The end time of 0 lies before several of the starts and changes nothing, as only the start
    // is shown.
    for (const auto& [start, text] : times)
        EXPECT_EQ(NoteRenderer::transcriptBlockText({{"Me", start, 0, "x"}}, NoteKind::meeting),
                  "Me (" + text + "): x")
            << start;

    // Speaker and text both have line breaks, because either could split a line. A CRLF becomes
    // one space, not two.
    const std::vector<MergedSegment> segments{{"Me\r\n<b>", 1, 2, "line one\nline [[two]]"},
                                              {"Participants", 2, 3, "ok"}};
    // Opening link brackets are escaped here, unlike in the personal notes, so spoken words do not
    // turn into links.
    EXPECT_EQ(NoteRenderer::transcriptBlockText(segments, NoteKind::meeting),
              "Me \\<b> (00:01): line one line \\[\\[two]]\nParticipants (00:02): ok");
    // A voice note leaves out the speaker, and the line begins with the time.
    EXPECT_EQ(NoteRenderer::transcriptBlockText(segments, NoteKind::voiceNote),
              "(00:01): line one line \\[\\[two]]\n(00:02): ok");
    EXPECT_EQ(NoteRenderer::transcriptBlockText({}, NoteKind::meeting), "");
}

TEST(NoteRenderer, FilteredDescriptorNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start, end;
        std::optional<double> peak, sustained;
        std::string expected;
    };
    // Halves round away from zero: 0.125 gives 0.13 and -12.25 gives -12.3. A rounded zero loses
    // its sign, so -0.04 reads 0.0. Times are held between 0 and 1000000, so -3 and 5e6 end up at
    // the bounds. Levels of 10000 or more in size show "?", but 9999.96 is still below the limit
    // and rounds up to 10000.0. Infinite levels are spelled out, whereas an infinite time shows
    // "?".
    const std::vector<Case> cases{
        {0.125, 2.5, -12.25, -0.04,
         "S 0.13-2.50s [transient, peak -12.3 dBFS, sustained 0.0 dBFS]"},
        {-3, 5e6, 9999.96, -9999.94,
         "S 0.00-1000000.00s [transient, peak 10000.0 dBFS, sustained -9999.9 dBFS]"},
        {nan, inf, -inf, inf, "S ?-?s [transient, peak -inf dBFS, sustained inf dBFS]"},
        {1, 2, nan, 10000, "S 1.00-2.00s [transient, peak ? dBFS, sustained ? dBFS]"},
        {1, 2, -10000.5, std::nullopt, "S 1.00-2.00s [transient, peak ? dBFS]"},
        {1, 2, std::nullopt, -58, "S 1.00-2.00s [transient, sustained -58.0 dBFS]"},
        {0.005, 0.015, 0.05, -0.05, "S 0.01-0.02s [transient, peak 0.1 dBFS, sustained -0.1 dBFS]"},
    };
    // A level that is absent drops its part of the text, while one that is NaN keeps the part and
    // shows "?".
    for (const auto& c : cases) {
        const FilteredNoteSegment segment{
            "S", c.start, c.end, "words", FilterReason::transient, c.peak, c.sustained};
        // The flag only decides whether the words follow; everything before them must be the same
        // either way.
        EXPECT_EQ(NoteRenderer::filteredSegmentDescriptor(segment, false), c.expected);
        EXPECT_EQ(NoteRenderer::filteredSegmentDescriptor(segment, true), c.expected + ": words");
    }
    // The descriptor is written inside an HTML comment, so a "-->" in the speaker or the words
    // would end that comment early and let the rest show in the note. Both come out with the
    // sequence broken by a backslash.
    const FilteredNoteSegment hostile{
        "<!--Me-->", 1, 2, "a\n-->b", FilterReason::silenceFloor, std::nullopt, std::nullopt};
    EXPECT_EQ(NoteRenderer::filteredSegmentDescriptor(hostile, true),
              "\\<!\\--Me--\\> 1.00-2.00s [silence-floor]: a --\\>b");
}

TEST(NoteRenderer, NotesSectionOnlyWithRealContentAndKeepsItsBlankLines) {
    // White space means more than ASCII here: the last value also holds U+3000, the ideographic
    // space.
    for (const std::optional<std::string>& empty :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \n\r\n\t\u3000")}) {
        const auto document = NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                                                    .segments = sampleSegments(),
                                                    .metadata = meetingMetadata(),
                                                    .noteDate = sampleNoteDate(),
                                                    .noteIDSuffix = "a3f9",
                                                    .kind = NoteKind::meeting,
                                                    .personalNotes = empty});
        EXPECT_EQ(document.find("## My notes"), std::string::npos);
        // The transcript must follow the summary after exactly one blank line, so a section left
        // out leaves no gap behind.
        EXPECT_NE(document.find("<!-- sorvel:summary:end -->\n\n> [!note]- Transcript"),
                  std::string::npos);
    }
    const auto document = NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                                .segments = sampleSegments(),
                                                .metadata = meetingMetadata(),
                                                .noteDate = sampleNoteDate(),
                                                .noteIDSuffix = "a3f9",
                                                .kind = NoteKind::meeting,
                                                .personalNotes = "\n\n x \n\n"});
    // The text goes in untrimmed between a line feed after the start marker and one before the end
    // marker. Its own two on each side therefore make three line feeds in a row.
    EXPECT_NE(
        document.find("<!-- sorvel:summary:end -->\n\n## My notes\n\n"
                      "<!-- sorvel:notes:start -->\n\n\n x \n\n\n<!-- sorvel:notes:end -->\n\n"
                      "## Transcript\n"),
        std::string::npos);
}

TEST(NoteRenderer, SummarySectionListsAndHeadingHandling) {
    // The heading at the top of the text gives way to the fixed "## Summary". The "---" is escaped
    // because Markdown would read it as a rule or as the underline of a heading, and the comment
    // signs because they would hide text. A line feed inside a list entry becomes a space, so that
    // one entry stays one bullet.
    EXPECT_EQ(NoteRenderer::renderSummarySection(
                  {"## Key points\n\n- one\n---\n<!-- x -->", {"A [[b]]", "C\nD"}, {"E", "<F>"}}),
              "## Summary\n\n- one\n\\---\n\\<!\\-- x --\\>\n\n## Decisions\n\n- A \\[\\[b]]\n"
              "- C D\n\n## Action Items\n\n- [ ] E\n- [ ] \\<F>");
}

TEST(NoteRenderer, GenericFrontMatterStaysFiveKeysWhateverTheValues) {
    // The title holds a "---" on a line of its own. Written raw it would close the front matter
    // early and turn what follows into body text.
    auto metadata = meetingMetadata("Title: \"x\"\n---\nstatus: raw # <!-- --> \x7f\x01");
    metadata.participantsLabel = "Sales, Ops: [A]";
    metadata.tags = {"a: b", "#c", "yes"};
    const auto lines = splitLines(NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                                                        .segments = {},
                                                        .metadata = metadata,
                                                        .noteDate = sampleNoteDate(),
                                                        .noteIDSuffix = "a3f9",
                                                        .kind = NoteKind::meeting}));
    // Double quotes let YAML carry the line feeds and control characters as escapes, which keeps
    // the title on one line. The comment signs need no escape here, as they mean nothing in front
    // matter.
    EXPECT_EQ(lines[1],
              "title: \"Title: \\\"x\\\"\\n---\\nstatus: raw # <!-- --> \\u007f\\u0001\"");
    // One label stays one list entry: without the quotes its comma would split it in two.
    EXPECT_EQ(lines[3], "participants: [\"Sales, Ops: [A]\"]");
    // Unquoted, "a: b" would read as a mapping, "#c" as a comment and "yes" as a YAML 1.1 boolean.
    EXPECT_EQ(lines[4], "tags: [\"a: b\", \"#c\", \"yes\"]");
    EXPECT_EQ(lines[5], "---");
    // The heading escapes for Markdown instead of YAML: quotes stay as they are, line feeds become
    // spaces, and the two control characters pass through unchanged.
    EXPECT_EQ(lines[7], "# Title: \"x\" --- status: raw # \\<!\\-- --\\> \x7f\x01");
}

TEST(NoteRenderer, LongTitlesGiveASlugCutAtAGraphemeBoundary) {
    // Sizes in bytes matter here: the kanji title has 60 characters of three bytes, 180 in all,
    // and so is over the cap although it is short to look at.
    std::string kanji, ascii, combining, emoji;
    for (int i = 0; i < 60; ++i)
        kanji += "会";
    ascii.assign(300, 'q');
    for (int i = 0; i < 60; ++i)
        combining += "e\u0301"; // one grapheme of three bytes
    for (int i = 0; i < 100; ++i)
        emoji += "\U0001F680";
    struct Case {
        std::string title;
        std::string slug;
    };
    std::string kanjiSlug, combiningSlug;
    // 33 graphemes of three bytes make 99, the most that fit in 100.
    for (int i = 0; i < 33; ++i) {
        kanjiSlug += "会";
        combiningSlug += "e\u0301";
    }
    // The cap is 100 bytes of slug. In the fourth case the 99 letters and the dash fill it
    // exactly, and the dash is then dropped, leaving 99. In the last case the emoji are removed
    // before the cap applies, so they take no room from the letters.
    const std::vector<Case> cases{
        {kanji, kanjiSlug},                                  // 99 bytes: a 100th byte would split
        {ascii, std::string(100, 'q')},                      // exactly the cap
        {combining, combiningSlug},                          // never a lone base letter at the end
        {std::string(99, 'x') + " y", std::string(99, 'x')}, // no trailing "-" after the cut
        {emoji, ""},                                         // emoji are separators
        {emoji + " " + ascii, std::string(100, 'q')},
    };
    for (const auto& c : cases) {
        const auto name =
            NoteRenderer::filename(meetingMetadata(c.title), sampleNoteDate(), "a3f9");
        EXPECT_EQ(name, "2026-03-05-1407-a3f9-" + c.slug + ".md") << c.title;
        // The longest name here has 21 bytes of stamp, 100 of slug and 3 of extension, 124
        // together.
        EXPECT_LE(name.size(), NoteRenderer::maxFilenameBytes);
    }
}

TEST(NoteRenderer, ARecordedOverLongNameIsFittedLikeAFreshOne) {
    std::string kanji;
    for (int i = 0; i < 60; ++i)
        kanji += "会";
    // The names an uncapped version recorded: the whole slug after the identity.
    const std::string stamp = "2026-03-05-1407-a3f9-";
    // One title cuts between multi-byte characters, one in plain ASCII, and one in the run of
    // letters before the space.
    for (const auto& title : {kanji, std::string(178, 'q'), std::string(120, 'x') + " yy"}) {
        std::string uncappedSlug;
        // Rebuilds the slug without a cap. Turning spaces into dashes is enough, since these
        // titles have no capitals and no other separators. Going by scalars keeps the bytes of
        // each kanji together.
        for (const char32_t c : UnicodeText::scalars(title))
            if (c == U' ')
                uncappedSlug += '-';
            else
                UnicodeText::appendScalar(uncappedSlug, c);
        // A name fitted later must equal the one a fresh render would choose, or the same note
        // would go by two names.
        const auto fitted = NoteRenderer::fittedFilename(stamp + uncappedSlug + ".md");
        EXPECT_EQ(fitted, NoteRenderer::filename(meetingMetadata(title), sampleNoteDate(), "a3f9"));
        EXPECT_EQ(NoteRenderer::fittedFilename(fitted), fitted); // stable
    }
    // Names already short enough come back unchanged, with or without a slug. A name lacking the
    // extension is cut as a whole to 124 bytes, which leaves 124 - 21 = 103 letters after the
    // stamp, and no extension is added.
    const struct {
        std::string recorded;
        std::string fitted;
    } cases[] = {
        {"2026-03-05-1407-a3f9-weekly-sync.md", "2026-03-05-1407-a3f9-weekly-sync.md"},
        {"2026-03-05-1407-a3f9.md", "2026-03-05-1407-a3f9.md"},
        {stamp + std::string(200, 'z'), stamp + std::string(124 - stamp.size(), 'z')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoteRenderer::fittedFilename(c.recorded), c.fitted) << c.recorded;
}
