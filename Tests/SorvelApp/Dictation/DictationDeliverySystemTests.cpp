// Dictations finished by the controller with the system's inserter and a real history, on a
// desktop managed by openbox: text that can reach no application (the window manager holds the
// focus, or a window of this program without a text field has it) is filed and shown as
// copied; an xterm and this program's own line edit still get it pasted.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/XtermTarget.hpp"
#include "SorvelApp/Dictation/CursorTextInserter.hpp"
#include "SorvelApp/Dictation/DictationController.hpp"
#include "SorvelApp/Feedback/AccessibilityAuthorizing.hpp"
#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelCore/Dictation/DictationAudioLifecycle.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Dictation/DictationTranscribing.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// The microphone and the model are not what is tested: every take is the same text.
class FixedTake : public DictationRecording {
public:
    void start() override {}
    std::optional<std::filesystem::path> stop() override { return "take.wav"; }
};

class FixedTranscript : public DictationTranscribing {
public:
    explicit FixedTranscript(std::string text) : m_text(std::move(text)) {}
    std::string transcribeToText(const std::filesystem::path&, std::stop_token) override {
        return m_text;
    }
    void prewarm(std::stop_token) override {}
    void release() override {}

private:
    std::string m_text;
};

class NoticeLog : public DictationIndicatorPresenting {
public:
    void showListening() override {}
    void hide() override {}
    void showNotice(const QString& text) override { notices.push_back(text); }
    std::vector<QString> notices;
};

class Trusted : public AccessibilityAuthorizing {
public:
    bool isTrusted() const override { return true; }
    void requestAccessAndDeepLink() override {}
};

class NoAudioFiles : public DictationAudioLifecycle {
public:
    void discard(const std::filesystem::path&) const noexcept override {}
    std::optional<std::filesystem::path> preserve(const std::filesystem::path&,
                                                  const std::exception&) const override {
        return std::nullopt;
    }
};

// The X window that has the keyboard focus, and the window manager's own window, as the tools
// of the desktop print them.
unsigned long focusedWindow() {
    const test::CommandResult result = test::runCommand("xdotool getwindowfocus");
    return result.exitCode == 0 ? std::stoul(result.output) : 0;
}

unsigned long managerWindow() {
    const std::string output = test::runCommand("xprop -root _NET_SUPPORTING_WM_CHECK").output;
    const std::size_t hex = output.find("0x");
    return hex == std::string::npos ? 0 : std::stoul(output.substr(hex), nullptr, 16);
}

class DictationDeliveryWithWindowManager : public ::testing::Test {
protected:
    static constexpr const char* spoken = "words from the microphone";

    // Press, hold past the threshold, release; returns once the take was delivered and filed.
    void dictate() {
        controller.handleTriggerDown();
        now += 1.0;
        controller.handleTriggerUp();
        test::awaitTask(controller.waitForInFlightFinish());
    }

    // How the one history entry says the text was delivered ("pasted" or the copied outcome).
    std::string filed() const {
        const std::vector<DictationHistoryEntry> entries = history.recent(10);
        if (entries.size() != 1)
            return std::to_string(entries.size()) + " entries";
        EXPECT_EQ(entries.front().text, spoken);
        return std::string(rawValue(entries.front().outcome));
    }

    // A window of this program, active, with the keyboard focus on `focus`.
    void showOwnWindow(QWidget* focus) {
        auto* layout = new QVBoxLayout(&m_window);
        layout->addWidget(focus);
        layout->addWidget(new QPushButton("Other"));
        m_window.show();
        m_window.activateWindow();
        focus->setFocus();
        ASSERT_TRUE(test::waitFor([&] {
            return m_window.isActiveWindow() && focus->hasFocus() &&
                   focusedWindow() == m_window.winId();
        })) << "focused: "
            << focusedWindow();
    }

    static QClipboard& clipboard() { return *QApplication::clipboard(); }

    test::TemporaryDirectory m_folder{"dictation"};
    QWidget m_window;
    test::XtermTarget m_xterm{m_folder / "typed"};
    BackgroundWorkers workers;
    DictationHistoryStore history{m_folder / "history"};
    CursorTextInserter inserter{{.clipboard = clipboard()}};
    NoticeLog indicator;
    Trusted accessibility;
    NoAudioFiles lifecycle;
    double now = 1000.0;
    DictationController controller{{.recorder = std::make_shared<FixedTake>(),
                                    .transcriber = std::make_shared<FixedTranscript>(spoken),
                                    .inserter = inserter,
                                    .indicator = indicator,
                                    .accessibility = accessibility,
                                    .lifecycle = lifecycle,
                                    .history = history,
                                    .workers = workers,
                                    .clock = [this] { return now; }}};
};

// With the last window closed openbox keeps the focus on a 1x1 window of its own.
TEST_F(DictationDeliveryWithWindowManager, TextForTheWindowManagersOwnWindowIsFiledAsCopied) {
    ASSERT_TRUE(m_xterm.start()) << m_xterm.error();
    m_xterm.stop();
    ASSERT_NE(managerWindow(), 0u);
    ASSERT_TRUE(test::waitFor([] { return focusedWindow() == managerWindow(); }))
        << "focused: " << focusedWindow() << ", manager: " << managerWindow();

    dictate();
    EXPECT_EQ(filed(), "clipboardNoEditableFocus");
    EXPECT_EQ(indicator.notices, std::vector<QString>{"Text copied - paste manually"});
    EXPECT_EQ(clipboard().text(), spoken);
}

TEST_F(DictationDeliveryWithWindowManager, TextForThisProgramsWindowWithoutATextFieldIsCopied) {
    auto* button = new QPushButton("Start recording");
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    showOwnWindow(button);

    dictate();
    EXPECT_EQ(filed(), "clipboardNoEditableFocus");
    EXPECT_EQ(indicator.notices,
              std::vector<QString>{QString::fromUtf8(
                  "Not in a text field \u2014 copied to your clipboard and saved in Dictation "
                  "history.")});
    EXPECT_EQ(clipboard().text(), spoken);
    EXPECT_EQ(clicks, 0);
}

TEST_F(DictationDeliveryWithWindowManager, ThisProgramsOwnLineEditGetsThePaste) {
    auto* line = new QLineEdit;
    showOwnWindow(line);

    dictate();
    EXPECT_TRUE(test::waitFor([&] { return line->text() == spoken; }))
        << line->text().toStdString();
    EXPECT_EQ(filed(), "pasted");
    EXPECT_TRUE(indicator.notices.empty());
}

TEST_F(DictationDeliveryWithWindowManager, AnXtermStillGetsThePaste) {
    ASSERT_TRUE(m_xterm.start()) << m_xterm.error();

    dictate();
    EXPECT_TRUE(test::waitFor([&] { return m_xterm.typed() == spoken; })) << m_xterm.typed();
    EXPECT_EQ(filed(), "pasted");
    EXPECT_TRUE(indicator.notices.empty());
}

} // namespace
} // namespace sorvel
