/*
 * Pins down how a rendered note is validated, read and edited by way of its markers. Most tests
 * take a note rendered from fixed sample data, change it with a text replacement, and compare the
 * outcome exactly, be it a violation and its message, an extracted block, a byte range or the
 * whole edited text. Expected strings, line indexes and offsets therefore depend on that sample
 * data. The summary region is either pending or completed, which decides the rules a damaged note
 * can break; a lone pending marker without a marker pair takes a separate upgrade path.
 */
#include "NoteFixtures.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/NoteTextSanitizer.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace sorvel;
using namespace sorvel::test;
using namespace sorvel::NoteRenderer;
using namespace sorvel::NoteDocument;
using V = NoteGrammarViolation;

namespace {

const std::string TS(transcriptStartMarker), TE(transcriptEndMarker), SS(summaryStartMarker),
    SE(summaryEndMarker), PM(summaryPendingMarker), NS(notesStartMarker), NE(notesEndMarker),
    FS(filteredStartMarker), FE(filteredEndMarker);

constexpr const char* fixIt = " Fix the note in Obsidian, then retry.";

// Renders the sample data with each optional part switched on or off. Without a summary the
// renderer writes the pending block, so the summary region is there either way; without notes or
// filtered segments, the markers of that block are left out too.
std::string note(NoteTemplate layout, bool summary, bool notes, bool filtered,
                 NoteKind kind = NoteKind::meeting) {
    return render(
        {.noteTemplate = layout,
         .segments = sampleSegments(),
         .metadata = meetingMetadata(),
         .noteDate = sampleNoteDate(),
         .noteIDSuffix = "a3f9",
         .filteredSegments = filtered ? sampleFiltered() : std::vector<FilteredNoteSegment>{},
         .summary = summary ? std::optional(sampleSummary()) : std::nullopt,
         .kind = kind,
         .personalNotes =
             notes ? std::optional<std::string>("My own notes\n\n- [[Link]]") : std::nullopt});
}

// Carries all nine markers, the pending one included, so a single base note serves the damage
// cases for each of them.
std::string pendingNote() {
    return note(NoteTemplate::varnistel, false, true, true);
}
std::string completedNote() {
    return note(NoteTemplate::varnistel, true, true, true);
}

// Goes through a placeholder, because putting b straight in place of a would leave two copies of b
// and no way to tell them apart. For a text A..B the steps give @..B, @..A and B..A, where @ is
// the placeholder.
std::string swapped(const std::string& text, const std::string& a, const std::string& b) {
    return replacedOnce(replacedOnce(replacedOnce(text, a, "\x01@@\x01"), b, a), "\x01@@\x01", b);
}

std::string pendingMessage(const std::string& name, std::size_t found) {
    return "This note's Sorvel markers are damaged (" + name + " appears " + std::to_string(found) +
           " times instead of 1)." + fixIt;
}

} // namespace

TEST(NoteDocument, EveryFreshlyRenderedNoteValidates) {
    for (const auto layout : allNoteTemplates)
        for (const auto kind : {NoteKind::meeting, NoteKind::voiceNote})
            for (int mask = 0; mask < 8; ++mask) {
                // Bits 0, 1 and 2 of the mask switch the summary, the notes and the filtered
                // block, so the eight values cover each combination; 5 gives a summary and
                // filtered segments but no notes.
                const auto text = note(layout, mask & 1, mask & 2, mask & 4, kind);
                EXPECT_EQ(validateNoteDocument(text), std::nullopt)
                    << rawValue(layout) << " " << mask << "\n"
                    << text;
            }
}

TEST(NoteDocument, HostileBodyTextStillValidatesBecauseItIsEscaped) {
    NoteMetadata metadata = meetingMetadata();
    metadata.sourceFilename = "<!-- x -->.m4a";
    const std::vector<MergedSegment> segments{{TE, 1, 2, PM + " " + SS + " -->"},
                                              {"Me", 2, 3, "<!--\n" + NE + "\r\n" + FE}};
    const std::vector<FilteredNoteSegment> filtered{
        {FS, 1, 2, FE + " <!-- -->", FilterReason::transient, std::nullopt, std::nullopt}};
    const SummaryContent summary{SE + "\n" + PM + "\n---\nkey: v", {"<!--"}, {"-->"}};
    for (const auto layout : allNoteTemplates)
        for (const auto kind : {NoteKind::meeting, NoteKind::voiceNote})
            for (const bool withSummary : {false, true}) {
                // Only varnistel gets a hostile title. Elsewhere the title may land in the front
                // matter, where values are quoted but not escaped, and the note would be rejected,
                // as the next test shows for generic.
                metadata.title = layout == NoteTemplate::varnistel ? SS + " <!-- " : "Plain";
                const auto text =
                    render({.noteTemplate = layout,
                            .segments = segments,
                            .metadata = metadata,
                            .noteDate = sampleNoteDate(),
                            .noteIDSuffix = "a3f9",
                            .filteredSegments = filtered,
                            .summary = withSummary ? std::optional(summary) : std::nullopt,
                            .kind = kind,
                            .personalNotes = NS + "\n<!-- mine -->\n" + PM});
                EXPECT_EQ(validateNoteDocument(text), std::nullopt) << text;
            }
}

TEST(NoteDocument, FrontMatterValueWithCommentDelimiterIsReportedAsStray) {
    // Front-matter values are quoted, not escaped: the one documented way a fresh note fails.
    const auto text = render({.noteTemplate = NoteTemplate::generic,
                              .segments = sampleSegments(),
                              .metadata = meetingMetadata("<!-- x"),
                              .noteDate = sampleNoteDate(),
                              .noteIDSuffix = "a3f9",
                              .kind = NoteKind::meeting});
    // Offset 12 is the opening fence line of 4 characters plus 8 more up to the start of the
    // value.
    EXPECT_EQ(validateNoteDocument(text), V::nonCanonicalCommentDelimiter("<!--", 12));
}

TEST(NoteDocument, EachRuleHasANoteThatBreaksItWithItsMessage) {
    const auto P = pendingNote();
    const auto C = completedNote();
    // These two lack one optional block each, so a case can put in a single one at the wrong
    // place. With the block already there, the marker counts would be 2 and 2, and the
    // malformed-block rule would answer instead of the order rule.
    const auto withoutNotes = note(NoteTemplate::varnistel, false, false, true);
    const auto withoutFiltered = note(NoteTemplate::varnistel, false, true, false);
    const std::string markersMisplaced =
        std::string("This note's Sorvel markers are out of order or misplaced.") + fixIt;
    const std::string ambiguous = std::string("This note's summary section is ambiguous -- it "
                                              "looks both pending and completed at once.") +
                                  fixIt;
    const std::string notesDamaged =
        std::string("This note's the notes ('My notes') section is damaged (duplicated or "
                    "unpaired).") +
        fixIt;
    const std::string filteredDamaged =
        std::string("This note's the filtered-segments section is damaged (duplicated or "
                    "unpaired).") +
        fixIt;
    const std::string stray = std::string("This note contains a stray HTML comment marker that "
                                          "isn't one of Sorvel's own.") +
                              fixIt;
    // Gives a byte offset, while a violation counts characters. The one case where the two differ
    // writes its 3 by hand: the bytes before the delimiter there number 3 + 8 + 2 = 13.
    const auto at = [](const std::string& text, const std::string& piece) {
        return text.find(piece); // all text before these places is ASCII: bytes are characters
    };
    // Only inserts the block before the anchor and leaves an old copy alone. The case that moves
    // the transcript start marker therefore deletes it first, so that its count stays 1 and the
    // order rule is the one that answers.
    const auto moveBlockBefore = [](std::string text, const std::string& block,
                                    const std::string& anchor) {
        return replacedOnce(text, anchor, block + anchor);
    };
    const std::string userComment =
        replacedOnce(P, "# Meeting: Weekly sync", "# Meeting: Weekly sync <!-- mine -->");
    const std::string loneClose = replacedOnce(P, "Hi!", "Hi --> there");
    const std::string both =
        replacedOnce(replacedOnce(P, "# Meeting:", "# --> Meeting:"), "Hi!", "Hi <!-- there");
    // The added delimiter follows the marker after one blank: with the marker at 100 and 30
    // characters long, the violation is at 131.
    const std::string closedStart = replacedOnce(P, FS, FS + " -->");

    struct Case {
        const char* name;
        std::string text;
        V violation;
        std::string message;
    };
    // Which rule answers depends on the state of the base note. A pending marker pasted into a
    // completed note occurs once, which the count rule accepts, so its place gives it away; the
    // same paste into a pending note makes two and stops at the count. A lone notes end marker is
    // reported under the start marker, with 0 starts and 1 end.
    const std::vector<Case> cases{
        {"transcript start deleted", replacedOnce(P, TS, ""), V::markerCount(TS, 0, 1),
         pendingMessage("a transcript marker", 0)},
        {"transcript start twice", replacedOnce(P, TS, TS + "\n" + TS), V::markerCount(TS, 2, 1),
         pendingMessage("a transcript marker", 2)},
        {"transcript end deleted", replacedOnce(P, TE, ""), V::markerCount(TE, 0, 1),
         pendingMessage("a transcript marker", 0)},
        {"transcript markers swapped", swapped(P, TS, TE),
         V::markerOrder("transcript start marker must precede the transcript end marker"),
         markersMisplaced},
        {"summary start deleted", replacedOnce(P, SS, ""), V::markerCount(SS, 0, 1),
         pendingMessage("a summary marker", 0)},
        {"summary end twice", replacedOnce(C, SE, SE + SE), V::markerCount(SE, 2, 1),
         pendingMessage("a summary marker", 2)},
        {"summary markers swapped", swapped(C, SS, SE),
         V::markerOrder("summary start marker must precede the summary end marker"),
         markersMisplaced},
        {"transcript above summary",
         moveBlockBefore(replacedOnce(P, TS, ""), TS + "\n", "# Meeting"),
         V::markerOrder("summary region must precede the transcript block"), markersMisplaced},
        {"second pending marker", replacedOnce(P, "Hi!", "Hi! " + PM), V::markerCount(PM, 2, 1),
         pendingMessage("the summary-pending marker", 2)},
        {"pending marker pasted into a completed note's transcript",
         replacedOnce(C, "Hi!", "Hi! " + PM),
         V::summaryRegionAmbiguous("pending marker outside the summary region"), ambiguous},
        {"line typed above the pending block", replacedOnce(P, SS, SS + "\nMy line"),
         V::summaryRegionAmbiguous("pending marker is not the summary region's leading content"),
         ambiguous},
        {"line typed below the pending block", replacedOnce(P, SE, "extra\n" + SE),
         V::summaryRegionAmbiguous("pending marker is present but the summary region also "
                                   "contains completed or altered content"),
         ambiguous},
        {"pending text altered", replacedOnce(P, "## Decisions", "## Decision"),
         V::summaryRegionAmbiguous("pending marker is present but the summary region also "
                                   "contains completed or altered content"),
         ambiguous},
        {"two notes blocks", moveBlockBefore(P, NS + "\nx\n" + NE + "\n", "## Transcript"),
         V::optionalBlockMalformed(NS, 2, 2), notesDamaged},
        {"lone notes end", moveBlockBefore(withoutNotes, NE + "\n", "## Transcript"),
         V::optionalBlockMalformed(NS, 0, 1), notesDamaged},
        {"notes markers swapped", swapped(P, NS, NE),
         V::markerOrder("notes start marker must precede the notes end marker"), markersMisplaced},
        {"notes block above the summary",
         moveBlockBefore(withoutNotes, NS + "\nx\n" + NE + "\n", "# Meeting"),
         V::markerOrder("notes block must sit between the summary region and the transcript block"),
         markersMisplaced},
        {"notes block below the transcript", withoutNotes + "\n" + NS + "\nx\n" + NE,
         V::markerOrder("notes block must sit between the summary region and the transcript block"),
         markersMisplaced},
        {"two filtered blocks", P + "\n\n" + FS + "\nx\n" + FE, V::optionalBlockMalformed(FS, 2, 2),
         filteredDamaged},
        {"filtered end deleted", replacedOnce(P, FE, ""), V::optionalBlockMalformed(FS, 1, 0),
         filteredDamaged},
        {"filtered markers swapped", swapped(P, FS, FE),
         V::markerOrder("filtered start marker must precede the filtered end marker"),
         markersMisplaced},
        {"filtered block above the transcript",
         moveBlockBefore(withoutFiltered, FS + "\nx\n" + FE + "\n\n", "## Transcript"),
         V::markerOrder("filtered block must start after the transcript block"), markersMisplaced},
        {"user's own comment", userComment,
         V::nonCanonicalCommentDelimiter("<!--", at(userComment, "<!-- mine")), stray},
        {"lone closing delimiter", loneClose,
         V::nonCanonicalCommentDelimiter("-->", at(loneClose, "--> there")), stray},
        {"opening delimiters are tested before closing ones", both,
         V::nonCanonicalCommentDelimiter("<!--", at(both, "<!-- there")), stray},
        {"filtered start closed on its own line", closedStart,
         V::nonCanonicalCommentDelimiter("-->", at(closedStart, FS) + FS.size() + 1), stray},
        // "e" + combining acute, a thumbs-up with skin tone, CR LF: three characters.
        {"offset counts characters, not bytes", "e\u0301\U0001F44D\U0001F3FD\r\n<!--x-->\n" + P,
         V::nonCanonicalCommentDelimiter("<!--", 3), stray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto violation = validateNoteDocument(c.text);
        ASSERT_TRUE(violation.has_value());
        // The violation is compared as well as the message, because several order rules share one
        // wording and only the violation tells them apart.
        EXPECT_EQ(*violation, c.violation);
        EXPECT_EQ(violation->userMessage(), c.message);
    }
}

TEST(NoteDocument, EditsThatKeepTheMarkersIntactStayValid) {
    const auto P = pendingNote();
    // Blank lines around the pending block are allowed, though a typed line there makes the region
    // ambiguous. A completed summary may be reworded, while altered pending text is ambiguous as
    // well. The near misses "-- >" and "<!-" pass because their characters do not form a
    // delimiter.
    const std::vector<std::string> texts{
        replacedOnce(replacedOnce(P, SS + "\n", SS + "\n\n  \n"), "\n" + SE, "\n\t\n\n" + SE),
        replacedOnce(P, "## Transcript",
                     "My paragraph -- > not a comment, <!- neither\n\n## Transcript"),
        replacedOnce(P, "# Meeting: Weekly sync", "# Renamed by the user"),
        P + "\n\nA line the user appended.",
        replacedOnce(completedNote(), "We agreed", "The user rewrote this summary. We agreed"),
    };
    for (const auto& text : texts)
        EXPECT_EQ(validateNoteDocument(text), std::nullopt) << text;
}

TEST(NoteDocument, FriendlyNamesFollowTheMarker) {
    EXPECT_EQ(V::markerCount("<!-- other -->", 3, 1).userMessage(),
              pendingMessage("a Sorvel marker", 3));
    EXPECT_EQ(V::friendlyName(NE), "the notes ('My notes')");
    EXPECT_EQ(V::friendlyName(FE), "the filtered-segments");
    EXPECT_EQ(V::friendlyName(SE), "a summary marker");
}

TEST(NoteDocument, BlocksAreExtracted) {
    const auto generic = note(NoteTemplate::generic, false, true, true);
    const auto varnistel = note(NoteTemplate::varnistel, false, true, true);
    const std::string lines = "Me (00:00): Hello there.\nParticipants (00:03): Hi!";
    // Both layouts must give the same plain lines, whatever quoting they put around them, and
    // those lines must match the text built from the segments directly.
    EXPECT_EQ(extractTranscriptBlock(generic), lines);
    EXPECT_EQ(extractTranscriptBlock(varnistel), lines);
    EXPECT_EQ(transcriptBlockText(sampleSegments(), NoteKind::meeting), lines);

    // A transcript without segments is an empty string, while nullopt is kept for a block whose
    // markers are not both there.
    for (const auto layout : allNoteTemplates)
        EXPECT_EQ(extractTranscriptBlock(render({.noteTemplate = layout,
                                                 .segments = {},
                                                 .metadata = meetingMetadata(),
                                                 .noteDate = sampleNoteDate(),
                                                 .noteIDSuffix = "a3f9",
                                                 .kind = NoteKind::meeting})),
                  "");
    EXPECT_EQ(extractTranscriptBlock(replacedOnce(varnistel, TE, "")), std::nullopt);
    // A hand-edited callout with a bare ">" and blank quoted lines.
    EXPECT_EQ(extractTranscriptBlock(TS + "\n>a\n>\n> b\n" + TE), "a\nb");
    // One line without the quote sign is enough to leave the whole block as it stands, so the
    // first line keeps its sign here. In the case above every line is quoted, so the signs go,
    // together with one blank if present, and the empty line is dropped.
    EXPECT_EQ(extractTranscriptBlock(TS + "\n> a\nb\n" + TE), "> a\nb");

    EXPECT_EQ(extractNotesBlock(varnistel), "My own notes\n\n- [[Link]]");
    EXPECT_EQ(extractNotesBlock(note(NoteTemplate::varnistel, false, false, true)), std::nullopt);
    EXPECT_EQ(extractFilteredBlock(generic),
              "Participants 12.30-14.05s [quiet-band, peak -41.2 dBFS, sustained -58.0 dBFS]: "
              "thank you.\nMe 3.00-4.50s [bleed-dedupe]: yes.");
    EXPECT_EQ(extractSummarySection(varnistel), pendingSummaryBlock());
    EXPECT_EQ(extractSummarySection(completedNote()), renderSummarySection(sampleSummary()));
    // The end marker is searched after the start marker only.
    EXPECT_EQ(extractSummarySection(SE + " x " + SS + "\n\nin\n" + SE), "\nin");
}

TEST(NoteDocument, ReplaceableRegionMarkerWrappedOrLegacy) {
    const auto P = pendingNote();
    const auto begin = P.find(SS);
    const auto end = P.find(SE) + SE.size();
    EXPECT_EQ(replaceableSummaryRange(P), ReplaceableSummaryRegion::markerWrapped(begin, end));

    const std::string head = "---\nstatus: raw\n---\n\n# Old note\n\n";
    // Tabs and Unicode blanks such as the no-break space may surround the pending marker, and it
    // still counts as alone on its line. The region begins at the start of that line, blanks
    // included, hence head.size() below.
    const std::string anchor = " \t\u00a0" + PM + "\u2003\t\n";
    const std::string pendingRest = "\n> [!warning] Summary pending\n\nwhatever\n";
    const std::string tail = "## Transcript\n\n" + TS + "\nMe (00:00): hi\n" + TE;
    const std::string legacy = head + anchor + pendingRest + tail;
    EXPECT_EQ(replaceableSummaryRange(legacy),
              ReplaceableSummaryRegion::legacyPending(head.size(), legacy.find("## Transcript")));
    EXPECT_TRUE(canUpdateSummaryRegion(legacy));

    // A summary start marker with no end marker after it falls back to the legacy anchor.
    const std::string halfMarked = SE + "\n" + SS + "\n" + legacy;
    EXPECT_EQ(replaceableSummaryRange(halfMarked)->kind,
              ReplaceableSummaryRegion::Kind::legacyPending);

    // A callout title also ends the legacy region. Blanks around it are ignored when it is
    // matched, but the region ends at the start of its line, so the two leading blanks stay
    // outside.
    const std::string calloutLeadIn = head + PM + "\n\n  > [!note]- Transcript  \n> " + TS;
    EXPECT_EQ(
        replaceableSummaryRange(calloutLeadIn),
        ReplaceableSummaryRegion::legacyPending(head.size(), calloutLeadIn.find("  > [!note]")));

    const std::vector<std::string> none{
        head + "text " + PM + "\n" + tail,      // marker not alone on its line
        head + PM + "\n## Transcripts\n" + TS,  // no lead-in
        head + PM + "\n## Transcript\r\n" + TS, // a CR makes the line differ
        head + PM,                              // anchor at the end of the text
        "## Transcript\n" + PM + "\n",          // the lead-in must follow the anchor
        "",
    };
    // With no region the range, the yes-or-no query and both editors must agree, and the editors
    // return nullopt instead of the unchanged text, so a caller can tell that nothing was
    // replaced.
    for (const auto& text : none) {
        EXPECT_EQ(replaceableSummaryRange(text), std::nullopt) << text;
        EXPECT_FALSE(canUpdateSummaryRegion(text));
        EXPECT_EQ(replaceSummarySection(text, "x"), std::nullopt);
        EXPECT_EQ(upgradeLegacyPendingSummaryRegion(text, "x"), std::nullopt);
    }
    // A later anchor that stands alone is found past an earlier inline one.
    const std::string second = head + "x " + PM + "\n" + PM + "\n" + tail;
    EXPECT_EQ(replaceableSummaryRange(second)->begin, second.rfind(PM));
}

TEST(NoteDocument, ReplacingTheSummaryTouchesOnlyTheRegion) {
    const auto P = pendingNote();
    const auto section = renderSummarySection(sampleSummary());
    const auto replaced = replaceSummarySection(P, section);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(validateNoteDocument(*replaced), std::nullopt);
    EXPECT_EQ(replaced->find(PM), std::string::npos);
    const auto start = P.find(SS) + SS.size();
    const auto end = P.find(SE);
    EXPECT_EQ(*replaced, P.substr(0, start) + "\n" + section + "\n" + P.substr(end));
    // The two editors exclude each other: this one refuses a region that already has markers, and
    // replaceSummarySection refuses a legacy one, so a caller has to go by the kind of region.
    EXPECT_EQ(upgradeLegacyPendingSummaryRegion(P, section), std::nullopt);

    // Blank lines the user left inside the region go with it.
    const auto spaced = replacedOnce(P, SS + "\n", SS + "\n\n\n");
    EXPECT_EQ(replaceSummarySection(spaced, section), replaced);
}

TEST(NoteDocument, LegacyPendingRegionIsUpgradedWithMarkers) {
    const std::string legacy = "# Old\n\nabove\n" + PM +
                               "\n\n> [!warning] Summary pending\n"
                               "## Transcript\n\n" +
                               TS + "\nMe (00:00): hi\n" + TE;
    const auto upgraded = upgradeLegacyPendingSummaryRegion(legacy, "## Summary\n\nNew");
    ASSERT_TRUE(upgraded);
    // The text above the anchor and the heading below stay, and what lies between, from the
    // pending marker to the line before the heading, gives way to the marked section. A blank line
    // is put before the heading although the old text had none there.
    EXPECT_EQ(*upgraded, "# Old\n\nabove\n" + SS + "\n## Summary\n\nNew\n" + SE +
                             "\n\n## Transcript\n\n" + TS + "\nMe (00:00): hi\n" + TE);
    EXPECT_EQ(replaceableSummaryRange(*upgraded)->kind,
              ReplaceableSummaryRegion::Kind::markerWrapped);
    EXPECT_EQ(replaceSummarySection(legacy, "x"), std::nullopt);
}

TEST(NoteDocument, FrontMatterPatchRewritesExactlyTwoLines) {
    const auto P = pendingNote();
    const auto patched = patchProcessedFrontmatter(P, "2026-04-01T08:00:00Z");
    auto expected = splitLines(P);
    // Indexes count from 0, so these are the fourth and ninth lines of the note; a front matter
    // with its keys in another order needs other numbers here.
    expected[3] = "updated: 2026-04-01T08:00:00Z";
    expected[8] = "status: processed";
    EXPECT_EQ(splitLines(patched), expected);
    EXPECT_EQ(patched, joinLines(expected));

    const std::string body = "\nstatus: raw\nupdated: old\n";
    // The status line must match as a whole, so a trailing blank is enough to leave it, and the
    // other line is found by its prefix with the blank after the colon, so updated:x stays. A
    // closing fence with a trailing blank, or fences that end in CR LF, are not taken as fences,
    // and the text comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        // Only the first of each; a former status line is not taken for the prefix.
        {"---\nstatus: raw\nstatus: raw\nupdated: a\nupdated: b\n---" + body,
         "---\nstatus: processed\nstatus: raw\nupdated: T\nupdated: b\n---" + body},
        {"---\nupdated: a\n---\n", "---\nupdated: T\n---\n"},
        {"---\nstatus: raw \nupdated:x\n---\n", "---\nstatus: raw \nupdated:x\n---\n"},
        {"---\nstatus: raw\n--- \n" + body, "---\nstatus: raw\n--- \n" + body}, // no closing fence
        {"---\r\nstatus: raw\r\n---\r\n", "---\r\nstatus: raw\r\n---\r\n"},
        {"# no front matter" + body, "# no front matter" + body},
        {"---\n---\nstatus: raw\n---\n", "---\n---\nstatus: raw\n---\n"},
        {"---\n\n---\n", "---\n\n---\n"},
        {"", ""},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(patchProcessedFrontmatter(text, "T"), result) << text;
    const auto generic = note(NoteTemplate::generic, false, true, true);
    EXPECT_EQ(patchProcessedFrontmatter(generic, "T"), generic);
}

TEST(NoteDocument, HugeHostileInputsRenderIntoValidWellFormedNotes) {
    // Front-matter values are quoted, not escaped, so they carry no comment delimiters here;
    // body text carries markers and delimiters as well.
    std::string yamlHostile;
    // Whole copies are appended until the size reaches 100000 bytes, so the text may end somewhat
    // above it but not in the middle of a piece. The piece mixes YAML syntax, control bytes,
    // broken UTF-8 and a line break that could split a quoted value over two lines.
    while (yamlHostile.size() < 100'000)
        yamlHostile +=
            ": # - [ ] { } & * ! | > ' \" % @ ` ,\t\x01\x1b\x7f\xc2\x85\xff\xe2\x28\xa1 --- "
            "... [[wiki]] ![[embed]] <b> \r\n";
    const std::string bodyHostile = yamlHostile + PM + " <!-- " + SE + " --> ";
    NoteMetadata metadata = meetingMetadata(yamlHostile);
    metadata.participantsLabel = yamlHostile;
    metadata.tags = {yamlHostile, "yes", ""};
    metadata.detectedLanguage = yamlHostile;
    metadata.whisperModel = yamlHostile;
    metadata.sourceFilename = bodyHostile;
    const std::vector<MergedSegment> segments{{bodyHostile, 1, 2, bodyHostile},
                                              {"Me", 2, 3, bodyHostile}};
    const std::vector<FilteredNoteSegment> filtered{
        {bodyHostile, 1, 2, bodyHostile, FilterReason::transient, std::nullopt, std::nullopt}};
    const SummaryContent summary{
        bodyHostile + "\n---\n" + bodyHostile, {bodyHostile}, {bodyHostile}};
    const std::string notes = bodyHostile + "\n<!--\n" + bodyHostile;
    for (const auto layout : allNoteTemplates)
        for (const auto kind : {NoteKind::meeting, NoteKind::voiceNote}) {
            const auto text = render({.noteTemplate = layout,
                                      .segments = segments,
                                      .metadata = metadata,
                                      .noteDate = sampleNoteDate(),
                                      .noteIDSuffix = "a3f9",
                                      .filteredSegments = filtered,
                                      .summary = summary,
                                      .kind = kind,
                                      .personalNotes = notes});
            // The inputs hold broken byte sequences, so equality shows that rendering has already
            // repaired or replaced them.
            EXPECT_EQ(UnicodeText::repaired(text), text); // well-formed UTF-8
            const auto lines = splitLines(text);
            // The front matter keeps its shape: one line per key, closed where the layout says.
            const std::size_t closing = layout == NoteTemplate::generic ? 5
                                        : kind == NoteKind::meeting     ? 19
                                                                        : 21;
            EXPECT_EQ(lines[closing], "---");
            for (std::size_t i = 1; i < closing; ++i)
                EXPECT_NE(lines[i], "---");
            const auto violation = validateNoteDocument(text);
            // The message is evaluated only when the check fails, and then violation holds a
            // value, so the dereference is not reached on nullopt.
            EXPECT_EQ(violation, std::nullopt) << violation->userMessage();
            const auto transcript = extractTranscriptBlock(text);
            ASSERT_TRUE(transcript);
            // Each of the two segments stays on one line although its text holds many line breaks.
            EXPECT_EQ(splitLines(*transcript).size(), 2u);
            // The notes come back in their sanitized form, not as typed, so the expected value has
            // to go through the same sanitizer.
            EXPECT_EQ(extractNotesBlock(text), NoteTextSanitizer::sanitizeNotesText(notes));
            EXPECT_EQ(splitLines(*extractFilteredBlock(text)).size(), 1u);
        }
}
