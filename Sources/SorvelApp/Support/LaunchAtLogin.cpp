/*
 * Treats one desktop file in the autostart folder as the on/off state. set writes or unlinks that
 * file and isEnabled looks at it afresh, so nothing is cached between calls. When no configuration
 * folder is known, isEnabled answers false while set throws.
 */
#include "SorvelApp/Support/LaunchAtLogin.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

// Removing "\r" lets lines with Windows endings match too.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Hidden=true anywhere in the [Desktop Entry] group means the user removed the entry.
bool isHidden(const std::filesystem::path& file) {
    // A file that cannot be opened yields no lines and so counts as not hidden.
    std::ifstream in(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        // The first Hidden key in the main group decides, and the value must be exactly "true":
        // "True" or "1" leaves the entry enabled.
        if (inMainGroup && equals != std::string::npos &&
            trimmed(text.substr(0, equals)) == "Hidden")
            return trimmed(text.substr(equals + 1)) == "true";
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> LaunchAtLogin::entryPath() {
    const auto config = XDGPaths::configHome();
    if (!config)
        return std::nullopt;
    return *config / "autostart" / entryFileName;
}

bool LaunchAtLogin::isEnabled() {
    const auto path = entryPath();
    if (!path)
        return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error))
        return false;
    return !isHidden(*path);
}

// The result is unescaped twice by its reader, first as a desktop file string and then as an Exec
// argument. For "a$b" the file holds two backslashes before the dollar; the first pass leaves one,
// the second leaves the plain dollar.
std::string LaunchAtLogin::quotedExec(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\"; // the Exec escape, itself escaped for the string value
            quoted += c;
            break;
        case '\\':
            // One backslash becomes four, halved by each of the two passes.
            quoted += "\\\\\\\\";
            break;
        case '%':
            // A single percent sign would start a field code in Exec.
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string LaunchAtLogin::entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sorvel\n"
           "Comment=Records meetings and files them as notes\n"
           "Exec=" +
           quotedExec(executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void LaunchAtLogin::set(bool enabled) {
    const auto path = entryPath();
    if (!path)
        throw Error("No configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    if (!enabled) {
        if (::unlink(path->c_str()) != 0 && errno != ENOENT)
            throw Error(std::strerror(errno));
        return;
    }
    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    // The entry is run by the login session, which does not share this process's working folder,
    // so a relative path would be of no use there.
    if (executable.empty() || !executable.is_absolute())
        throw Error("The running program's path is unknown");
    try {
        // A folder that could not be made is not reported here; the write that needs it follows.
        std::error_code ignored;
        std::filesystem::create_directories(path->parent_path(), ignored);
        atomicWriteFile(*path, entryText(executable));
    } catch (const std::system_error& error) {
        throw Error(error.what());
    }
}

} // namespace sorvel
