/*
 * Checks, reads and edits a note's text through the comment markers that delimit its regions,
 * working on byte offsets. validateNoteDocument enforces the full grammar and reports the first
 * violation; the extract functions only look for a first marker pair and do not validate. The
 * summary editors both start from replaceableSummaryRange, whose kind decides which one applies:
 * replaceSummarySection for a marked region, upgradeLegacyPendingSummaryRegion for a note with
 * only a pending marker. Edits return a new string and leave the input as it was.
 */
#include "SorvelCore/VaultWriter/NoteDocument.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <array>
#include <vector>

namespace sorvel::NoteDocument {

namespace {

using namespace NoteRenderer;

// Byte offsets into the note, with end one past the last byte, so touching ranges have equal end
// and begin.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// Finds matches from left to right without overlap: "aa" in "aaaa" gives 0 to 2 and 2 to 4. An
// empty needle must return early, because the search position would never advance and the loop
// would not end.
std::vector<Range> occurrenceRanges(std::string_view needle, std::string_view text) {
    std::vector<Range> ranges;
    if (needle.empty())
        return ranges;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(needle, from);
        if (at == std::string_view::npos)
            return ranges;
        ranges.push_back({at, at + needle.size()});
        from = at + needle.size();
    }
}

std::string_view between(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin);
}

// As in the other checks here, an empty result means the rule holds and a value is the violation
// to report. Callers may index found[0] only after this has passed.
std::optional<NoteGrammarViolation> exactlyOnce(std::string_view marker,
                                                const std::vector<Range>& found) {
    if (found.size() == 1)
        return std::nullopt;
    return NoteGrammarViolation::markerCount(std::string(marker), found.size(), 1);
}

// A pending marker claims that the summary has not been written yet, so the region may hold only
// white space, the marker and the fixed placeholder body. Anything else makes it unclear whether
// replacing the region would lose real content.
std::optional<NoteGrammarViolation> checkPending(std::string_view text, Range summaryStart,
                                                 Range summaryEnd, Range pending) {
    if (pending.begin < summaryStart.end || pending.end > summaryEnd.begin)
        return NoteGrammarViolation::summaryRegionAmbiguous(
            "pending marker outside the summary region");
    if (!UnicodeText::isBlank(between(text, summaryStart.end, pending.begin),
                              UnicodeText::isWhitespaceOrNewline))
        return NoteGrammarViolation::summaryRegionAmbiguous(
            "pending marker is not the summary region's leading content");
    const auto rest = UnicodeText::trimmed(between(text, pending.end, summaryEnd.begin),
                                           UnicodeText::isWhitespaceOrNewline);
    // Only the outer white space is forgiven; a change inside the placeholder counts as altered
    // content.
    if (rest != pendingSummaryBody)
        return NoteGrammarViolation::summaryRegionAmbiguous(
            "pending marker is present but the summary region also contains completed or "
            "altered content");
    return std::nullopt;
}

// The marker pair of a block that a note may leave out, with the text reported when the two come
// in the wrong order.
struct OptionalBlockRule {
    std::string_view startMarker;
    std::string_view endMarker;
    const char* orderDescription;
};

// Counts and order of an optional block; placement is checked by the caller.
std::optional<NoteGrammarViolation> checkOptionalBlock(std::string_view text,
                                                       const OptionalBlockRule& rule,
                                                       std::optional<Range>& start,
                                                       std::optional<Range>& end) {
    const auto starts = occurrenceRanges(rule.startMarker, text);
    const auto ends = occurrenceRanges(rule.endMarker, text);
    // Allows no pair or one pair. One start without an end, or two complete pairs, is malformed.
    if (starts.size() != ends.size() || starts.size() >= 2)
        return NoteGrammarViolation::optionalBlockMalformed(std::string(rule.startMarker),
                                                            starts.size(), ends.size());
    if (starts.size() == 1) {
        if (starts[0].begin >= ends[0].begin)
            return NoteGrammarViolation::markerOrder(rule.orderDescription);
        // start and end are set together or not at all, so callers that have tested start may use
        // end.
        start = starts[0];
        end = ends[0];
    }
    return std::nullopt;
}

// Every comment delimiter must lie wholly inside one of the known markers. Any other comment, or a
// damaged marker that no longer matches its exact text, leaves a delimiter outside and is
// reported.
std::optional<NoteGrammarViolation> checkStrayDelimiters(std::string_view text) {
    static constexpr std::array<std::string_view, 9> canonical{
        transcriptStartMarker, transcriptEndMarker,  summaryStartMarker,
        summaryEndMarker,      summaryPendingMarker, notesStartMarker,
        notesEndMarker,        filteredStartMarker,  filteredEndMarker};
    std::vector<Range> allowed;
    for (const auto marker : canonical)
        for (const auto range : occurrenceRanges(marker, text))
            allowed.push_back(range);
    for (const std::string_view delimiter : {std::string_view("<!--"), std::string_view("-->")}) {
        for (const auto occurrence : occurrenceRanges(delimiter, text)) {
            bool inside = false;
            for (const auto range : allowed)
                if (occurrence.begin >= range.begin && occurrence.end <= range.end)
                    inside = true;
            // The position is reported in grapheme clusters, as a reader counts characters, not in
            // bytes.
            if (!inside)
                return NoteGrammarViolation::nonCanonicalCommentDelimiter(
                    std::string(delimiter),
                    UnicodeText::graphemeCount(text.substr(0, occurrence.begin)));
        }
    }
    return std::nullopt;
}

// Takes the first start marker and the first end marker after it. A missing marker gives no value,
// while an empty region gives an empty string, so callers can tell the two apart.
std::optional<std::string> extractBetween(std::string_view text, std::string_view startMarker,
                                          std::string_view endMarker) {
    const auto start = text.find(startMarker);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto contentBegin = start + startMarker.size();
    const auto end = text.find(endMarker, contentBegin);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto block = between(text, contentBegin, end);
    // Removes at most one line feed on each side, the ones that set the markers on their own
    // lines; further blank lines belong to the content. Between the markers "\n\nA\n" becomes
    // "\nA". The second emptiness test matters when the block was a single line feed.
    if (!block.empty() && block.front() == '\n')
        block.remove_prefix(1);
    if (!block.empty() && block.back() == '\n')
        block.remove_suffix(1);
    return std::string(block);
}

bool isLineOf(std::string_view line, std::string_view expected) {
    return UnicodeText::trimmed(line, UnicodeText::isHorizontalWhitespace) == expected;
}

struct LineRange {
    std::size_t begin;
    std::size_t end; // just before its LF, or the end of the text
};

// Finds the line that holds a byte position: in "ab\ncd" position 4 gives 3 to 5. Position 0 is
// handled apart because position - 1 would wrap around and make rfind search the whole text.
LineRange lineAround(std::string_view text, std::size_t position) {
    const auto lastFeed = position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
    const auto begin = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
    const auto nextFeed = text.find('\n', position);
    return {begin, nextFeed == std::string_view::npos ? text.size() : nextFeed};
}

// Skips a marker that shares its line with other text, so one quoted in a sentence is not taken
// for the real placeholder.
std::optional<LineRange> lineAnchoredPendingMarkerLine(std::string_view text) {
    for (const auto occurrence : occurrenceRanges(summaryPendingMarker, text)) {
        const auto line = lineAround(text, occurrence.begin);
        if (isLineOf(between(text, line.begin, line.end), summaryPendingMarker))
            return line;
    }
    return std::nullopt;
}

// Walks the lines after the anchor and returns the offset where the first transcript heading or
// callout begins. anchor.end must be a line feed or the end of the text, because each round first
// steps over that byte.
std::optional<std::size_t> transcriptLeadInLineStart(std::string_view text, LineRange anchor) {
    std::size_t begin = anchor.end;
    while (begin < text.size()) {
        ++begin; // past the LF that ends the previous line
        const auto feed = text.find('\n', begin);
        const auto end = feed == std::string_view::npos ? text.size() : feed;
        const auto line = between(text, begin, end);
        if (isLineOf(line, "## Transcript") || isLineOf(line, "> [!note]- Transcript"))
            return begin;
        begin = end;
    }
    return std::nullopt;
}

} // namespace

// The checks build on each other: counts come first so that the single ranges can be indexed, then
// the order within each pair, then the order of the regions, which is summary, optional notes,
// transcript, optional filtered block. Moving a check ahead of the count it relies on could index
// an empty list.
std::optional<NoteGrammarViolation> validateNoteDocument(std::string_view text) {
    const auto transcriptStarts = occurrenceRanges(transcriptStartMarker, text);
    if (auto v = exactlyOnce(transcriptStartMarker, transcriptStarts))
        return v;
    const auto transcriptEnds = occurrenceRanges(transcriptEndMarker, text);
    if (auto v = exactlyOnce(transcriptEndMarker, transcriptEnds))
        return v;
    const Range transcriptStart = transcriptStarts[0];
    const Range transcriptEnd = transcriptEnds[0];
    if (transcriptStart.begin >= transcriptEnd.begin)
        return NoteGrammarViolation::markerOrder(
            "transcript start marker must precede the transcript end marker");

    const auto summaryStarts = occurrenceRanges(summaryStartMarker, text);
    if (auto v = exactlyOnce(summaryStartMarker, summaryStarts))
        return v;
    const auto summaryEnds = occurrenceRanges(summaryEndMarker, text);
    if (auto v = exactlyOnce(summaryEndMarker, summaryEnds))
        return v;
    const Range summaryStart = summaryStarts[0];
    const Range summaryEnd = summaryEnds[0];
    if (summaryStart.begin >= summaryEnd.begin)
        return NoteGrammarViolation::markerOrder(
            "summary start marker must precede the summary end marker");
    // Ends are exclusive, so a summary that touches the transcript marker is still in order.
    if (summaryEnd.end > transcriptStart.begin)
        return NoteGrammarViolation::markerOrder(
            "summary region must precede the transcript block");

    const auto pending = occurrenceRanges(summaryPendingMarker, text);
    // Unlike the region markers, the pending marker may be missing; a finished summary has none.
    if (pending.size() > 1)
        return NoteGrammarViolation::markerCount(std::string(summaryPendingMarker), pending.size(),
                                                 1);
    if (pending.size() == 1)
        if (auto v = checkPending(text, summaryStart, summaryEnd, pending[0]))
            return v;

    std::optional<Range> notesStart, notesEnd;
    if (auto v = checkOptionalBlock(text,
                                    {notesStartMarker, notesEndMarker,
                                     "notes start marker must precede the notes end marker"},
                                    notesStart, notesEnd))
        return v;
    if (notesStart && (notesStart->begin < summaryEnd.end || notesEnd->end > transcriptStart.begin))
        return NoteGrammarViolation::markerOrder(
            "notes block must sit between the summary region and the transcript block");

    std::optional<Range> filteredStart, filteredEnd;
    if (auto v = checkOptionalBlock(text,
                                    {filteredStartMarker, filteredEndMarker,
                                     "filtered start marker must precede the filtered end marker"},
                                    filteredStart, filteredEnd))
        return v;
    // Testing the start is enough, since checkOptionalBlock has already ensured that the end
    // marker begins after it.
    if (filteredStart && filteredStart->begin < transcriptEnd.end)
        return NoteGrammarViolation::markerOrder(
            "filtered block must start after the transcript block");

    // Runs last, so a missing or misplaced marker is reported by its own rule before any stray
    // delimiter.
    return checkStrayDelimiters(text);
}

// Returns the same plain lines for both layouts. If every line with text starts with ">", the
// quote prefixes are removed; a single line without one means the block is not quoted and is
// returned unchanged.
std::optional<std::string> extractTranscriptBlock(std::string_view text) {
    auto block = extractBetween(text, transcriptStartMarker, transcriptEndMarker);
    if (!block)
        return std::nullopt;
    // The lines are views into block, so it must stay alive and unmodified while they are used.
    const auto lines = UnicodeText::splitLines(*block);
    bool anyQuoted = false;
    for (const auto line : lines) {
        if (!line.empty() && line.front() != '>')
            return block; // the varnistel layout
        if (!line.empty())
            anyQuoted = true;
    }
    // Only empty lines, so there is no quoting to undo.
    if (!anyQuoted)
        return block;
    std::string out;
    for (auto line : lines) {
        // The longer prefix is tried first; otherwise "> A" would keep its space.
        if (line.substr(0, 2) == "> ")
            line.remove_prefix(2);
        else if (line.substr(0, 1) == ">")
            line.remove_prefix(1);
        // Lines left empty by unquoting are dropped: "> A\n>\n> B" becomes "A\nB".
        if (line.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

std::optional<std::string> extractNotesBlock(std::string_view text) {
    return extractBetween(text, notesStartMarker, notesEndMarker);
}

std::optional<std::string> extractFilteredBlock(std::string_view text) {
    return extractBetween(text, filteredStartMarker, filteredEndMarker);
}

std::optional<std::string> extractSummarySection(std::string_view text) {
    return extractBetween(text, summaryStartMarker, summaryEndMarker);
}

// A complete marker pair wins over a pending line. A start marker with no end after it does not
// stop the search, which then goes on to the older layout. There the region runs from the pending
// line up to the transcript heading, and without that heading nothing is replaceable, because the
// region would have no known end.
std::optional<ReplaceableSummaryRegion> replaceableSummaryRange(std::string_view text) {
    const auto start = text.find(summaryStartMarker);
    if (start != std::string_view::npos) {
        const auto end = text.find(summaryEndMarker, start + summaryStartMarker.size());
        if (end != std::string_view::npos)
            return ReplaceableSummaryRegion::markerWrapped(start, end + summaryEndMarker.size());
    }
    const auto anchor = lineAnchoredPendingMarkerLine(text);
    if (!anchor)
        return std::nullopt;
    const auto leadIn = transcriptLeadInLineStart(text, *anchor);
    if (!leadIn)
        return std::nullopt;
    return ReplaceableSummaryRegion::legacyPending(anchor->begin, *leadIn);
}

bool canUpdateSummaryRegion(std::string_view text) {
    return replaceableSummaryRange(text).has_value();
}

// Swaps only what lies between the markers and keeps both of them, so the region can be replaced
// again later. The added line feeds are the ones extractSummarySection strips, so it gives section
// back as passed, provided section contains no summary end marker.
std::optional<std::string> replaceSummarySection(std::string_view text, std::string_view section) {
    const auto region = replaceableSummaryRange(text);
    if (!region || region->kind != ReplaceableSummaryRegion::Kind::markerWrapped)
        return std::nullopt;
    // The region ends after the end marker, so stepping back by the marker's length finds where it
    // begins.
    const auto endMarker = region->end - summaryEndMarker.size();
    std::string out(text.substr(0, region->begin + summaryStartMarker.size()));
    out += '\n';
    out += section;
    out += '\n';
    out += text.substr(endMarker);
    return out;
}

// Puts a marked region in place of everything from the pending line up to the transcript heading.
// The result now has a marker pair, so calling this again on it returns nothing and later changes
// go through replaceSummarySection.
std::optional<std::string> upgradeLegacyPendingSummaryRegion(std::string_view text,
                                                             std::string_view section) {
    const auto region = replaceableSummaryRange(text);
    if (!region || region->kind != ReplaceableSummaryRegion::Kind::legacyPending)
        return std::nullopt;
    std::string out(text.substr(0, region->begin));
    out += summaryStartMarker;
    out += '\n';
    out += section;
    out += '\n';
    out += summaryEndMarker;
    // Leaves one blank line before the transcript heading, which the kept text starts with.
    out += "\n\n";
    out += text.substr(region->end);
    return out;
}

// Marks a note as processed by editing lines of its front matter only. Each of the two fields is
// changed at its first match, and a field that is absent is not added. Without a front matter, or
// with neither field found, the text comes back unchanged.
std::string patchProcessedFrontmatter(std::string_view text, std::string_view updatedTimestamp) {
    constexpr std::string_view fence = "---\n";
    if (text.substr(0, fence.size()) != fence)
        return std::string(text);
    // The search starts at the opening fence's own line feed, so an empty front matter
    // ("---", "---") ends there and a body line is never taken for a front-matter line.
    const auto closing = text.find("\n---\n", fence.size() - 1);
    // For "---\n---\n" the match is at 3, below the fence length of 4, so there are no lines to
    // patch.
    if (closing == std::string_view::npos || closing < fence.size())
        return std::string(text);
    auto lines = UnicodeText::splitLines(between(text, fence.size(), closing));
    // Copied into strings because the lines are rewritten while the source text must stay intact.
    std::vector<std::string> patched(lines.begin(), lines.end());
    bool statusDone = false;
    bool updatedDone = false;
    for (auto& line : patched) {
        // The whole line must match, so "status: raw " with a trailing space or any other status
        // is left alone.
        if (!statusDone && line == "status: raw") {
            line = "status: processed";
            statusDone = true;
        } else if (!updatedDone && line.rfind("updated: ", 0) == 0) {
            line = "updated: " + std::string(updatedTimestamp);
            updatedDone = true;
        }
    }
    if (!statusDone && !updatedDone)
        return std::string(text);
    std::string out(fence);
    for (std::size_t i = 0; i < patched.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += patched[i];
    }
    // closing points at the line feed before the closing fence, which is why the loop adds none
    // after the last line.
    out += text.substr(closing);
    return out;
}

} // namespace sorvel::NoteDocument
