// Where the note of a recording is now, for each place its user may have put it.

#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Where = NoteLocator::Where;

TEST(NoteLocator, FindsTheNoteByItsNameElseByItsContentAnywhereInTheVaultElseInTheQueue) {
    const std::string written = "# Groceries\n\nRemember to water the plants.\n";
    const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
    struct Row {
        const char* situation;
        // Puts the note where the row says, given the vault and the notes folder.
        std::function<void(const std::filesystem::path& vault, const std::filesystem::path& notes)>
            place;
        bool vaultThere;
        bool queued;
        Where where;
        std::optional<std::filesystem::path> path; // relative to the vault
    };
    const std::vector<Row> rows = {
        {"as written", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written); }, true,
         false, Where::asWritten, std::filesystem::path("Notes") / "N.md"},
        {"renamed", [&](auto&, auto& notes) { writeTextFile(notes / "Mine.md", written); }, true,
         false, Where::moved, std::filesystem::path("Notes") / "Mine.md"},
        {"moved out of the notes folder",
         [&](auto& vault, auto&) {
             std::filesystem::create_directories(vault / "Archive");
             writeTextFile(vault / "Archive" / "N.md", written);
         },
         true, false, Where::moved, std::filesystem::path("Archive") / "N.md"},
        {"edited", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written + "Mine.\n"); },
         true, false, Where::edited, std::filesystem::path("Notes") / "N.md"},
        {"edited and moved: gone",
         [&](auto& vault, auto&) { writeTextFile(vault / "N.md", written + "Mine.\n"); }, true,
         false, Where::gone, std::nullopt},
        {"in a hidden folder: gone",
         [&](auto& vault, auto&) {
             std::filesystem::create_directories(vault / ".trash");
             writeTextFile(vault / ".trash" / "N.md", written);
         },
         true, false, Where::gone, std::nullopt},
        {"queued", [](auto&, auto&) {}, true, true, Where::queued, std::nullopt},
        {"the vault is away", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written); },
         false, false, Where::unknown, std::nullopt},
        {"the vault is away, queued", [](auto&, auto&) {}, false, true, Where::queued,
         std::nullopt},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory base("locator-" + std::to_string(++index));
        const auto vault = base / "Vault";
        const auto notes = vault / "Notes";
        std::filesystem::create_directories(notes);
        row.place(vault, notes);
        const NoteLocator locator(
            {.notesFolder = notes,
             .vault = vault,
             .vaultThere = row.vaultThere,
             .inQueue = [&](const std::string& name) { return row.queued && name == "N.md"; }});

        const auto found = locator.locate("N.md", sha256);

        EXPECT_EQ(found.where, row.where);
        EXPECT_EQ(found.path, row.path ? std::optional(vault / *row.path) : std::nullopt);
    }
}
