// The private-desktop wrapper that runs every application test: two programs started at the same
// time get their own folders, bus and display, and nothing they started outlives them.
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both come back as "". The check is needed because a
// std::string must not be built from a null pointer.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads numbers separated by whitespace and stops at the first thing that is not one. Empty text
// gives an empty list.
std::vector<pid_t> parsePids(const std::string& text) {
    std::vector<pid_t> pids;
    std::istringstream in(text);
    for (long pid = 0; in >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Linux shows here the environment a process was started with, as entries that each end in a NUL
// byte. If the process is gone or its file may not be read, the result is an empty string, not an
// error.
std::string processEnvironment(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Searches for the entry with a NUL on both sides, so HOME=/a matches neither HOME=/ab nor
// XHOME=/a. The NUL put in front lets the first entry match like the others. It is built with
// std::string(1, '\0') because a "\0" literal would convert to an empty string.
bool environmentHolds(const std::string& environ, const std::string& entry) {
    std::string padded = std::string(1, '\0') + environ;
    return padded.find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos;
}

// Processes (other than zombies) whose environment carries this exact entry.
std::vector<pid_t> processesWithEnvironment(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& item : fs::directory_iterator("/proc")) {
        const std::string name = item.path().filename();
        // Names such as "self" or "sys" are no process ids, and std::stol would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // A zombie, or a process that ended since the listing was read, has an empty environment
        // here and so drops out without a check of its own.
        if (environmentHolds(processEnvironment(pid), entry))
            found.push_back(pid);
    }
    return found;
}

// ---- the probe: runs as the program inside a wrapper started by the tests below ----------------

// Reports what the wrapper gave it, checks that its display and bus answer, then stays alive
// until the starting test releases it, so the two probes are known to run at the same time.
void runProbe() {
    // Both variables come from the command line built in runProbesAtOnce. Without them the probe
    // skips at once, so running the disabled tests by hand does not wait a minute for a release
    // that never comes.
    const std::string reportPath = environmentValue("SORVEL_PROBE_REPORT");
    const std::string releasePath = environmentValue("SORVEL_PROBE_RELEASE");
    if (reportPath.empty() || releasePath.empty())
        GTEST_SKIP() << "started only by PrivateDesktop tests";

    const std::string home = environmentValue("HOME");
    const std::string display = environmentValue("DISPLAY");
    // Leaves before the report is written. The starting test then sees no report and gives up when
    // its own wait ends.
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(runCommand("xdpyinfo >/dev/null 2>&1").exitCode, 0) << "display " << display;
    EXPECT_EQ(runCommand("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                         "/org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null")
                  .exitCode,
              0);
    EXPECT_EQ(home, environmentValue("SORVEL_TEST_ROOT") + "/home");
    EXPECT_EQ(environmentValue("XDG_CONFIG_HOME"), home + "/.config");
    EXPECT_EQ(environmentValue("XDG_RUNTIME_DIR"),
              environmentValue("SORVEL_TEST_ROOT") + "/runtime");
    // Every daemon was started after the folders were set.
    for (const pid_t pid : parsePids(environmentValue("SORVEL_TEST_DESKTOP_PIDS")))
        EXPECT_TRUE(environmentHolds(processEnvironment(pid), "HOME=" + home)) << "pid " << pid;

    {
        // The inner scope closes the stream, and so flushes it, before the rename below.
        std::ofstream report(reportPath + ".partial");
        // Five keys, a number the tests below assert; a new one has to be added to those checks as
        // well.
        report << "root=" << environmentValue("SORVEL_TEST_ROOT") << "\n"
               << "display=" << display << "\n"
               << "bus=" << environmentValue("DBUS_SESSION_BUS_ADDRESS") << "\n"
               << "desktop=" << environmentValue("SORVEL_TEST_DESKTOP") << "\n"
               << "pids=" << environmentValue("SORVEL_TEST_DESKTOP_PIDS") << "\n";
    }
    // The starting test polls for the final name, so the file may appear there only when complete.
    // A rename within one folder makes it visible in one step.
    fs::rename(reportPath + ".partial", reportPath);
    // The time limit turns a missing release into a failed probe instead of a process that hangs.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(releasePath); }, std::chrono::seconds(60)));
}

// The three probes have the same body and differ only in their suite name, which is all that tells
// the wrapper what desktop to set up. DISABLED_ keeps them out of ordinary runs; runProbesAtOnce
// asks for them by filter.
TEST(PrivateDesktopProbeWithXServer, DISABLED_ReportsItsDesktop) {
    runProbe();
}
TEST(PrivateDesktopProbeWithTray, DISABLED_ReportsItsDesktop) {
    runProbe();
}
TEST(PrivateDesktopProbeWithAccessibility, DISABLED_ReportsItsDesktop) {
    runProbe();
}

// ---- the tests ----------------------------------------------------------------------------------

std::map<std::string, std::string> readReport(const fs::path& file) {
    std::map<std::string, std::string> values;
    // Splits each line at its first '=' only, because a bus address has one of its own:
    // "bus=unix:path=/tmp/b" gives the key "bus" and the value "unix:path=/tmp/b". Lines without
    // '=' are ignored.
    std::istringstream in(readTextFile(file));
    for (std::string line; std::getline(in, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// What one wrapped probe left behind. The report stays empty when the probes did not all start,
// and the exit code is -1 until the probe's thread stores the real one.
struct ProbeRun {
    std::map<std::string, std::string> report;
    int exitCode = -1;
};

// Starts one wrapped probe per suite at the same moment, waits until all of them are up, checks
// their displays and buses from outside, releases them and returns their reports.
std::vector<ProbeRun> runProbesAtOnce(const std::vector<std::string>& suites) {
    TemporaryDirectory folder("probes");
    const fs::path release = folder / "release";
    // The probes live in this same test program, so the wrapper is given the path of the running
    // executable.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // Sized before any thread starts: each thread writes into its own element, and a vector that
    // grew later would move the elements away under it.
    std::vector<ProbeRun> runs(suites.size());
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < suites.size(); ++index) {
        const fs::path report = folder / ("report-" + std::to_string(index));
        const std::string command =
            "SORVEL_PROBE_REPORT='" + report.string() + "' SORVEL_PROBE_RELEASE='" +
            release.string() + "' '" + SORVEL_PRIVATE_DESKTOP + "' '" + self +
            "' --gtest_also_run_disabled_tests --gtest_filter=" + suites[index] +
            ".DISABLED_ReportsItsDesktop >'" + report.string() + ".log' 2>&1";
        threads.emplace_back(
            [&runs, index, command] { runs[index].exitCode = runCommand(command).exitCode; });
    }
    // No probe is released before all reports exist, and that is what makes them overlap. A probe
    // that ended early could hide a display or folder shared with the other.
    bool allUp = waitUntil(
        [&] {
            for (std::size_t index = 0; index < suites.size(); ++index)
                if (!fs::exists(folder / ("report-" + std::to_string(index))))
                    return false;
            return true;
        },
        std::chrono::seconds(60));
    // Skipped as a whole if a report is missing: report.at() would throw on the absent key while
    // the threads are still running, and destroying a joinable thread ends the program.
    for (std::size_t index = 0; allUp && index < suites.size(); ++index) {
        runs[index].report = readReport(folder / ("report-" + std::to_string(index)));
        const auto& report = runs[index].report;
        // Reachable from outside while the probe runs.
        EXPECT_EQ(
            runCommand("xdpyinfo -display '" + report.at("display") + "' >/dev/null 2>&1").exitCode,
            0);
        EXPECT_EQ(runCommand("dbus-send --bus='" + report.at("bus") +
                             "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                             "org.freedesktop.DBus.GetId >/dev/null")
                      .exitCode,
                  0);
    }
    // Written even when not all probes came up. Those that did are waiting for it, and the joins
    // below would otherwise last until their time ran out.
    writeTextFile(release, "go");
    for (auto& thread : threads)
        thread.join();
    // The exit codes are final only after the joins. The logs must be read here, while the
    // temporary folder still exists.
    for (std::size_t index = 0; index < suites.size(); ++index)
        EXPECT_EQ(runs[index].exitCode, 0)
            << readTextFile(folder / ("report-" + std::to_string(index) + ".log"));
    if (!allUp)
        ADD_FAILURE() << "the probes did not all start";
    return runs;
}

void expectNothingLeft(const ProbeRun& run) {
    const auto& report = run.report;
    // An ASSERT, since report.at() would throw on the empty report of a failed start.
    ASSERT_TRUE(report.count("pids"));
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone counts as
    // gone: EPERM would mean that it still runs under another user.
    for (const pid_t pid : parsePids(report.at("pids")))
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "daemon " << pid << " still runs";
    // Finds what the pid list does not name: a child inherits SORVEL_TEST_ROOT from its parent,
    // and the root is different for each run.
    EXPECT_TRUE(processesWithEnvironment("SORVEL_TEST_ROOT=" + report.at("root")).empty())
        << "a process of " << report.at("root") << " outlived its test";
    EXPECT_FALSE(fs::exists(report.at("root")));
}

// Uses the same suite twice, so the two runs ask for an identical desktop and anything derived
// from the suite name alone would collide.
TEST(PrivateDesktopHeadless, TwoProgramsStartedAtOnceGetTheirOwnDesktopAndLeaveNoDaemon) {
    const auto runs =
        runProbesAtOnce({"PrivateDesktopProbeWithXServer", "PrivateDesktopProbeWithXServer"});
    ASSERT_EQ(runs.size(), 2u);
    // Guards the at() calls below, which throw on a missing key.
    ASSERT_EQ(runs[0].report.size(), 5u);
    ASSERT_EQ(runs[1].report.size(), 5u);
    EXPECT_NE(runs[0].report.at("display"), runs[1].report.at("display"));
    EXPECT_NE(runs[0].report.at("bus"), runs[1].report.at("bus"));
    EXPECT_NE(runs[0].report.at("root"), runs[1].report.at("root"));
    EXPECT_EQ(runs[0].report.at("desktop"), "x11");
    for (const auto& run : runs)
        expectNothingLeft(run);
}

// Pairs two different desktops, so the extra daemons of each, the tray host and the accessibility
// bus, also go through the check for leftovers.
TEST(PrivateDesktopHeadless, TrayHostAndAccessibilityBusStopWithTheirProgram) {
    const auto runs =
        runProbesAtOnce({"PrivateDesktopProbeWithTray", "PrivateDesktopProbeWithAccessibility"});
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].report.size(), 5u);
    ASSERT_EQ(runs[1].report.size(), 5u);
    EXPECT_EQ(runs[0].report.at("desktop"), "x11 xcb tray");
    EXPECT_EQ(runs[1].report.at("desktop"), "x11 xcb atspi");
    EXPECT_NE(runs[0].report.at("display"), runs[1].report.at("display"));
    for (const auto& run : runs)
        expectNothingLeft(run);
}

// Headless cases, and those whose suite asks for nothing, get a bus but no X server.
void expectABusButNoDisplay() {
    // Holds for an unset DISPLAY as well as an empty one, as environmentValue does not tell them
    // apart.
    EXPECT_TRUE(environmentValue("DISPLAY").empty());
    EXPECT_EQ(environmentValue("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_EQ(environmentValue("SORVEL_TEST_DESKTOP"), "headless");
    EXPECT_EQ(runCommand("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                         "/org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null")
                  .exitCode,
              0);
    EXPECT_EQ(environmentValue("HOME"), environmentValue("SORVEL_TEST_ROOT") + "/home");
}

TEST(PrivateDesktopHeadless, HeadlessCaseHasABusButNoDisplay) {
    expectABusButNoDisplay();
}

// The same checks as above under a suite name without "Headless", so that both kinds of name are
// covered.
TEST(PrivateDesktop, ACaseThatAsksForNothingHasABusButNoDisplay) {
    expectABusButNoDisplay();
}

} // namespace
} // namespace sorvel::test
