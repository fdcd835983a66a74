#include "SorvelCore/Pipeline/PipelineRunner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvel;

namespace {
constexpr double may14At0930 = 1715679000; // 2024-05-14 09:30 UTC
} // namespace

TEST(NoteIdentity, ReadsTheDateMinuteAndSuffixOfWellShapedNames) {
    struct Case {
        std::string name;
        double date;
        std::string suffix;
    };
    const std::vector<Case> cases{
        {"2024-05-14-0930-3f0a-weekly-sync.md", may14At0930, "3f0a"},
        {"2024-05-14-0930-3f0a.md", may14At0930, "3f0a"},          // no slug
        {"2024-05-14-0930-3f0a-weekly-sync", may14At0930, "3f0a"}, // no extension
        {"2024-05-14-0930-AB12-x.md", may14At0930, "AB12"},        // not only lowercase hex
        {"2024-05-14-0930-3f0a-.md", may14At0930, "3f0a"},         // empty slug piece
        {"2024-02-29-2359-zzzz-leap.md", 1709251140, "zzzz"},
        {"2024-05-14-0930-äöü1-umlaut.md", may14At0930, "äöü1"}, // letters of any script
        {"2024-05-14-0930-3f0a-slug.txt.md", may14At0930, "3f0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = PipelineRunner::parseNoteIdentity(c.name);
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(identity->date, c.date);
        EXPECT_EQ(identity->suffix, c.suffix);
    }
}

TEST(NoteIdentity, RefusesNamesOfTheWrongShape) {
    const std::vector<std::string> names{
        "",
        ".md",
        "2024-05-14-0930.md",            // four pieces
        "2024-05-14-0930-3f0.md",        // suffix of three
        "2024-05-14-0930-3f0ab-slug.md", // suffix of five
        "2024-05-14-0930-3f0!-slug.md",  // punctuation in the suffix
        "2024-05-14-0930-3f_a-slug.md",  // underscore in the suffix
        "2024-05-14-0930--3f0a-slug.md", // empty fifth piece
        "2024-02-30-0930-3f0a-slug.md",  // impossible day
        "2023-02-29-0930-3f0a-slug.md",  // not a leap year
        "2024-13-14-0930-3f0a-slug.md",  // impossible month
        "2024-05-14-2400-3f0a-slug.md",  // impossible hour
        "2024-05-14-0960-3f0a-slug.md",  // impossible minute
        "2024-05-14-930-3f0a-slug.md",   // short time field
        "24-05-14-0930-3f0a-slug.md",    // short year
        "2024-5-14-0930-3f0a-slug.md",   // short month
        "2024-05-14-09a0-3f0a-slug.md",  // letter in the time
        "-2024-05-14-0930-3f0a.md",      // leading hyphen makes an empty first piece
        "2024_05_14_0930_3f0a_slug.md",
        "2024-05-14-0930-3f0\xff-slug.md", // ill-formed UTF-8 in the suffix
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PipelineRunner::parseNoteIdentity(name).has_value());
    }
}
