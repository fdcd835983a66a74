// Two copies of the application over one watch folder and one ledger: two real processes,
// each with its own coordinator, processor and live pipeline. Every file becomes exactly one
// note; the copy that finds the folder busy leaves the files to the other and says so.

#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Entry point of each copy; does nothing in an ordinary test run. The first file this copy
// starts to transcribe is announced with a marker file, and the copy then waits for the
// parent's "go", so the parent can see whether both copies are inside one import at once.
TEST(WatchFolderCopyChild, Run) {
    const char* base = std::getenv("SORVEL_WATCH_COPY_BASE");
    if (base == nullptr)
        GTEST_SKIP() << "runs only as a child of the two-copies test";
    const std::string name = std::getenv("SORVEL_WATCH_COPY_NAME");
    ImportScene scene{std::filesystem::path(base)};
    bool announced = false;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        if (announced)
            return;
        announced = true;
        writeTextFile(scene.base / ("inside-" + name), "");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.base / "go"); }, 120s));
    };
    std::ofstream log(scene.base / ("log-" + name));
    WatchFolderCoordinator coordinator(
        {.processor = scene.processor(),
         .ledger = scene.ledger,
         .monitor = std::make_shared<FakeWatchFolderMonitor>(),
         .folder = [&] { return std::optional(scene.watch); },
         .isPaused = [] { return false; },
         .log = [&](const std::string& line) { log << line << std::endl; }});
    coordinator.setOnFailure([&](const WatchFolderFailure& failure) {
        log << "failure " << failure.file.filename().string() << ": " << failure.reason
            << std::endl;
    });
    coordinator.scan();
}

pid_t startCopy(const ImportScene& scene, const std::string& name) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
        setenv("SORVEL_WATCH_COPY_BASE", scene.base.c_str(), 1);
        setenv("SORVEL_WATCH_COPY_NAME", name.c_str(), 1);
        execl("/proc/self/exe", "watch-copy", "--gtest_filter=WatchFolderCopyChild.Run",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(WatchFolderSharedByTwoProcesses, EachFileBecomesOneNoteAndTheIdleCopySaysWhy) {
    ImportScene scene;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("meet" + std::to_string(i + 1) + ".wav");
        writeFloatWav(scene.watch / names.back(), 16000,
                      {std::vector<float>(16000 + i, 0.2f)}); // distinct bytes
        setModificationTime(scene.watch / names.back(), 1772700000 + i);
    }

    const pid_t copies[2] = {startCopy(scene, "a"), startCopy(scene, "b")};
    ASSERT_GT(copies[0], 0);
    ASSERT_GT(copies[1], 0);
    int status[2] = {-1, -1};
    const auto reap = [&](int i) {
        if (status[i] == -1 && waitpid(copies[i], &status[i], WNOHANG) != copies[i])
            status[i] = -1;
        return status[i] != -1;
    };
    const auto inside = [&](const std::string& name) {
        return std::filesystem::exists(scene.base / ("inside-" + name));
    };
    // Let the copies go once one of them imports and the other either imports too (two
    // imports of one folder at once: the fault) or has ended.
    const bool settled = waitUntil(
        [&] {
            const bool a = inside("a"), b = inside("b");
            return (a && b) || (a && reap(1)) || (b && reap(0));
        },
        120s);
    writeTextFile(scene.base / "go", "");
    for (int i = 0; i < 2; ++i) {
        if (status[i] == -1) {
            ASSERT_EQ(waitpid(copies[i], &status[i], 0), copies[i]);
        }
    }
    ASSERT_TRUE(settled);
    for (int s : status)
        EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << s;

    EXPECT_EQ(scene.notes().size(), names.size());
    EXPECT_FALSE(inside("a") && inside("b")) << "both copies imported at once";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / name));
        EXPECT_TRUE(ImportScene::trashed(name));
        EXPECT_EQ(scene.ledger->entry(scene.watch / name)->state, WatchLedgerState::done);
    }
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
    const std::string idle = inside("a") ? "b" : "a";
    const auto log = readTextFile(scene.base / ("log-" + idle));
    EXPECT_NE(log.find("[WatchFolderCoordinator] Another process is importing the watch folder " +
                       scene.watch.string() + "; its files are left to that process."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("failure"), std::string::npos) << log;
}

} // namespace
