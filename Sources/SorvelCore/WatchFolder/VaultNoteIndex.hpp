#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvel {

class NoteFileReader;

// What every Markdown file of the vault holds, so that "where is this note?" is answered without
// walking the vault: each file's path, size and times, with its identity (NoteIdentity) and the
// SHA-256 of its bytes. It covers a few folders (the vault, and an output folder outside it),
// hidden folders and files left out, whatever their number of entries.
//
// It learns only from what changed: a refresh lists again only the folders whose modification
// time moved, looks at every file's size and times, and reads only a file that is new or whose
// size or times moved. Hints (a file-system event, the system's own write) make the next
// refreshHinted() look at those places alone. It can be kept in a file of the application's own
// data folder (never the vault), so that a start reads only what changed while it was not
// running.
//
// Refreshes are serialised and may run on any thread; the questions may be asked from any
// thread meanwhile and answer from what the last finished step knew. Never throws.
class VaultNoteIndex {
public:
    struct Request {
        // Through which notes are read; none: the disk as it is (SystemNoteFileReader).
        std::shared_ptr<const NoteFileReader> reader = nullptr;
        // Where the index is kept between runs; none: in memory only.
        std::optional<std::filesystem::path> storeFile = std::nullopt;
    };

    // A Markdown file as last looked at.
    struct Note {
        std::filesystem::path path;
        // Its identity; none when it carries none.
        std::optional<std::string> identity;
        // The SHA-256 of its bytes (lower-case hexadecimal).
        std::string sha256;
        // Its size and modification time (nanoseconds since 1970) when it was read.
        std::uint64_t sizeBytes = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Note&) const = default;
    };

    VaultNoteIndex();
    explicit VaultNoteIndex(Request request);
    ~VaultNoteIndex();
    VaultNoteIndex(const VaultNoteIndex&) = delete;
    VaultNoteIndex& operator=(const VaultNoteIndex&) = delete;

    // The folders to cover. Other folders forget what was known of them, and the index no longer
    // covers its folders until the next refresh() finishes. Setting the same folders again
    // changes nothing. Waits for a refresh under way.
    void cover(std::vector<std::filesystem::path> folders);
    std::vector<std::filesystem::path> folders() const;

    // Brings the whole index up to date with the disk (see above); once it finishes, the index
    // covers its folders. Stopping leaves what was learned so far. Keeps the index in its file
    // when it changed. Returns whether anything changed. Blocks.
    bool refresh(std::stop_token stop = {});
    // Something may have changed at `path` or below it. Cheap; any thread.
    void hint(const std::filesystem::path& path);
    // Looks only at the places hinted since the last refresh. Returns whether anything changed.
    bool refreshHinted(std::stop_token stop = {});

    // Whether a refresh of the current folders finished: a note it lacks is not in them.
    bool covered() const;
    // Whether `path` lies in (or is) one of the covered folders, hidden places left out.
    bool covers(const std::filesystem::path& path) const;
    // Moves on whenever what the index holds changes.
    std::uint64_t generation() const;
    // How many Markdown files it knows.
    std::size_t size() const;
    // The folders it knows of, to be watched for changes.
    std::vector<std::filesystem::path> knownFolders() const;

    // The files holding exactly these bytes, or carrying this identity, in no particular order.
    std::vector<Note> withDigest(std::string_view sha256) const;
    std::vector<Note> withIdentity(std::string_view identity) const;
    // The file at that path; none when the index knows none there.
    std::optional<Note> at(const std::filesystem::path& path) const;

private:
    struct File {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        std::uint64_t inode = 0;
        std::string sha256{};
        std::optional<std::string> identity{};
    };
    struct Folder {
        std::int64_t modified = -1; // -1: to be listed again
        std::set<std::string> folders{};
        std::set<std::string> files{};
    };
    class Walk;

    Note noteOf(const std::string& path, const File& file) const;
    void load();
    void save();
    void unlist(const std::string& path, const File& file);
    void putFile(const std::string& path, File file);
    void dropFile(const std::string& path);
    void dropFolder(const std::string& path);
    void bump();

    const Request request_;
    std::shared_ptr<const NoteFileReader> reader_;
    // Serialises refreshes and changes of folders.
    std::mutex refreshing_;
    // Guards what follows; written only by the one refreshing.
    mutable std::shared_mutex data_;
    std::vector<std::string> roots_;
    bool covered_ = false;
    bool dirty_ = false;
    std::uint64_t generation_ = 0;
    std::map<std::string, Folder> folderMap_;
    std::unordered_map<std::string, File> files_;
    std::unordered_multimap<std::string, std::string> byDigest_;
    std::unordered_multimap<std::string, std::string> byIdentity_;
    mutable std::mutex hintsMutex_;
    std::set<std::string> hints_;
};

} // namespace sorvel
