#pragma once

#include "SorvelApp/Support/UserDefaults.hpp"

#include <map>
#include <mutex>

namespace sorvel {

// User defaults that live only as long as the object: the review mode's and the tests'. Values
// are kept as the typed values they were written as; no text is ever parsed. Any thread.
class InMemoryUserDefaults : public UserDefaults {
public:
    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(std::map<std::string, Value> initial);

    std::optional<Value> value(const std::string& key) const override;

    // Every stored key, for tests that look at what was written.
    std::map<std::string, Value> snapshot() const;

protected:
    void store(const std::string& key, std::optional<Value> value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
};

} // namespace sorvel
