// The built `sorvel` with dictation on: the crafted small model as the dictation model, the
// private sound server's microphone speaking, and another process's focused line edit. Holding
// Ctrl+Alt+D while the sentence plays puts the transcript into the field, files one history
// entry and gives the user's clipboard back.
#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/NotificationServer.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/XtermTarget.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

const QByteArray endToEndPngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001");

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Dictation history entries (JSON files in a "history" folder) under the folder.
std::vector<fs::path> historyEntries(const fs::path& root) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".json" && path.parent_path().filename() == "history" &&
            path.string().find("dictation") != std::string::npos)
            entries.push_back(path);
    }
    return entries;
}

// The first visible window of a process, as xdotool names it; empty while it has none.
std::string visibleWindowOf(qint64 pid) {
    std::string window = test::runCommand("xdotool search --onlyvisible --pid " +
                                          std::to_string(pid) + " 2>/dev/null | head -n 1")
                             .output;
    while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
        window.pop_back();
    return window;
}

class DictationEndToEndWithAccessibility : public ::testing::Test {
protected:
    void TearDown() override {
        for (QProcess* process : {&m_window, &m_copy}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void startWindow() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SORVEL_TARGET_WINDOW", "lineEdit");
        m_window.setProcessEnvironment(environment);
        m_window.start(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=TargetWindowProcess.ServeWhenStartedByTheInserterTests"});
        ASSERT_TRUE(test::waitFor([&] {
            m_output += m_window.readAllStandardOutput();
            return m_output.contains("ready\n") || m_window.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(m_window.state(), QProcess::Running);
    }

    // Settings with dictation on (the small model, kept warm, the shortcut), the app started
    // and the text field focused after whatever the app shows at launch.
    void launch(const nlohmann::json& extraSettings = nlohmann::json::object()) {
        launchApp(extraSettings);
        startWindow();
    }

    // The same without the text field.
    void launchApp(const nlohmann::json& extraSettings = nlohmann::json::object()) {
        test::installTinyModel();
        const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel";
        fs::create_directories(config);
        nlohmann::json settings = {
            {"com.sorvel.app.settings.hasCompletedOnboarding", true},
            {"com.sorvel.app.legal.acknowledgedVersion", "2026-09-10.1"},
            {"com.sorvel.app.legal.shownVersion", "2026-09-10.1"},
            {"com.sorvel.app.settings.dictationEnabled", true},
            {"com.sorvel.app.settings.keepDictationModelWarm", true},
            {"com.sorvel.app.settings.dictationTriggerMode", "keyboardShortcut"},
            {"com.sorvel.app.settings.dictationWhisperModel", "tiny"}};
        settings.update(extraSettings);
        std::ofstream(config / "defaults.json") << settings;
        ASSERT_EQ(test::runCommand("espeak-ng -w '" + speech().string() +
                                   "' 'Hello there, this is a dictated sentence.'")
                      .exitCode,
                  0);

        QObject::connect(&m_copy, &QProcess::readyReadStandardError,
                         [this] { m_errors += m_copy.readAllStandardError().toStdString(); });
        m_copy.start(test::builtAppExecutable(), {});
        ASSERT_TRUE(m_copy.waitForStarted());
        // Without a tray the main window is asked for once the tray is found missing and mapped
        // a moment later; a window mapped after the target's would take the focus from it.
        ASSERT_TRUE(test::waitFor([&] { return !visibleWindowOf(m_copy.processId()).empty(); }))
            << m_errors;
    }

    // Gives the focus back to the target window's field, should anything have taken it.
    void focusTarget() {
        const std::string window = visibleWindowOf(m_window.processId());
        if (!window.empty())
            test::runCommand("xdotool windowfocus --sync " + window);
    }

    fs::path speech() const { return m_scratch / "speech.wav"; }

    // Holds Ctrl+Alt+D while the sentence plays into the microphone, then releases it.
    void holdAndSpeak() {
        ASSERT_EQ(test::runCommand("xdotool keydown ctrl+alt+d").exitCode, 0);
        test::runCommand("paplay -d micfeed '" + speech().string() + "'");
        ASSERT_EQ(test::runCommand("xdotool keyup ctrl+alt+d").exitCode, 0);
    }

    bool windowPrinted(const QByteArray& text,
                       std::chrono::milliseconds timeout = test::eventLimit) {
        return test::waitFor(
            [&] {
                m_output += m_window.readAllStandardOutput();
                return m_output.contains(text);
            },
            timeout);
    }

    // The model loads in the background after launch; until it is ready a press only shows a
    // notice, so hold, speak and release until the text arrives.
    bool dictateUntilTextArrives() {
        return dictateUntil(
            [&] {
                m_output += m_window.readAllStandardOutput();
                return m_output.contains("text:");
            },
            [&] { focusTarget(); });
    }

    // Holds, speaks and releases until the condition holds (the model may still be loading).
    // Each attempt first runs `prepare` (say, focusing the target again: a window the app shows
    // late can take the focus). The attempts stop well inside the case's time limit, so a text
    // that never arrives fails here with the app's log instead of being killed silently.
    bool dictateUntil(const std::function<bool()>& arrived,
                      const std::function<void()>& prepare = {}) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(200);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (prepare)
                prepare();
            holdAndSpeak();
            if (test::waitFor(arrived, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }

    // What the app filed so far, for a failure's message.
    static std::string historyText(const fs::path& root) {
        std::string text;
        for (const fs::path& entry : historyEntries(root))
            text += readText(entry) + "\n";
        return text;
    }

    test::TemporaryDirectory m_scratch{"speech"};
    QProcess m_window;
    QByteArray m_output;
    QProcess m_copy;
    std::string m_errors;
};

TEST_F(DictationEndToEndWithAccessibility, HoldingTheShortcutPutsTheSpokenTextIntoTheField) {
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());

    // The user's clipboard holds an image.
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", "-quiet"});
    ASSERT_TRUE(xclip.waitForStarted());
    xclip.write(endToEndPngBytes);
    xclip.closeWriteChannel();
    QClipboard& clipboard = *QApplication::clipboard();
    ASSERT_TRUE(test::waitFor([&] {
        const QMimeData* data = clipboard.mimeData();
        return data != nullptr && data->formats().contains("image/png");
    }));

    launch();
    const fs::path home = std::getenv("HOME");
    ASSERT_TRUE(dictateUntilTextArrives()) << "history:\n"
                                           << historyText(home) << "log:\n"
                                           << m_errors;
    // The crafted model's words start with "hello" whatever was said.
    EXPECT_TRUE(windowPrinted("text:hello")) << m_output.toStdString();

    ASSERT_TRUE(test::waitFor([&] { return !historyEntries(home).empty(); })) << m_errors;
    const auto entries = historyEntries(home);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(readText(entries.front()).find("hello"), std::string::npos);

    // 1.5 s after the paste the image is back, byte for byte.
    EXPECT_TRUE(test::waitFor([&] {
        const QMimeData* data = clipboard.mimeData();
        return data != nullptr && data->data("image/png") == endToEndPngBytes;
    })) << m_errors;
    xclip.kill();
    xclip.waitForFinished();
}

// The meeting shortcut pressed right after a dictation's release: the dictation still runs to
// its end (filed and pasted) before the meeting's capture starts. The field's own handling of
// the paste may lag behind, so the order is read off the history file, written just before the
// paste on the application's side.
TEST_F(DictationEndToEndWithAccessibility,
       AMeetingStartedWhileADictationTranscribesWaitsForItsPaste) {
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    test::TemporaryDirectory vault("vault");
    launch({{"com.sorvel.app.settings.vaultPath", vault.path().string()}});
    const fs::path home = std::getenv("HOME");
    ASSERT_TRUE(dictateUntilTextArrives()) << "history:\n"
                                           << historyText(home) << "log:\n"
                                           << m_errors;
    ASSERT_TRUE(windowPrinted("\n"));
    ASSERT_TRUE(test::waitFor([&] { return historyEntries(home).size() == 1; })) << m_errors;

    const fs::path recordings = fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "recordings";
    const auto sessionStarted = [&] {
        if (!fs::exists(recordings))
            return false;
        for (const auto& entry : fs::directory_iterator(recordings))
            if (fs::exists(entry.path() / "manifest.json"))
                return true;
        return false;
    };
    ASSERT_FALSE(sessionStarted());
    holdAndSpeak();
    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    ASSERT_TRUE(test::waitFor(sessionStarted)) << m_errors;
    EXPECT_EQ(historyEntries(home).size(), 2u) << m_errors;
    // And the second text does arrive in the field.
    EXPECT_TRUE(test::waitFor([&] {
        m_output += m_window.readAllStandardOutput();
        return m_output.count("text:") == 2;
    })) << m_output.toStdString()
        << m_errors;
}

// xterm answers nobody on the accessibility bus: the text still arrives, on Shift+Insert, and
// the history files it as pasted.
TEST_F(DictationEndToEndWithAccessibility, HoldingTheShortcutInAnXtermTypesTheTextThere) {
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    launchApp();
    test::XtermTarget xterm(m_scratch / "typed");
    ASSERT_TRUE(xterm.start()) << xterm.error();

    const fs::path home = std::getenv("HOME");
    ASSERT_TRUE(dictateUntil([&] { return !xterm.typed().empty(); }, [&] { xterm.focus(); }))
        << "history:\n"
        << historyText(home) << "log:\n"
        << m_errors;
    EXPECT_EQ(xterm.typed().rfind("hello", 0), 0u) << xterm.typed();
    ASSERT_TRUE(test::waitFor([&] { return historyEntries(home).size() == 1; })) << m_errors;
    EXPECT_NE(readText(historyEntries(home).front()).find("\"outcome\":\"pasted\""),
              std::string::npos);
}

// The keyboard focus on the bare desktop: no keystroke could deliver the text, so it waits on
// the clipboard and the history says so instead of "pasted".
TEST_F(DictationEndToEndWithAccessibility, WithNothingFocusedTheTextIsOnlyCopied) {
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    launchApp();
    // Whatever the app showed at launch goes away; the focus follows the pointer to nothing.
    for (std::string window; !(window = visibleWindowOf(m_copy.processId())).empty();)
        ASSERT_EQ(test::runCommand("xdotool windowunmap --sync " + window).exitCode, 0);
    ASSERT_EQ(test::runCommand("xdotool mousemove 1270 1015").exitCode, 0);
    const std::string root =
        test::runCommand("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'")
            .output;
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(test::runCommand("xdotool windowfocus " + root).exitCode, 0);

    const fs::path home = std::getenv("HOME");
    ASSERT_TRUE(dictateUntil([&] { return !historyEntries(home).empty(); })) << m_errors;
    const std::string entry = readText(historyEntries(home).front());
    EXPECT_NE(entry.find("\"outcome\":\"clipboardNoEditableFocus\""), std::string::npos) << entry;
    EXPECT_TRUE(test::waitFor([&] {
        return QApplication::clipboard()->text().startsWith("hello");
    })) << QApplication::clipboard()->text().toStdString();
}

// The same program on a desktop managed by openbox.
class DictationEndToEndWithWindowManager : public DictationEndToEndWithAccessibility {};

// Sorvel's own window in front, on a page without a text field: the paste keystroke would land
// in Sorvel itself and deliver nothing, so the text waits on the clipboard and the history
// says so.
TEST_F(DictationEndToEndWithWindowManager, IntoSorvelsOwnWindowWithoutATextFieldTheTextIsCopied) {
    test::PulseAudioTestServer sound;
    test::NotificationServer notifications;
    ASSERT_TRUE(notifications.running());
    launchApp();
    const std::string window = visibleWindowOf(m_copy.processId());
    const auto focusSorvel = [&] { test::runCommand("xdotool windowactivate --sync " + window); };
    focusSorvel();
    ASSERT_EQ(test::runCommand("xdotool getwindowfocus").output, window + "\n") << m_errors;

    const fs::path home = std::getenv("HOME");
    ASSERT_TRUE(dictateUntil([&] { return !historyEntries(home).empty(); }, focusSorvel))
        << m_errors;
    const std::string entry = readText(historyEntries(home).front());
    EXPECT_NE(entry.find("\"outcome\":\"clipboardNoEditableFocus\""), std::string::npos) << entry;
    EXPECT_TRUE(test::waitFor([&] {
        return QApplication::clipboard()->text().startsWith("hello");
    })) << QApplication::clipboard()->text().toStdString();
}

} // namespace
} // namespace sorvel
