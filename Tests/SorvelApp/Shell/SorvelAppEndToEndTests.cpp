// The built `sorvel` in the test's private desktop: one copy per session, quitting through the
// quit gate (also while a voice memo's summary is outstanding), the tray icon or its absence, and
// a whole meeting recorded from the keyboard.
#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/NotificationServer.hpp"
#include "AppSupport/PrivateKeyring.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Launch/LaunchTestSupport.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/LocalHTTPSServer.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;

const QString applicationId = QStringLiteral("com.sorvel.app");

// One running copy of the application; its standard error is collected as it arrives.
class RunningCopy {
public:
    explicit RunningCopy(const QStringList& arguments = {},
                         const QString& program = test::builtAppExecutable()) {
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { errors_ += process_.readAllStandardError().toStdString(); });
        process_.start(program, arguments);
        process_.waitForStarted();
    }
    ~RunningCopy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    const std::string& errors() const { return errors_; }
    bool logged(const std::string& text) const { return errors_.find(text) != std::string::npos; }
    bool waitForLine(const std::string& text) {
        return test::waitFor([&] { return logged(text); });
    }
    bool waitForExit(std::chrono::milliseconds timeout = test::eventLimit) {
        return test::waitFor([&] { return !isRunning(); }, timeout);
    }
    // Sends the signal; answers whether the copy then ended normally with status 0.
    bool endsWithStatusZeroAfter(int signalNumber) {
        // A copy that has already ended has no process id: kill(0) would signal this test's
        // own process group.
        if (pid() <= 0)
            return false;
        ::kill(static_cast<pid_t>(pid()), signalNumber);
        return waitForExit() && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    std::string errors_;
};

bool nameHasOwner() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationId).value();
}

// Whether the bus name is owned by this process id.
bool nameOwnedBy(qint64 pid) {
    const auto owner = QDBusConnection::sessionBus().interface()->servicePid(applicationId);
    return owner.isValid() && static_cast<qint64>(owner.value()) == pid;
}

std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.insert(entry.path().string());
    return files;
}

// The first visible window of the copy with this process id (its X class is "sorvel"), or "".
// The tray icon is the last thing a starting copy shows, so it also tells that the copy is
// ready: its signal handlers are in place.
struct VisibleWindow {
    std::string id;
    int width = 0;
    int height = 0;
};

// The visible windows of the copy with this process id, with their sizes. A copy under load may
// map its windows in any order, so callers pick by size rather than by position in the list.
std::vector<VisibleWindow> visibleWindows(qint64 pid) {
    std::vector<VisibleWindow> windows;
    std::istringstream ids(test::runCommand("xdotool search --onlyvisible --pid " +
                                            std::to_string(pid) + " --classname sorvel 2>/dev/null")
                               .output);
    for (std::string id; std::getline(ids, id);) {
        if (id.empty())
            continue;
        VisibleWindow window{.id = id};
        std::istringstream shell(
            test::runCommand("xdotool getwindowgeometry --shell " + id + " 2>/dev/null").output);
        for (std::string line; std::getline(shell, line);) {
            if (line.rfind("WIDTH=", 0) == 0)
                window.width = std::atoi(line.c_str() + 6);
            else if (line.rfind("HEIGHT=", 0) == 0)
                window.height = std::atoi(line.c_str() + 7);
        }
        windows.push_back(window);
    }
    return windows;
}

// The tray icon's window of the copy with this process id (a small square the tray sized), or "".
std::string trayWindow(qint64 pid) {
    for (const auto& window : visibleWindows(pid))
        if (window.width >= 8 && window.width <= 64 && window.height >= 8 && window.height <= 64)
            return window.id;
    return {};
}

// The visible main window ("Sorvel") of the copy with this process id, or "".
std::string mainWindow(qint64 pid) {
    const auto found = test::runCommand("xdotool search --onlyvisible --pid " +
                                        std::to_string(pid) + " --name '^Sorvel$' 2>/dev/null");
    std::string id = found.output;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

using SorvelAppEndToEndWithTray = ::testing::Test;

TEST_F(SorvelAppEndToEndWithTray, ASecondCopyHandsOverToTheFirstAndExitsWithoutTouchingFiles) {
    RunningCopy first;
    ASSERT_TRUE(test::waitFor([&] { return nameOwnedBy(first.pid()); })) << first.errors();
    ASSERT_TRUE(test::waitFor([&] { return !trayWindow(first.pid()).empty(); })) << first.errors();
    // The first copy's main window is open already (its Home pane looks at the model folder, which
    // makes that folder), so the handover has nothing to build and any new file would be the
    // second copy's.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(applicationId, InstanceBusService::objectPath(applicationId),
                                       applicationId, QStringLiteral("OpenMainWindow")));
    ASSERT_TRUE(test::waitFor([&] { return !mainWindow(first.pid()).empty(); })) << first.errors();
    const fs::path home = std::getenv("HOME");
    // The first copy's own launch maintenance (its scratch sweep creates the conversion folder)
    // is over before the files are listed.
    ASSERT_TRUE(test::waitFor([] {
        return fs::exists(fs::path(std::getenv("XDG_CACHE_HOME")) / "Sorvel" / "scratch");
    })) << first.errors();
    const auto before = filesUnder(home);

    RunningCopy second;
    ASSERT_TRUE(second.waitForExit()) << "the second copy kept running";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.errors();
    EXPECT_EQ(second.errors(), "");

    EXPECT_TRUE(first.waitForLine("[SorvelApp] Another copy of Sorvel asked for the main window"))
        << first.errors();
    EXPECT_EQ(filesUnder(home), before);
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(first.endsWithStatusZeroAfter(SIGTERM)) << first.errors();
}

TEST_F(SorvelAppEndToEndWithTray, ACopyThatFindsTheRunningOneHungTellsTheUserInANotification) {
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running()) << "the notification mock did not start";
    RunningCopy first;
    ASSERT_TRUE(test::waitFor([&] { return nameOwnedBy(first.pid()); })) << first.errors();
    ASSERT_TRUE(test::waitFor([&] { return !trayWindow(first.pid()).empty(); })) << first.errors();
    // Stopped, the first copy keeps the bus name but answers nothing, as a hung one would.
    ASSERT_GT(first.pid(), 0) << first.errors();
    ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGSTOP), 0);

    RunningCopy second;
    const bool secondEnded = second.waitForExit(std::chrono::seconds(60));
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    ASSERT_TRUE(secondEnded) << "the second copy kept running";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.errors();
    EXPECT_TRUE(second.logged("[SingleInstanceGuard] The running copy (pid " +
                              std::to_string(first.pid()) + ") did not answer OpenMainWindow"))
        << second.errors();

    const std::string calls = notifications.notifyCalls();
    EXPECT_NE(calls.find("<'Sorvel is already running'>, <'Sorvel is already running (process " +
                         std::to_string(first.pid()) +
                         ") but is not responding, so no new window could be opened. If it "
                         "stays unresponsive, end that process and open Sorvel again.'>"),
              std::string::npos)
        << calls;
    EXPECT_TRUE(first.endsWithStatusZeroAfter(SIGTERM)) << first.errors();
}

void setModificationTime(const fs::path& file, time_t secondsSinceEpoch) {
    timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(SorvelAppEndToEndWithTray, ACopyRunFromAReplacedBuildIsLeftRunningAndTheNewOneStays) {
    test::TemporaryDirectory folder("build-copy");
    const fs::path copied = folder / "sorvel";
    fs::copy_file(test::builtAppExecutable().toStdString(), copied);
    setModificationTime(copied, std::time(nullptr) - 3600);

    RunningCopy stale({}, QString::fromStdString(copied.string()));
    ASSERT_TRUE(test::waitFor([&] { return nameOwnedBy(stale.pid()); })) << stale.errors();
    ASSERT_TRUE(test::waitFor([&] { return !trayWindow(stale.pid()).empty(); }));
    // A rebuild puts a new file in place of the running one.
    fs::copy_file(test::builtAppExecutable().toStdString(), folder / "sorvel.new");
    fs::rename(folder / "sorvel.new", copied);

    RunningCopy current;
    EXPECT_TRUE(current.waitForLine("is a replaced build or not older; this copy starts too"))
        << current.errors();
    EXPECT_TRUE(test::waitFor([&] { return !trayWindow(current.pid()).empty(); }));
    EXPECT_TRUE(current.isRunning());
    EXPECT_FALSE(stale.logged("asked for the main window"));
    EXPECT_TRUE(stale.isRunning());

    // The new copy waits in the bus queue and takes the name once the stale copy quits.
    EXPECT_TRUE(stale.endsWithStatusZeroAfter(SIGTERM)) << stale.errors();
    EXPECT_TRUE(test::waitFor([&] { return nameOwnedBy(current.pid()); }));
    EXPECT_TRUE(current.endsWithStatusZeroAfter(SIGINT)) << current.errors();
}

TEST_F(SorvelAppEndToEndWithTray, FinderStyleArgumentsStartTheNormalApplication) {
    RunningCopy copy({QStringLiteral("-psn_0_1"), QStringLiteral("somefile")});
    ASSERT_TRUE(test::waitFor([&] { return nameOwnedBy(copy.pid()); })) << copy.errors();
    EXPECT_TRUE(test::waitFor([&] { return !trayWindow(copy.pid()).empty(); })) << copy.errors();
    EXPECT_TRUE(copy.endsWithStatusZeroAfter(SIGTERM)) << copy.errors();
    EXPECT_FALSE(nameHasOwner());
}

TEST_F(SorvelAppEndToEndWithTray, QuitSorvelInTheTrayMenuEndsWithStatusZero) {
    RunningCopy copy;
    std::string icon;
    // A first start also opens the setup window, and a window mapped while the menu is open
    // closes the menu: open it only once both the icon and that window are on screen.
    ASSERT_TRUE(test::waitFor([&] {
        bool setupWindow = false;
        for (const auto& window : visibleWindows(copy.pid()))
            setupWindow = setupWindow || window.width > 400;
        return setupWindow && !(icon = trayWindow(copy.pid())).empty();
    })) << copy.errors();
    ASSERT_EQ(test::runCommand("xdotool mousemove --window " + icon + " 11 11 click 3").exitCode,
              0);
    const auto describe = [&] {
        std::string text;
        for (const auto& window : visibleWindows(copy.pid()))
            text += window.id + " " + std::to_string(window.width) + "x" +
                    std::to_string(window.height) + "\n";
        return text;
    };
    // The menu is the copy's window of two entries' height: "Open Sorvel", then "Quit Sorvel".
    // (Its other windows, such as the icon's tooltip or a window shown at launch, are smaller or
    // larger.)
    std::string menu;
    int height = 0;
    ASSERT_TRUE(test::waitFor([&] {
        for (const auto& window : visibleWindows(copy.pid()))
            if (window.id != icon && window.height >= 36 && window.height <= 200 &&
                window.width <= 400) {
                menu = window.id;
                height = window.height;
                return true;
            }
        return false;
    })) << copy.errors()
        << "icon " << icon << "\n"
        << describe();
    ASSERT_EQ(test::runCommand("xdotool mousemove --window " + menu + " 30 " +
                               std::to_string(height * 3 / 4) + " click 1")
                  .exitCode,
              0)
        << "menu " << menu << " " << height << "\n"
        << describe();
    ASSERT_TRUE(copy.waitForExit()) << copy.errors();
    EXPECT_EQ(copy.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.process().exitCode(), 0) << copy.errors();
    EXPECT_EQ(copy.errors(), "");
}

// Pixels of the tray icon's window in the accent colour of the REC mark.
int accentPixels(const std::string& window) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(static_cast<WId>(std::stoull(window)))
                            .toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (std::abs(pixel.red() - 0xFF) < 16 && std::abs(pixel.green() - 0x7A) < 16 &&
                std::abs(pixel.blue() - 0x1A) < 16)
                ++count;
        }
    return count;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts the API key into the keyring the copy reads; true when it is stored.
bool storeAPIKey(const std::string& key) {
    return test::secretTool("store --label=Key service com.sorvel.app.anthropic-api-key "
                            "account default",
                            key)
               .exitCode == 0;
}

// A set-up user's settings: this vault, onboarding finished and the privacy notice
// acknowledged, and whatever `more` adds.
void writeSettings(const fs::path& vault, const nlohmann::json& more = nlohmann::json::object()) {
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel";
    fs::create_directories(config);
    nlohmann::json settings{{"com.sorvel.app.settings.vaultPath", vault.string()},
                            {"com.sorvel.app.settings.hasCompletedOnboarding", true},
                            {"com.sorvel.app.legal.acknowledgedVersion", "2026-09-10.1"},
                            {"com.sorvel.app.legal.shownVersion", "2026-09-10.1"}};
    settings.update(more);
    std::ofstream(config / "defaults.json") << settings;
}

// The folder of the session being recorded, once its manifest says so; empty when none came.
fs::path recordingSession(const fs::path& recordings) {
    fs::path session;
    test::waitFor([&] {
        if (!fs::exists(recordings))
            return false;
        for (const auto& entry : fs::directory_iterator(recordings))
            if (readText(entry.path() / "manifest.json").find("\"recording\"") != std::string::npos)
                session = entry.path();
        return !session.empty();
    });
    return session;
}

// Speaks a sentence into the speakers and the microphone until both of the session's tracks
// hold a few seconds of it; false when they never did. `speech` is where the sentence is kept.
bool speakIntoBothTracks(const fs::path& session, const fs::path& speech) {
    if (test::runCommand("espeak-ng -w '" + speech.string() +
                         "' 'We agreed to ship the release on Friday.'")
            .exitCode != 0)
        return false;
    return test::waitFor(
        [&] {
            test::runCommand("paplay -d speakers '" + speech.string() + "' & paplay -d micfeed '" +
                             speech.string() + "'; wait");
            return fs::file_size(session / "mic.caf") > 16000 * 4 * 3 &&
                   fs::file_size(session / "system.caf") > 48000 * 8 * 3;
        },
        std::chrono::seconds(60));
}

// Everything a user has: an unlocked keyring holding the key, a sound server, the small speech
// model, a vault, onboarding finished and the privacy notice acknowledged; the Messages API is
// a local HTTPS server. The shortcut starts and stops the meeting; the note arrives in the
// vault with the server's summary and the crafted model's "hello".
TEST_F(SorvelAppEndToEndWithTray, AMeetingRecordedFromTheKeyboardBecomesASummarizedNote) {
    using nlohmann::json;
    const std::string key = "sk-ant-end-to-end";
    test::PrivateKeyring keyring;
    ASSERT_TRUE(storeAPIKey(key));
    test::installTinyModel();
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    const json payload = {{"summary_markdown", "The team agreed on the release date."},
                          {"decisions", json::array()},
                          {"action_items", json::array()}};
    test::LocalHTTPSServer api(
        json::array({{{"status", 200},
                      {"body", json{{"content", {{{"type", "text"}, {"text", payload.dump()}}}},
                                    {"stop_reason", "end_turn"}}
                                   .dump()}}}));
    ScopedVariable endpoint("SORVEL_ANTHROPIC_ENDPOINT", api.endpoint());
    ScopedVariable caFile("SORVEL_ANTHROPIC_CA_FILE", api.caFile().string());
    ScopedVariable model("SORVEL_TEST_MODEL", "tiny");

    test::TemporaryDirectory vault("vault");
    writeSettings(vault.path());
    const fs::path recordings = fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "recordings";

    RunningCopy copy;
    std::string icon;
    ASSERT_TRUE(test::waitFor([&] { return !(icon = trayWindow(copy.pid())).empty(); }))
        << copy.errors();
    EXPECT_EQ(accentPixels(icon), 0);

    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    const fs::path session = recordingSession(recordings);
    ASSERT_FALSE(session.empty()) << copy.errors();
    EXPECT_TRUE(test::waitFor([&] { return accentPixels(icon) > 20; })) << copy.errors();
    EXPECT_TRUE(test::waitFor([&] {
        return notifications.notifyCalls().find(
                   "Recording started - everything you hear is recorded") != std::string::npos;
    })) << copy.errors();

    ASSERT_TRUE(speakIntoBothTracks(session, vault.path().parent_path() / "speech.wav"))
        << copy.errors();
    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);

    std::vector<fs::path> notes;
    ASSERT_TRUE(test::waitFor(
        [&] {
            notes = test::notesIn(vault.path());
            return !notes.empty() &&
                   readText(session / "manifest.json").find("\"finished\"") != std::string::npos;
        },
        std::chrono::seconds(180)))
        << copy.errors();
    ASSERT_EQ(notes.size(), 1u);
    const std::string note = readText(notes.front());
    // The default title, "Meeting " and the start's date and time, names the note.
    EXPECT_NE(note.find("Meeting 20"), std::string::npos) << note;
    EXPECT_NE(notes.front().filename().string().find("-meeting-20"), std::string::npos);
    EXPECT_NE(note.find("The team agreed on the release date."), std::string::npos) << note;
    EXPECT_NE(note.find("hello"), std::string::npos) << note;

    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::optional<std::string> sentKey;
    for (const auto& [name, value] : requests.front().headers)
        if (name == "x-api-key")
            sentKey = value;
    EXPECT_EQ(sentKey, key);
    EXPECT_EQ(json::parse(requests.front().body)["model"], "claude-opus-4-8");

    EXPECT_FALSE(fs::exists(session / "mic.caf"));
    EXPECT_FALSE(fs::exists(session / "system.caf"));
    std::set<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(test::trashFiles()))
        trashed.insert(entry.path().filename().string());
    EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(),
                            [](const std::string& name) { return name.starts_with("mic"); }));
    EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(),
                            [](const std::string& name) { return name.starts_with("system"); }));
    EXPECT_TRUE(test::waitFor([&] { return accentPixels(icon) == 0; })) << copy.errors();
    EXPECT_TRUE(copy.endsWithStatusZeroAfter(SIGTERM)) << copy.errors();
}

// A voice memo whose summary the Messages API holds back (the server answers nothing until the
// client leaves): SIGTERM, as "Quit Sorvel" does, ends the copy at once rather than when the
// summary would have come, and the memo becomes exactly one note with its summary pending,
// its audio gone from the watch folder to the Trash so that no later start imports it again.
TEST_F(SorvelAppEndToEndWithTray, QuitDuringAVoiceMemosSummaryEndsAtOnceAndKeepsTheMemoOnce) {
    using nlohmann::json;
    test::PrivateKeyring keyring;
    ASSERT_TRUE(storeAPIKey("sk-ant-end-to-end"));
    test::installTinyModel();
    test::LocalHTTPSServer api(json::array({{{"stall", true}}}));
    ScopedVariable endpoint("SORVEL_ANTHROPIC_ENDPOINT", api.endpoint());
    ScopedVariable caFile("SORVEL_ANTHROPIC_CA_FILE", api.caFile().string());
    ScopedVariable model("SORVEL_TEST_MODEL", "tiny");

    test::TemporaryDirectory vault("vault");
    test::TemporaryDirectory watch("memos");
    writeSettings(vault.path(),
                  {{"com.sorvel.app.settings.watchFolderEnabled", true},
                   {"com.sorvel.app.settings.watchFolderPath", watch.path().string()}});

    RunningCopy copy;
    ASSERT_TRUE(test::waitFor([&] { return !trayWindow(copy.pid()).empty(); })) << copy.errors();
    test::dropMemo(watch.path(), "memo.wav");
    // Transcribed: the summary request is at the server, which holds it.
    ASSERT_TRUE(api.requestSeen().await(1, std::chrono::seconds(180))) << copy.errors();

    ASSERT_GT(copy.pid(), 0) << "the copy ended by itself\n" << copy.errors();
    ::kill(static_cast<pid_t>(copy.pid()), SIGTERM);
    // A failure limit, far below the summary's own deadline of 90 s.
    ASSERT_TRUE(copy.waitForExit(std::chrono::seconds(20)))
        << "the copy still ran 20 s after SIGTERM\n"
        << copy.errors();
    EXPECT_EQ(copy.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.process().exitCode(), 0) << copy.errors();

    const auto notes = test::notesIn(vault.path());
    ASSERT_EQ(notes.size(), 1u) << copy.errors();
    const std::string note = readText(notes.front());
    EXPECT_NE(note.find("> [!warning] Summary pending"), std::string::npos) << note;
    EXPECT_NE(note.find("hello"), std::string::npos) << note;
    EXPECT_FALSE(fs::exists(watch.path() / "memo.wav"));
    EXPECT_TRUE(fs::exists(test::trashFiles() / "memo.wav"));
    EXPECT_EQ(api.requests().size(), 1u);
}

// A meeting's summary is on its way (the Messages API holds its answer) when the shortcut is
// pressed again: nothing is recorded, and the user is told at once why, in a notification and
// the log; no session folder is made for the refused start.
TEST_F(SorvelAppEndToEndWithTray, AShortcutPressWhileTheSummaryRunsIsRefusedAloud) {
    using nlohmann::json;
    test::PrivateKeyring keyring;
    ASSERT_TRUE(storeAPIKey("sk-ant-end-to-end"));
    test::installTinyModel();
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    test::LocalHTTPSServer api(json::array({{{"stall", true}}}));
    ScopedVariable endpoint("SORVEL_ANTHROPIC_ENDPOINT", api.endpoint());
    ScopedVariable caFile("SORVEL_ANTHROPIC_CA_FILE", api.caFile().string());
    ScopedVariable model("SORVEL_TEST_MODEL", "tiny");
    test::TemporaryDirectory vault("vault");
    writeSettings(vault.path());
    const fs::path recordings = fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "recordings";
    const auto sessionCount = [&] {
        std::size_t count = 0;
        if (fs::exists(recordings))
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(recordings))
                ++count;
        return count;
    };

    RunningCopy copy;
    ASSERT_TRUE(test::waitFor([&] { return !trayWindow(copy.pid()).empty(); })) << copy.errors();
    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    const fs::path session = recordingSession(recordings);
    ASSERT_FALSE(session.empty()) << copy.errors();
    ASSERT_TRUE(speakIntoBothTracks(session, vault.path().parent_path() / "speech.wav"))
        << copy.errors();
    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    // The summary request has arrived and gets no answer: the meeting is being summarized.
    ASSERT_TRUE(api.requestSeen().await(1, std::chrono::seconds(180))) << copy.errors();
    ASSERT_EQ(sessionCount(), 1u);

    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    EXPECT_TRUE(test::waitFor([&] {
        return notifications.notifyCalls().find(
                   "Sorvel is still summarizing your last meeting. Try again when its note is "
                   "ready.") != std::string::npos;
    })) << notifications.notifyCalls();
    EXPECT_TRUE(copy.waitForLine(
        "[RecordingCoordinator] Start refused: the last meeting is still being summarized"))
        << copy.errors();
    EXPECT_EQ(sessionCount(), 1u) << "the refused press recorded nothing";
    EXPECT_EQ(readText(session / "manifest.json").find("\"recording\""), std::string::npos);
    EXPECT_TRUE(copy.endsWithStatusZeroAfter(SIGTERM)) << copy.errors();
}

// Qt on an X server without any tray host.
using SorvelAppEndToEndOnX11 = ::testing::Test;

TEST_F(SorvelAppEndToEndOnX11, WithoutATrayHostOneLineIsLoggedAndTheMainWindowOpens) {
    // A set-up user: the launch opens no first-run window of its own.
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel";
    fs::create_directories(config);
    std::ofstream(config / "defaults.json")
        << nlohmann::json{{"com.sorvel.app.settings.hasCompletedOnboarding", true},
                          {"com.sorvel.app.legal.acknowledgedVersion", "2026-09-10.1"}};
    RunningCopy copy;
    ASSERT_TRUE(test::waitFor([&] { return !mainWindow(copy.pid()).empty(); })) << copy.errors();
    // The line is written before the window opens, but it reaches this side through a pipe that
    // a loaded machine may empty only after the window is seen.
    ASSERT_TRUE(test::waitFor([&] { return copy.logged("No system tray"); })) << copy.errors();
    EXPECT_EQ(copy.errors(), "[TrayIconPresenter] No system tray on this desktop; opening the "
                             "main window instead\n");
    EXPECT_TRUE(copy.endsWithStatusZeroAfter(SIGTERM)) << copy.errors();
}

// A session bus but no X server.
using SorvelAppEndToEndHeadless = ::testing::Test;

TEST_F(SorvelAppEndToEndHeadless, WithoutASessionBusTheCopyLogsOnceAndStarts) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/bus"));
    process.setProcessEnvironment(environment);
    std::string errors;
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { errors += process.readAllStandardError().toStdString(); });
    process.start(test::builtAppExecutable(), {});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(test::waitFor([&] { return errors.find("No session bus") != std::string::npos; }))
        << errors;
    EXPECT_EQ(errors.find("[SingleInstanceGuard] No session bus; starting without the "
                          "single-instance check\n"),
              0u)
        << errors;
    // Started: the shell asks for the main window last, after its signal handlers are set.
    ASSERT_TRUE(test::waitFor([&] {
        return errors.find("opening the main window instead") != std::string::npos;
    })) << errors;
    ASSERT_GT(process.processId(), 0) << "the copy ended before it was asked to\n" << errors;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(test::waitFor([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << errors;
}

} // namespace
} // namespace sorvel
