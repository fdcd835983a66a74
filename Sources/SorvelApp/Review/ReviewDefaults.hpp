#pragma once

#include "SorvelApp/Support/UserDefaults.hpp"

#include <map>
#include <mutex>

namespace sorvel {

// Review mode's settings: kept in memory for the life of the object and nowhere else. Unlike
// the stores of the platform, a typed read gives only a value stored with that type (text is
// never parsed into a number or a Boolean) and the empty value otherwise. Any thread; the lock
// is held only for the map access.
class ReviewDefaults final : public UserDefaults {
public:
    std::optional<Value> value(const std::string& key) const override;
    // Every stored key, for tests that look at what was written.
    std::map<std::string, Value> snapshot() const;

protected:
    bool readsOnlyOwnTypes() const override { return true; }
    void store(const std::string& key, std::optional<Value> value) override;

private:
    mutable std::mutex valuesLock_;
    std::map<std::string, Value> values_;
};

} // namespace sorvel
