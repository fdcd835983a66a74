#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace sorvel {

// The first way in which a note's own markers are broken, as found by
// NoteDocument::validateNoteDocument. Only userMessage() is for the user; the payloads are for
// logs and tests.
class NoteGrammarViolation {
public:
    // A required marker occurs the wrong number of times.
    struct MarkerCount {
        std::string marker;
        std::size_t found = 0;
        std::size_t expected = 0;
        friend bool operator==(const MarkerCount&, const MarkerCount&) = default;
    };
    // Markers in the wrong order or place; the description names the broken rule.
    struct MarkerOrder {
        std::string description;
        friend bool operator==(const MarkerOrder&, const MarkerOrder&) = default;
    };
    // A pending marker that is misplaced or sits beside completed content.
    struct SummaryRegionAmbiguous {
        std::string description;
        friend bool operator==(const SummaryRegionAmbiguous&,
                               const SummaryRegionAmbiguous&) = default;
    };
    // An optional block's markers are duplicated or unpaired; marker is its start marker.
    struct OptionalBlockMalformed {
        std::string marker;
        std::size_t startCount = 0;
        std::size_t endCount = 0;
        friend bool operator==(const OptionalBlockMalformed&,
                               const OptionalBlockMalformed&) = default;
    };
    // An HTML comment delimiter that is not part of a marker; offset counts characters
    // (grapheme clusters) from the start of the note.
    struct NonCanonicalCommentDelimiter {
        std::string delimiter;
        std::size_t offset = 0;
        friend bool operator==(const NonCanonicalCommentDelimiter&,
                               const NonCanonicalCommentDelimiter&) = default;
    };

    using Value = std::variant<MarkerCount, MarkerOrder, SummaryRegionAmbiguous,
                               OptionalBlockMalformed, NonCanonicalCommentDelimiter>;

    explicit NoteGrammarViolation(Value value) : value_(std::move(value)) {}

    static NoteGrammarViolation markerCount(std::string marker, std::size_t found,
                                            std::size_t expected);
    static NoteGrammarViolation markerOrder(std::string description);
    static NoteGrammarViolation summaryRegionAmbiguous(std::string description);
    static NoteGrammarViolation optionalBlockMalformed(std::string marker, std::size_t startCount,
                                                       std::size_t endCount);
    static NoteGrammarViolation nonCanonicalCommentDelimiter(std::string delimiter,
                                                             std::size_t offset);

    const Value& value() const { return value_; }

    // A sentence for the user, ending with "Fix the note in Obsidian, then retry."
    std::string userMessage() const;

    // The name of the marker as the user reads it in messages ("a transcript marker", ...).
    static std::string friendlyName(const std::string& marker);

    friend bool operator==(const NoteGrammarViolation&, const NoteGrammarViolation&) = default;

private:
    Value value_;
};

} // namespace sorvel
