// The desktop Trash under the test process's own data folder: names too long for a Trash
// info file beside them still go to the Trash, under a shorter unique name, and the info file
// keeps the full original path.

#include "SorvelCore/Platform/GioTrash.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;

namespace {

std::filesystem::path trashFolder() {
    return *XDGPaths::dataHome() / "Trash";
}

// Every trashed item whose contents are exactly these bytes.
std::vector<std::string> trashedNamesHolding(const std::string& bytes) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it(trashFolder() / "files", ignored), end;
         !ignored && it != end; it.increment(ignored))
        if (it->is_regular_file() && readTextFile(it->path()) == bytes)
            names.push_back(it->path().filename().native());
    return names;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The original path an info file records.
std::string recordedPath(const std::string& info) {
    const auto start = info.find("\nPath=");
    if (start == std::string::npos)
        return {};
    const auto end = info.find('\n', start + 6);
    return percentDecoded(info.substr(start + 6, end - start - 6));
}

std::string repeated(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

TEST(GioTrash, NamesTooLongForAnInfoFileGoUnderAShorterUniqueName) {
    TemporaryDirectory tmp("trash-long");
    struct Case {
        std::string name;
        bool keepsName;
    };
    const std::vector<Case> cases = {
        {std::string(226, 'k') + ".wav", true},          // the longest the usual way takes whole
        {std::string(227, 'b') + ".m4a", false},         // too long for GIO's temporary names
        {std::string(242, 'c') + ".m4a", false},         // 256 bytes with ".trashinfo"
        {std::string(251, 'a') + ".m4a", false},         // 255 bytes, the longest name
        {repeated("\xc3\xa9", 125) + "x.m4a", false},    // two-byte characters, 255 bytes
        {repeated("\xe2\x82\xac", 83) + "z.ogg", false}, // three-byte characters, 254 bytes
    };
    for (const auto& [name, keepsName] : cases) {
        SCOPED_TRACE(UnicodeText::repaired(name) + " (" + std::to_string(name.size()) + ")");
        for (int copy = 0; copy < 2; ++copy) {
            // The same name twice: each copy gets a name of its own.
            const auto item = tmp / name;
            const std::string bytes = "audio " + std::to_string(copy) + " of " + name;
            writeTextFile(item, bytes);

            GioTrash::moveToTrash(item);

            EXPECT_FALSE(std::filesystem::exists(item));
            const auto trashed = trashedNamesHolding(bytes);
            ASSERT_EQ(trashed.size(), 1u);
            const auto& trashedName = trashed.front();
            if (keepsName && copy == 0) {
                EXPECT_EQ(trashedName, name);
            } else {
                EXPECT_LE(trashedName.size() + std::string(".trashinfo").size(), 255u);
                EXPECT_TRUE(UnicodeText::isValidUTF8(trashedName));
                EXPECT_EQ(trashedName.substr(0, 40), name.substr(0, 40));
                EXPECT_EQ(std::filesystem::path(trashedName).extension(),
                          std::filesystem::path(name).extension());
            }
            const auto info = trashFolder() / "info" / (trashedName + ".trashinfo");
            ASSERT_TRUE(std::filesystem::exists(info));
            const auto text = readTextFile(info);
            EXPECT_EQ(text.rfind("[Trash Info]\n", 0), 0u) << text;
            EXPECT_EQ(recordedPath(text), item.string()) << text;
            EXPECT_NE(text.find("\nDeletionDate="), std::string::npos) << text;
        }
    }
}

TEST(GioTrash, AShortNameKeepsGiosOwnReasonWhenTheItemIsMissing) {
    TemporaryDirectory tmp("trash-missing");
    for (const auto& name : {std::string("gone.m4a"), std::string(251, 'g') + ".m4a"}) {
        try {
            GioTrash::moveToTrash(tmp / name);
            ADD_FAILURE() << "a missing item was trashed";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("No such file or directory"),
                      std::string::npos)
                << error.what();
        }
    }
}

} // namespace
