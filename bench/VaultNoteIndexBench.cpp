// Where a note its user filed and wrote into is, in a vault of many entries, on two cores: from
// the vault's note index, side by side with a walk of the vault as notes were found before the
// index (every note's head read, whole only what can match).
// 1. The index's first build: every note read once.
// 2. A start with the index on disk: nothing read when nothing changed. Budget: under 2 s.
// 3. A lookup from the index, against one walk. Goal: at least 100 times faster.
// 4. A minute of idling (Home's refresh every 5 s, a check of the vault every 30 s): notes read.
//    Goal: none.
//   --entries N   entries in the vault, folders and attachments included (default 100000)
//   --notes N     of which notes of about 8 KiB (default 20000)
#include "BenchSupport.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/SystemNoteFileReader.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path makeBenchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvel-index-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}

// A note in the varnistel layout with its own id, about 8 KiB long.
std::string note(int index) {
    std::string text = "---\nid: 2026-03-05-1407-" + std::to_string(10000 + index) +
                       "\ncreated: 2026-03-05T14:07:09Z\nstatus: processed\n---\n\n# Note " +
                       std::to_string(index) + "\n\n<!-- sorvel:transcript:start -->\n";
    while (text.size() < 8192)
        text += "Me 0.0-2.0s: words of note " + std::to_string(index) + ".\n";
    return text + "<!-- sorvel:transcript:end -->";
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

double millisecondsOf(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Counts the note files opened.
class CountingReader final : public sorvel::NoteFileReader {
public:
    Read read(const std::filesystem::path& file, std::optional<std::size_t> most) const override {
        ++opened;
        return disk_.read(file, most);
    }
    mutable std::atomic<long> opened{0};

private:
    sorvel::SystemNoteFileReader disk_;
};

// The walk notes were found by before the index: every Markdown file's head read, hidden places
// left out, and whole only a file that can still be the note.
std::optional<std::filesystem::path> walk(const std::filesystem::path& vault,
                                          const std::string& sha256, const std::string& identity,
                                          const sorvel::NoteFileReader& reader) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        vault, std::filesystem::directory_options::skip_permission_denied, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end;
         it.increment(error)) {
        const auto& entry = it->path();
        if (entry.filename().native().starts_with(".")) {
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        if (entry.extension() != ".md" || !it->is_regular_file(error))
            continue;
        auto head = reader.read(entry, sorvel::NoteIdentity::headBytes);
        if (head.result != sorvel::NoteFileReader::Read::Result::read ||
            !sorvel::NoteIdentity::mayBe(head.text, identity))
            continue;
        const auto whole = head.text.size() < sorvel::NoteIdentity::headBytes
                               ? head
                               : reader.read(entry, std::nullopt);
        if (sorvel::WatchFileDigest::ofBytes(whole.text)->hexadecimal() == sha256 ||
            sorvel::NoteIdentity::of(whole.text) == identity)
            return entry;
    }
    return std::nullopt;
}

void touch(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    sorvel::bench::pinToTwoCores();
    int entries = 100000;
    int notes = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--entries") == 0)
            entries = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--notes") == 0)
            notes = std::atoi(argv[i + 1]);
    }
    const auto base = makeBenchFolder();
    const auto vault = base / "Vault";
    std::printf("preparing a vault of %d entries, %d of them notes…\n", entries, notes);
    constexpr int folders = 100;
    for (int i = 0; i < folders; ++i)
        std::filesystem::create_directories(vault / ("Folder " + std::to_string(i)));
    for (int i = 0; i < notes; ++i)
        write(vault / ("Folder " + std::to_string(i % folders)) /
                  ("Note " + std::to_string(i) + ".md"),
              note(i));
    for (int i = notes + folders + 2; i < entries; ++i)
        touch(vault / ("Folder " + std::to_string(i % folders)) /
              ("Picture " + std::to_string(i) + ".png"));
    std::filesystem::create_directories(vault / "Notes");
    // The note sought: filed in the last folder and written into.
    const std::string sought = note(notes);
    const auto identity = *sorvel::NoteIdentity::of(sought);
    const auto sha256 = sorvel::WatchFileDigest::ofBytes(sought)->hexadecimal();
    const auto filed = vault / ("Folder " + std::to_string(folders - 1)) / "Mine.md";
    write(filed, sought + "\n\nMy own words.\n");
    const sorvel::NoteLocator::Query query{
        .name = "Sought.md", .sha256 = sha256, .identity = identity};

    const auto reader = std::make_shared<CountingReader>();
    const auto store = base / "Data" / "notes.index";
    auto index = std::make_shared<sorvel::VaultNoteIndex>(
        sorvel::VaultNoteIndex::Request{.reader = reader, .storeFile = store});
    index->cover({vault});
    const double firstBuild = millisecondsOf([&] { index->refresh(); });
    const long firstReads = reader->opened.exchange(0);
    index.reset();

    index = std::make_shared<sorvel::VaultNoteIndex>(
        sorvel::VaultNoteIndex::Request{.reader = reader, .storeFile = store});
    double start = millisecondsOf([&] {
        index->cover({vault});
        index->refresh();
    });
    const long startReads = reader->opened.exchange(0);

    const sorvel::NoteLocator locator(
        {.notesFolder = vault / "Notes", .vault = vault, .index = index});
    constexpr int lookups = 1000;
    bool lookupFound = true;
    const double lookup = millisecondsOf([&] {
                              for (int i = 0; i < lookups; ++i)
                                  lookupFound = locator.locate(query).path == filed && lookupFound;
                          }) /
                          lookups;

    walk(vault, sha256, identity, *reader); // the page cache warm
    reader->opened = 0;
    std::optional<std::filesystem::path> walked;
    const double walkTime =
        millisecondsOf([&] { walked = walk(vault, sha256, identity, *reader); });
    const long walkReads = reader->opened.exchange(0);

    // A minute of idling: Home asks every 5 s, the vault is checked every 30 s.
    double check = 0;
    for (int second = 0; second < 60; second += 5) {
        locator.locate(query);
        if (second % 30 == 0)
            check = millisecondsOf([&] { index->refresh(); });
    }
    const long idleReads = reader->opened.exchange(0);

    std::printf("notes read: first build %ld, start %ld, one walk %ld, a minute idle %ld\n",
                firstReads, startReads, walkReads, idleReads);
    std::printf("found by the index: %s, by the walk: %s\n", lookupFound ? "yes" : "NO",
                walked == filed ? "yes" : "NO");
    std::printf("%-58s %8.2f ms\n", "the index's first build", firstBuild);
    bool met = sorvel::bench::reportMilliseconds("a start with the index on disk", start, 2000);
    std::printf("%-58s %8.4f ms\n", "a lookup from the index", lookup);
    std::printf("%-58s %8.2f ms\n", "one walk of the vault (today's way)", walkTime);
    const double ratio = walkTime / lookup;
    std::printf("%-58s %8.0fx (goal 100x: %s)\n", "a lookup against a walk", ratio,
                ratio >= 100 ? "met" : "MISSED");
    std::printf("%-58s %8.2f ms\n", "a check of the vault, nothing changed", check);
    std::printf("%-58s %8ld (goal 0: %s)\n", "notes read in a minute of idling", idleReads,
                idleReads == 0 ? "met" : "MISSED");
    met = met && ratio >= 100 && idleReads == 0 && startReads == 0;
    std::filesystem::remove_all(base);
    return met && lookupFound && walked == filed ? 0 : 1;
}
