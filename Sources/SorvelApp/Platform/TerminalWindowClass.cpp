/*
 * Decides which key chord pastes into a terminal window from the two names in its WM_CLASS. A name
 * is lower-cased and compared whole against a fixed table, the class name first and the instance
 * name after it. The table is constant and nothing is kept between calls, so calls need no
 * particular order. When neither name is in the table the answer is nullopt.
 */
#include "SorvelApp/Platform/TerminalWindowClass.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace sorvel::TerminalWindowClass {

namespace {

// Lower-case names as the terminals set them (instance or class). The xterm family pastes the
// PRIMARY selection on Shift+Insert and has no clipboard chord by default; the others paste the
// clipboard on Ctrl+Shift+V.
constexpr std::pair<std::string_view, PasteChord> knownTerminals[] = {
    {"xterm", PasteChord::shiftInsert},
    {"uxterm", PasteChord::shiftInsert},
    {"lxterm", PasteChord::shiftInsert},
    {"rxvt", PasteChord::shiftInsert},
    {"urxvt", PasteChord::shiftInsert},
    {"rxvt-unicode", PasteChord::shiftInsert},
    {"aterm", PasteChord::shiftInsert},
    {"eterm", PasteChord::shiftInsert},
    {"st", PasteChord::shiftInsert},
    {"st-256color", PasteChord::shiftInsert},
    {"gnome-terminal", PasteChord::ctrlShiftV},
    {"gnome-terminal-server", PasteChord::ctrlShiftV},
    {"org.gnome.terminal", PasteChord::ctrlShiftV},
    {"kgx", PasteChord::ctrlShiftV},
    {"org.gnome.console", PasteChord::ctrlShiftV},
    {"ptyxis", PasteChord::ctrlShiftV},
    {"org.gnome.ptyxis", PasteChord::ctrlShiftV},
    {"konsole", PasteChord::ctrlShiftV},
    {"org.kde.konsole", PasteChord::ctrlShiftV},
    {"yakuake", PasteChord::ctrlShiftV},
    {"xfce4-terminal", PasteChord::ctrlShiftV},
    {"mate-terminal", PasteChord::ctrlShiftV},
    {"lxterminal", PasteChord::ctrlShiftV},
    {"qterminal", PasteChord::ctrlShiftV},
    {"terminator", PasteChord::ctrlShiftV},
    {"tilix", PasteChord::ctrlShiftV},
    {"com.gexperts.tilix", PasteChord::ctrlShiftV},
    {"guake", PasteChord::ctrlShiftV},
    {"tilda", PasteChord::ctrlShiftV},
    {"sakura", PasteChord::ctrlShiftV},
    {"roxterm", PasteChord::ctrlShiftV},
    {"terminology", PasteChord::ctrlShiftV},
    {"termite", PasteChord::ctrlShiftV},
    {"kitty", PasteChord::ctrlShiftV},
    {"alacritty", PasteChord::ctrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::ctrlShiftV},
    {"cool-retro-term", PasteChord::ctrlShiftV},
    {"deepin-terminal", PasteChord::ctrlShiftV},
};

std::string lowered(std::string_view name) {
    std::string result(name);
    // std::tolower needs a value that fits unsigned char (or EOF), so the lambda takes unsigned
    // char: a plain char from a non-ASCII name could be negative.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Matches the whole name, not a prefix: "Konsole" becomes "konsole" and gives ctrlShiftV, while
// "konsole-2" gives nullopt. Table entries must be lower-case, or they can never match.
std::optional<PasteChord> lookUp(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    const std::string key = lowered(name);
    for (const auto& [known, chord] : knownTerminals)
        if (known == key)
            return chord;
    return std::nullopt;
}

} // namespace

std::optional<PasteChord> pasteChord(std::string_view instanceName, std::string_view className) {
    // The class names the program; the instance may be a name the user gave (xterm -name).
    if (const auto chord = lookUp(className))
        return chord;
    // With class "XTerm" and instance "mail" the class has already answered shiftInsert; the
    // instance decides only when the class is empty or unlisted.
    return lookUp(instanceName);
}

} // namespace sorvel::TerminalWindowClass
