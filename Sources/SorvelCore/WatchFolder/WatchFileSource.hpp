#pragma once

#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileFingerprint.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// One watch-folder file as its import found it, and whether it may leave the folder: the bytes
// that were read decide, never a name, a time or an inode alone.
struct WatchFileSource {
    std::filesystem::path file; // the raw path, for every file operation
    std::string name;           // its last component as well-formed UTF-8, for texts
    std::string path;           // the whole path as well-formed UTF-8, for texts
    // The file as it was when its import began; the audio read is this file's.
    std::optional<WatchFileFingerprint> fingerprint;
    std::optional<WatchFileDigest> digest;
    // Ends the pipeline's transcription and summary early.
    std::stop_token stop;
    // The file as opened when its import began, held so that its bytes outlive a recording that
    // takes its name; none when it could not be opened.
    std::shared_ptr<const FileDescriptor> held{};

    // The file at the path, opened and read now.
    static WatchFileSource open(const std::filesystem::path& file, std::stop_token stop);
    // A file that is gone: nothing was read.
    static WatchFileSource gone(const std::filesystem::path& file);

    // What the import read, as the ledger records it for other copies; none when unknown.
    std::optional<WatchFolderLedger::ReadAudio> readAudio() const;

    enum class State {
        asRead,       // the very bytes that were read, and nobody is writing them
        changed,      // replaced, changed, appeared or vanished since the read
        beingWritten, // some process has it open for writing
    };

    // Whether the path still holds the bytes whose audio was read, and nobody can still write
    // them. Only such a file may be moved: anything else waits for a new pass. `lease` receives
    // the read lease taken for the check, where the file system grants one; holding it across
    // the move keeps writers out until the move is done.
    State settle(std::optional<WatchFileReadLease>& lease) const;
    // settle() for a check that moves nothing afterwards.
    State settle() const;

    // Why a file in the given state stays where it is, in words for the log.
    std::string reasonToStay(State state) const;

    // A writer that opened the file while it was moved to the Trash waits for the lease, and
    // would then write into the trashed file: the file goes back where it was, for a new pass.
    // Says what happened, when it did.
    std::optional<std::string> bringBackForWaitingWriter(const WatchFileReadLease& lease) const;
};

} // namespace sorvel
