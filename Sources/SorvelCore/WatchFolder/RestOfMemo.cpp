#include "SorvelCore/WatchFolder/RestOfMemo.hpp"

#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"
#include "SorvelCore/WatchFolder/MemoContinuation.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace sorvel {

namespace {

// A memo that left with its note, or was set aside under failed/, and what it read.
bool memoThatLeft(const WatchLedgerEntry& record) {
    return (record.state == WatchLedgerState::done || record.state == WatchLedgerState::failed) &&
           record.audioSize && record.audioSha256;
}

std::optional<std::filesystem::path> firstPartOf(const WatchLedgerEntry& memo,
                                                 const std::filesystem::path& file,
                                                 const RestOfMemo::Trashes& trashes) {
    const auto folder = file.parent_path();
    if (memo.state == WatchLedgerState::failed)
        return TrashedAudio::find(folder / "failed", *memo.audioSize, *memo.audioSha256);
    if (!trashes)
        return std::nullopt;
    for (const auto& trash : trashes(folder))
        if (auto found = TrashedAudio::find(trash, *memo.audioSize, *memo.audioSha256))
            return found;
    return std::nullopt;
}

// When the file came into being: its birth time where the file system keeps one, else its
// last modification (never earlier than its birth).
std::optional<double> bornAt(const std::filesystem::path& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    const auto& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// When the file's status last changed, as a move into the Trash or failed/ changes it.
std::optional<double> changedAt(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<double>(info.st_ctim.tv_sec) +
           static_cast<double>(info.st_ctim.tv_nsec) / 1e9;
}

} // namespace

RestOfMemo::Found RestOfMemo::find(const std::filesystem::path& file,
                                   const std::optional<WatchLedgerEntry>& own,
                                   const WatchFolderLedger& ledger, const Trashes& trashes) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool midStream = ContainerCompleteness::startsMidStream(file);
    // A file that begins as a writer begins a recording is one.
    if (!midStream && FramedAudioStart::of(file, extension) != FramedAudioStart::Kind::bare)
        return {};

    std::vector<WatchLedgerEntry> memos;
    if (own && memoThatLeft(*own))
        memos.push_back(*own);
    // Another copy's record speaks only while this one has no import of the name under way.
    const bool ownBusy = own && (own->state == WatchLedgerState::planned ||
                                 own->state == WatchLedgerState::noteWritten);
    if (!ownBusy)
        if (auto shared = ledger.folderRecord(file);
            shared && memoThatLeft(*shared) && shared->sourceName == file.filename().native() &&
            !(own && own->audioSha256 == shared->audioSha256)) {
            // What it says of the first part's file, which left, says nothing of this one.
            shared->identity.reset();
            memos.push_back(std::move(*shared));
        }
    // The memo the name held last is the one its writer went on with.
    std::stable_sort(memos.begin(), memos.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    const auto born = bornAt(file);
    std::optional<WatchLedgerEntry> partGone;
    for (const auto& memo : memos) {
        if (!born || *born > memo.updatedAt + longestPauseSeconds)
            continue;
        const auto part = firstPartOf(memo, file, trashes);
        // It left when its file was moved (which sets the moved file's change time), or at the
        // latest when its record was finished; a record written again later says no earlier.
        auto left = memo.updatedAt;
        if (part)
            left = std::min(left, changedAt(*part).value_or(left));
        if (*born < left - recordedTimeSlackSeconds)
            continue;
        if (!part) {
            if (!partGone)
                partGone = memo;
            continue;
        }
        if (MemoContinuation::continues(*part, file, extension))
            return {.rest = true, .memo = memo, .firstPart = part};
    }
    // Without its first part, only what cannot be heard by itself is told as the memo's rest.
    if (partGone && midStream && !FramedAudioStart::formatOf(extension))
        return {.rest = true, .memo = std::move(partGone)};
    return {};
}

} // namespace sorvel
