/*
 * Walks one level of a folder, reads each ".md" file, keeps those that pass the text checks and
 * returns their paths ordered by name. An unreadable file is skipped, and a folder that cannot be
 * opened gives an empty list.
 */
#include "SorvelApp/Summarizer/PendingNotesScanner.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace sorvel {

std::vector<std::filesystem::path>
PendingNotesScanner::scan(const std::filesystem::path& folder) const {
    std::vector<std::pair<std::string, std::filesystem::path>> pending;
    std::error_code listing;
    std::filesystem::directory_iterator entries(folder, listing);
    if (listing)
        return {};
    // Cheapest checks first: name, marker search, block extraction, region search.
    for (std::filesystem::directory_iterator end; entries != end; entries.increment(listing)) {
        if (listing)
            break;
        const auto& note = entries->path();
        if (note.extension() != ".md")
            continue;
        std::string text;
        try {
            text = readWholeFile(note);
        } catch (const std::exception&) {
            continue;
        }
        if (!UnicodeText::isValidUTF8(text) ||
            text.find(NoteRenderer::summaryPendingMarker) == std::string::npos ||
            !NoteDocument::extractTranscriptBlock(text) ||
            !NoteDocument::canUpdateSummaryRegion(text))
            continue;
        // The composed name is kept beside the path as its sort key, so "é" stored as one
        // character or as "e" plus an accent sorts alike.
        pending.emplace_back(UnicodeText::nfc(note.filename().string()), note);
    }
    // Strings compare by unsigned bytes, which for UTF-8 is the same as code-point order.
    std::sort(pending.begin(), pending.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> notes;
    notes.reserve(pending.size());
    for (auto& [name, note] : pending)
        notes.push_back(std::move(note));
    return notes;
}

} // namespace sorvel
