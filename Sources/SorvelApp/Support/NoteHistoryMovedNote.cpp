/*
 * Collects the digests that ledger records hold for the note's file name, then looks for a file
 * with one of them, folder by folder. The set drops repeated digests, and the first hit wins.
 * Without a matching record that has a digest, no folder is searched.
 */
#include "SorvelApp/Support/NoteHistoryMovedNote.hpp"

#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelCore/WatchFolder/NoteByDigest.hpp"

#include <set>
#include <string>

namespace sorvel {

std::optional<std::filesystem::path>
NoteHistoryMovedNote::find(const std::filesystem::path& ledgerDirectory,
                           const std::filesystem::path& note,
                           const std::vector<std::filesystem::path>& folders) {
    const std::string name = note.filename().string();
    std::set<std::string> digests;
    for (const WatchLedgerEntry& record : NoteHistoryReconciliation::ledgerRecords(ledgerDirectory))
        if (record.planned == name && record.noteSha256)
            digests.insert(*record.noteSha256);
    for (const std::string& digest : digests)
        for (const std::filesystem::path& folder : folders)
            if (auto found = NoteByDigest::find(folder, digest))
                return found;
    return std::nullopt;
}

} // namespace sorvel
