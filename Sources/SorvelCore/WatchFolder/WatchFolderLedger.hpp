#pragma once

#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The per-file checkpoint ledger of the watch folder: one JSON record per source file, named
// "<pathKey>.json" after the SHA-256 of the raw bytes of the file's lexically normalized path,
// so that a rescan, a relaunch or a crash never imports one recording twice.
//
// A passive store with no cache and no lock: every call reads or writes the record file. Only
// one writer touches a record at a time (files are processed one after another); each write
// replaces the file atomically, so a reader always sees a whole record. Blocking file I/O on
// the calling thread.
//
// Reading never fails: a missing folder, a missing or unreadable record and a record that does
// not read strictly (see WatchLedgerEntry::decoded) all mean "no record". Writes create the
// folder first and throw std::system_error (or std::filesystem::filesystem_error) on failure,
// leaving the previous record untouched.
class WatchFolderLedger {
public:
    // Touches no file.
    explicit WatchFolderLedger(std::filesystem::path baseDirectory);

    // $XDG_DATA_HOME/Sorvel/watchfolder-state, created when missing. Throws when there is no
    // data folder or the folders cannot be created.
    static std::filesystem::path defaultLedgerDirectory();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // The record for the file, when there is one that reads.
    std::optional<WatchLedgerEntry> entry(const std::filesystem::path& file) const;
    std::optional<std::string> plannedNoteFilename(const std::filesystem::path& file) const;

    // True when the record is "done" or "failed" and its identity still describes the file on
    // disk. A finished record without identity only covers a file that is gone: a file present
    // now is not taken as processed on the word of a record that cannot tell it apart.
    bool isProcessed(const std::filesystem::path& file) const;

    // True without a record; otherwise whether the recorded identity is compatible with the
    // file on disk now.
    bool matchesRecordedIdentity(const std::filesystem::path& file) const;

    // "discovered" with a fresh identity (none when the file cannot be read); clears the
    // planned name and the reason.
    void recordDiscovered(const std::filesystem::path& file) const;
    // The next three keep the recorded identity and never capture one.
    void recordPlanned(const std::filesystem::path& file, const std::string& filename) const;
    void recordNoteWritten(const std::filesystem::path& file, const std::string& filename) const;
    // Keeps the planned name.
    void markDone(const std::filesystem::path& file) const;
    // Drops the planned name.
    void markFailed(const std::filesystem::path& file, const std::string& reason) const;

    // 64 lower-case hexadecimal digits of the SHA-256 of the path's bytes after lexical
    // normalization ("." and ".." resolved, no trailing "/"); relative paths are made absolute
    // against the working folder first.
    static std::string pathKey(const std::filesystem::path& file);

private:
    std::filesystem::path recordFile(const std::filesystem::path& file) const;
    void persistPreservingIdentity(WatchLedgerState state, std::optional<std::string> planned,
                                   std::optional<std::string> reason,
                                   const std::filesystem::path& file) const;
    void write(WatchLedgerEntry entry, const std::filesystem::path& file) const;

    std::filesystem::path baseDirectory_;
};

} // namespace sorvel
