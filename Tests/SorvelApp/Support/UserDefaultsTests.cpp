/*
 * Exercises the two key-value stores behind UserDefaults, one in memory and one in a JSON file,
 * through the same typed setters and getters. The file tests share one path, taken from
 * defaultsFile, and look at the disk directly with fileContents and modeOf instead of trusting
 * what the store reports. They cover conversion between types, file modes, foreign keys,
 * concurrent writes, and files that cannot be read or saved. Since the path is shared, several
 * tests depend on finding no defaults file left by an earlier one.
 */
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::readTextFile;
using test::writeTextFile;

// The result is dereferenced without a check, so a standard location must be available wherever
// these tests run.
fs::path defaultsFile() {
    return *JsonFileUserDefaults::standardLocation();
}

// Parses the file afresh on each call, and parse throws on invalid JSON, so a half-written file
// would fail the calling test.
json fileContents() {
    return json::parse(readTextFile(defaultsFile()));
}

unsigned modeOf(const fs::path& path) {
    // The zeroed struct matters when stat fails: EXPECT_EQ records the failure but carries on, and
    // the function then returns 0 instead of garbage.
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions plus the setuid, setgid and
    // sticky bits, so a stray special bit would also fail a comparison with 0600.
    return info.st_mode & 07777;
}

TEST(JsonFileUserDefaults, LivesInTheConfigFolder) {
    // XDG_CONFIG_HOME must be set, because a path cannot be built from a null pointer.
    EXPECT_EQ(defaultsFile(),
              fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel" / "defaults.json");
}

// The typed reads are the base class's, the same over both stores.
TEST(UserDefaults, TypedReadsConvertLikeTheStoreOfAPlatform) {
    std::vector<std::unique_ptr<UserDefaults>> stores;
    stores.push_back(std::make_unique<InMemoryUserDefaults>());
    stores.push_back(std::make_unique<JsonFileUserDefaults>(defaultsFile()));
    // Both stores get the same writes and the same expectations, so a conversion that differs
    // between them fails here.
    for (auto& defaults : stores) {
        defaults->setString("text", "hello");
        defaults->setString("yes", "YES");
        defaults->setString("number text", "42");
        defaults->setString("signed text", "-7");
        defaults->setString("loose number", " 42");
        defaults->setBoolean("flag", true);
        defaults->setInteger("count", 5);
        defaults->setInteger("zero", 0);
        defaults->setStringList("list", {"a", "b"});
        defaults->setStringList("empty list", {});

        EXPECT_EQ(defaults->string("text"), "hello");
        // An integer converts to text, but a boolean does not: the flag below gives nullopt and
        // not "1" or "true".
        EXPECT_EQ(defaults->string("count"), "5");
        EXPECT_EQ(defaults->string("flag"), std::nullopt);
        EXPECT_EQ(defaults->string("list"), std::nullopt);
        EXPECT_EQ(defaults->string("missing"), std::nullopt);

        EXPECT_TRUE(defaults->boolean("flag"));
        EXPECT_TRUE(defaults->boolean("yes"));
        // Text counts as true for "YES" and for the number 42, while a word such as "hello" counts
        // as false.
        EXPECT_TRUE(defaults->boolean("number text"));
        EXPECT_TRUE(defaults->boolean("count"));
        EXPECT_FALSE(defaults->boolean("zero"));
        EXPECT_FALSE(defaults->boolean("text"));
        EXPECT_FALSE(defaults->boolean("list"));
        EXPECT_FALSE(defaults->boolean("missing"));

        EXPECT_EQ(defaults->integer("count"), 5);
        EXPECT_EQ(defaults->integer("flag"), 1);
        EXPECT_EQ(defaults->integer("number text"), 42);
        EXPECT_EQ(defaults->integer("signed text"), -7);
        // The leading space makes the whole text invalid, so the result is 0, the same as for a
        // missing key, and not 42.
        EXPECT_EQ(defaults->integer("loose number"), 0);
        EXPECT_EQ(defaults->integer("text"), 0);
        EXPECT_EQ(defaults->integer("missing"), 0);

        EXPECT_EQ(defaults->stringList("list"), (std::vector<std::string>{"a", "b"}));
        // A stored empty list stays distinct from no list: it gives an empty vector, where a value
        // of another type gives nullopt.
        EXPECT_EQ(defaults->stringList("empty list"), std::vector<std::string>{});
        EXPECT_EQ(defaults->stringList("text"), std::nullopt);

        // A stored 0 is still present. contains is the way to tell it from a missing key, as
        // integer returns 0 for both.
        EXPECT_TRUE(defaults->contains("zero"));
        defaults->remove("zero");
        EXPECT_FALSE(defaults->contains("zero"));
    }
}

TEST(JsonFileUserDefaults, WritesTypedJsonAtomicallyWithPrivateModes) {
    {
        JsonFileUserDefaults defaults(defaultsFile());
        // Needs a config folder without a defaults file at the start.
        EXPECT_FALSE(fs::exists(defaultsFile())); // reading creates nothing
        defaults.setString("s", "text");
        defaults.setBoolean("b", false);
        defaults.setInteger("i", 30);
        defaults.setStringList("l", {"com.example.a", "com.example.b"});
        defaults.setString("gone", "x");
        defaults.remove("gone");
    }
    const json stored = fileContents();
    ASSERT_TRUE(stored.is_object());
    // The comparison ignores key order and covers the whole object, so it also proves that "gone"
    // was removed from the file and that the false value was kept.
    EXPECT_EQ(stored, json::parse(R"({"s": "text", "b": false, "i": 30,
                                      "l": ["com.example.a", "com.example.b"]})"));
    // Checked separately because nlohmann::json treats 30 and 30.0 as equal, so the comparison
    // above would accept a floating-point number.
    EXPECT_TRUE(stored.at("i").is_number_integer());
    EXPECT_EQ(modeOf(defaultsFile()), 0600u);
    EXPECT_EQ(modeOf(defaultsFile().parent_path()), 0700u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(defaultsFile().parent_path()),
                            fs::directory_iterator()),
              1);

    JsonFileUserDefaults reread(defaultsFile());
    EXPECT_EQ(reread.string("s"), "text");
    // value exposes the stored type without conversion, so this fails if the boolean came back as
    // the integer 0.
    EXPECT_EQ(reread.value("b"), UserDefaults::Value(false));
    EXPECT_EQ(reread.value("i"), UserDefaults::Value(std::int64_t{30}));
}

TEST(JsonFileUserDefaults, KeysItDoesNotKnowAreKept) {
    fs::create_directories(defaultsFile().parent_path());
    writeTextFile(defaultsFile(), R"({"com.other.window": {"x": 10, "y": [1, 2]},
                                      "com.other.scale": 1.5, "com.other.ids": [1, "a"],
                                      "com.other.none": null})");
    JsonFileUserDefaults defaults(defaultsFile());
    // An object and a list that is not purely strings have no typed form, so both surface as
    // OtherValue. The key is still reported as present, even for null.
    EXPECT_EQ(defaults.value("com.other.window"), UserDefaults::Value(UserDefaults::OtherValue{}));
    EXPECT_EQ(defaults.value("com.other.ids"), UserDefaults::Value(UserDefaults::OtherValue{}));
    EXPECT_TRUE(defaults.contains("com.other.none"));
    EXPECT_EQ(defaults.string("com.other.scale"), std::nullopt);
    defaults.setString("mine", "v");
    // Read while the store is still alive: a setter has to have written the file by the time it
    // returns, not at destruction. Saving one key must also carry over the values that the typed
    // getters cannot express.
    const json stored = fileContents();
    EXPECT_EQ(stored.at("com.other.window"), json::parse(R"({"x": 10, "y": [1, 2]})"));
    EXPECT_EQ(stored.at("com.other.scale"), 1.5);
    EXPECT_EQ(stored.at("com.other.ids"), json::parse(R"([1, "a"])"));
    EXPECT_TRUE(stored.at("com.other.none").is_null());
    EXPECT_EQ(stored.at("mine"), "v");
}

TEST(JsonFileUserDefaults, EightWritingThreadsLoseNothing) {
    constexpr int threads = 8;
    constexpr int keysPerThread = 40;
    {
        // The inner scope destroys the store before the file is read again, so the checks after it
        // rest on what reached the disk.
        JsonFileUserDefaults defaults(defaultsFile());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&defaults, t] {
                for (int k = 0; k < keysPerThread; ++k) {
                    const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
                    // The value encodes its writer: thread 3 with key 7 stores 3007. As k stays
                    // below 1000, no two keys share a value, and a mixed-up write shows.
                    defaults.setInteger(key, t * 1000 + k);
                    // Reads run alongside the other threads' writes.
                    EXPECT_EQ(defaults.integer(key), t * 1000 + k);
                }
            });
        // The threads use defaults by reference, so they must finish before the scope ends.
        // Destroying a std::thread that was not joined would also terminate the program.
        for (auto& writer : writers)
            writer.join();
    }
    JsonFileUserDefaults reread(defaultsFile());
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < keysPerThread; ++k)
            EXPECT_EQ(reread.integer("t" + std::to_string(t) + ".k" + std::to_string(k)),
                      t * 1000 + k);
    // 8 * 40 = 320 entries, which rules out extra keys as well as lost ones.
    EXPECT_EQ(fileContents().size(), static_cast<std::size_t>(threads * keysPerThread));
}

TEST(JsonFileUserDefaults, AnUnreadableFileIsSetAsideAndLogged) {
    struct Case {
        const char* name;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"com.sorvel.app.settings.vaultPath\": \"/v\""},
        {"not an object", "[\"a\", \"b\"]"},
        {"empty", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from an empty folder. With an earlier copy still there, the next one
        // would get a numbered name instead of plain ".unreadable".
        fs::remove_all(defaultsFile().parent_path());
        fs::create_directories(defaultsFile().parent_path());
        writeTextFile(defaultsFile(), testCase.contents);
        // Declared before the store because the callback refers to it, so it is destroyed after
        // the store.
        std::vector<std::string> lines;
        JsonFileUserDefaults defaults(defaultsFile(),
                                      [&](const std::string& line) { lines.push_back(line); });
        fs::path aside = defaultsFile();
        // += appends to the file name itself, giving "defaults.json.unreadable"; /= would name an
        // entry below it.
        aside += ".unreadable";
        // No getter has run yet, so the constructor alone must have read the file and moved it
        // away.
        EXPECT_FALSE(fs::exists(defaultsFile()));
        EXPECT_EQ(readTextFile(aside), testCase.contents);
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(lines[0].rfind("[UserDefaults] Could not read " + defaultsFile().string(), 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find(aside.string()), std::string::npos);
        // The first case does contain this key in its truncated text, but nothing is salvaged from
        // a file that fails to parse.
        EXPECT_FALSE(defaults.contains("com.sorvel.app.settings.vaultPath"));

        defaults.setBoolean("fresh", true);
        EXPECT_EQ(fileContents(), json::parse(R"({"fresh": true})"));
        // Saving to the original path again must leave the copy untouched.
        EXPECT_EQ(readTextFile(aside), testCase.contents);
    }
}

TEST(JsonFileUserDefaults, AFifoOrDeviceInThePlaceOfTheFileIsSetAsideWithoutOpeningIt) {
    // make puts the special entry at the path, and isSameKind checks that the entry itself was
    // moved, not replaced by a regular file.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> isSameKind;
    };
    const std::vector<Case> cases = {
        // Nobody writes into this FIFO: opening it for reading without O_NONBLOCK would block.
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }},
        {"device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         [](const fs::path& path) {
             // The link must still point to /dev/zero, so the link was renamed and its target left
             // alone. Reading through it would never reach an end of file.
             return fs::is_symlink(fs::symlink_status(path)) &&
                    fs::read_symlink(path) == "/dev/zero";
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(defaultsFile().parent_path());
        fs::create_directories(defaultsFile().parent_path());
        testCase.make(defaultsFile());
        std::vector<std::string> lines;
        JsonFileUserDefaults defaults(defaultsFile(),
                                      [&](const std::string& line) { lines.push_back(line); });
        fs::path aside = defaultsFile();
        aside += ".unreadable";
        // symlink_status looks at the entry itself. A plain exists follows links and would report
        // a dangling one as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(defaultsFile())));
        EXPECT_TRUE(testCase.isSameKind(aside));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("[UserDefaults] Could not read " + defaultsFile().string(), 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("not a regular file"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(aside.string()), std::string::npos) << lines[0];

        defaults.setBoolean("fresh", true);
        // The new file is a regular one with only the fresh key, so the write did not go through
        // the old FIFO or link.
        EXPECT_EQ(fileContents(), json::parse(R"({"fresh": true})"));
    }
}

TEST(JsonFileUserDefaults, EveryUnreadableFileKeepsASetAsideCopyOfItsOwn) {
    const auto aside = [](const std::string& suffix) {
        fs::path path = defaultsFile();
        path += suffix;
        return path;
    };
    fs::create_directories(defaultsFile().parent_path());
    // A copy the user keeps under one of the names is skipped, not replaced.
    writeTextFile(aside(".unreadable-3"), "kept by the user");
    // The rounds build on each other and must keep this order. The third finds the plain name, -2
    // and the user's -3 taken, so it moves to -4. The last is valid JSON but not an object, and
    // gets -5.
    const std::vector<std::pair<std::string, std::string>> startsAndCopies = {
        {"first {", ".unreadable"},
        {"second [", ".unreadable-2"},
        {"third \"", ".unreadable-4"},
        {"[4]", ".unreadable-5"},
    };
    for (const auto& [contents, suffix] : startsAndCopies) {
        SCOPED_TRACE(contents);
        writeTextFile(defaultsFile(), contents);
        std::vector<std::string> lines;
        JsonFileUserDefaults defaults(defaultsFile(),
                                      [&](const std::string& line) { lines.push_back(line); });
        EXPECT_FALSE(fs::exists(defaultsFile()));
        ASSERT_EQ(lines.size(), 1u);
        // The trailing space ends the name: without it, ".unreadable" would also match a message
        // that names ".unreadable-2".
        EXPECT_NE(lines[0].find("moved it to " + aside(suffix).string() + " "), std::string::npos)
            << lines[0];
    }
    // Checked after all the rounds, so a later round that overwrote an earlier copy would show.
    for (const auto& [contents, suffix] : startsAndCopies)
        EXPECT_EQ(readTextFile(aside(suffix)), contents) << suffix;
    EXPECT_EQ(readTextFile(aside(".unreadable-3")), "kept by the user");
}

TEST(JsonFileUserDefaults, AWriteThatCannotBeSavedIsLoggedAndStillServed) {
    // A file where the folder should be: the folder cannot be created.
    fs::create_directories(defaultsFile().parent_path().parent_path());
    // Occupies the folder's own path with a regular file, so the failure does not depend on
    // permissions and happens for root too.
    writeTextFile(defaultsFile().parent_path(), "not a folder");
    std::vector<std::string> lines;
    JsonFileUserDefaults defaults(defaultsFile(),
                                  [&](const std::string& line) { lines.push_back(line); });
    defaults.setString("k", "v");
    // The value comes from memory, as nothing could reach the disk.
    EXPECT_EQ(defaults.string("k"), "v");
    // The single line also shows that construction logged nothing: a file that cannot exist yet is
    // treated as absent, not as unreadable.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[UserDefaults] Could not save " + defaultsFile().string() + ": ", 0),
              0u)
        << lines[0];
}

TEST(InMemoryUserDefaults, KeepsTypedValuesAndStartsFromTheGivenOnes) {
    InMemoryUserDefaults defaults({{"a", std::string("x")}, {"b", UserDefaults::OtherValue{}}});
    EXPECT_EQ(defaults.string("a"), "x");
    EXPECT_TRUE(defaults.contains("b"));
    // An OtherValue is present but has no boolean reading, so it falls back to false.
    EXPECT_FALSE(defaults.boolean("b"));
    defaults.setInteger("c", 3);
    // The two initial entries plus "c": the snapshot holds the given values and later writes
    // together.
    EXPECT_EQ(defaults.snapshot().size(), 3u);
    EXPECT_EQ(defaults.snapshot().at("c"), UserDefaults::Value(std::int64_t{3}));
}

} // namespace
} // namespace sorvel
