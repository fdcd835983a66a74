#pragma once

#include "SorvelApp/Support/UserDefaults.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <filesystem>
#include <memory>

namespace sorvel {

// The user's defaults in one JSON file, by default $XDG_CONFIG_HOME/Sorvel/defaults.json: a
// flat object whose members are the keys, each with a typed JSON value (string, true/false,
// integer, array of strings). Members this program does not know are kept as they are.
//
// The file is read once, at construction. A file that cannot be read as a JSON object (also a
// FIFO, device or socket in its place, which is never opened) is moved aside to
// "defaults.json.unreadable", or "defaults.json.unreadable-2" and so on when earlier copies are
// there, never replacing one (logged), and the defaults start empty. Every write
// replaces the whole file atomically (temporary file, fsync, rename) while holding the lock,
// so concurrent writers never lose each other's keys; the folder is kept at mode 0700 and the
// file at 0600. A write that cannot be saved is logged and the value still served from memory.
// Any thread; a write blocks for the file system.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(std::filesystem::path file, LogSink log = standardErrorLogSink());
    ~JsonFileUserDefaults() override;
    JsonFileUserDefaults(const JsonFileUserDefaults&) = delete;
    JsonFileUserDefaults& operator=(const JsonFileUserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Sorvel/defaults.json (~/.config when the variable is not usable);
    // nothing when neither it nor HOME is set.
    static std::optional<std::filesystem::path> standardLocation();

    const std::filesystem::path& file() const;

    std::optional<Value> value(const std::string& key) const override;

protected:
    void store(const std::string& key, std::optional<Value> value) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sorvel
