// The shortcut value: parsing of stored text, its two text forms and equality by key and
// modifiers.
#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvel {
namespace {

// Checks how a shortcut is read from text, compared and written back. A table of stored texts is
// run through fromPortableText(), each paired with the shortcut it should give or with
// std::nullopt for text that is not exactly one chord. The plain tests then cover equality, the
// round trips through text and key sequence, and the names whose defaults and storage keys the
// application relies on.
struct ParseCase {
    const char* stored;
    std::optional<GlobalShortcut> expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ParseCase.
// Without it a failing case would be listed as raw bytes.
void PrintTo(const ParseCase& value, std::ostream* out) {
    *out << '"' << value.stored << '"';
}

class GlobalShortcutParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GlobalShortcutParseTest, ReadsOneChordOfPortableText) {
    const auto parsed = GlobalShortcut::fromPortableText(QString::fromUtf8(GetParam().stored));
    EXPECT_EQ(parsed, GetParam().expected) << GetParam().stored;
}

// The order of modifiers in the text does not matter, and a key alone is a chord. Blank text, two
// chords, modifiers without a key and plain words are rejected whole, never read in part.
INSTANTIATE_TEST_SUITE_P(
    StoredTexts, GlobalShortcutParseTest,
    ::testing::Values(
        ParseCase{"Ctrl+Alt+R", GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier)},
        ParseCase{"Alt+Ctrl+R", GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier)},
        ParseCase{"Ctrl+Shift+F5",
                  GlobalShortcut(Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier)},
        ParseCase{"Meta+Space", GlobalShortcut(Qt::Key_Space, Qt::MetaModifier)},
        ParseCase{"F9", GlobalShortcut(Qt::Key_F9, Qt::NoModifier)}, ParseCase{"", std::nullopt},
        ParseCase{"   ", std::nullopt}, ParseCase{"Ctrl+A, Ctrl+B", std::nullopt},
        ParseCase{"Ctrl+Alt+", std::nullopt}, ParseCase{"not a shortcut", std::nullopt}));

TEST(GlobalShortcutTest, EqualityIsByKeyAndModifierSet) {
    const GlobalShortcut ctrlAltR(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ctrlAltR, GlobalShortcut(Qt::Key_R, Qt::AltModifier | Qt::ControlModifier));
    // The keypad flag is no modifier a chord can hold.
    EXPECT_EQ(ctrlAltR, GlobalShortcut(Qt::Key_R,
                                       Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier));
    // Each of these differs in one respect: a modifier exchanged, another key, a modifier missing.
    EXPECT_NE(ctrlAltR, GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_NE(ctrlAltR, GlobalShortcut(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_NE(ctrlAltR, GlobalShortcut(Qt::Key_R, Qt::ControlModifier));
}

TEST(GlobalShortcutTest, StoredAndDisplayedTextsRoundTrip) {
    const GlobalShortcut shortcut(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shortcut.portableText(), "Ctrl+Alt+D");
    EXPECT_EQ(shortcut.displayText(), "Ctrl+Alt+D");
    EXPECT_EQ(GlobalShortcut::fromPortableText(shortcut.portableText()), shortcut);
    EXPECT_EQ(GlobalShortcut::fromKeySequence(shortcut.keySequence()), shortcut);
}

TEST(GlobalShortcutTest, TheTwoNamesHaveTheirDefaultsAndKeys) {
    const auto recording = GlobalShortcutName::toggleRecording();
    EXPECT_EQ(recording.name, "toggleRecording");
    // Saved choices are looked up under this text, so changing the prefix or the name would leave
    // existing ones unread.
    EXPECT_EQ(recording.defaultsKey(), "com.sorvel.app.shortcuts.toggleRecording");
    // Stops the test before an empty optional is dereferenced on the next line.
    ASSERT_TRUE(recording.defaultShortcut);
    EXPECT_EQ(recording.defaultShortcut->displayText(), "Ctrl+Alt+R");

    const auto dictate = GlobalShortcutName::dictate();
    EXPECT_EQ(dictate.name, "dictate");
    EXPECT_EQ(dictate.defaultsKey(), "com.sorvel.app.shortcuts.dictate");
    ASSERT_TRUE(dictate.defaultShortcut);
    EXPECT_EQ(dictate.defaultShortcut->displayText(), "Ctrl+Alt+D");
}

} // namespace
} // namespace sorvel
