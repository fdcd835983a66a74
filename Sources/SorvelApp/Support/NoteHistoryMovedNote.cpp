#include "SorvelApp/Support/NoteHistoryMovedNote.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/WatchFolder/NoteByDigest.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <set>
#include <string>
#include <system_error>

namespace sorvel {

std::optional<std::filesystem::path>
NoteHistoryMovedNote::find(const std::filesystem::path& ledgerDirectory,
                           const std::filesystem::path& note,
                           const std::vector<std::filesystem::path>& folders) {
    const std::string name = note.filename().string();
    std::set<std::string> digests;
    std::error_code error;
    for (std::filesystem::directory_iterator it(ledgerDirectory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() != ".json")
            continue;
        std::optional<WatchLedgerEntry> record;
        try {
            record = WatchLedgerEntry::decoded(readWholeFile(it->path()));
        } catch (const std::exception&) {
            continue;
        }
        if (record && record->planned == name && record->noteSha256)
            digests.insert(*record->noteSha256);
    }
    for (const std::string& digest : digests)
        for (const std::filesystem::path& folder : folders)
            if (auto found = NoteByDigest::find(folder, digest))
                return found;
    return std::nullopt;
}

} // namespace sorvel
