#pragma once

#include <optional>
#include <string>

namespace sorvel {

// Where the user's Anthropic API key lives; one key per account, every caller uses the account
// "default". Implementations may be used from any thread and block while they work.
class APIKeyStoring {
public:
    virtual ~APIKeyStoring() = default;

    // The stored key, or nothing. Never fails: a store that cannot answer reads as no key.
    virtual std::optional<std::string> load(const std::string& account) const = 0;
    // Replaces the account's key in one step; when this throws, the earlier key is kept.
    virtual void save(const std::string& key, const std::string& account) const = 0;
    // Removes the account's key; succeeds also when there is none.
    virtual void remove(const std::string& account) const = 0;
};

} // namespace sorvel
