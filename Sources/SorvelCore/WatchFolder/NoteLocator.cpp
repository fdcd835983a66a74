#include "SorvelCore/WatchFolder/NoteLocator.hpp"

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/SystemNoteFileReader.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <tuple>
#include <utility>

namespace sorvel {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Whether the file is still as the index last saw it: a note renamed, deleted or written into
// since is not answered for from what the index holds (the next refresh learns it).
bool fresh(const VaultNoteIndex::Note& note) {
    struct stat info {};
    return ::stat(note.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == note.sizeBytes &&
           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec ==
               note.modifiedNanoseconds;
}

bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The folders an index of these places covers: the vault, and the notes folder outside it.
std::vector<std::filesystem::path> foldersOf(const NoteLocator::Places& places) {
    std::vector<std::filesystem::path> folders;
    if (places.vault && isFolder(*places.vault))
        folders.push_back(*places.vault);
    if (places.notesFolder && isFolder(*places.notesFolder))
        folders.push_back(*places.notesFolder);
    return folders;
}

} // namespace

// What a file at a place the query names holds.
struct NoteLocator::Seen {
    std::optional<std::string> identity;
    std::string sha256;
};

NoteLocator::NoteLocator(Places places) : places_(std::move(places)) {
    if (!places_.reader)
        places_.reader = std::make_shared<SystemNoteFileReader>();
    if (!places_.index) {
        auto own =
            std::make_shared<VaultNoteIndex>(VaultNoteIndex::Request{.reader = places_.reader});
        if (places_.vaultThere) {
            own->cover(foldersOf(places_));
            own->refresh();
        }
        places_.index = std::move(own);
    }
}

std::optional<NoteLocator::Seen> NoteLocator::look(const std::filesystem::path& file) const {
    // Before the index first covers the vault the two places a query names are read as they
    // are; so is a place it does not cover (an earlier output folder outside the vault).
    if (places_.index->covered() && places_.index->covers(file)) {
        auto note = places_.index->at(file);
        if (note && fresh(*note))
            return Seen{.identity = std::move(note->identity), .sha256 = std::move(note->sha256)};
        // Nothing there as far as the index knows: nothing to read.
        struct stat info {};
        if (!note && ::stat(file.c_str(), &info) != 0)
            return std::nullopt;
    }
    auto read = places_.reader->read(file);
    if (read.result != NoteFileReader::Read::Result::read)
        return std::nullopt;
    const auto digest = WatchFileDigest::ofBytes(read.text);
    if (!digest)
        return std::nullopt;
    return Seen{.identity = NoteIdentity::of(read.text), .sha256 = digest->hexadecimal()};
}

bool NoteLocator::inPlaces(const std::filesystem::path& file) const {
    return (places_.vault && within(file, *places_.vault)) ||
           (places_.notesFolder && within(file, *places_.notesFolder));
}

NoteLocator::Found NoteLocator::locate(const Query& query) const {
    try {
        const bool inQueue = places_.inQueue && places_.inQueue(query.name);
        const bool there =
            places_.vaultThere && places_.notesFolder && isFolder(*places_.notesFolder);
        if (!there)
            return {.where = inQueue ? Where::queued : Where::unknown};
        const auto named = *places_.notesFolder / query.name;
        const auto atName = query.name.empty() ? std::nullopt : look(named);
        if (!atName && inQueue)
            return {.where = Where::queued};
        const auto seenPlace =
            query.lastSeen && *query.lastSeen != named ? query.lastSeen : std::nullopt;
        const auto atSeen = seenPlace ? look(*seenPlace) : std::nullopt;
        const auto anothers = [&](const std::string& sha256) {
            return query.anothersNote && (!query.sha256 || sha256 != *query.sha256) &&
                   query.anothersNote(sha256);
        };

        // The very bytes written: under the name, where last seen, else the earliest such
        // file (a copy made of it is newer than the note itself).
        if (query.sha256) {
            if (atName && atName->sha256 == *query.sha256)
                return {.where = Where::asWritten, .path = named};
            if (atSeen && atSeen->sha256 == *query.sha256)
                return {.where = Where::moved, .path = seenPlace};
            auto exact = places_.index->withDigest(*query.sha256);
            std::erase_if(exact,
                          [&](const auto& note) { return !inPlaces(note.path) || !fresh(note); });
            if (!exact.empty()) {
                const auto first = std::min_element(
                    exact.begin(), exact.end(), [](const auto& left, const auto& right) {
                        return std::tie(left.modifiedNanoseconds, left.path) <
                               std::tie(right.modifiedNanoseconds, right.path);
                    });
                return {.where = Where::moved, .path = first->path};
            }
        }
        // Changed since: by its identity, under the name, where last seen, else wherever the
        // one file carrying it lies.
        if (query.identity) {
            const auto carries = [&](const std::optional<Seen>& seen) {
                return seen && seen->identity &&
                       NoteIdentity::answersFor(*seen->identity, *query.identity) &&
                       !anothers(seen->sha256);
            };
            if (carries(atName))
                return {.where = Where::edited, .path = named};
            if (carries(atSeen))
                return {.where = Where::edited, .path = seenPlace};
            auto carrying = places_.index->withIdentity(*query.identity);
            std::erase_if(carrying, [&](const auto& note) {
                return !inPlaces(note.path) || anothers(note.sha256) || !fresh(note);
            });
            if (carrying.size() == 1)
                return {.where = Where::edited, .path = carrying.front().path};
        }
        const bool covered =
            places_.index->covered() && places_.index->covers(*places_.notesFolder) &&
            (!places_.vault || !isFolder(*places_.vault) || places_.index->covers(*places_.vault));
        if (!covered)
            return {.where = Where::notKnownYet};
        // What lies under the name, unless it is another record's note, is taken for the note
        // changed beyond knowing.
        if (atName && !anothers(atName->sha256))
            return {.where = Where::edited, .path = named};
        return {.where = Where::gone};
    } catch (...) {
        return {};
    }
}

} // namespace sorvel
