// Finding a note its user filed and wrote into, in a vault of many notes, on two cores:
// 1. By its identity, walking the vault: every note's head is read, only what can match whole.
//    Budget: under 1 s for 20,000 notes of 8 KiB each (page cache warm).
// 2. Where it was last seen: no walk. Budget: under 5 ms.
//   --notes N   notes in the vault (default 20000)
#include "BenchSupport.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path makeBenchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvel-locator-XXXXXX";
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

} // namespace

int main(int argc, char** argv) {
    sorvel::bench::pinToTwoCores();
    int notes = 20000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--notes") == 0)
            notes = std::atoi(argv[i + 1]);
    const auto vault = makeBenchFolder();
    std::printf("preparing %d notes…\n", notes);
    for (int i = 0; i < notes; ++i) {
        const auto folder = vault / ("Folder " + std::to_string(i % 100));
        std::filesystem::create_directories(folder);
        write(folder / ("Note " + std::to_string(i) + ".md"), note(i));
    }
    std::filesystem::create_directories(vault / "Notes");
    // The note sought: filed in the last folder and written into.
    const std::string sought = note(notes);
    const auto identity = sorvel::NoteIdentity::of(sought);
    const auto sha256 = sorvel::WatchFileDigest::ofBytes(sought)->hexadecimal();
    const auto filed = vault / "Folder 99" / "Mine.md";
    write(filed, sought + "\n\nMy own words.\n");
    const sorvel::NoteLocator locator({.notesFolder = vault / "Notes", .vault = vault});
    const sorvel::NoteLocator::Query byIdentity{
        .name = "Sought.md", .sha256 = sha256, .identity = identity};
    sorvel::NoteLocator::Query lastSeen = byIdentity;
    lastSeen.lastSeen = filed;

    locator.locate(byIdentity); // the page cache warm
    sorvel::NoteLocator::Found found;
    const double walk = millisecondsOf([&] { found = locator.locate(byIdentity); });
    const bool walkFound = found.path == filed;
    const double glance = millisecondsOf([&] { found = locator.locate(lastSeen); });
    const bool glanceFound = found.path == filed;
    std::printf("found by the walk: %s, where last seen: %s\n", walkFound ? "yes" : "NO",
                glanceFound ? "yes" : "NO");
    bool met = sorvel::bench::reportMilliseconds("identity walk of the vault", walk, 1000);
    met = sorvel::bench::reportMilliseconds("where it was last seen", glance, 5) && met;
    std::filesystem::remove_all(vault);
    return met && walkFound && glanceFound ? 0 : 1;
}
