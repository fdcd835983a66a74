#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"

#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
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

bool noteExists(const NoteHistoryReconciliation::Sources& sources, const std::string& name) {
    std::error_code error;
    if (std::filesystem::exists(*sources.notesDestination / name, error))
        return true;
    return sources.noteIsQueued && sources.noteIsQueued(name);
}

double modificationSeconds(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

void addLedgerNotes(const NoteHistoryReconciliation::Sources& sources,
                    std::vector<NoteHistoryReconciliation::Note>& notes) {
    for (const WatchLedgerEntry& record :
         NoteHistoryReconciliation::ledgerRecords(*sources.ledgerDirectory)) {
        if (!record.planned)
            continue;
        if (record.state != WatchLedgerState::noteWritten && record.state != WatchLedgerState::done)
            continue;
        if (noteExists(sources, *record.planned))
            notes.push_back({.noteURL = *sources.notesDestination / *record.planned,
                             .kind = NoteHistoryKind::voiceNote,
                             .finishedAt = record.updatedAt});
    }
}

void addSessionNotes(const NoteHistoryReconciliation::Sources& sources,
                     std::vector<NoteHistoryReconciliation::Note>& notes) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(sources.sessions->baseDirectory(), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code type;
        if (it->symlink_status(type).type() != std::filesystem::file_type::directory)
            continue;
        SessionManifest manifest;
        try {
            manifest = sources.sessions->loadManifest(it->path());
        } catch (const std::exception&) {
            continue;
        }
        if (!manifest.plannedNoteFilename)
            continue;
        if (manifest.status != SessionStatus::cleanupPending &&
            manifest.status != SessionStatus::finished)
            continue;
        if (noteExists(sources, *manifest.plannedNoteFilename))
            // The manifest's last change is the one that finished the session.
            notes.push_back({.noteURL = *sources.notesDestination / *manifest.plannedNoteFilename,
                             .kind = NoteHistoryKind::meeting,
                             .finishedAt = modificationSeconds(it->path() / "manifest.json")});
    }
}

} // namespace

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

int NoteHistoryReconciliation::recordMissing(const NoteHistoryStore& history,
                                             const std::vector<Note>& notes) {
    std::set<QString> recorded;
    std::map<QString, int> recordsPerName;
    for (const auto& entry : history.recent(INT_MAX)) {
        recorded.insert(entry.noteURL.toLocalFile());
        ++recordsPerName[entry.noteURL.fileName()];
    }
    int added = 0;
    for (const auto& note : notes) {
        const auto url = QUrl::fromLocalFile(QString::fromStdString(note.noteURL.string()));
        const bool known = recorded.count(url.toLocalFile()) > 0;
        // A queued note written into a vault chosen since is still recorded where it would
        // have gone: that record follows it rather than a second one being made.
        const auto sameName = recordsPerName.find(url.fileName());
        if (sameName != recordsPerName.end() && sameName->second > (known ? 1 : 0) &&
            history.relocate(url)) {
            recorded.insert(url.toLocalFile());
            sameName->second = 1;
            ++added;
            continue;
        }
        if (known)
            continue;
        history.record(url, note.kind, note.finishedAt);
        recorded.insert(url.toLocalFile());
        ++added;
    }
    return added;
}

} // namespace sorvel
