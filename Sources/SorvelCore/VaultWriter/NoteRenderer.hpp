#pragma once

#include "SorvelCore/Contracts/FilteredNoteSegment.hpp"
#include "SorvelCore/Contracts/MergedSegment.hpp"
#include "SorvelCore/Contracts/NoteKind.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/VaultWriter/NoteMetadata.hpp"
#include "SorvelCore/VaultWriter/SummaryContent.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Turns one processed recording into the Markdown note filed into the vault, and names its
// file. The marker comments below are how the system finds its own blocks again in a note the
// user may have edited; the note grammar reads exactly the text written here.
//
// Every function is pure (no files, no clock) and never fails. Outside text passes through
// NoteTextSanitizer before it is placed. Documents separate lines with one LF and end without
// one. Points in time are seconds since 1970-01-01 UTC and are always shown in UTC.
namespace NoteRenderer {

inline constexpr std::string_view transcriptStartMarker = "<!-- sorvel:transcript:start -->";
inline constexpr std::string_view transcriptEndMarker = "<!-- sorvel:transcript:end -->";
inline constexpr std::string_view summaryStartMarker = "<!-- sorvel:summary:start -->";
inline constexpr std::string_view summaryEndMarker = "<!-- sorvel:summary:end -->";
inline constexpr std::string_view summaryPendingMarker = "<!-- sorvel:summary:pending -->";
inline constexpr std::string_view notesStartMarker = "<!-- sorvel:notes:start -->";
inline constexpr std::string_view notesEndMarker = "<!-- sorvel:notes:end -->";
// The filtered block is one HTML comment: the start marker holds its opening delimiter and the
// end marker its closing one, so Markdown viewers hide the whole block.
inline constexpr std::string_view filteredStartMarker = "<!-- sorvel:filtered:start";
inline constexpr std::string_view filteredEndMarker = "sorvel:filtered:end -->";

// The pending region without its marker line and the empty line after it (173 characters);
// the note grammar compares a pending region's content against exactly this.
inline constexpr std::string_view pendingSummaryBody = "> [!warning] Summary pending\n"
                                                       "\n"
                                                       "## Summary\n"
                                                       "\n"
                                                       "(summary pending -- see Phase 3)\n"
                                                       "\n"
                                                       "## Decisions\n"
                                                       "\n"
                                                       "(summary pending -- see Phase 3)\n"
                                                       "\n"
                                                       "## Action Items\n"
                                                       "\n"
                                                       "(summary pending -- see Phase 3)";

// Everything one note is made of. Segments come in final transcript order and filtered
// segments already sorted; noteIDSuffix is the four hex digits of the note's identity.
struct RenderRequest {
    NoteTemplate noteTemplate;
    std::vector<MergedSegment> segments;
    NoteMetadata metadata;
    double noteDate;
    std::string noteIDSuffix;
    std::vector<FilteredNoteSegment> filteredSegments = {};
    std::optional<SummaryContent> summary = std::nullopt;
    NoteKind kind;
    std::optional<std::string> personalNotes = std::nullopt;
};

// The whole note. Generic or varnistel layout by template; when filteredSegments is not empty
// an empty line and the hidden filtered block follow the transcript. Without a summary the
// summary region holds the pending block; personal notes that are only white space make no
// notes section.
std::string render(const RenderRequest& request);

// File names are kept well inside the file system's 255-byte name limit, so that a hidden
// temporary name beside the note and any later suffix still fit.
inline constexpr std::size_t maxSlugBytes = 100;
inline constexpr std::size_t maxFilenameBytes = 124; // "yyyy-MM-dd-HHmm-xxxx-" + slug + ".md"

// "yyyy-MM-dd-HHmm-<suffix>-<slug>.md" in UTC; the slug is the lower-cased title with every run
// of characters other than letters, marks and digits made one "-", none leading or trailing,
// cut to at most maxSlugBytes bytes at a grapheme boundary.
std::string filename(const NoteMetadata& metadata, double noteDate, std::string_view noteIDSuffix);

// A name recorded earlier, possibly by a version without the slug cap, shortened the same way:
// longer than maxFilenameBytes, the part before ".md" is cut at a grapheme boundary and loses a
// trailing "-". Shorter names come back unchanged. Deterministic, so every attempt and the
// offline queue agree on the name.
std::string fittedFilename(std::string_view filename);

// The label that opens a voice note's line naming its source file, and that whole line (no
// line break) for a file name: the one place that knows its form, for writing it and finding it.
inline constexpr std::string_view sourceFileLabel = "**Source file:** ";
std::string sourceFileLine(const std::string& sourceFilename);

// The transcript lines joined by LF, without any callout prefix (the summarizer's input).
std::string transcriptBlockText(const std::vector<MergedSegment>& segments, NoteKind kind);

// "<speaker> <start>-<end>s [<reason>, peak <dB> dBFS, sustained <dB> dBFS]" and, with
// includeText, ": <text>". Levels that are absent are left out.
std::string filteredSegmentDescriptor(const FilteredNoteSegment& segment, bool includeText);

// The completed summary region's content: Summary, Decisions and Action Items sections.
std::string renderSummarySection(const SummaryContent& summary);

// The region that stands in for a summary not yet made: the pending marker line, an empty line
// and pendingSummaryBody.
std::string pendingSummaryBlock();

} // namespace NoteRenderer
} // namespace sorvel
