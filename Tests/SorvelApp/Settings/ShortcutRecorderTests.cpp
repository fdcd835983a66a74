#include "SorvelApp/Settings/ShortcutRecorder.hpp"

#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"

#include <gtest/gtest.h>

#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace sorvel::test {
namespace {

const GlobalShortcutName sample{QStringLiteral("sample"),
                                GlobalShortcut(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier)};

class ShortcutRecorderTest : public ::testing::Test {
protected:
    SettingsFile file;
    GlobalShortcutRegistry registry{file.defaults(), [](const std::string&) {}};
    std::vector<QString> proposed;
    std::optional<QString> answer;
    int changes = 0;
    ShortcutRecorder recorder{{
        .registry = &registry,
        .name = sample,
        .validate =
            [this](const GlobalShortcut& chord) {
                proposed.push_back(chord.portableText());
                return answer;
            },
        .onChanged = [this] { ++changes; },
    }};

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(&findByName<QKeySequenceEdit>(recorder, "shortcutField"), key, modifiers);
    }
    std::optional<nlohmann::json> stored() const {
        const auto all = file.read();
        const auto found = all.find("com.sorvel.app.shortcuts.sample");
        return found == all.end() ? std::nullopt : std::optional<nlohmann::json>(*found);
    }
};

TEST_F(ShortcutRecorderTest, AcceptedChordsAreStoredThenAnnounced) {
    recorder.show();
    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(proposed, std::vector<QString>{"Ctrl+Shift+K"});
    EXPECT_EQ(stored(), nlohmann::json("Ctrl+Shift+K"));
    EXPECT_EQ(changes, 1);

    QTest::mouseClick(&findByName<QPushButton>(recorder, "shortcutClearButton"), Qt::LeftButton);
    EXPECT_EQ(stored(), nlohmann::json(""));
    EXPECT_EQ(changes, 2);
}

TEST_F(ShortcutRecorderTest, ARefusedChordIsNeitherStoredNorAnnouncedAndTheOwnerShowsWhy) {
    recorder.show();
    answer = QStringLiteral("Taken.");
    press(Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(proposed, std::vector<QString>{"Alt+K"});
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(findByName<QKeySequenceEdit>(recorder, "shortcutField").keySequence(),
              QKeySequence(QStringLiteral("Ctrl+Alt+S")));
    // The validation's reason is for its owner to show; the recorder only shows its own rule.
    EXPECT_TRUE(recorder.refusalText().isEmpty());

    press(Qt::Key_K, Qt::ShiftModifier);
    EXPECT_EQ(proposed.size(), 1u); // never asked: no Ctrl, Alt or Super
    EXPECT_EQ(recorder.refusalText(), "A shortcut needs Ctrl, Alt or Super.");
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace sorvel::test
