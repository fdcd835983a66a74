/*
 * Works out where a recorded note lies now and what the record still lacks to find it again.
 * lookUp picks the record for a path, asks its caller for the places and tries glance, which
 * refreshes no index; if that leaves the matter open, the vault is there and no index exists, it
 * hands back search as a closure for a worker. Both go through locate and then learn. Only lookUp
 * writes to the history, through its remember step; glance and search leave the record as it is.
 */
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"

#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <algorithm>
#include <climits>
#include <set>

namespace sorvel {

namespace {

// The digest is passed apart from the entry so that search can try one from the ledger for a
// record that keeps none; the identity still comes from the record.
NoteLocator::Found locate(const NoteHistoryEntry& entry,
                          const NoteHistoryWhereabouts::Places& places,
                          const std::optional<std::string>& sha256,
                          std::shared_ptr<const VaultNoteIndex> index) {
    const NoteLocator locator(
        {.notesFolder = places.recordedNow.parent_path(),
         .vault = places.vault,
         .vaultThere = places.vaultThere,
         .inQueue = [queued = places.queued](const std::string&) { return queued; },
         .index = std::move(index)});
    return locator.locate({.name = places.recordedNow.filename().string(),
                           .sha256 = sha256,
                           .identity = entry.identity,
                           .lastSeen = places.lastSeenNow,
                           .anothersNote = places.anothersNote});
}

// A path alone is not enough: other outcomes, notKnownYet and gone among them, count as not found,
// and learn then reads nothing from that path.
bool found(const NoteLocator::Found& found) {
    using Where = NoteLocator::Where;
    return found.path && (found.where == Where::asWritten || found.where == Where::moved ||
                          found.where == Where::edited);
}

// What the record lacked, from the index where it knows the note, else read from the note.
void learn(NoteHistoryWhereabouts::Result& result, const NoteHistoryEntry& entry,
           const std::shared_ptr<VaultNoteIndex>& index) {
    if (!found(result.found) || (entry.identity && entry.sha256))
        return;
    // An index that has not covered the vault is passed over, and one that lacks this path gives
    // nothing; the file itself is then read.
    const auto indexed = index && index->covered() ? index->at(*result.found.path) : std::nullopt;
    if (!entry.identity)
        result.identity = indexed ? indexed->identity : NoteIdentity::ofFile(*result.found.path);
    // A note found as written still has the digest it was written with.
    using Where = NoteLocator::Where;
    // An edited note gets no digest here: its present bytes are not those it was written with, and
    // keeping their digest would make the edited text pass for the note as written.
    if (!entry.sha256 &&
        (result.found.where == Where::asWritten || result.found.where == Where::moved)) {
        if (indexed)
            result.sha256 = indexed->sha256;
        else if (const auto digest = WatchFileDigest::ofFile(*result.found.path))
            result.sha256 = digest->hexadecimal();
    }
}

} // namespace

NoteHistoryWhereabouts::Result NoteHistoryWhereabouts::glance(const NoteHistoryEntry& entry,
                                                              const Places& places) {
    // Without an index, one that covers nothing: the two places alone are read.
    const auto index = places.noteIndex ? places.noteIndex : std::make_shared<VaultNoteIndex>();
    Result result{.found = locate(entry, places, entry.sha256, index)};
    learn(result, entry, places.noteIndex);
    return result;
}

NoteHistoryWhereabouts::Result NoteHistoryWhereabouts::search(const NoteHistoryEntry& entry,
                                                              const Places& places) {
    try {
        // Refreshing while the vault's drive is away could empty the index, so it then answers as
        // it stands.
        if (places.noteIndex && places.vaultThere)
            places.noteIndex->refresh();
        Result result{.found = locate(entry, places, entry.sha256, places.noteIndex)};
        // A memo recorded by an older version: its watch-folder records of its name give the
        // digest it was written with.
        if (!found(result.found) && !entry.sha256 && !entry.identity && places.ledgerDirectory &&
            places.vaultThere) {
            const std::string name = places.recordedNow.filename().string();
            std::set<std::string> digests;
            for (const WatchLedgerEntry& record :
                 NoteHistoryReconciliation::ledgerRecords(*places.ledgerDirectory))
                if (record.planned == name && record.noteSha256)
                    digests.insert(*record.noteSha256);
            // The first digest that finds the note wins. If digest A gives notKnownYet and digest
            // B finds the note, A's open answer is held first and B's find replaces it; had B
            // found nothing, A's open answer would stand instead of the first look's.
            for (const std::string& digest : digests) {
                auto byDigest = locate(entry, places, digest, places.noteIndex);
                if (found(byDigest)) {
                    result = {.found = std::move(byDigest), .sha256 = digest};
                    break;
                }
                if (byDigest.where == NoteLocator::Where::notKnownYet)
                    result.found = byDigest;
            }
        }
        learn(result, entry, places.noteIndex);
        return result;
    } catch (...) {
        // No path goes with this answer, so remember stores nothing and the record stays as it
        // was.
        return {.found = {.where = NoteLocator::Where::notKnownYet}};
    }
}

NoteHistoryWhereabouts::Lookup
NoteHistoryWhereabouts::lookUp(const std::shared_ptr<const NoteHistoryStore>& history,
                               const std::filesystem::path& note,
                               const std::function<Places(const NoteHistoryEntry&)>& placesOf) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(note.string()));
    const auto entries = history ? history->recent(INT_MAX) : std::vector<NoteHistoryEntry>{};
    // recent lists the latest first, so of several records with this URL the latest recorded one
    // answers.
    const auto recorded = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.noteURL == url || entry.lastSeenURL == url;
    });
    if (recorded == entries.end())
        return {.now = note};
    Places places = placesOf(*recorded);
    if (!places.anothersNote) {
        std::set<std::string> others;
        for (const auto& entry : entries)
            if (entry.id != recorded->id && entry.sha256)
                others.insert(*entry.sha256);
        places.anothersNote = [others = std::move(others)](const std::string& sha256) {
            return others.contains(sha256);
        };
    }
    // What was learned is kept in the history, so the next look starts where the note is.
    const auto remember =
        [history, id = recorded->id](const Result& result) -> std::optional<std::filesystem::path> {
        if (!result.found.path)
            return std::nullopt;
        history->noteSeen(
            id, {.at = QUrl::fromLocalFile(QString::fromStdString(result.found.path->string())),
                 .identity = result.identity,
                 .sha256 = result.sha256});
        return result.found.path;
    };
    const auto glanced = glance(*recorded, places);
    if (glanced.found.path)
        return {.now = remember(glanced)};
    using Where = NoteLocator::Where;
    // The index answers: nothing to walk; its owner tells when it changes.
    if (!places.vaultThere || places.noteIndex ||
        (glanced.found.where != Where::notKnownYet && glanced.found.where != Where::gone))
        return {};
    // Reached only when the glance said notKnownYet or gone. The entry and places are copied and
    // remember shares ownership of the store, so the closure may outlive this call. The worker's
    // part only searches; the history is written when the returned step is called, which belongs
    // on the GUI thread.
    return {.search = [entry = *recorded, places, remember] {
        const auto result = search(entry, places);
        return std::function<std::optional<std::filesystem::path>()>(
            [result, remember] { return remember(result); });
    }};
}

} // namespace sorvel
