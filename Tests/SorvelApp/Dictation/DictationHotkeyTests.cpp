// The dictation shortcut against the real registry: when it is enabled, and how it keeps clear
// of the meeting shortcut.
#include "SorvelApp/Dictation/DictationHotkey.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

// Ctrl+Alt+D is what the registry gives for dictation over an empty store. Ctrl+Alt+R serves as
// the other side of a clash, and the stored-collision test writes the same chord as text.
const GlobalShortcut ctrlAltD(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
const GlobalShortcut ctrlAltR(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);

TEST(DictationHotkeyTest, DefaultIsCtrlAltD) {
    InMemoryUserDefaults defaults;
    GlobalShortcutRegistry registry(defaults);
    EXPECT_EQ(registry.shortcut(GlobalShortcutName::dictate()), ctrlAltD);
}

TEST(DictationHotkeyTest, EnabledOnlyForEnabledDictationInShortcutMode) {
    InMemoryUserDefaults defaults;
    GlobalShortcutRegistry registry(defaults);
    DictationHotkey hotkey(registry);
    struct Case {
        bool dictationEnabled;
        DictationTriggerMode mode;
        bool enabled;
    };
    // One hotkey object goes through all four rows, so a later row has to undo an earlier one: the
    // first row enables the shortcut and the second must switch it off again.
    for (const Case& c : {Case{true, DictationTriggerMode::keyboardShortcut, true},
                          Case{true, DictationTriggerMode::fnKey, false},
                          Case{false, DictationTriggerMode::keyboardShortcut, false},
                          Case{false, DictationTriggerMode::fnKey, false}}) {
        EXPECT_EQ(DictationHotkey::shouldEnableDictationHotkey(c.dictationEnabled, c.mode),
                  c.enabled);
        hotkey.setEnabled(c.dictationEnabled, c.mode);
        EXPECT_EQ(registry.isEnabled(GlobalShortcutName::dictate()), c.enabled);
    }
}

TEST(DictationHotkeyTest, CollisionNeedsTwoEqualSetShortcuts) {
    EXPECT_TRUE(DictationHotkey::collides(ctrlAltR, ctrlAltR));
    EXPECT_FALSE(DictationHotkey::collides(ctrlAltD, ctrlAltR));
    // Two unset shortcuts compare equal as optionals, yet neither can be pressed, so equality
    // alone is not enough for a collision.
    EXPECT_FALSE(DictationHotkey::collides(std::nullopt, std::nullopt));
    EXPECT_FALSE(DictationHotkey::collides(std::nullopt, ctrlAltR));
}

TEST(DictationHotkeyTest, AStoredCollisionResetsDictationToItsDefault) {
    // The text is in the store before the registry is built, as it would be after a restart. It
    // matches the registry's meeting shortcut, which this test leaves alone.
    InMemoryUserDefaults defaults(
        {{"com.sorvel.app.shortcuts.dictate", std::string("Ctrl+Alt+R")}});
    GlobalShortcutRegistry registry(defaults);
    DictationHotkey hotkey(registry);
    ASSERT_TRUE(hotkey.collidesWithMeetingHotkey());
    hotkey.resolvePersistedCollision();
    EXPECT_FALSE(hotkey.collidesWithMeetingHotkey());
    EXPECT_EQ(registry.shortcut(GlobalShortcutName::dictate()), ctrlAltD);

    // No collision: nothing changes.
    const GlobalShortcut chosen(Qt::Key_F8, Qt::NoModifier);
    // F8 differs from the dictation default, so a resolve that reset without checking for a
    // collision would show up here as Ctrl+Alt+D.
    registry.setShortcut(GlobalShortcutName::dictate(), chosen);
    hotkey.resolvePersistedCollision();
    EXPECT_EQ(registry.shortcut(GlobalShortcutName::dictate()), chosen);
}

TEST(DictationHotkeyTest, RebindRejectionsNameTheOtherUser) {
    EXPECT_EQ(DictationHotkey::dictationRebindRejectionReason(ctrlAltR, ctrlAltR),
              "This shortcut is already used by meeting recording, so it was not saved.");
    EXPECT_EQ(DictationHotkey::dictationRebindRejectionReason(ctrlAltD, ctrlAltR), std::nullopt);
    EXPECT_EQ(DictationHotkey::meetingRebindRejectionReason(ctrlAltD, ctrlAltD),
              "This shortcut is already used by Sorvel Flow dictation, so it was not saved.");
    // An unset shortcut gives no reason to refuse, in line with collides().
    EXPECT_EQ(DictationHotkey::meetingRebindRejectionReason(std::nullopt, ctrlAltD), std::nullopt);
}

} // namespace
} // namespace sorvel
