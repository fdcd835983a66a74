/*
 * Builds the values that say how a note's markers are broken and turns them into sentences for the
 * user. Each factory wraps one payload struct in the variant. userMessage() then picks the
 * sentence by the alternative held and has friendlyName() put raw marker text into words. Of the
 * payloads, only that name and, for a wrong count, the two numbers reach the user; descriptions,
 * delimiters and offsets stay behind in value().
 */
#include "SorvelCore/VaultWriter/NoteGrammarViolation.hpp"

#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

namespace sorvel {

namespace {
// Starts with a space because it is appended straight after a finished sentence.
constexpr const char* fixIt = " Fix the note in Obsidian, then retry.";

// Joins several lambdas into one callable; without the using-declaration their inherited call
// operators would be ambiguous.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

// The two counts share a type, so swapping them compiles and only shows up as a wrong message.
NoteGrammarViolation NoteGrammarViolation::markerCount(std::string marker, std::size_t found,
                                                       std::size_t expected) {
    return NoteGrammarViolation(MarkerCount{std::move(marker), found, expected});
}

NoteGrammarViolation NoteGrammarViolation::markerOrder(std::string description) {
    return NoteGrammarViolation(MarkerOrder{std::move(description)});
}

NoteGrammarViolation NoteGrammarViolation::summaryRegionAmbiguous(std::string description) {
    return NoteGrammarViolation(SummaryRegionAmbiguous{std::move(description)});
}

NoteGrammarViolation NoteGrammarViolation::optionalBlockMalformed(std::string marker,
                                                                  std::size_t startCount,
                                                                  std::size_t endCount) {
    return NoteGrammarViolation(OptionalBlockMalformed{std::move(marker), startCount, endCount});
}

NoteGrammarViolation NoteGrammarViolation::nonCanonicalCommentDelimiter(std::string delimiter,
                                                                        std::size_t offset) {
    return NoteGrammarViolation(NonCanonicalCommentDelimiter{std::move(delimiter), offset});
}

// Start and end markers share one name, and text that is no known marker gets the general name
// instead of being shown raw.
std::string NoteGrammarViolation::friendlyName(const std::string& marker) {
    using namespace NoteRenderer;
    if (marker == transcriptStartMarker || marker == transcriptEndMarker)
        return "a transcript marker";
    if (marker == summaryStartMarker || marker == summaryEndMarker)
        return "a summary marker";
    if (marker == summaryPendingMarker)
        return "the summary-pending marker";
    if (marker == notesStartMarker || marker == notesEndMarker)
        return "the notes ('My notes')";
    if (marker == filteredStartMarker || marker == filteredEndMarker)
        return "the filtered-segments";
    return "a Sorvel marker";
}

// A summary start marker found 2 times instead of 1 gives "(a summary marker appears 2 times
// instead of 1)".
std::string NoteGrammarViolation::userMessage() const {
    // There is no catch-all lambda, so a new alternative in Value fails to compile until it has
    // its own sentence. All the lambdas must return std::string, as std::visit needs one result
    // type.
    return std::visit(
        Overloaded{
            [](const MarkerCount& v) {
                return "This note's Sorvel markers are damaged (" + friendlyName(v.marker) +
                       " appears " + std::to_string(v.found) + " times instead of " +
                       std::to_string(v.expected) + ")." + fixIt;
            },
            [](const MarkerOrder&) {
                return std::string("This note's Sorvel markers are out of order or misplaced.") +
                       fixIt;
            },
            [](const SummaryRegionAmbiguous&) {
                return std::string("This note's summary section is ambiguous -- it looks both "
                                   "pending and completed at once.") +
                       fixIt;
            },
            [](const OptionalBlockMalformed& v) {
                return "This note's " + friendlyName(v.marker) +
                       " section is damaged (duplicated or unpaired)." + fixIt;
            },
            [](const NonCanonicalCommentDelimiter&) {
                return std::string("This note contains a stray HTML comment marker that isn't "
                                   "one of Sorvel's own.") +
                       fixIt;
            },
        },
        value_);
}

} // namespace sorvel
