// The real sorvel-review executable on the test's own X server: it opens its window, makes a
// fresh run folder in the checkout, files one sample note without audio, leaves the user's
// seeded settings alone and quits on Ctrl+Q.
#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> runFolders(const fs::path& parent) {
    std::set<fs::path> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error))
        folders.insert(entry.path());
    return folders;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ReviewBinaryOnX11, OpensItsWindowRunsOneSampleInAFreshRunFolderAndQuitsOnControlQ) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr);
    const fs::path settings = fs::path(configHome) / "Sorvel" / "defaults.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"com.sorvel.app.settings.vaultPath": "/home/someone/Vault"})";
    const std::string seededBytes = bytesOf(settings);
    const auto seededTime = fs::last_write_time(settings);

    const fs::path runs = fs::path(SORVEL_SOURCE_DIR) / "build" / "ui-review";
    const std::set<fs::path> before = runFolders(runs);

    QProcess review;
    review.setProcessChannelMode(QProcess::ForwardedChannels);
    review.start(QStringLiteral(SORVEL_REVIEW_EXECUTABLE), {});
    ASSERT_TRUE(review.waitForStarted());
    std::string window;
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto found = test::runCommand("xdotool search --onlyvisible --pid " +
                                                std::to_string(review.processId()) +
                                                " --name 'Isolated review' 2>/dev/null");
            window = found.output.substr(0, found.output.find('\n'));
            return found.exitCode == 0 && !window.empty();
        },
        std::chrono::seconds(30)));

    const auto geometry = test::runCommand("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.output.find("Geometry: 1080x790"), std::string::npos) << geometry.output;

    std::set<fs::path> created;
    for (const fs::path& folder : runFolders(runs))
        if (!before.contains(folder))
            created.insert(folder);
    ASSERT_EQ(created.size(), 1U);
    const fs::path root = *created.begin();
    const std::string id = root.filename().string();
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
    EXPECT_TRUE(fs::is_directory(root / "TestVault"));

    // One sample from the keyboard: the sidebar's last row is "First recording", whose first
    // control is the sample button.
    ASSERT_EQ(test::runCommand("xdotool mousemove --window " + window + " 90 500 click 1").exitCode,
              0);
    ASSERT_EQ(test::runCommand("xdotool key End").exitCode, 0);
    for (int press = 0; press < 2; ++press) {
        ASSERT_EQ(test::runCommand("xdotool key Tab").exitCode, 0);
        const auto sessions = runFolders(root / "Sessions");
        ASSERT_EQ(test::runCommand("xdotool key space").exitCode, 0);
        if (test::waitFor([&] { return runFolders(root / "Sessions").size() > sessions.size(); },
                          std::chrono::seconds(5)))
            break;
    }
    ASSERT_EQ(runFolders(root / "Sessions").size(), 1U);
    ASSERT_EQ(test::runCommand("xdotool key space").exitCode, 0);
    ASSERT_TRUE(test::waitFor([&] { return runFolders(root / "TestVault").size() == 1; },
                              std::chrono::seconds(20)));
    const fs::path session = *runFolders(root / "Sessions").begin();
    EXPECT_NE(bytesOf(*runFolders(root / "TestVault").begin())
                  .find("Synthetic UI demonstration. No audio or API was used."),
              std::string::npos);
    bool interrupted = false;
    for (const fs::path& file : runFolders(session)) {
        EXPECT_NE(file.extension(), ".wav") << file;
        if (file.extension() == ".json")
            interrupted = interrupted || bytesOf(file).find("interrupted") != std::string::npos;
    }
    EXPECT_TRUE(interrupted) << "no manifest marks the sample interrupted";

    ASSERT_EQ(test::runCommand("xdotool windowfocus --sync " + window).exitCode, 0);
    ASSERT_EQ(test::runCommand("xdotool key --clearmodifiers ctrl+q").exitCode, 0);
    ASSERT_TRUE(review.waitForFinished(30000));
    EXPECT_EQ(review.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(review.exitCode(), 0);

    EXPECT_EQ(bytesOf(settings), seededBytes);
    EXPECT_EQ(fs::last_write_time(settings), seededTime);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
} // namespace sorvel
