// A note takes the place of another in one exchange, and only while the other is as it was
// written: an edit made in the meantime keeps both notes.

#include "SorvelCore/VaultWriter/VaultWriter.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> notesIn(const fs::path& folder) {
    std::map<std::string, std::string> notes;
    for (const auto& entry : fs::directory_iterator(folder))
        notes[entry.path().filename().string()] = readTextFile(entry.path());
    return notes;
}

TEST(VaultWriterReplace, ANoteTakesAnotherOnesPlaceOnlyWhileThatOneIsAsWritten) {
    enum class Earlier { asWritten, editedByItsUser, gone };
    struct Row {
        const char* name;
        Earlier earlier;
        bool replaced;
        std::map<std::string, std::string> after;
    };
    const std::vector<Row> rows{
        {"as written", Earlier::asWritten, true, {{"first.md", "whole"}}},
        {"edited by its user",
         Earlier::editedByItsUser,
         false,
         {{"first.md", "part\nMy own words."}, {"whole.md", "whole"}}},
        {"gone", Earlier::gone, false, {{"whole.md", "whole"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TemporaryDirectory vault("vault");
        const auto first = vault.path() / "first.md";
        const auto whole = vault.path() / "whole.md";
        if (row.earlier != Earlier::gone)
            writeTextFile(first,
                          row.earlier == Earlier::asWritten ? "part" : "part\nMy own words.");
        writeTextFile(whole, "whole");
        std::vector<std::string> looked;

        const bool replaced =
            VaultWriter().replaceIfUnchanged(first, whole, [&](const fs::path& displaced) {
                looked.push_back(readTextFile(displaced));
                return readTextFile(displaced) == "part";
            });

        EXPECT_EQ(replaced, row.replaced);
        EXPECT_EQ(notesIn(vault.path()), row.after);
        // The look is at the displaced note itself, never at the new one.
        if (row.earlier != Earlier::gone) {
            EXPECT_EQ(looked.size(), 1u);
            EXPECT_NE(looked.at(0), "whole");
        }
    }
}

} // namespace
