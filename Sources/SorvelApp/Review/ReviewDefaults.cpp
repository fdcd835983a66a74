/*
 * Keeps settings in one map behind one mutex. Reads hand out copies made under the lock, so no
 * caller holds a reference into the map.
 */
#include "SorvelApp/Review/ReviewDefaults.hpp"

namespace sorvel {

std::optional<UserDefaults::Value> ReviewDefaults::value(const std::string& key) const {
    const std::lock_guard guard(valuesLock_);
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, UserDefaults::Value> ReviewDefaults::snapshot() const {
    const std::lock_guard guard(valuesLock_);
    return values_;
}

// An empty value erases the key, and a later read finds nothing.
void ReviewDefaults::store(const std::string& key, std::optional<Value> value) {
    const std::lock_guard guard(valuesLock_);
    if (value)
        values_[key] = std::move(*value);
    else
        values_.erase(key);
}

} // namespace sorvel
