/*
 * Serves defaults from a JSON object held in memory and writes that object out whole on each
 * store. The constructor loads it once; a file that cannot be used is moved aside under a free
 * name and the object stays empty. value and store share one mutex and convert between JSON and
 * the typed values, and store saves before letting the mutex go. A failed save goes to the log,
 * not to the caller.
 */
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

namespace sorvel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr const char* logPrefix = "[UserDefaults] ";

// Gives OtherValue for whatever has no typed counterpart here: null, a fraction, an object, or a
// list holding anything but strings.
UserDefaults::Value toValue(const json& stored) {
    if (stored.is_string())
        return stored.get<std::string>();
    if (stored.is_boolean())
        return stored.get<bool>();
    // The library keeps non-negative integers as unsigned. One above INT64_MAX, such as
    // 9223372036854775808, does not fit the signed type and becomes OtherValue instead of wrapping
    // to a negative number.
    if (stored.is_number_integer()) {
        if (stored.is_number_unsigned() &&
            stored.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return UserDefaults::OtherValue{};
        return stored.get<std::int64_t>();
    }
    // One element that is no string makes the whole list OtherValue, so a caller never gets a
    // shortened list. An empty array is an empty list.
    if (stored.is_array()) {
        std::vector<std::string> list;
        for (const auto& element : stored) {
            if (!element.is_string())
                return UserDefaults::OtherValue{};
            list.push_back(element.get<std::string>());
        }
        return list;
    }
    return UserDefaults::OtherValue{};
}

// OtherValue is written as null, which toValue reads back as OtherValue; the JSON it stood for is
// not carried along.
json toJson(const UserDefaults::Value& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, UserDefaults::OtherValue>)
                return nullptr;
            else
                return json(v);
        },
        value);
}

} // namespace

// load runs from the constructor, before another thread can reach the object, and takes no lock.
// save relies on its caller holding the mutex.
struct JsonFileUserDefaults::State {
    fs::path file;
    LogSink log;
    mutable std::mutex mutex;
    json object = json::object();

    void load() {
        std::string reason;
        try {
            // The type is checked before anything opens the path: a FIFO or a device in the
            // file's place is never opened (no blocking, no device side effects), only set aside.
            struct stat info {};
            if (::stat(file.c_str(), &info) != 0)
                throwSystemError(errno);
            // stat follows links, so a link to a FIFO or a device is caught here as well.
            if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
                setAside(describeType(info.st_mode));
                return;
            }
            const std::string text = readWholeFile(file);
            json parsed = json::parse(text);
            if (parsed.is_object()) {
                object = std::move(parsed);
                return;
            }
            // Valid JSON of another kind, such as [] or 3, ends up here.
            reason = "the file holds no JSON object";
        } catch (const std::system_error& error) {
            // No file yet (or no folder for it): nothing to keep.
            if (error.code() == std::errc::no_such_file_or_directory ||
                error.code() == std::errc::not_a_directory)
                return;
            reason = error.what();
        } catch (const std::exception& error) {
            reason = error.what();
        }
        setAside(reason);
    }

    static std::string describeType(mode_t mode) {
        if (S_ISFIFO(mode))
            return "it is a FIFO, not a regular file";
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return "it is a device, not a regular file";
        if (S_ISSOCK(mode))
            return "it is a socket, not a regular file";
        return "it is not a regular file";
    }

    // Keeps an unreadable file for the user instead of overwriting it with the next write. Each
    // one gets a name of its own (".unreadable", ".unreadable-2", ...): the move never replaces
    // an earlier set-aside copy, even when another process sets one aside at the same moment.
    void setAside(const std::string& reason) {
        constexpr int maximumCopies = 1000;
        std::error_code error;
        for (int copy = 1; copy <= maximumCopies; ++copy) {
            fs::path aside = file;
            aside += ".unreadable";
            if (copy > 1)
                aside += "-" + std::to_string(copy);
            try {
                moveWithoutReplacing(file, aside);
                log(logPrefix + std::string("Could not read ") + file.string() + " (" + reason +
                    "); moved it to " + aside.string() + " and started with empty settings.");
                return;
            } catch (const std::system_error& failure) {
                error = failure.code();
                // Only a taken name is worth another try under the next number. Any other failure
                // ends the search, and its text goes into the message below.
                if (error != std::errc::file_exists)
                    break;
            }
        }
        log(logPrefix + std::string("Could not read ") + file.string() + " (" + reason +
            ") nor move it aside: " + error.message() + "; starting with empty settings.");
    }

    // Both modes are set again at each save, so permissions loosened in between are narrowed by
    // the next write.
    void save() const {
        try {
            const fs::path folder = file.parent_path();
            fs::create_directories(folder);
            // The folder is closed to other users before the write, so the new file cannot be
            // reached through it whatever mode it has until the second chmod.
            if (::chmod(folder.c_str(), 0700) != 0)
                throwSystemError(errno);
            // dump throws on a string that is not valid UTF-8. That happens before the write
            // starts, so the file on disk stays as it was and the handler logs the reason.
            atomicWriteFile(file, object.dump(2) + "\n");
            if (::chmod(file.c_str(), 0600) != 0)
                throwSystemError(errno);
        } catch (const std::exception& error) {
            log(logPrefix + std::string("Could not save ") + file.string() + ": " + error.what());
        }
    }
};

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file, LogSink log)
    : state_(std::make_unique<State>()) {
    // Both members must be set before load, which reads the path and may log.
    state_->file = std::move(file);
    state_->log = std::move(log);
    state_->load();
}

JsonFileUserDefaults::~JsonFileUserDefaults() = default;

std::optional<std::filesystem::path> JsonFileUserDefaults::standardLocation() {
    const auto config = XDGPaths::configHome();
    if (!config)
        return std::nullopt;
    return *config / "Sorvel" / "defaults.json";
}

const std::filesystem::path& JsonFileUserDefaults::file() const {
    return state_->file;
}

std::optional<UserDefaults::Value> JsonFileUserDefaults::value(const std::string& key) const {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->object.find(key);
    if (found == state_->object.end())
        return std::nullopt;
    return toValue(*found);
}

void JsonFileUserDefaults::store(const std::string& key, std::optional<Value> value) {
    // Held through the save, so files are written in the order of the changes. The object changes
    // first: after a failed save the new value is still served, and the next save that succeeds
    // carries it to disk.
    const std::lock_guard lock(state_->mutex);
    if (value)
        state_->object[key] = toJson(*value);
    else
        state_->object.erase(key);
    state_->save();
}

} // namespace sorvel
