#pragma once

#include "SorvelCore/VaultWriter/NoteGrammarViolation.hpp"
#include "SorvelCore/VaultWriter/ReplaceableSummaryRegion.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The reading and editing side of the note format written by NoteRenderer. A note may have been
// edited by hand; before the system touches it again it checks that its markers are intact and
// unambiguous, and it finds its blocks without guessing.
//
// All functions are pure and never fail. Searches are plain, case-sensitive byte searches for
// the marker constants; positions are byte offsets. Any bytes are accepted.
namespace NoteDocument {

// The first broken rule of the note grammar, or none. In order: exactly one transcript start
// and end marker, start first; exactly one summary start and end marker, start first, the region
// before the transcript; at most one pending marker, and if present it leads the summary region
// followed by exactly the pending body; notes and filtered blocks paired, at most once, in their
// places; every other "<!--" (then every "-->") is a stray delimiter.
std::optional<NoteGrammarViolation> validateNoteDocument(std::string_view text);

// The transcript lines, one per line, without the generic layout's callout prefix and without
// blank lines; an empty text for a transcript with no segments; none without both markers.
std::optional<std::string> extractTranscriptBlock(std::string_view text);

// The text between a block's first start marker and the first end marker after it, less one LF
// at each end where present; none when either is missing.
std::optional<std::string> extractNotesBlock(std::string_view text);
std::optional<std::string> extractFilteredBlock(std::string_view text);
std::optional<std::string> extractSummarySection(std::string_view text);

// The summary markers' region when a start marker is followed by an end marker; otherwise a
// pending marker alone on its line (ignoring horizontal white space) followed, on a later line,
// by the transcript heading ("## Transcript" or "> [!note]- Transcript"); otherwise none.
std::optional<ReplaceableSummaryRegion> replaceableSummaryRange(std::string_view text);
bool canUpdateSummaryRegion(std::string_view text);

// For a marker-wrapped region: everything between the summary markers becomes LF, section, LF.
// None for any other note.
std::optional<std::string> replaceSummarySection(std::string_view text, std::string_view section);

// For a legacy pending region: the region becomes the summary start marker, LF, section, LF, the
// end marker and an empty line before the transcript heading. None for any other note.
std::optional<std::string> upgradeLegacyPendingSummaryRegion(std::string_view text,
                                                             std::string_view section);

// In the front matter only (between "---" LF at the start and the next LF "---" LF): the first
// "status: raw" line becomes "status: processed" and the first "updated: " line takes the
// timestamp. Anything else, or a note without such lines, is returned unchanged.
std::string patchProcessedFrontmatter(std::string_view text, std::string_view updatedTimestamp);

} // namespace NoteDocument
} // namespace sorvel
