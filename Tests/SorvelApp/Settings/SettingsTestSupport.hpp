#pragma once

#include "AppSupport/Screenshots.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QWidget>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvel::test {

// A real defaults file for one test, the store over it, and ways to read the file back.
class SettingsFile {
public:
    SettingsFile()
        : folder_("settings"), defaults_(std::make_shared<JsonFileUserDefaults>(
                                   folder_ / "defaults.json", [](const std::string&) {})),
          store_(defaults_) {}

    AppSettingsStore& store() { return store_; }
    JsonFileUserDefaults& defaults() { return *defaults_; }
    const std::filesystem::path& path() const { return defaults_->file(); }

    // The whole file as JSON; an empty object before the first write.
    nlohmann::json read() const {
        if (!std::filesystem::exists(path()))
            return nlohmann::json::object();
        return nlohmann::json::parse(readTextFile(path()));
    }
    // The stored value of a setting ("com.sorvel.app.settings." + suffix), nothing when absent.
    std::optional<nlohmann::json> setting(const std::string& suffix) const {
        const auto json = read();
        const auto found = json.find(std::string(AppSettingsStore::keyPrefix) + suffix);
        if (found == json.end())
            return std::nullopt;
        return *found;
    }
    // Every write replaces the file (a new inode), so an unchanged inode means nothing was
    // written since the previous look.
    ino_t inode() const {
        struct stat status {};
        if (::stat(path().c_str(), &status) != 0)
            return 0;
        return status.st_ino;
    }

private:
    TemporaryDirectory folder_;
    std::shared_ptr<JsonFileUserDefaults> defaults_;
    AppSettingsStore store_;
};

// The size a tab gets inside the settings window.
inline constexpr QSize tabSize{660, 560};

// Whether a line is on screen as the user sees it: shown, and given by its layout at least the
// height its text needs at its width. A shown widget can still be left no room by its layout.
inline bool takesItsRoom(const QWidget& line) {
    return line.isVisible() && line.height() > 0 &&
           line.height() >= line.heightForWidth(line.width());
}

} // namespace sorvel::test
