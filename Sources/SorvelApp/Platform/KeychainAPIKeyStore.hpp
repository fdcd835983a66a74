#pragma once

#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <stdexcept>
#include <string>

namespace sorvel {

// The API key in the user's system keyring, through libsecret (Secret Service on the session
// bus). The item carries exactly two attributes, "service" and "account", under a schema that
// does not match by name, so items written by other Secret Service tools with the same two
// attributes are the same item; its label is "Sorvel Anthropic API key" and its secret the key's
// UTF-8 text. Nothing is cached: every call goes to the keyring.
//
// Any thread; each call blocks on D-Bus. Nothing here ever logs or keeps the key itself.
class KeychainAPIKeyStore final : public APIKeyStoring {
public:
    // The keyring refused an operation. code() and what() are the Secret Service's (or the
    // bus's) own error code and message.
    class KeychainError : public std::runtime_error {
    public:
        KeychainError(int code, const std::string& message)
            : std::runtime_error(message), code_(code) {}
        int code() const { return code_; }
        friend bool operator==(const KeychainError& a, const KeychainError& b) {
            return a.code_ == b.code_ && std::string(a.what()) == b.what();
        }

    private:
        int code_;
    };

    static constexpr const char* applicationService = "com.sorvel.app.anthropic-api-key";
    static constexpr const char* defaultAccount = "default";
    static constexpr const char* itemLabel = "Sorvel Anthropic API key";

    explicit KeychainAPIKeyStore(std::string service, LogSink log = standardErrorLogSink());

    const std::string& service() const { return service_; }

    // Any failure (no keyring, a locked collection, bytes that are not UTF-8) reads as no key
    // and is logged as one line naming the service and account.
    std::optional<std::string> load(const std::string& account) const override;
    // Stores the key, replacing the item of this service and account in the same call; throws
    // KeychainError when the keyring refuses, and the earlier item then stays.
    void save(const std::string& key, const std::string& account) const override;
    // Deletes the item; a missing item is success. Throws KeychainError for any other failure.
    void remove(const std::string& account) const override;

private:
    std::string service_;
    LogSink log_;
};

} // namespace sorvel
