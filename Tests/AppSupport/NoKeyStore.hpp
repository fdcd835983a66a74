#pragma once

#include "SorvelApp/Platform/APIKeyStoring.hpp"

namespace sorvel::test {

// A keyring with no key that stores nothing: for tests whose subject never needs the API key.
class NoKeyStore final : public APIKeyStoring {
public:
    std::optional<std::string> load(const std::string&) const override { return std::nullopt; }
    void save(const std::string&, const std::string&) const override {}
    void remove(const std::string&) const override {}
};

} // namespace sorvel::test
