#include "SorvelCore/WatchFolder/NoteLocator.hpp"

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sorvel {

namespace {

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// One file's bytes as read for the search.
struct Read {
    enum class Result {
        read,     // text holds what was asked for
        unusable, // not a regular file, gone since it was listed, or not ours to read
        failed,   // the drive refused: whether it is the note cannot be told
    };
    Result result = Result::failed;
    std::string text{};
};

// The first `most` bytes of the file (all of them when none).
Read readFile(const std::filesystem::path& path, std::optional<std::size_t> most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {.result = errno == ENOENT || errno == EACCES || errno == ELOOP || errno == ENOTDIR
                              ? Read::Result::unusable
                              : Read::Result::failed};
    Read read{.result = Read::Result::read};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {.result = Read::Result::unusable};
    }
    char buffer[1 << 16];
    while (!most || read.text.size() < *most) {
        std::size_t wanted = sizeof buffer;
        if (most)
            wanted = std::min(wanted, *most - read.text.size());
        const ssize_t count = ::pread(fd, buffer, wanted, static_cast<off_t>(read.text.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            read = {.result = Read::Result::failed};
            break;
        }
        if (count == 0)
            break;
        read.text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return read;
}

enum class Match { none, asWritten, edited };

Match matchOf(const std::string& text, const NoteLocator::Query& query) {
    if (query.sha256) {
        const auto digest = WatchFileDigest::ofBytes(text);
        if (digest && digest->hexadecimal() == *query.sha256)
            return Match::asWritten;
    }
    if (const auto identity = query.identity ? NoteIdentity::of(text) : std::nullopt;
        identity && NoteIdentity::answersFor(*identity, *query.identity))
        return Match::edited;
    return Match::none;
}

// The file at `path`, read whole, as the note asked for: as written, changed, or not it (or
// unreadable).
Match matchAt(const std::filesystem::path& path, const NoteLocator::Query& query) {
    const auto read = readFile(path, std::nullopt);
    return read.result == Read::Result::read ? matchOf(read.text, query) : Match::none;
}

// Whether a file whose first bytes are `head` can still be the note asked for.
bool candidate(std::string_view head, const NoteLocator::Query& query) {
    // Without an identity only the exact bytes tell.
    return !query.identity || NoteIdentity::mayBe(head, *query.identity);
}

} // namespace

// What a walk of the vault found.
struct NoteLocator::Search {
    std::optional<std::filesystem::path> path{};
    Match match = Match::none;
    bool finished = true;

    // Looks at the Markdown files in `folder` and below, hidden folders left out.
    void walk(const std::filesystem::path& folder, const Query& query, std::size_t mostEntries) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        std::size_t seen = 0;
        const std::filesystem::recursive_directory_iterator end;
        for (; !error && it != end; it.increment(error)) {
            if (++seen > mostEntries) {
                finished = false;
                return;
            }
            const auto& entry = it->path();
            if (entry.filename().native().starts_with(".")) {
                std::error_code kind;
                if (it->is_directory(kind))
                    it.disable_recursion_pending();
                continue;
            }
            std::error_code kind;
            if (entry.extension() != ".md" || !it->is_regular_file(kind))
                continue;
            auto head = readFile(entry, NoteIdentity::headBytes);
            if (head.result == Read::Result::failed)
                finished = false;
            if (head.result != Read::Result::read || !candidate(head.text, query))
                continue;
            auto whole = head.text.size() < NoteIdentity::headBytes ? std::move(head)
                                                                    : readFile(entry, std::nullopt);
            if (whole.result == Read::Result::failed)
                finished = false;
            if (whole.result != Read::Result::read)
                continue;
            if (const auto match = matchOf(whole.text, query); match != Match::none) {
                path = entry;
                this->match = match;
                return;
            }
        }
        if (error)
            finished = false;
    }
};

NoteLocator::NoteLocator(Places places) : places_(std::move(places)) {}

NoteLocator::Found NoteLocator::locate(const Query& query) const {
    try {
        const bool inQueue = places_.inQueue && places_.inQueue(query.name);
        const bool there =
            places_.vaultThere && places_.notesFolder && isFolder(*places_.notesFolder);
        if (!there)
            return {.where = inQueue ? Where::queued : Where::unknown};
        const auto named = *places_.notesFolder / query.name;
        const bool atName = !query.name.empty() && isFile(named);
        if (atName) {
            if (const auto match = matchAt(named, query); match != Match::none)
                return {.where = match == Match::asWritten ? Where::asWritten : Where::edited,
                        .path = named};
        } else if (inQueue) {
            return {.where = Where::queued};
        }
        if (query.lastSeen && *query.lastSeen != named && isFile(*query.lastSeen)) {
            if (const auto match = matchAt(*query.lastSeen, query); match != Match::none)
                return {.where = match == Match::asWritten ? Where::moved : Where::edited,
                        .path = query.lastSeen};
        }
        return search(query, atName);
    } catch (...) {
        return {};
    }
}

NoteLocator::Found NoteLocator::search(const Query& query, bool atName) const {
    const auto named = *places_.notesFolder / query.name;
    Search search;
    if (query.sha256 || query.identity) {
        const auto& notes = *places_.notesFolder;
        const bool vault = places_.vault && isFolder(*places_.vault);
        if (vault)
            search.walk(*places_.vault, query, places_.mostEntries);
        // An output folder outside the vault is searched on its own.
        if (!search.path && (!vault || !within(notes, *places_.vault)))
            search.walk(notes, query, places_.mostEntries);
    }
    if (search.path)
        return {.where = search.match == Match::asWritten ? Where::moved : Where::edited,
                .path = std::move(search.path)};
    if (!search.finished)
        return {.where = Where::notKnownYet};
    // What lies under the name is taken for the note changed beyond knowing.
    if (atName)
        return {.where = Where::edited, .path = named};
    return {.where = Where::gone};
}

} // namespace sorvel
