/*
 * Builds the whole text of a note, and its file name, from a request. render() formats the date
 * once, has one of two layout functions collect the lines, and puts the filtered segments last.
 * The layouts share the summary, notes and transcript helpers and differ in front matter and in
 * how the transcript is framed. Titles, speakers, transcript text and summary content go through
 * NoteTextSanitizer on the way. The markers, headings and block order must agree with what
 * NoteDocument searches for, and the "id:" and "date:" lines with what NoteIdentity reads.
 */
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteTextSanitizer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvel::NoteRenderer {

namespace {

using NoteTextSanitizer::sanitizeBodyText;
using Lines = std::vector<std::string>;

// Puts LF between entries but none after the last, so callers add their own separator. An entry
// may itself span several lines, as the summary region does.
std::string joinLines(const Lines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

void append(Lines& lines, std::string_view text) {
    lines.emplace_back(text);
}

std::string idTimestamp(double date) {
    return UTCTime::sessionStamp(date);
}

std::string isoTimestamp(double date) {
    return UTCTime::iso8601(date);
}

// Expects a value that is not negative; numbers above 99 keep all their digits.
std::string pad2(std::int64_t n) {
    return (n <= 9 ? "0" : "") + std::to_string(n);
}

// Lower-cases the title and turns each run of other characters into one hyphen, with none at the
// start: "Q3: Plan / Review" becomes "q3-plan-review". A title without letters or digits gives an
// empty slug.
std::string kebabCase(std::string_view title) {
    std::string slug;
    bool previousWasSeparator = false;
    for (const char32_t c : UnicodeText::scalars(UnicodeText::lowercased(title))) {
        if (UnicodeText::isAlphanumeric(c)) {
            UnicodeText::appendScalar(slug, c);
            previousWasSeparator = false;
        } else {
            if (!previousWasSeparator && !slug.empty())
                slug += '-';
            previousWasSeparator = true;
        }
    }
    // Cut before the hyphen check, since the cut may itself leave a hyphen at the end. Runs are
    // already collapsed, so removing one is enough.
    slug = UnicodeText::prefixFittingBytes(slug, maxSlugBytes);
    if (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug;
}

// Whole seconds, truncated down; negative and undefined starts show as 00:00 and starts beyond
// a 64-bit count are clamped (the merger produces neither).
std::string formatTimestamp(double start) {
    // There is no hours field: 3725.9 becomes 3725 seconds and shows as "62:05". NaN fails both
    // comparisons below and stays 0. The upper bound lies under the 64-bit maximum, which keeps
    // the cast defined.
    std::int64_t seconds = 0;
    if (start >= 9.0e18)
        seconds = std::numeric_limits<std::int64_t>::max();
    else if (start > 0)
        seconds = static_cast<std::int64_t>(std::floor(start));
    return pad2(seconds / 60) + ":" + pad2(seconds % 60);
}

// Seconds with two decimals, held between 0 and 1,000,000; NaN and infinities show as "?". Padding
// the hundredths matters: 7.05 becomes 705 and then "7.05", not "7.5".
std::string fixedSeconds(double value) {
    if (!std::isfinite(value))
        return "?";
    const double limited = std::min(1'000'000.0, std::max(0.0, value));
    const auto hundredths = static_cast<std::int64_t>(std::llround(limited * 100));
    return std::to_string(hundredths / 100) + "." + pad2(hundredths % 100);
}

// One decimal, rounded: -23.46 becomes -235 tenths and then "-23.5".
std::string formatDecibels(double value) {
    if (std::isnan(value))
        return "?";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (std::fabs(value) >= 10'000)
        return "?";
    const auto tenths = static_cast<std::int64_t>(std::llround(value * 10));
    // The sign is written separately because integer division would lose it: -5 tenths divided by
    // 10 is 0, yet the result must read "-0.5". A value that rounds to 0 tenths carries no sign.
    const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

// A meeting line reads "speaker (01:05): text"; any other kind leaves the speaker out.
std::string transcriptLine(const MergedSegment& segment, NoteKind kind) {
    const std::string time = formatTimestamp(segment.start);
    if (kind == NoteKind::meeting)
        return sanitizeBodyText(segment.speaker) + " (" + time +
               "): " + sanitizeBodyText(segment.text);
    return "(" + time + "): " + sanitizeBodyText(segment.text);
}

Lines transcriptLines(const std::vector<MergedSegment>& segments, NoteKind kind) {
    Lines lines;
    for (const auto& segment : segments)
        lines.push_back(transcriptLine(segment, kind));
    return lines;
}

// Returns only the content; the layouts write the summary markers around it, also while the
// summary is pending.
std::string summaryRegion(const std::optional<SummaryContent>& summary) {
    return summary ? renderSummarySection(*summary) : pendingSummaryBlock();
}

// Missing or blank notes drop the heading and both markers together, which the note grammar allows
// since the block is optional.
bool hasNotesSection(const std::optional<std::string>& notes) {
    return notes && !UnicodeText::isBlank(*notes, UnicodeText::isWhitespaceOrNewline);
}

// "## My notes" with the notes between their markers, then the empty line that follows it.
void appendNotesSection(Lines& lines, const std::optional<std::string>& notes) {
    if (!hasNotesSection(notes))
        return;
    append(lines, "## My notes");
    append(lines, "");
    append(lines, notesStartMarker);
    lines.push_back(NoteTextSanitizer::sanitizeNotesText(*notes));
    append(lines, notesEndMarker);
    append(lines, "");
}

std::string filteredBlock(const std::vector<FilteredNoteSegment>& filtered) {
    Lines lines{std::string(filteredStartMarker)};
    for (const auto& segment : filtered)
        lines.push_back(filteredSegmentDescriptor(segment, true));
    append(lines, filteredEndMarker);
    return joinLines(lines);
}

// The "date:" line is what NoteIdentity derives a generic note's identity from, so changing its
// key or meaning would change the identity of notes.
std::string renderGeneric(const RenderRequest& in, const std::string& iso) {
    using namespace NoteTextSanitizer;
    Lines lines{
        "---",
        "title: " + yamlQuoted(in.metadata.title),
        "date: " + iso,
        "participants: [" + yamlScalar(in.metadata.participantsLabel) + "]",
        "tags: " + yamlList(in.metadata.tags),
        "---",
        "",
        "# " + sanitizeBodyText(in.metadata.title),
        "",
        "**Date:** " + iso,
        "**Participants:** " + sanitizeBodyText(in.metadata.participantsLabel),
        "",
        std::string(summaryStartMarker),
        summaryRegion(in.summary),
        std::string(summaryEndMarker),
        "",
    };
    appendNotesSection(lines, in.personalNotes);
    // NoteDocument looks for this exact heading to find a legacy pending region. Transcript lines
    // and both markers take the "> " prefix to stay inside the callout.
    append(lines, "> [!note]- Transcript");
    lines.push_back("> " + std::string(transcriptStartMarker));
    if (in.segments.empty())
        append(lines, "");
    for (const auto& line : transcriptLines(in.segments, in.kind))
        lines.push_back("> " + line);
    lines.push_back("> " + std::string(transcriptEndMarker));
    return joinLines(lines);
}

// NoteIdentity reads the "id:" line. patchProcessedFrontmatter later looks for "status: raw" and
// "updated: " literally, so their spelling must not change on one side alone.
std::string renderVarnistel(const RenderRequest& in, const std::string& iso) {
    using namespace NoteTextSanitizer;
    const bool meeting = in.kind == NoteKind::meeting;
    Lines lines{
        "---",
        "id: " + idTimestamp(in.noteDate) + "-" + std::string(in.noteIDSuffix),
        "created: " + iso,
        "updated: " + iso,
        "project: none",
        "domain: none",
        "kind: source-note",
        "role:",
        std::string("status: ") + (in.summary ? "processed" : "raw"),
        meeting ? "source_channel: manual" : "source_channel: watch-folder",
        meeting ? "source_type: meeting" : "source_type: voice",
        "source_url:",
        "classifier_confidence:",
        "classifier_model:",
        "belief_confidence:",
        "tags: " + yamlList(in.metadata.tags),
        "links: []",
        // Quoted when needed, so a value such as "no" or one with ": " cannot change the
        // front matter.
        "language: " + yamlScalar(in.metadata.detectedLanguage),
        "whisper_model: " + yamlScalar(in.metadata.whisperModel),
    };
    // Only voice notes have these two keys; an unknown duration is written as "0.00".
    if (!meeting) {
        lines.push_back("duration_seconds: " +
                        fixedSeconds(in.metadata.durationSeconds.value_or(0)));
        append(lines, "audio_file:");
    }
    append(lines, "---");
    append(lines, "");
    lines.push_back(std::string(meeting ? "# Meeting: " : "# Voice note: ") +
                    sanitizeBodyText(in.metadata.title));
    append(lines, "");
    lines.push_back("**Date/time:** " + iso);
    lines.push_back("**Participants:** " + sanitizeBodyText(in.metadata.participantsLabel));
    if (!meeting && in.metadata.sourceFilename)
        lines.push_back(sourceFileLine(*in.metadata.sourceFilename));
    append(lines, "");
    append(lines, summaryStartMarker);
    lines.push_back(summaryRegion(in.summary));
    append(lines, summaryEndMarker);
    append(lines, "");
    appendNotesSection(lines, in.personalNotes);
    // This heading, too, is matched literally by NoteDocument's search for a legacy pending
    // region.
    append(lines, "## Transcript");
    append(lines, "");
    append(lines, transcriptStartMarker);
    if (in.segments.empty())
        append(lines, "");
    for (auto& line : transcriptLines(in.segments, in.kind))
        lines.push_back(std::move(line));
    append(lines, transcriptEndMarker);
    return joinLines(lines);
}

} // namespace

std::string render(const RenderRequest& in) {
    // Computed once so every place that shows the date shows the same text.
    const std::string iso = isoTimestamp(in.noteDate);
    std::string document = in.noteTemplate == NoteTemplate::generic ? renderGeneric(in, iso)
                                                                    : renderVarnistel(in, iso);
    // The document ends without LF, so the first LF closes its last line and the second makes an
    // empty line, which also ends the generic layout's callout.
    if (!in.filteredSegments.empty())
        document += "\n\n" + filteredBlock(in.filteredSegments);
    return document;
}

// Needs the same date and suffix as the render request, or the name will not match the note's
// "id:" line. Only the slug is limited here; fittedFilename limits the whole name.
std::string filename(const NoteMetadata& metadata, double noteDate, std::string_view noteIDSuffix) {
    return idTimestamp(noteDate) + "-" + std::string(noteIDSuffix) + "-" +
           kebabCase(metadata.title) + ".md";
}

// Shortens the stem and reserves three bytes for ".md", so an over-long name keeps its extension.
// A name within the limit is returned unchanged.
std::string fittedFilename(std::string_view filename) {
    if (filename.size() <= maxFilenameBytes)
        return std::string(filename);
    constexpr std::string_view extension = ".md";
    const bool hasExtension = filename.ends_with(extension);
    const auto stem =
        hasExtension ? filename.substr(0, filename.size() - extension.size()) : filename;
    std::string fitted = UnicodeText::prefixFittingBytes(
        stem, maxFilenameBytes - (hasExtension ? extension.size() : 0));
    if (!fitted.empty() && fitted.back() == '-')
        fitted.pop_back();
    return hasExtension ? fitted + std::string(extension) : fitted;
}

std::string sourceFileLine(const std::string& sourceFilename) {
    return std::string(sourceFileLabel) + sanitizeBodyText(sourceFilename);
}

// Carries neither markers nor the callout prefix, like the text extractTranscriptBlock returns; no
// segments give an empty text.
std::string transcriptBlockText(const std::vector<MergedSegment>& segments, NoteKind kind) {
    return joinLines(transcriptLines(segments, kind));
}

// With a peak and text it reads like "Me 7.05-9.50s [reason, peak -23.5 dBFS]: text". Levels that
// were not measured are left out, and includeText set to false omits the spoken words.
std::string filteredSegmentDescriptor(const FilteredNoteSegment& segment, bool includeText) {
    std::string out = sanitizeBodyText(segment.speaker) + " " + fixedSeconds(segment.start) + "-" +
                      fixedSeconds(segment.end) + "s [" + std::string(rawValue(segment.reason));
    if (segment.peakDecibels)
        out += ", peak " + formatDecibels(*segment.peakDecibels) + " dBFS";
    if (segment.sustainedDecibels)
        out += ", sustained " + formatDecibels(*segment.sustainedDecibels) + " dBFS";
    out += "]";
    if (includeText)
        out += ": " + sanitizeBodyText(segment.text);
    return out;
}

std::string renderSummarySection(const SummaryContent& summary) {
    Lines lines{"## Summary", ""};
    // The section writes its own heading above, so one leading the summary text is removed first
    // to avoid showing it twice.
    lines.push_back(NoteTextSanitizer::sanitizeSummaryMarkdown(
        NoteTextSanitizer::stripLeadingSummaryHeading(summary.summaryMarkdown)));
    append(lines, "");
    append(lines, "## Decisions");
    append(lines, "");
    if (summary.decisions.empty())
        append(lines, "(none)");
    for (const auto& decision : summary.decisions)
        lines.push_back("- " + sanitizeBodyText(decision));
    append(lines, "");
    append(lines, "## Action Items");
    append(lines, "");
    if (summary.actionItems.empty())
        append(lines, "(none)");
    for (const auto& item : summary.actionItems)
        lines.push_back("- [ ] " + sanitizeBodyText(item));
    return joinLines(lines);
}

// validateNoteDocument expects the marker to lead the region with exactly this body after it, so
// nothing may be added here alone.
std::string pendingSummaryBlock() {
    return std::string(summaryPendingMarker) + "\n\n" + std::string(pendingSummaryBody);
}

} // namespace sorvel::NoteRenderer
