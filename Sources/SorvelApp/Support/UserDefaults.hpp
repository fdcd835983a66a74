#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvel {

// The application's typed key-value store: strings, Booleans, integers and lists of strings
// under flat keys. One object serves every store of settings. Every call may be made from any
// thread; each read and each write is atomic on its own, and nothing orders writes to
// different keys. Writes never fail towards the caller: an implementation that cannot persist
// a value logs it and keeps serving it.
class UserDefaults {
public:
    // A stored value of a kind none of the typed reads understands (a fraction, an object, a
    // list holding other than strings). It still counts as present.
    struct OtherValue {
        friend bool operator==(const OtherValue&, const OtherValue&) = default;
    };
    using Value =
        std::variant<std::string, bool, std::int64_t, std::vector<std::string>, OtherValue>;

    virtual ~UserDefaults() = default;

    // The value stored at the key; nothing when the key is absent.
    virtual std::optional<Value> value(const std::string& key) const = 0;

    bool contains(const std::string& key) const { return value(key).has_value(); }

    // A string value as stored, an integer as its decimal text; nothing for anything else.
    std::optional<std::string> string(const std::string& key) const;
    // A Boolean as stored; an integer is true when not zero; a string is true when it reads
    // "true", "yes" (any case) or a non-zero integer; false for anything else and when absent.
    bool boolean(const std::string& key) const;
    // An integer as stored; a Boolean as 0 or 1; a string holding only a decimal integer as
    // that number; 0 for anything else and when absent.
    std::int64_t integer(const std::string& key) const;
    // A list of strings as stored; nothing for anything else.
    std::optional<std::vector<std::string>> stringList(const std::string& key) const;

    void setString(const std::string& key, std::string value) {
        store(key, Value(std::move(value)));
    }
    void setBoolean(const std::string& key, bool value) { store(key, Value(value)); }
    void setInteger(const std::string& key, std::int64_t value) { store(key, Value(value)); }
    void setStringList(const std::string& key, std::vector<std::string> value) {
        store(key, Value(std::move(value)));
    }
    void remove(const std::string& key) { store(key, std::nullopt); }

protected:
    // True: the typed reads give only values stored with their own type and the empty value
    // for anything else (no text is parsed, no number read as a Boolean).
    virtual bool readsOnlyOwnTypes() const { return false; }
    // Stores the value at the key, or removes the key for nothing.
    virtual void store(const std::string& key, std::optional<Value> value) = 0;
};

} // namespace sorvel
