// Terminals told by the class of their X11 window, and the chord each pastes with.
#include "SorvelApp/Platform/TerminalWindowClass.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sorvel {
namespace {

struct ClassCase {
    const char* instanceName;
    const char* className;
    std::optional<PasteChord> chord;
};

void PrintTo(const ClassCase& value, std::ostream* out) {
    *out << value.instanceName << '/' << value.className;
}

class TerminalWindowClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(TerminalWindowClassTest, GivesTheChordTheTerminalPastesWith) {
    EXPECT_EQ(TerminalWindowClass::pasteChord(GetParam().instanceName, GetParam().className),
              GetParam().chord);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, TerminalWindowClassTest,
    ::testing::Values(
        // As the terminals set WM_CLASS.
        ClassCase{"xterm", "XTerm", PasteChord::shiftInsert},
        ClassCase{"uxterm", "UXTerm", PasteChord::shiftInsert},
        ClassCase{"urxvt", "URxvt", PasteChord::shiftInsert},
        ClassCase{"st-256color", "st-256color", PasteChord::shiftInsert},
        ClassCase{"gnome-terminal-server", "Gnome-terminal", PasteChord::ctrlShiftV},
        ClassCase{"konsole", "konsole", PasteChord::ctrlShiftV},
        ClassCase{"xfce4-terminal", "Xfce4-terminal", PasteChord::ctrlShiftV},
        ClassCase{"kitty", "kitty", PasteChord::ctrlShiftV},
        ClassCase{"Alacritty", "Alacritty", PasteChord::ctrlShiftV},
        ClassCase{"terminator", "Terminator", PasteChord::ctrlShiftV},
        ClassCase{"tilix", "Tilix", PasteChord::ctrlShiftV},
        // A user-given instance name (xterm -name notes) keeps the program's class.
        ClassCase{"notes", "XTerm", PasteChord::shiftInsert},
        // A class a program shares with others falls back to the instance.
        ClassCase{"konsole", "", PasteChord::ctrlShiftV},
        // Not terminals, or not exactly one.
        ClassCase{"gedit", "Gedit", std::nullopt}, ClassCase{"navigator", "firefox", std::nullopt},
        ClassCase{"xterminal-notes", "Notes", std::nullopt}, ClassCase{"", "", std::nullopt}));

} // namespace
} // namespace sorvel
