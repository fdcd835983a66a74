/*
 * Presses keys in a real shortcut recorder and checks what each press leads to: whether the host's
 * validation is asked, what ends up in the defaults file, what the editor shows and whether a
 * change is reported. The fixture plays the host by logging each proposal and refusing any chord
 * on X. One table covers the accepted, refused and ignored presses, and a separate case covers
 * clearing.
 */
#include "SorvelApp/Settings/ShortcutRecorder.hpp"

#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using test::findByName;

class ShortcutRecorderTest : public ::testing::Test {
protected:
    // The recorder keeps the registry's address and calls back into this fixture, so it is
    // declared as the last member and destroyed first.
    ShortcutRecorderTest() {
        recorder = std::make_unique<ShortcutRecorder>(ShortcutRecorder::Request{
            .registry = &registry,
            .name = GlobalShortcutName::dictate(),
            .validate =
                [this](const std::optional<GlobalShortcut>& proposed) -> std::optional<QString> {
                // Logged before the verdict, so refused proposals count as asked too. An empty
                // proposal stands for clearing the shortcut, which is why the key is read only
                // after the check for a value.
                proposals.push_back(proposed);
                if (proposed && proposed->key() == Qt::Key_X)
                    return QStringLiteral("X is taken.");
                return std::nullopt;
            },
            .onChange = [this] { ++changes; },
        });
        recorder->show();
        // A constructor cannot hold a fatal assertion, so a window that does not appear is
        // reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(recorder.get()));
    }

    QKeySequenceEdit& edit() {
        return findByName<QKeySequenceEdit>(*recorder, QStringLiteral("dictateShortcutEdit"));
    }
    std::optional<GlobalShortcut> stored() const {
        // Read back from the file, not from the registry's memory.
        JsonFileUserDefaults reread(folder.path() / "defaults.json");
        return GlobalShortcutRegistry(reread).shortcut(GlobalShortcutName::dictate());
    }

    test::TemporaryDirectory folder{"recorder"};
    JsonFileUserDefaults defaults{folder.path() / "defaults.json"};
    GlobalShortcutRegistry registry{defaults};
    std::vector<std::optional<GlobalShortcut>> proposals;
    int changes = 0;
    std::unique_ptr<ShortcutRecorder> recorder;
};

TEST_F(ShortcutRecorderTest, ShowsTheChordInForce) {
    // Nothing has been written yet, so this is the registry's default chord.
    EXPECT_EQ(edit().keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+D")));
}

struct KeyCase {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Empty means the initial chord stays in force, not that no shortcut is stored.
    std::optional<GlobalShortcut> expectedStored;
    bool asked;     // whether the validation was asked
    bool ownReason; // whether the control shows its own refusal
};

TEST_F(ShortcutRecorderTest, OneChordIsProposedAndStoredOnlyWhenAccepted) {
    const GlobalShortcut initial(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    const KeyCase cases[] = {
        {"accepted", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier,
         GlobalShortcut(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier), true, false},
        {"refused by the host", Qt::Key_X, Qt::ControlModifier, std::nullopt, true, false},
        {"plain key", Qt::Key_K, Qt::NoModifier, std::nullopt, false, true},
        {"shift only", Qt::Key_K, Qt::ShiftModifier, std::nullopt, false, true},
        {"escape cancels", Qt::Key_Escape, Qt::NoModifier, std::nullopt, false, false},
        {"a modifier alone records nothing", Qt::Key_Control, Qt::ControlModifier, std::nullopt,
         false, false},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Each row starts from Ctrl+Alt+D again. Without this, the Ctrl+Shift+K accepted in the
        // first row would still be stored when the second row expects the initial chord.
        registry.reset(GlobalShortcutName::dictate());
        proposals.clear();
        changes = 0;
        QTest::keyClick(&edit(), row.key, row.modifiers);
        const GlobalShortcut expected = row.expectedStored.value_or(initial);
        EXPECT_EQ(stored(), std::optional(expected));
        EXPECT_EQ(edit().keySequence(), expected.keySequence());
        EXPECT_EQ(proposals.size(), row.asked ? 1U : 0U);
        EXPECT_EQ(changes, row.expectedStored ? 1 : 0);
        const auto& label = findByName<QLabel>(*recorder, QStringLiteral("dictateShortcutRefusal"));
        // The label carries the recorder's own refusals. Ctrl+X gets past the recorder, is turned
        // down by the host, and leaves the label hidden.
        EXPECT_EQ(label.isVisibleTo(recorder.get()), row.ownReason);
        if (row.ownReason) {
            EXPECT_EQ(label.text(), QStringLiteral("A shortcut needs Ctrl, Alt or Super."));
        }
    }
}

TEST_F(ShortcutRecorderTest, ClearStoresNoShortcut) {
    findByName<QPushButton>(*recorder, QStringLiteral("dictateShortcutClearButton")).click();
    ASSERT_EQ(proposals.size(), 1U);
    EXPECT_FALSE(proposals.front().has_value());
    // A missing entry would read back as the default Ctrl+Alt+D, as it does after a reset, so an
    // empty answer proves that the clearing itself was stored.
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(edit().keySequence().isEmpty());
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace sorvel
