/*
 * Checks how a file name becomes a note title: readable names are tidied into a sentence-like
 * title, while names that look machine-made or mostly numeric give way to a dated default. One
 * table of names and expected titles runs under two time zone settings, and a separate test pins
 * the share of digits at which a name is given up.
 */
#include "SorvelCore/WatchFolder/WatchFileTitle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using sorvel::WatchFileTitle::title;

namespace {

// 5 January 2024, 14:07:59 UTC.
constexpr double date = 1704463679;
// The 59 seconds of the date are dropped, not rounded up to 14:08.
const std::string generated = "Voice note 2024-01-05 14:07";

void expectTable() {
    // A hyphen counts with the digits but an underscore does not: "ab-12" has 3 of 5 and is
    // replaced, "ab_12" has 2 of 5 and stays.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_0042.m4a", generated},
        {"img_0042.m4a", generated},
        {"PTT-0105-WA03.opus", generated},
        {"VN-1.ogg", generated},
        {"rec-standup.wav", generated},
        {"WA0001.opus", generated},
        {"Walk and talk.m4a", generated},
        {"Img_7", generated},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF.m4a", generated},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff.m4a", generated},
        // Not a UUID any more; judged by the other rules (a word: "copy").
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF-copy.m4a",
         "6f9619ff 8b86 d011 b42d 00c04fc964ff copy"},
        {"12345678 123456.m4a", generated},
        {"2024-01-05.m4a", generated},
        {"ab-12.m4a", generated},
        {"ab_12.m4a", "Ab 12"},
        {"Call 2024-01-05.m4a", "Call 2024 01 05"},
        {"team_sync--NOTES.m4a", "Team sync notes"},
        {"Team sync notes.m4a", "Team sync notes"},
        {"  Weekly   review .m4a", "Weekly review"},
        {"\tWeekly\n\u00a0review.mp3", "Weekly review"},
        {"a.b.m4a", "A.b"},
        {"___.m4a", generated},
        {"___", generated},
        {"---.m4a", generated},
        {"", generated},
        {".m4a", generated},
        {"Team sync", "Team sync"},
        {"folder/Team.m4a", "Team"},
        {"\u00e9t\u00c9 plan.m4a", "\u00c9t\u00e9 plan"},
        {"\u00dfsteps plan.m4a", "SSsteps plan"},
        {"e\u0301cole notes.m4a", "E\u0301cole notes"},
        {"istanbul TRIP.m4a", "Istanbul trip"}, // no Turkish dotted I
        {"ma\xff"
         "ma notes.m4a",
         "Ma\uFFFDma notes"},
        {"\u0663\u0664\u0665-\u0666.m4a", generated}, // Arabic-Indic digits are numbers
        {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD 12.m4a",
         "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD 12"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(title(name, date), expected) << name;
}

} // namespace

TEST(WatchFileTitle, TitlesFromFileNames) {
    expectTable();
}

TEST(WatchFileTitle, DoesNotDependOnTheUsersTimeZone) {
    // TZ is process-wide, and tzset makes the C library read the new value before any title is
    // built.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    expectTable();
    // 1704447000 is 34200 s past midnight UTC, so 09:30; Tokyo local time would give 18:30.
    EXPECT_EQ(title("IMG_1.m4a", 1704447000), "Voice note 2024-01-05 09:30");
    // EXPECT failures do not end the test, so this cleanup still runs after a mismatch and later
    // tests don't inherit Tokyo.
    unsetenv("TZ");
    tzset();
}

TEST(WatchFileTitle, DigitRatioBoundaryIsInclusive) {
    // Characters are grapheme clusters: "e" plus a combining accent counts once.
    EXPECT_EQ(title("ab-12", date), generated);       // 3 of 5
    // Counted by code points this would be 3 of 6, below the limit, and the name would be kept.
    EXPECT_EQ(title("a\u0301b-12", date), generated); // still 3 of 5
    EXPECT_EQ(title("abc12", date), "Abc12");         // a word-less piece, 2 of 5
    EXPECT_EQ(title("ab 12345", date), generated);    // 5 of 8
    // The space adds to the total but not to the digits: 4/7 is about 0.57 and stays, while 3/5 is
    // already replaced.
    EXPECT_EQ(title("ab 1234", date), "Ab 1234");     // 4 of 7
    EXPECT_EQ(title("abc 1234", date), "Abc 1234");   // "abc" is a word
}
