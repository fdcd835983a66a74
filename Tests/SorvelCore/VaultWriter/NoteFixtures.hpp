/*
 * Supplies fixed inputs for the note tests and small helpers for comparing text. The sample
 * metadata, segments and summary are handed to NoteRenderer::render, and pendingLines lists what
 * the summary region holds when no summary is given. splitLines and joinLines undo each other, so
 * a test can compare a note line by line and then as a whole.
 */
#pragma once

#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::test {

// 2026-03-05T14:07:09Z
inline double sampleNoteDate() {
    return *UTCTime::parseISO8601("2026-03-05T14:07:09Z");
}

inline NoteMetadata meetingMetadata(std::string title = "Weekly sync") {
    NoteMetadata metadata;
    metadata.title = std::move(title);
    metadata.participantsLabel = "Participants";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "large-v3-turbo";
    metadata.tags = {"meeting"};
    return metadata;
}

inline std::vector<MergedSegment> sampleSegments() {
    return {{"Me", 0.0, 3.0, "Hello there."}, {"Participants", 3.5, 4.2, "Hi!"}};
}

inline std::vector<FilteredNoteSegment> sampleFiltered() {
    // The first segment carries both levels and the second neither, so one block shows a
    // descriptor with and without them.
    return {{"Participants", 12.3, 14.05, "thank you.", FilterReason::quietBand, -41.2, -58.0},
            {"Me", 3.0, 4.5, "yes.", FilterReason::bleedDedupe, std::nullopt, std::nullopt}};
}

inline SummaryContent sampleSummary() {
    // The text brings its own heading, which the rendered section replaces with its own rather
    // than showing two.
    return {"# Summary\n\nWe agreed on the plan.\nOwner: Sam",
            {"Ship on Friday"},
            {"Sam: send the deck"}};
}

// Keeps empty lines, the last one included: "a\n" gives "a" and "", and empty text gives one empty
// line. A stray line feed at the end of a note therefore shows up as an extra line.
inline std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find('\n', from);
        if (at == std::string_view::npos) {
            lines.emplace_back(text.substr(from));
            return lines;
        }
        lines.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
}

inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

// The pending region's lines, as a rendered note holds them.
inline std::vector<std::string> pendingLines() {
    return {"<!-- sorvel:summary:pending -->",
            "",
            "> [!warning] Summary pending",
            "",
            "## Summary",
            "",
            "(summary pending -- see Phase 3)",
            "",
            "## Decisions",
            "",
            "(summary pending -- see Phase 3)",
            "",
            "## Action Items",
            "",
            "(summary pending -- see Phase 3)"};
}

// The text with the first occurrence of `from` replaced; the test fails loudly if it is absent.
inline std::string replacedOnce(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("fixture text not found: " + std::string(from));
    text.replace(at, from.size(), to);
    return text;
}

} // namespace sorvel::test
