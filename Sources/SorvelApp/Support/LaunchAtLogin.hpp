#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvel {

// Whether Sorvel opens at login: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.sorvel.app.desktop. The entry is the only record; nothing else
// is stored, and callers re-read isEnabled() after every change.
//
// GUI thread (it reads the running executable's path); each call blocks on the file system.
class LaunchAtLogin {
public:
    LaunchAtLogin() = delete;

    // Thrown by set(): what() is the system's own description of the failure.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr const char* entryFileName = "com.sorvel.app.desktop";

    // The entry's path; nothing when neither XDG_CONFIG_HOME nor HOME is usable.
    static std::optional<std::filesystem::path> entryPath();

    // True when the entry exists and is not marked Hidden=true.
    static bool isEnabled();

    // true writes the entry (atomically, replacing an earlier one) with Exec = the running
    // executable's absolute path, quoted; false removes it (a missing entry is success).
    static void set(bool enabled);

    // The entry's text for an executable path, quoted and escaped for the Exec key.
    static std::string entryText(const std::filesystem::path& executable);
    // The Exec value for a program path: always double-quoted; inside the quotes `"`, `` ` ``,
    // `$` and `\` are backslash-escaped, then every `\` doubled for the string escaping of
    // desktop files, and `%` written as `%%`.
    static std::string quotedExec(const std::string& program);
};

} // namespace sorvel
