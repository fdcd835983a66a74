// The synthetic paste against the test's Xvfb: the keycode of "v" on several layouts, and a
// real Ctrl+V landing in a line edit of this process, also while the user holds Alt.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/XTestPaster.hpp"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvel {
namespace {

void runToEnd(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(90000)) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

struct LayoutCase {
    const char* layout;
    const char* variant;
    std::optional<unsigned int> keycode;
};

void PrintTo(const LayoutCase& value, std::ostream* out) {
    *out << value.layout << '(' << value.variant << ')';
}

class XTestPasterLayoutOnX11 : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(XTestPasterLayoutOnX11, FindsTheKeyThatTypesV) {
    runToEnd("setxkbmap", {"-layout", GetParam().layout, "-variant", GetParam().variant});
    EXPECT_EQ(XTestPaster::layoutKeycodeForV(), GetParam().keycode);
}

// evdev keycodes: V sits at 55 on a PC keyboard; Dvorak has it on the period key; a Cyrillic
// layout has no "v" at all, and the paste then falls back to 55.
INSTANTIATE_TEST_SUITE_P(Layouts, XTestPasterLayoutOnX11,
                         ::testing::Values(LayoutCase{"us", "", 55u},
                                           LayoutCase{"us", "dvorak", 60u},
                                           LayoutCase{"ru", "", std::nullopt}));

class XTestPasterOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        m_edit = std::make_unique<QLineEdit>();
        m_edit->setObjectName("pasteTarget");
        m_edit->show();
        m_edit->activateWindow();
        m_edit->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return m_edit->hasFocus() && m_edit->isActiveWindow(); }));
        QApplication::clipboard()->setText("hello from dictation");
    }

    std::unique_ptr<QLineEdit> m_edit;
};

TEST_F(XTestPasterOnX11, PastesIntoTheFocusedLineEdit) {
    ASSERT_TRUE(XTestPaster::postPaste(PasteChord::ctrlV));
    EXPECT_TRUE(test::waitFor([&] { return m_edit->text() == "hello from dictation"; }))
        << m_edit->text().toStdString();
}

TEST_F(XTestPasterOnX11, PastesWhileTheUserHoldsAlt) {
    runToEnd("xdotool", {"keydown", "alt"});
    ASSERT_TRUE(XTestPaster::postPaste(PasteChord::ctrlV));
    EXPECT_TRUE(test::waitFor([&] { return m_edit->text() == "hello from dictation"; }))
        << m_edit->text().toStdString();
    runToEnd("xdotool", {"keyup", "alt"});
}

TEST_F(XTestPasterOnX11, PastesUnderDvorakWhereVIsNotKeycode55) {
    runToEnd("setxkbmap", {"-layout", "us", "-variant", "dvorak"});
    ASSERT_TRUE(XTestPaster::postPaste(PasteChord::ctrlV));
    EXPECT_TRUE(test::waitFor([&] { return m_edit->text() == "hello from dictation"; }))
        << m_edit->text().toStdString();
}

// Records the key presses it gets, with the modifiers held at each.
class KeyRecorder : public QWidget {
public:
    std::vector<std::pair<int, Qt::KeyboardModifiers>> presses;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Control && event->key() != Qt::Key_Shift)
            presses.emplace_back(event->key(), event->modifiers());
    }
};

struct ChordCase {
    PasteChord chord;
    int key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const ChordCase& value, std::ostream* out) {
    *out << QKeySequence(value.key | value.modifiers).toString().toStdString();
}

class XTestPasterChordOnX11 : public ::testing::TestWithParam<ChordCase> {};

TEST_P(XTestPasterChordOnX11, PostsTheChordAsAnApplicationSeesIt) {
    KeyRecorder recorder;
    recorder.setObjectName("keyRecorder");
    recorder.setFocusPolicy(Qt::StrongFocus);
    recorder.show();
    recorder.activateWindow();
    recorder.setFocus();
    ASSERT_TRUE(test::waitFor([&] { return recorder.hasFocus() && recorder.isActiveWindow(); }));
    ASSERT_TRUE(XTestPaster::postPaste(GetParam().chord));
    ASSERT_TRUE(test::waitFor([&] { return !recorder.presses.empty(); }));
    EXPECT_EQ(recorder.presses.front().first, GetParam().key);
    EXPECT_EQ(recorder.presses.front().second, GetParam().modifiers);
}

INSTANTIATE_TEST_SUITE_P(
    Chords, XTestPasterChordOnX11,
    ::testing::Values(ChordCase{PasteChord::ctrlV, Qt::Key_V, Qt::ControlModifier},
                      ChordCase{PasteChord::ctrlShiftV, Qt::Key_V,
                                Qt::ControlModifier | Qt::ShiftModifier},
                      ChordCase{PasteChord::shiftInsert, Qt::Key_Insert, Qt::ShiftModifier}));

TEST(XTestPasterHeadless, ReportsNothingPostedWithoutADisplay) {
    EXPECT_FALSE(XTestPaster::postPaste(PasteChord::ctrlV, ":4242"));
    EXPECT_EQ(XTestPaster::layoutKeycodeForV(":4242"), std::nullopt);
}

TEST(XTestPasterHeadless, ReportsNothingPostedOnADisplayWithoutXtest) {
    // A display of its own without the extension; it writes its number to stdout when ready.
    QProcess server;
    server.start("Xvfb", {"-displayfd", "1", "-extension", "XTEST", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray number;
    ASSERT_TRUE(test::waitFor([&] {
        number += server.readAllStandardOutput();
        return number.endsWith('\n') || server.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(server.state(), QProcess::Running) << server.readAllStandardError().toStdString();
    const QString display = ":" + QString::fromLatin1(number.trimmed());
    EXPECT_EQ(XTestPaster::layoutKeycodeForV(display), 55u); // the display itself answers
    EXPECT_FALSE(XTestPaster::postPaste(PasteChord::ctrlV, display));
    server.terminate();
    server.waitForFinished();
}

} // namespace
} // namespace sorvel
