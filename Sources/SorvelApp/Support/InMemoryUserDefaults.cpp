/*
 * Keeps typed values in a map behind one mutex and hands out copies, so no caller holds a
 * reference into the map after the lock is released.
 */
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

namespace sorvel {

InMemoryUserDefaults::InMemoryUserDefaults(std::map<std::string, Value> initial)
    : values_(std::move(initial)) {}

std::optional<UserDefaults::Value> InMemoryUserDefaults::value(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, UserDefaults::Value> InMemoryUserDefaults::snapshot() const {
    const std::lock_guard lock(mutex_);
    return values_;
}

// No value means removal: the key then reads as absent, and removing an absent key changes
// nothing.
void InMemoryUserDefaults::store(const std::string& key, std::optional<Value> value) {
    const std::lock_guard lock(mutex_);
    if (value)
        values_.insert_or_assign(key, std::move(*value));
    else
        values_.erase(key);
}

} // namespace sorvel
