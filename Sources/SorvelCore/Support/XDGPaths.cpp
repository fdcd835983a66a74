/*
 * Finds the user's folders from environment variables, reading them afresh on each call and
 * keeping no state. The data, configuration and cache lookups share one helper that takes an
 * absolute variable or else appends a fixed relative path to the home folder. The documents lookup
 * adds a step between those two, the user-dirs.dirs file in the configuration folder. A folder is
 * returned without a check that it exists.
 */
#include "SorvelCore/Support/XDGPaths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace sorvel::XDGPaths {

namespace {
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails the slash test too, since its first character is the terminating null.
    if (value == nullptr || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> orHome(const char* variable, const char* relative) {
    if (auto set = absoluteVariable(variable))
        return set;
    if (auto h = home())
        return *h / relative;
    return std::nullopt;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/Documents" style lines as xdg-user-dirs writes them.
std::optional<std::filesystem::path> documentsFromUserDirs() {
    const auto config = configHome();
    if (!config)
        return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        // The size test stops the key's opening quote from passing as the closing one: a line
        // holding just the key ends in a quote but is one character too short.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            const auto h = home();
            if (!h)
                return std::nullopt;
            // Dropping the 5 characters of "$HOME" turns "$HOME/Documents" into
            // "/home/u/Documents" when HOME is "/home/u".
            value = h->string() + value.substr(5);
        }
        // An empty or relative value is passed over and the search goes on, so the first usable
        // line wins.
        if (!value.empty() && value.front() == '/')
            return std::filesystem::path(value);
    }
    return std::nullopt;
}
} // namespace

std::optional<std::filesystem::path> home() {
    return absoluteVariable("HOME");
}
std::optional<std::filesystem::path> dataHome() {
    return orHome("XDG_DATA_HOME", ".local/share");
}
std::optional<std::filesystem::path> configHome() {
    return orHome("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> cacheHome() {
    return orHome("XDG_CACHE_HOME", ".cache");
}
std::optional<std::filesystem::path> runtimeDirectory() {
    return absoluteVariable("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> documentsDirectory() {
    if (auto set = absoluteVariable("XDG_DOCUMENTS_DIR"))
        return set;
    if (auto fromFile = documentsFromUserDirs())
        return fromFile;
    if (auto h = home())
        return *h / "Documents";
    return std::nullopt;
}

} // namespace sorvel::XDGPaths
