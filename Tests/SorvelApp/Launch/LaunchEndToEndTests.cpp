// The built `sorvel` in the test's private desktop: a meeting cut off by SIGKILL while it
// records is offered at the next launch, and the alert's default answer turns it into a note.
#include "SorvelApp/Launch/LaunchTestSupport.hpp"

#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <fstream>
#include <sstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// One running copy of the application; its standard error is collected as it arrives.
class Copy {
public:
    // The handler is connected before the start so that no early error output is missed, and it
    // runs only while this process handles Qt events or waits on the child. waitForStarted()
    // returns once the child exists or has failed to start; until then processId() is 0 and pid()
    // would name no process.
    Copy() {
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { errors_ += process_.readAllStandardError().toStdString(); });
        process_.start(test::builtAppExecutable(), {});
        process_.waitForStarted();
    }
    // Runs when a failed assertion leaves the test early too, so no copy stays behind in the
    // desktop. The first copy has already been killed and waited for by then, so its state is
    // NotRunning and nothing is done.
    ~Copy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    std::string pid() const { return std::to_string(process_.processId()); }
    const std::string& errors() const { return errors_; }
    QProcess& process() { return process_; }

    // The visible windows of this copy named exactly `name`, as X window ids.
    std::vector<std::string> windowsNamed(const std::string& name) const {
        // The name goes unescaped into an anchored pattern inside single quotes, so it must be
        // plain text such as "Sorvel". The exit code is not looked at: a search without a match
        // prints nothing and gives an empty list, which lets callers poll.
        const auto found = test::runCommand("xdotool search --onlyvisible --pid " + pid() +
                                            " --name '^" + name + "$' 2>/dev/null");
        std::vector<std::string> ids;
        std::istringstream lines(found.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                ids.push_back(line);
        return ids;
    }
    bool hasTrayIcon() const {
        return !test::runCommand("xdotool search --onlyvisible --pid " + pid() +
                                 " --classname sorvel 2>/dev/null")
                    .output.empty();
    }

private:
    QProcess process_;
    std::string errors_;
};

// A session without a manifest yet reads as an empty string, so a search in it finds nothing and a
// polling caller tries again. The error_code overload keeps the existence test from throwing.
std::string manifestOf(const fs::path& session) {
    std::error_code missing;
    if (!fs::exists(session / "manifest.json", missing))
        return {};
    return test::readTextFile(session / "manifest.json");
}

// From "WIDTH=640" the text after '=' is converted, giving 640. If the window has gone and the
// output is empty, find() gives npos, npos + 1 wraps to 0 and the empty text converts to 0, so
// such a window counts as too narrow.
int widthOf(const std::string& window) {
    const auto geometry =
        test::runCommand("xdotool getwindowgeometry --shell " + window + " | grep WIDTH");
    return std::atoi(geometry.output.substr(geometry.output.find('=') + 1).c_str());
}

using LaunchEndToEndWithTray = ::testing::Test;

// Two processes run one after the other over the same configuration, data folder and vault.
// `session` is declared outside the first block because its path, found while the first copy
// records, is how the test later sees what the second copy did with it.
TEST_F(LaunchEndToEndWithTray, AMeetingKilledWhileRecordingIsRecoveredAtTheNextLaunch) {
    test::installTinyModel();
    test::PulseAudioTestServer sound;
    test::ScopedVariable model("SORVEL_TEST_MODEL", "tiny");
    test::TemporaryDirectory vault("vault");
    // Both XDG variables must be set before the test runs, because a path can't be built from the
    // null that getenv() returns for an unset one.
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel";
    fs::create_directories(config);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a copy starts and reads it.
    std::ofstream(config / "defaults.json")
        << nlohmann::json{{"com.sorvel.app.settings.vaultPath", vault.path().string()},
                          {"com.sorvel.app.settings.hasCompletedOnboarding", true},
                          {"com.sorvel.app.legal.acknowledgedVersion", "2026-09-10.1"}};
    const fs::path recordings = fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "recordings";
    const fs::path speech = vault.path().parent_path() / "speech.wav";
    ASSERT_EQ(test::runCommand("espeak-ng -w '" + speech.string() + "' 'Hello from the meeting.'")
                  .exitCode,
              0);

    fs::path session;
    {
        Copy first;
        ASSERT_TRUE(test::waitFor([&] { return first.hasTrayIcon(); })) << first.errors();
        ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
        // The iterator would throw on a missing folder, hence the check first. The quotes are part
        // of the searched text, so only the whole JSON string "recording" matches.
        ASSERT_TRUE(test::waitFor([&] {
            if (!fs::exists(recordings))
                return false;
            for (const auto& entry : fs::directory_iterator(recordings))
                if (manifestOf(entry.path()).find("\"recording\"") != std::string::npos)
                    session = entry.path();
            return !session.empty();
        })) << first.errors();
        // Each round plays the sentence into the microphone feed again until the file has passed
        // 16000 * 4 * 2 = 128000 bytes, so speech is on disk before the kill. exists() comes first
        // because file_size() throws for a missing file.
        ASSERT_TRUE(test::waitFor(
            [&] {
                test::runCommand("paplay -d micfeed '" + speech.string() + "'");
                return fs::exists(session / "mic.caf") &&
                       fs::file_size(session / "mic.caf") > 16000 * 4 * 2;
            },
            std::chrono::seconds(60)))
            << first.errors();
        // processId() is 0 once the process has ended, and kill() with pid 0 signals the caller's
        // whole process group, which would take the test down with it.
        ASSERT_GT(first.process().processId(), 0) << "the first copy ended by itself\n"
                                                  << first.errors();
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        ASSERT_TRUE(first.process().waitForFinished());
    }
    // SIGKILL can't be handled, so the first copy had no chance to close its session: the manifest
    // must still say it records, and no note may exist that the last checks could mistake for the
    // recovered one.
    EXPECT_NE(manifestOf(session).find("\"recording\""), std::string::npos);
    EXPECT_TRUE(test::notesIn(vault.path()).empty());

    Copy second;
    // The offer is a dialog titled like the application, wider than the tray icon.
    std::string alert;
    ASSERT_TRUE(test::waitFor([&] {
        for (const auto& window : second.windowsNamed("Sorvel"))
            if (widthOf(window) > 200)
                alert = window;
        return !alert.empty();
    })) << second.errors();
    // Its default button is "Process Recording".
    ASSERT_EQ(test::runCommand("xdotool windowfocus --sync " + alert + " key Return").exitCode, 0);
    std::vector<fs::path> notes;
    // Both conditions are polled together because the note and the manifest are separate files,
    // and one can be seen before the other is up to date.
    ASSERT_TRUE(test::waitFor(
        [&] {
            notes = test::notesIn(vault.path());
            return !notes.empty() && manifestOf(session).find("\"finished\"") != std::string::npos;
        },
        std::chrono::seconds(180)))
        << second.errors();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(test::readTextFile(notes.front()).find("hello"), std::string::npos);
}

} // namespace
} // namespace sorvel
