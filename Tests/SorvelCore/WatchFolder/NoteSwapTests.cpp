// The whole memo's note takes its first part's note's place, from whatever a stop or the user
// left in the vault.

#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Result = NoteSwap::Result;

namespace {

const std::string firstPart = "# Memo\n\nThe first part.\n";
const std::string wholeMemo = "# Memo\n\nThe first part, and the rest.\n";

std::map<std::string, std::string> filesIn(const std::filesystem::path& vault) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(vault).generic_string()] =
                readTextFile(entry.path());
    return files;
}

} // namespace

TEST(NoteSwap, TheWholeNoteTakesThePlaceOfTheFirstWhereverItIsAndWhateverAStopLeft) {
    struct Row {
        const char* situation;
        std::map<std::string, std::string> before; // relative to the vault
        bool cannotExchange;
        Result result;
        std::optional<std::string> place;
        std::map<std::string, std::string> after;
    };
    const std::vector<Row> rows = {
        {"where it was written",
         {{"Notes/A.md", firstPart}, {"Notes/W.md", wholeMemo}},
         false,
         Result::swapped,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"on a drive that cannot exchange names",
         {{"Notes/A.md", firstPart}, {"Notes/W.md", wholeMemo}},
         true,
         Result::renamedOver,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"moved into a subfolder out of the notes folder",
         {{"Errands/Mine.md", firstPart}, {"Notes/W.md", wholeMemo}},
         false,
         Result::swapped,
         "Errands/Mine.md",
         {{"Errands/Mine.md", wholeMemo}}},
        {"edited: both stay",
         {{"Notes/A.md", firstPart + "Mine.\n"}, {"Notes/W.md", wholeMemo}},
         false,
         Result::earlierEdited,
         "Notes/A.md",
         {{"Notes/A.md", firstPart + "Mine.\n"}, {"Notes/W.md", wholeMemo}}},
        {"deleted: the whole note stays",
         {{"Notes/W.md", wholeMemo}},
         false,
         Result::earlierGone,
         std::nullopt,
         {{"Notes/W.md", wholeMemo}}},
        {"stopped after the exchange",
         {{"Notes/A.md", wholeMemo}, {"Notes/W.md", firstPart}},
         false,
         Result::alreadyThere,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"stopped after the exchange, then moved by the user",
         {{"Archive/A.md", wholeMemo}, {"Notes/W.md", firstPart}},
         false,
         Result::alreadyThere,
         "Archive/A.md",
         {{"Archive/A.md", wholeMemo}}},
        {"stopped after the swap",
         {{"Errands/Mine.md", wholeMemo}},
         false,
         Result::alreadyThere,
         "Errands/Mine.md",
         {{"Errands/Mine.md", wholeMemo}}},
        {"the whole note missing: the first stays",
         {{"Notes/A.md", firstPart}},
         false,
         Result::failed,
         std::nullopt,
         {{"Notes/A.md", firstPart}}},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory base("swap-" + std::to_string(++index));
        const auto vault = base / "Vault";
        std::filesystem::create_directories(vault / "Notes");
        for (const auto& [name, text] : row.before) {
            std::filesystem::create_directories((vault / name).parent_path());
            writeTextFile(vault / name, text);
        }
        const NoteSwap swap([&](const std::filesystem::path& from, const std::filesystem::path& to,
                                unsigned int flags) {
            if (row.cannotExchange && flags != 0)
                return EINVAL;
            return NoteReplacement::systemRename(from, to, flags);
        });

        const auto outcome =
            swap.swap({.root = vault,
                       .earlier = "Notes/A.md",
                       .earlierSha256 = WatchFileDigest::ofBytes(firstPart)->hexadecimal(),
                       .whole = vault / "Notes" / "W.md",
                       .wholeSha256 = WatchFileDigest::ofBytes(wholeMemo)->hexadecimal()});

        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.place, row.place ? std::optional(vault / *row.place) : std::nullopt);
        EXPECT_EQ(filesIn(vault), row.after);
    }
}

TEST(NoteSwap, APlaceIsKeptRelativeToTheVaultAndNeverLeavesIt) {
    const std::filesystem::path vault = "/home/u/Vault";
    EXPECT_EQ(NoteSwap::root(vault / "Notes", vault), vault);
    EXPECT_EQ(NoteSwap::root(vault, vault), vault);
    EXPECT_EQ(NoteSwap::root("/home/u/Elsewhere", vault), "/home/u/Elsewhere");
    EXPECT_EQ(NoteSwap::root(vault / "Notes", std::nullopt), vault / "Notes");
    EXPECT_EQ(NoteSwap::placeIn(vault, vault / "Archive" / "A.md"),
              std::filesystem::path("Archive/A.md"));
    EXPECT_EQ(NoteSwap::placeIn(vault, "/home/u/A.md"), std::nullopt);
    for (const auto* place : {"", "/A.md", "../A.md", "Notes/../../A.md", "."})
        EXPECT_FALSE(NoteSwap::isStorablePlace(place)) << place;
    EXPECT_TRUE(NoteSwap::isStorablePlace("Archive/2026/A.md"));
}
