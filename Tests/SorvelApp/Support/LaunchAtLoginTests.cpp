/*
 * Checks how the program registers itself to start at login by driving LaunchAtLogin against a
 * real desktop entry file. The tests toggle the setting or write entry text by hand, then read
 * back the file, the enabled state and the verdict of desktop-file-validate. They share one entry
 * path in the process's config home, so a test that leaves something behind would change what the
 * next one sees; the fixture's teardown and the last test's own cleanup prevent that.
 */
#include "SorvelApp/Support/LaunchAtLogin.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// Every case works in the private XDG_CONFIG_HOME the test wrapper gives this process.
class LaunchAtLoginTest : public ::testing::Test {
protected:
    // Runs after a failed test too. Owner rights come back first because a file can't be removed
    // from a folder without write permission; errors are ignored since the folder or entry may not
    // exist.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(entry.parent_path(), fs::perms::owner_all, ignored);
        fs::remove(entry, ignored);
    }
    fs::path entry = *LaunchAtLogin::entryPath();
};

TEST_F(LaunchAtLoginTest, TheEntryLivesInTheAutostartFolderOfTheConfigHome) {
    EXPECT_EQ(entry,
              fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "com.sorvel.app.desktop");
}

TEST_F(LaunchAtLoginTest, EnablingWritesAValidEntryRunningThisProgramAndDisablingRemovesIt) {
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    LaunchAtLogin::set(true);
    EXPECT_TRUE(LaunchAtLogin::isEnabled());
    const std::string text = test::readTextFile(entry);
    const std::string executable = QCoreApplication::applicationFilePath().toStdString();
    // The newlines on both sides pin the whole line, so extra arguments after the quoted path
    // would fail here.
    EXPECT_NE(text.find("\nExec=\"" + executable + "\"\n"), std::string::npos) << text;

    const auto validation = test::runCommand("desktop-file-validate '" + entry.string() + "' 2>&1");
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    EXPECT_EQ(validation.output, "");

    LaunchAtLogin::set(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    LaunchAtLogin::set(false); // nothing to remove is success
}

TEST_F(LaunchAtLoginTest, AnEntryMarkedHiddenReadsAsDisabled) {
    // Hidden counts only inside the [Desktop Entry] group, with or without spaces around the
    // equals sign. In the last case it belongs to an action group, so the entry still reads as
    // enabled.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=Sorvel\nExec=sorvel\n", true},
        {"[Desktop Entry]\nType=Application\nName=Sorvel\nExec=sorvel\nHidden=true\n", false},
        {"[Desktop Entry]\nName=Sorvel\nHidden = true\n", false},
        {"[Desktop Entry]\nName=Sorvel\nHidden=false\n", true},
        {"[Desktop Entry]\nName=Sorvel\n[Desktop Action x]\nHidden=true\n", true},
    };
    fs::create_directories(entry.parent_path());
    for (const auto& c : cases) {
        test::writeTextFile(entry, c.text);
        EXPECT_EQ(LaunchAtLogin::isEnabled(), c.enabled) << c.text;
    }
}

TEST_F(LaunchAtLoginTest, ExecQuotesAndEscapesEveryReservedCharacter) {
    // Two layers of escaping stack up. For a$b, Exec quoting gives a\$b, and the string escaping
    // of desktop files then doubles the backslash to a\\$b. A single backslash therefore ends up
    // as four, while a percent sign is just doubled.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/sorvel", R"("/usr/bin/sorvel")"},
        {"/opt/My Apps/sorvel", R"("/opt/My Apps/sorvel")"},
        {"/opt/a$b/sorvel", R"("/opt/a\\$b/sorvel")"},
        {"/opt/a\"b`c/sorvel", R"("/opt/a\\"b\\`c/sorvel")"},
        {"/opt/a\\b/sorvel", R"("/opt/a\\\\b/sorvel")"},
        {"/opt/100%/sorvel", R"("/opt/100%%/sorvel")"},
    };
    fs::create_directories(entry.parent_path());
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchAtLogin::quotedExec(c.path), c.exec) << c.path;
        test::writeTextFile(entry, LaunchAtLogin::entryText(c.path));
        const auto validation =
            test::runCommand("desktop-file-validate '" + entry.string() + "' 2>&1");
        EXPECT_EQ(validation.exitCode, 0) << c.path << ": " << validation.output;
        EXPECT_EQ(validation.output, "") << c.path;
    }
}

TEST_F(LaunchAtLoginTest, AFileInPlaceOfTheAutostartFolderFailsWithTheSystemsText) {
    // Works as root too: no permission check can let a write go through a regular file.
    const fs::path folder = entry.parent_path();
    fs::remove_all(folder);
    test::writeTextFile(folder, "not a folder");
    try {
        LaunchAtLogin::set(true);
        FAIL() << "no error";
    } catch (const LaunchAtLogin::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Not a directory");
    }
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    // TearDown removes the entry, not a file standing in for its folder. Left here, it would make
    // create_directories fail in later tests.
    fs::remove(folder);
}

} // namespace
} // namespace sorvel
