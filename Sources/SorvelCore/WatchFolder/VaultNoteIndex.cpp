/*
 * Keeps the notes below a set of root folders findable by path, by digest and by identity, and
 * stores what it knows in a text file between runs. cover sets the roots, refresh walks all of
 * them, and hint with refreshHinted looks only at named places. A Walk compares the disk with the
 * maps and changes them through putFile, dropFile and dropFolder. refreshing_ lets one writer in
 * at a time and is taken before the other two locks; data_ guards the maps against readers, and
 * hintsMutex_ guards the hints alone.
 */
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/SystemNoteFileReader.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace sorvel {

namespace {

// load gives up on a store whose first line differs, so a change to the line format needs a new
// heading here.
constexpr const char* storeHeading = "sorvel note index 1";

// Notes are listed by the part of their identity that the front matter alone gives, so a record
// holding an identity of an earlier version's form still finds the note it speaks of
// (NoteIdentity::answersFor tells the rest).
std::string identityKey(std::string_view identity) {
    // A shorter identity is its own key, as substr stops at the end.
    return std::string(identity.substr(0, 32));
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Paths are map keys, so one place needs one spelling: "/v/a/../b/" becomes "/v/b". This works on
// the text alone and resolves no links; "/" keeps its slash.
std::string normalised(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// "/v/a.md" gives "/v", "/v" gives "/", and "/" gives itself, so a climb by this function must
// stop at "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isNoteName(std::string_view name) {
    return name.size() > 3 && name.ends_with(".md");
}

// Whether `path` is `root` or lies below it with no hidden folder or file on the way.
bool within(const std::string& path, const std::string& root) {
    if (path == root)
        return true;
    // The slash test keeps "/vault2" from counting as below "/vault". The search for "/." begins
    // where the root ends, so a root that is itself hidden works: below "/u/.notes",
    // "/u/.notes/a.md" is inside and "/u/.notes/.old/a.md" is not.
    if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/')
        return false;
    return path.find("/.", root.size()) == std::string::npos;
}

// Tabs part the fields and newlines the records of the store, so neither may appear raw in a path.
// The backslash is doubled so that unescaped can tell a real one from an escape.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const auto tab = line.find('\t', from);
        // Split first and unescaped after, so a tab inside a name cannot break a field in two. A
        // tab at the end of the line yields a last empty field; a note without an identity relies
        // on it to keep its eight fields.
        fields.push_back(unescaped(std::string_view(line).substr(from, tab - from)));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

} // namespace

// One refresh's look at the disk. Only the refresh holding the lock writes the index, so it
// reads the index's maps without the data lock and changes them through the index's helpers.
class VaultNoteIndex::Walk {
public:
    Walk(VaultNoteIndex& index, std::stop_token stop) : index_(index), stop_(std::move(stop)) {}

    // Tells the caller to raise the generation.
    bool changed = false;
    // A stopped walk has not seen everything, so refresh does not count it as covering the roots.
    bool stopped = false;

    // Looks at a folder: listed again when its time moved (or `relist`), its notes looked at,
    // its folders walked too when `deep` (new ones always).
    void folder(const std::string& path, bool deep, bool relist) {
        // Asked once per folder: the notes of a folder already begun are still looked at.
        if (stop_.stop_requested()) {
            stopped = true;
            return;
        }
        struct stat info {};
        const auto known = index_.folderMap_.find(path);
        const bool wasKnown = known != index_.folderMap_.end();
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            if (wasKnown) {
                index_.dropFolder(path);
                changed = true;
            }
            return;
        }
        const std::int64_t modified = nanoseconds(info.st_mtim);
        Folder now;
        // A copy: dropping what is gone changes the folder's own lists.
        const Folder previous = wasKnown ? known->second : Folder{};
        // A folder's time moves when entries come, go or are renamed, not when a note's text is
        // edited, so the notes are checked one by one below even without a new listing. A stored
        // -1 matches no time from 1970 on and so forces a listing; earlier times are listed every
        // time.
        if (!wasKnown || relist || previous.modified != modified || modified < 0) {
            if (!list(path, now)) {
                // Not listable now: what was known stands until it is.
                if (!wasKnown)
                    return;
                now = previous;
            } else {
                // A folder changed within the last two seconds may change again under the same
                // time on a coarse clock: listed again next time.
                const auto age = std::chrono::system_clock::now().time_since_epoch() -
                                 std::chrono::nanoseconds(modified);
                // A folder changed half a second ago is stored as -1, one changed ten seconds ago
                // with its real time. A time in the future gives a negative age and is stored as
                // -1 too.
                now.modified = age < std::chrono::seconds(2) ? -1 : modified;
            }
            if (wasKnown) {
                for (const auto& gone : previous.folders)
                    if (!now.folders.contains(gone)) {
                        index_.dropFolder(path + "/" + gone);
                        changed = true;
                    }
                for (const auto& gone : previous.files)
                    if (!now.files.contains(gone)) {
                        index_.dropFile(path + "/" + gone);
                        changed = true;
                    }
            }
            // The lock ends with this block. It must, because file() and folder() below reach
            // helpers that take it again.
            std::unique_lock lock(index_.data_);
            index_.folderMap_[path] = now;
        } else {
            now = previous;
        }
        // `now` is a local copy, so helpers that edit the lists in the map do not disturb these
        // loops.
        for (const auto& name : now.files)
            file(path + "/" + name);
        // Without `deep` only folders missing from the previous listing are entered. A folder new
        // to the index has an empty previous listing, so everything below it is walked.
        for (const auto& name : now.folders)
            if (deep || !previous.folders.contains(name))
                folder(path + "/" + name, deep, false);
    }

    // Looks at one note file: read only when new, or when its size or times moved.
    void file(const std::string& path) {
        struct stat info {};
        const auto known = index_.files_.find(path);
        const bool wasKnown = known != index_.files_.end();
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            if (wasKnown) {
                index_.dropFile(path);
                changed = true;
            }
            return;
        }
        File now{.size = static_cast<std::uint64_t>(info.st_size),
                 .modified = nanoseconds(info.st_mtim),
                 .changed = nanoseconds(info.st_ctim),
                 .inode = static_cast<std::uint64_t>(info.st_ino)};
        // The change time is compared as well because a program can set the modification time back
        // but not that one. The inode number catches another file renamed into place. A stored
        // change time of -1 matches no ordinary time, so the note is read again.
        if (wasKnown && known->second.size == now.size && known->second.modified == now.modified &&
            known->second.changed == now.changed && known->second.inode == now.inode)
            return;
        // An empty file holds no note: nothing to read.
        auto read = now.size == 0
                        ? NoteFileReader::Read{.result = NoteFileReader::Read::Result::read}
                        : index_.reader_->read(path);
        if (read.result == NoteFileReader::Read::Result::unusable) {
            if (wasKnown) {
                index_.dropFile(path);
                changed = true;
            }
            return;
        }
        // A drive that refused: looked at again next time.
        if (read.result != NoteFileReader::Read::Result::read)
            return;
        // Digest and identity both come from the bytes just read, so they describe the same text
        // even if the file changes meanwhile.
        const auto digest = WatchFileDigest::ofBytes(read.text);
        if (!digest)
            return;
        now.sha256 = digest->hexadecimal();
        now.identity = NoteIdentity::of(read.text);
        // Written to while it was read: what was read is kept, and read again next time.
        struct stat after {};
        if (::stat(path.c_str(), &after) != 0 || nanoseconds(after.st_ctim) != now.changed ||
            static_cast<std::uint64_t>(after.st_size) != now.size)
            now.changed = -1;
        index_.putFile(path, std::move(now));
        changed = true;
    }

private:
    // The folder's notes and folders, hidden ones left out; false when it cannot be listed.
    static bool list(const std::string& path, Folder& folder) {
        DIR* directory = ::opendir(path.c_str());
        if (directory == nullptr)
            return false;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            if (name.starts_with('.'))
                continue;
            // The type from the listing spares a stat call for most entries. Some file systems
            // answer DT_UNKNOWN, and those entries are looked up one by one.
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || (type == DT_LNK && isNoteName(name))) {
                // A link to a note counts as the note; a link to a folder is not followed.
                struct stat info {};
                const std::string full = path + "/" + std::string(name);
                if (type == DT_LNK ? ::stat(full.c_str(), &info) != 0
                                   : ::lstat(full.c_str(), &info) != 0)
                    continue;
                // A folder counts only when the listing gave no type, so a link called "x.md" that
                // leads to a folder ends as DT_UNKNOWN and is left out.
                type = S_ISDIR(info.st_mode) && type == DT_UNKNOWN ? DT_DIR
                       : S_ISREG(info.st_mode)                     ? DT_REG
                                                                   : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                folder.folders.emplace(name);
            else if (type == DT_REG && isNoteName(name))
                folder.files.emplace(name);
        }
        ::closedir(directory);
        return true;
    }

    VaultNoteIndex& index_;
    std::stop_token stop_;
};

VaultNoteIndex::VaultNoteIndex() : VaultNoteIndex(Request{}) {}

// Without a reader in the request, notes are read straight from the disk. load takes no lock, as
// no other thread can know the object yet.
VaultNoteIndex::VaultNoteIndex(Request request)
    : request_(std::move(request)),
      reader_(request_.reader ? request_.reader : std::make_shared<SystemNoteFileReader>()) {
    load();
}

VaultNoteIndex::~VaultNoteIndex() {
    // cover and refreshHinted change the index without saving it, so their changes reach the store
    // at the next refresh or here.
    std::lock_guard refreshing(refreshing_);
    if (dirty_)
        save();
}

void VaultNoteIndex::cover(std::vector<std::filesystem::path> folders) {
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
        const auto root = normalised(folder);
        bool inside = false;
        // A folder inside another wanted one is dropped, since the outer walk reaches it: "/v" and
        // "/v/a" leave "/v". "/v" and "/v/.h" both stay, because a walk of "/v" skips hidden
        // folders.
        for (const auto& other : folders)
            inside = inside || (normalised(other) != root && within(root, normalised(other)));
        if (!root.empty() && !inside && std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    // Sorted, so the same folders given in another order compare equal and cost nothing.
    std::sort(roots.begin(), roots.end());
    std::lock_guard refreshing(refreshing_);
    if (roots == roots_)
        return;
    // Collected first and dropped afterwards, because the drop helpers erase from the maps looped
    // over here.
    std::vector<std::string> strayFolders;
    std::vector<std::string> strayFiles;
    const auto kept = [&](const std::string& path) {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& root) { return within(path, root); });
    };
    for (const auto& [path, folder] : folderMap_)
        if (!kept(path))
            strayFolders.push_back(path);
    for (const auto& [path, file] : files_)
        if (!kept(path))
            strayFiles.push_back(path);
    for (const auto& path : strayFiles)
        dropFile(path);
    for (const auto& path : strayFolders)
        dropFolder(path);
    // Taken only now, as dropFile and dropFolder lock data_ themselves.
    std::unique_lock lock(data_);
    roots_ = std::move(roots);
    // Stays false until a refresh has walked the new roots to the end.
    covered_ = false;
    dirty_ = true;
    ++generation_;
}

std::vector<std::filesystem::path> VaultNoteIndex::folders() const {
    std::shared_lock lock(data_);
    return {roots_.begin(), roots_.end()};
}

bool VaultNoteIndex::refresh(std::stop_token stop) {
    std::lock_guard refreshing(refreshing_);
    {
        // The walk looks at every hinted place too.
        std::lock_guard hints(hintsMutex_);
        // Cleared before the walk and not after it: a hint that comes during the walk may name a
        // place already passed, and is kept for refreshHinted.
        hints_.clear();
    }
    Walk walk(*this, std::move(stop));
    for (const auto& root : roots_)
        walk.folder(root, true, false);
    bool changed = walk.changed;
    // The first complete walk counts as a change even when it found nothing new, so the generation
    // also moves when the index becomes covered.
    if (!walk.stopped && !covered_) {
        std::unique_lock lock(data_);
        covered_ = true;
        changed = true;
    }
    if (changed)
        bump();
    if (dirty_)
        save();
    return changed;
}

void VaultNoteIndex::hint(const std::filesystem::path& path) {
    const auto place = normalised(path);
    // Takes only the lock of the hints, so a caller does not wait for a walk in progress.
    std::lock_guard lock(hintsMutex_);
    hints_.insert(place);
}

bool VaultNoteIndex::refreshHinted(std::stop_token stop) {
    std::lock_guard refreshing(refreshing_);
    std::set<std::string> hinted;
    {
        std::lock_guard hints(hintsMutex_);
        // Taken out in one step; hints that arrive from here on wait for the next call.
        hinted.swap(hints_);
    }
    Walk walk(*this, std::move(stop));
    for (const auto& place : hinted) {
        const bool inside = std::any_of(roots_.begin(), roots_.end(), [&](const std::string& root) {
            return within(place, root);
        });
        if (!inside)
            continue;
        // The hinted folder itself is listed again whatever its time says; the folders below it
        // are listed only when theirs moved.
        if (folderMap_.contains(place)) {
            walk.folder(place, true, true);
            continue;
        }
        // A file, a new folder or a place gone: its nearest known folder is listed again, and
        // what is new in it is walked.
        std::string folder = parentOf(place);
        // For "/v/new/sub/a.md" with only "/v" known, the climb passes "/v/new/sub" and "/v/new"
        // and ends at "/v", whose new listing leads the walk down again. A root ends the climb
        // even when it is not known yet.
        while (!folderMap_.contains(folder) && folder != "/" &&
               std::none_of(roots_.begin(), roots_.end(),
                            [&](const std::string& root) { return folder == root; }))
            folder = parentOf(folder);
        walk.folder(folder, false, true);
    }
    if (walk.changed)
        bump();
    return walk.changed;
}

bool VaultNoteIndex::covered() const {
    std::shared_lock lock(data_);
    return covered_;
}

// Judged by the path's text alone: the place need not exist or be indexed.
bool VaultNoteIndex::covers(const std::filesystem::path& path) const {
    const auto place = normalised(path);
    std::shared_lock lock(data_);
    return std::any_of(roots_.begin(), roots_.end(),
                       [&](const std::string& root) { return within(place, root); });
}

std::uint64_t VaultNoteIndex::generation() const {
    std::shared_lock lock(data_);
    return generation_;
}

std::size_t VaultNoteIndex::size() const {
    std::shared_lock lock(data_);
    return files_.size();
}

std::vector<std::filesystem::path> VaultNoteIndex::knownFolders() const {
    std::shared_lock lock(data_);
    std::vector<std::filesystem::path> folders;
    folders.reserve(folderMap_.size());
    for (const auto& [path, folder] : folderMap_)
        folders.emplace_back(path);
    return folders;
}

VaultNoteIndex::Note VaultNoteIndex::noteOf(const std::string& path, const File& file) const {
    return {.path = path,
            .identity = file.identity,
            .sha256 = file.sha256,
            .sizeBytes = file.size,
            .modifiedNanoseconds = file.modified};
}

std::vector<VaultNoteIndex::Note> VaultNoteIndex::withDigest(std::string_view sha256) const {
    std::shared_lock lock(data_);
    std::vector<Note> notes;
    const auto [from, to] = byDigest_.equal_range(std::string(sha256));
    // Copies of a note share one digest, so several may come back. files_.at finds each path
    // because the lists and files_ are changed under the same lock.
    for (auto it = from; it != to; ++it)
        notes.push_back(noteOf(it->second, files_.at(it->second)));
    return notes;
}

std::vector<VaultNoteIndex::Note> VaultNoteIndex::withIdentity(std::string_view identity) const {
    std::shared_lock lock(data_);
    std::vector<Note> notes;
    const auto [from, to] = byIdentity_.equal_range(identityKey(identity));
    for (auto it = from; it != to; ++it) {
        const auto& file = files_.at(it->second);
        // The shared key only narrows the search; answersFor decides, so notes that agree in the
        // first 32 characters alone are not mixed up.
        if (file.identity && NoteIdentity::answersFor(*file.identity, identity))
            notes.push_back(noteOf(it->second, file));
    }
    return notes;
}

std::optional<VaultNoteIndex::Note> VaultNoteIndex::at(const std::filesystem::path& path) const {
    const auto place = normalised(path);
    std::shared_lock lock(data_);
    const auto file = files_.find(place);
    if (file == files_.end())
        return std::nullopt;
    return noteOf(place, file->second);
}

// Takes the file at `path` off the lists by digest and identity; under the data's lock.
void VaultNoteIndex::unlist(const std::string& path, const File& file) {
    const auto off = [&](std::unordered_multimap<std::string, std::string>& map,
                         const std::string& key) {
        const auto [from, to] = map.equal_range(key);
        // Other files may stand under the same key, so only the pair with this path is erased, not
        // the whole key.
        for (auto it = from; it != to; ++it)
            if (it->second == path) {
                map.erase(it);
                return;
            }
    };
    off(byDigest_, file.sha256);
    if (file.identity)
        off(byIdentity_, identityKey(*file.identity));
}

void VaultNoteIndex::putFile(const std::string& path, File file) {
    std::unique_lock lock(data_);
    // Done before files_ is overwritten, since the old digest and identity are the keys under
    // which the path is listed.
    if (const auto old = files_.find(path); old != files_.end())
        unlist(path, old->second);
    byDigest_.emplace(file.sha256, path);
    if (file.identity)
        byIdentity_.emplace(identityKey(*file.identity), path);
    files_[path] = std::move(file);
    dirty_ = true;
}

void VaultNoteIndex::dropFile(const std::string& path) {
    std::unique_lock lock(data_);
    const auto old = files_.find(path);
    if (old == files_.end())
        return;
    unlist(path, old->second);
    files_.erase(old);
    // The folder's own list must not go on naming a note that was dropped.
    if (const auto parent = folderMap_.find(parentOf(path)); parent != folderMap_.end())
        parent->second.files.erase(path.substr(path.rfind('/') + 1));
    dirty_ = true;
}

void VaultNoteIndex::dropFolder(const std::string& path) {
    std::vector<std::string> files;
    {
        std::shared_lock lock(data_);
        // In byte order everything below "/v/a" sorts before "/v/a0", but so do neighbours such as
        // "/v/a-b", because '-' comes before '/'. The prefix check in the loop leaves those alone.
        const auto from = folderMap_.lower_bound(path);
        const auto to = folderMap_.lower_bound(path + "0"); // '0' follows '/'
        for (auto it = from; it != to; ++it) {
            if (it->first != path && !it->first.starts_with(path + "/"))
                continue;
            for (const auto& name : it->second.files)
                files.push_back(it->first + "/" + name);
        }
    }
    // The names were gathered under a shared lock that is released by now, as dropFile needs the
    // lock for itself.
    for (const auto& file : files)
        dropFile(file);
    std::unique_lock lock(data_);
    for (auto it = folderMap_.lower_bound(path); it != folderMap_.lower_bound(path + "0");) {
        if (it->first == path || it->first.starts_with(path + "/"))
            it = folderMap_.erase(it);
        else
            ++it;
    }
    if (const auto parent = folderMap_.find(parentOf(path)); parent != folderMap_.end())
        parent->second.folders.erase(path.substr(path.rfind('/') + 1));
    dirty_ = true;
}

void VaultNoteIndex::bump() {
    std::unique_lock lock(data_);
    // One step for a whole walk, however many notes it changed.
    ++generation_;
}

void VaultNoteIndex::load() {
    if (!request_.storeFile)
        return;
    std::ifstream in(*request_.storeFile, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != storeHeading)
        return;
    // Lines are gathered in local maps first, so a store that breaks off half way adds nothing to
    // the index.
    std::vector<std::string> roots;
    std::map<std::string, Folder> folders;
    std::unordered_map<std::string, File> files;
    // std::stoll and std::stoull throw on text that is no number or is too large, which ends the
    // load like any other broken line.
    try {
        while (std::getline(in, line)) {
            const auto fields = fieldsOf(line);
            if (fields.size() == 2 && fields[0] == "root") {
                roots.push_back(fields[1]);
            } else if (fields.size() == 3 && fields[0] == "folder") {
                folders[fields[1]].modified = std::stoll(fields[2]);
            } else if (fields.size() == 8 && fields[0] == "file") {
                files[fields[1]] = {.size = std::stoull(fields[2]),
                                    .modified = std::stoll(fields[3]),
                                    .changed = std::stoll(fields[4]),
                                    .inode = std::stoull(fields[5]),
                                    .sha256 = fields[6],
                                    .identity = fields[7].empty() ? std::nullopt
                                                                  : std::optional(fields[7])};
            } else {
                return; // not ours, or cut short: built anew
            }
        }
    } catch (const std::exception&) {
        return;
    }
    // The store holds no lists of children, so they are rebuilt from the paths. "/" is its own
    // parent and must not be entered in its own list.
    for (auto& [path, folder] : folders)
        if (const auto parent = folders.find(parentOf(path));
            parent != folders.end() && parent->first != path)
            parent->second.folders.insert(path.substr(path.rfind('/') + 1));
    for (auto& [path, file] : files) {
        const auto parent = folders.find(parentOf(path));
        // A note whose folder is not in the store is left out: a walk notices a missing note
        // through its folder's list, and this one would be in none.
        if (parent == folders.end())
            continue;
        parent->second.files.insert(path.substr(path.rfind('/') + 1));
        // The keys are copied out before the record is moved into files_.
        byDigest_.emplace(file.sha256, path);
        if (file.identity)
            byIdentity_.emplace(identityKey(*file.identity), path);
        files_.emplace(path, std::move(file));
    }
    folderMap_ = std::move(folders);
    roots_ = std::move(roots);
}

// Both callers hold refreshing_, so two saves cannot write the same ".partial" file at once.
void VaultNoteIndex::save() {
    if (!request_.storeFile) {
        dirty_ = false;
        return;
    }
    std::ostringstream out;
    out << storeHeading << '\n';
    {
        // Held only while the text is put together in memory, and released before the disk is
        // touched.
        std::shared_lock lock(data_);
        for (const auto& root : roots_)
            out << "root\t" << escaped(root) << '\n';
        for (const auto& [path, folder] : folderMap_)
            out << "folder\t" << escaped(path) << '\t' << folder.modified << '\n';
        for (const auto& [path, file] : files_)
            out << "file\t" << escaped(path) << '\t' << file.size << '\t' << file.modified << '\t'
                << file.changed << '\t' << file.inode << '\t' << file.sha256 << '\t'
                << escaped(file.identity.value_or("")) << '\n';
    }
    // Written aside and renamed over, so a stop half way leaves the last whole index.
    std::error_code error;
    std::filesystem::create_directories(request_.storeFile->parent_path(), error);
    const auto partial = request_.storeFile->string() + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << out.str();
        // A failed write leaves the old store in place and dirty_ set, so the next save tries
        // again. The same holds for a failed rename below.
        if (!file.flush())
            return;
    }
    std::filesystem::rename(partial, *request_.storeFile, error);
    if (!error)
        dirty_ = false;
}

} // namespace sorvel
