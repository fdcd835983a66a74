/*
 * Records what a watch-folder file held when its import read it, and later tells whether the path
 * still holds those bytes. open takes the fingerprint and digest that settle compares with the
 * file's present state. A lease settle hands out can be held across a move and then passed, still
 * unreleased, to bringBackForWaitingWriter, which undoes the move if a writer came meanwhile.
 * reasonToStay puts a refusal into words.
 */
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/GioTrash.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <variant>

namespace sorvel {

WatchFileSource WatchFileSource::open(const std::filesystem::path& file, std::stop_token stop) {
    // Opened before anything is measured, so the digest comes from this very file even if another
    // takes its name meanwhile. O_NOFOLLOW refuses a symbolic link; its digest is then read
    // through the path and held stays null.
    auto held = std::make_shared<const FileDescriptor>(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    const auto fingerprint = WatchFileFingerprint::capture(file);
    return {.file = file,
            .name = UnicodeText::repaired(file.filename().native()),
            .path = UnicodeText::repaired(file.native()),
            .fingerprint = fingerprint,
            .digest = held->get() >= 0 ? WatchFileDigest::ofDescriptor(held->get())
                                       : WatchFileDigest::ofFile(file),
            .stop = std::move(stop),
            .held = held->get() >= 0 ? held : nullptr};
}

WatchFileSource WatchFileSource::gone(const std::filesystem::path& file) {
    return {.file = file,
            .name = UnicodeText::repaired(file.filename().native()),
            .path = UnicodeText::repaired(file.native()),
            .fingerprint = std::nullopt,
            .digest = std::nullopt,
            .stop = {}};
}

std::optional<WatchFolderLedger::ReadAudio> WatchFileSource::readAudio() const {
    // A negative size would wrap to a huge number in the unsigned cast below.
    if (!fingerprint || !digest || fingerprint->sizeBytes < 0)
        return std::nullopt;
    return WatchFolderLedger::ReadAudio{.size = static_cast<std::uint64_t>(fingerprint->sizeBytes),
                                        .sha256 = digest->hexadecimal()};
}

WatchFileSource::State WatchFileSource::settle(std::optional<WatchFileReadLease>& lease) const {
    // The lease lives in attempt until it is moved to the caller, so each early return below drops
    // it.
    auto attempt = WatchFileReadLease::tryTake(file);
    if (std::holds_alternative<WatchFileReadLease::WriterOpen>(attempt))
        return State::beingWritten;
    const auto now = WatchFileFingerprint::capture(file);
    // No fingerprint at either time counts as unchanged; one at only one of the two times means
    // the file appeared or vanished.
    if (!fingerprint || !now)
        return fingerprint.has_value() != now.has_value() ? State::changed : State::asRead;
    // Without the bytes that were read, only an unchanged file can be shown to hold them.
    if (!digest)
        return *fingerprint == *now ? State::asRead : State::changed;
    // The bytes decide: a time set anew (a touch, a sync client) or the same bytes saved
    // again under the name is still the memo that was heard.
    if (now->sizeBytes != fingerprint->sizeBytes)
        return State::changed;
    std::optional<WatchFileDigest> current;
    if (auto* held = std::get_if<WatchFileReadLease>(&attempt)) {
        // Hashing through the leased descriptor ties the answer to the file that writers are kept
        // out of, whatever the name leads to by then.
        current = WatchFileDigest::ofDescriptor(held->descriptor());
        lease.emplace(std::move(*held));
    } else {
        current = WatchFileDigest::ofFile(file);
    }
    // A file that cannot be read now counts as changed, so it is not moved on a guess.
    if (!current || !(*digest == *current))
        return State::changed;
    return State::asRead;
}

WatchFileSource::State WatchFileSource::settle() const {
    std::optional<WatchFileReadLease> released;
    return settle(released);
}

std::string WatchFileSource::reasonToStay(State state) const {
    if (state == State::beingWritten)
        return "a writer has it open";
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)))
        return "it left the folder";
    const auto now = WatchFileFingerprint::capture(file);
    if (!now || !fingerprint || now->device != fingerprint->device ||
        now->inode != fingerprint->inode)
        return "another file took its place";
    return "it changed after it was read";
}

std::optional<std::string>
WatchFileSource::bringBackForWaitingWriter(const WatchFileReadLease& lease) const {
    if (!lease.isBroken())
        return std::nullopt;
    struct stat here {};
    struct stat opened {};
    if (::fstat(lease.descriptor(), &opened) != 0)
        return std::nullopt;
    // Device and inode together identify a file, so an equal pair means the path still leads to
    // the leased one. A failed stat goes on to the search.
    if (::stat(file.c_str(), &here) == 0 && here.st_dev == opened.st_dev &&
        here.st_ino == opened.st_ino)
        return std::nullopt; // never left
    const auto where = lease.currentPath();
    const std::string writer = "A writer opened " + path + " while it was moved to the Trash";
    if (!where)
        return writer + "; it could not be found to put it back.";
    try {
        // The lease is not released here, so the waiting writer normally gets in only once the
        // file is back under its name.
        GioTrash::putBack(*where, file);
    } catch (...) {
        return writer + "; it could not be put back (" + errorTextForm(std::current_exception()) +
               "), so what was written is in the Trash.";
    }
    return writer + "; it is back in place for a new pass.";
}

} // namespace sorvel
