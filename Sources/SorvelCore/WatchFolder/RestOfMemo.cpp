#include "SorvelCore/WatchFolder/RestOfMemo.hpp"

#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"

#include <algorithm>
#include <string>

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

} // namespace

RestOfMemo::Found RestOfMemo::find(const std::filesystem::path& file,
                                   const std::optional<WatchLedgerEntry>& own,
                                   const WatchFolderLedger& ledger, const Trashes& trashes) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool midStream = ContainerCompleteness::startsMidStream(file);
    // Frames cut where one begins could as well begin a recording: only its memo tells.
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
    for (const auto& memo : memos) {
        const auto part = firstPartOf(memo, file, trashes);
        if (!part)
            continue;
        if (!midStream && FramedAudioStart::of(*part, extension) != FramedAudioStart::Kind::marked)
            continue;
        return {.rest = true, .memo = memo, .firstPart = part};
    }
    if (!midStream)
        return {};
    if (memos.empty())
        return {.rest = true};
    return {.rest = true, .memo = memos.front()};
}

} // namespace sorvel
