/*
 * Rebuilds missing history records in two steps. First, finished work is gathered from ledger
 * records and session manifests; each candidate goes through a NoteLocator, and those not ruled
 * out become notes carrying a planned place, a date and whatever identifies them. Then these notes
 * are compared with the whole history, and each one is skipped, used to relocate an older record,
 * or recorded anew. The first step only reads files and may run on any thread; the second writes
 * through the history store and belongs on its thread.
 */
#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"

#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <QString>
#include <QUrl>

#include <climits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace sorvel {

namespace {

// Keeps the fraction of a second: 100 s and 500000000 ns give 100.5. A file that cannot be
// examined gives 0, which dates the note 1970.
double modificationSeconds(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// Records a note where its user keeps it now, under its planned place, with where it was seen
// and what finds it. Gone from a vault searched whole, or nothing to tell without a vault:
// nothing to record; a search that could not finish does not make a note gone.
void addIfFound(const NoteLocator::Found& found, NoteHistoryReconciliation::Note note,
                std::vector<NoteHistoryReconciliation::Note>& notes) {
    using Where = NoteLocator::Where;
    if (found.where == Where::gone || found.where == Where::unknown)
        return;
    // seenAt stays empty both for a note at its planned place and for one with no path yet;
    // recordMissing treats the two alike. The file is read for an identity only when the record
    // has none.
    if (found.path && *found.path != note.noteURL) {
        note.seenAt = found.path;
        if (!note.identity)
            note.identity = NoteIdentity::ofFile(*found.path);
    }
    notes.push_back(std::move(note));
}

// The caller has checked that ledgerDirectory and notesDestination are set; both are dereferenced
// here.
void addLedgerNotes(const NoteHistoryReconciliation::Sources& sources,
                    std::vector<NoteHistoryReconciliation::Note>& notes) {
    const NoteLocator locator({.notesFolder = sources.notesDestination,
                               .vault = sources.vault,
                               .vaultThere = sources.vaultThere,
                               .inQueue = sources.noteIsQueued,
                               .index = sources.noteIndex});
    const auto& notesFolder = *sources.notesDestination;
    const auto root = NoteSwap::root(notesFolder, sources.vault);
    for (const WatchLedgerEntry& record :
         NoteHistoryReconciliation::ledgerRecords(*sources.ledgerDirectory)) {
        // The planned name forms the note's URL, so a record without one has nothing to be filed
        // under.
        if (!record.planned)
            continue;
        if (record.state != WatchLedgerState::noteWritten && record.state != WatchLedgerState::done)
            continue;
        // The ledger keeps the place relative to the root, so it is joined to it here. A place
        // that isStorablePlace rejects is dropped, and the locator works from name, digest and
        // identity alone.
        const auto lastSeen = record.notePlace && NoteSwap::isStorablePlace(*record.notePlace)
                                  ? std::optional(root / *record.notePlace)
                                  : std::nullopt;
        const auto found = locator.locate({.name = *record.planned,
                                           .sha256 = record.noteSha256,
                                           .identity = record.noteIdentity,
                                           .lastSeen = lastSeen});
        addIfFound(found,
                   {.noteURL = notesFolder / *record.planned,
                    .kind = NoteHistoryKind::voiceNote,
                    .finishedAt = record.updatedAt,
                    .identity = record.noteIdentity,
                    .sha256 = record.noteSha256},
                   notes);
    }
}

// Needs sessions and notesDestination set, as the caller ensures. Unlike a ledger record, a
// manifest passes no last seen place to the locator.
void addSessionNotes(const NoteHistoryReconciliation::Sources& sources,
                     std::vector<NoteHistoryReconciliation::Note>& notes) {
    const NoteLocator locator({.notesFolder = sources.notesDestination,
                               .vault = sources.vault,
                               .vaultThere = sources.vaultThere,
                               .inQueue = sources.noteIsQueued,
                               .index = sources.noteIndex});
    std::error_code error;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop just
    // ends, and notes already added stay.
    for (std::filesystem::directory_iterator it(sources.sessions->baseDirectory(), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code type;
        // symlink_status does not follow links, so a symbolic link to a session folder is skipped,
        // as is an entry whose type cannot be read.
        if (it->symlink_status(type).type() != std::filesystem::file_type::directory)
            continue;
        SessionManifest manifest;
        try {
            // One manifest that fails to load costs only its own session; the scan goes on.
            manifest = sources.sessions->loadManifest(it->path());
        } catch (const std::exception&) {
            continue;
        }
        if (!manifest.plannedNoteFilename)
            continue;
        if (manifest.status != SessionStatus::cleanupPending &&
            manifest.status != SessionStatus::finished)
            continue;
        const auto found = locator.locate({.name = *manifest.plannedNoteFilename,
                                           .sha256 = manifest.noteSha256,
                                           .identity = manifest.noteIdentity});
        // The manifest's last change is the one that finished the session.
        addIfFound(found,
                   {.noteURL = *sources.notesDestination / *manifest.plannedNoteFilename,
                    .kind = NoteHistoryKind::meeting,
                    .finishedAt = modificationSeconds(it->path() / "manifest.json"),
                    .identity = manifest.noteIdentity,
                    .sha256 = manifest.noteSha256},
                   notes);
    }
}

} // namespace

// Records come in directory order, which is unspecified, so callers must not rely on it. A file
// that decodes to nothing is left out, like one that throws.
std::vector<WatchLedgerEntry>
NoteHistoryReconciliation::ledgerRecords(const std::filesystem::path& directory) {
    std::vector<WatchLedgerEntry> records;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() != ".json")
            continue;
        try {
            if (auto record = WatchLedgerEntry::decoded(readWholeFile(it->path())))
                records.push_back(std::move(*record));
        } catch (const std::exception&) {
            // Unreadable: left out.
        }
    }
    return records;
}

std::vector<NoteHistoryReconciliation::Note>
NoteHistoryReconciliation::finishedNotes(const Sources& sources) {
    std::vector<Note> notes;
    if (!sources.notesDestination)
        return notes;
    // Both passes append to the same vector, so notes added before an exception are still
    // returned.
    try {
        if (sources.ledgerDirectory)
            addLedgerNotes(sources, notes);
        if (sources.sessions)
            addSessionNotes(sources, notes);
    } catch (const std::exception&) {
        // What was found so far still counts.
    }
    return notes;
}

// Works from sets filled once from the history and extended after each change, so two entries in
// `notes` for the same note do not yield two records.
int NoteHistoryReconciliation::recordMissing(const NoteHistoryStore& history,
                                             const std::vector<Note>& notes) {
    // Holds planned and last seen places together, so a note counts as recorded at either.
    std::set<QString> recorded;
    // What finds the notes the history knows, wherever they are now.
    std::set<std::string> knownNotes;
    std::map<QString, int> recordsPerName;
    const auto remember = [&](const NoteHistoryEntry& entry) {
        recorded.insert(entry.noteURL.toLocalFile());
        if (entry.lastSeenURL)
            recorded.insert(entry.lastSeenURL->toLocalFile());
        // Identities and digests share one set; a match on either is enough.
        for (const auto& known : {entry.identity, entry.sha256})
            if (known)
                knownNotes.insert(*known);
    };
    // INT_MAX asks for the whole history, since an old record can be the one that matches.
    for (const auto& entry : history.recent(INT_MAX)) {
        remember(entry);
        ++recordsPerName[entry.noteURL.fileName()];
    }
    // Every path goes through the same QUrl conversion before it is compared, so both sides are
    // spelled alike.
    const auto urlOf = [](const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    };
    int added = 0;
    for (const auto& note : notes) {
        const auto url = urlOf(note.noteURL);
        // Covers a note whose planned place is not in the history although the note is: renamed or
        // filed, but matched by where it lies, its identity or its digest.
        const bool knownElsewhere =
            (note.seenAt && recorded.count(urlOf(*note.seenAt).toLocalFile()) > 0) ||
            (note.identity && knownNotes.count(*note.identity) > 0) ||
            (note.sha256 && knownNotes.count(*note.sha256) > 0);
        const bool known = recorded.count(url.toLocalFile()) > 0;
        // A queued note written into a vault chosen since is still recorded where it would
        // have gone: that record follows it rather than a second one being made.
        const auto sameName = recordsPerName.find(url.fileName());
        // Tries to relocate only if a record of this file name may lie elsewhere. If the URL is
        // already recorded, one record is allowed for: a count of 1 is then not enough, but 2 is.
        // If it is not recorded, 1 suffices. A note seen elsewhere is excluded because relocate
        // would point the record at the planned place. relocate still refuses while a file exists
        // at the old place.
        if (!note.seenAt && sameName != recordsPerName.end() &&
            sameName->second > (known ? 1 : 0) && history.relocate(url)) {
            recorded.insert(url.toLocalFile());
            sameName->second = 1;
            ++added;
            continue;
        }
        if (known || knownElsewhere)
            continue;
        history.record(url, note.kind, note.finishedAt);
        recorded.insert(url.toLocalFile());
        ++added;
        // Where it lies now and what finds it there, so Home starts its look there.
        for (const auto& entry : history.recent(INT_MAX)) {
            // record() returns no id, so the new entry is found by its URL in a fresh read of the
            // history.
            if (entry.noteURL.toLocalFile() != url.toLocalFile())
                continue;
            // Also a note not found yet keeps what finds it, for Home's search.
            const bool lacks = (!entry.identity && note.identity) || (!entry.sha256 && note.sha256);
            // noteSeen fills in identity and digest only where the entry has none, but sets the
            // last seen place each time. A note without seenAt therefore passes its planned URL.
            if (note.seenAt || lacks)
                history.noteSeen(entry.id, {.at = note.seenAt ? urlOf(*note.seenAt) : url,
                                            .identity = note.identity,
                                            .sha256 = note.sha256});
            // noteSeen changes the stored record, not this copy. The copy is given the same
            // identity and digest, the entry's own values first, so that later notes in the loop
            // are matched against them.
            auto seen = entry;
            seen.lastSeenURL = note.seenAt ? std::optional(urlOf(*note.seenAt)) : std::nullopt;
            seen.identity = entry.identity ? entry.identity : note.identity;
            seen.sha256 = entry.sha256 ? entry.sha256 : note.sha256;
            remember(seen);
            break;
        }
    }
    return added;
}

} // namespace sorvel
