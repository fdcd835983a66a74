#pragma once

#include "SorvelCore/Contracts/IDGenerator.hpp"

#include <string>

namespace sorvel {

// Returns its value unchanged on every call, whatever its length.
class FixedIDGenerator final : public IDGenerator {
public:
    explicit FixedIDGenerator(std::string value) : value(std::move(value)) {}
    std::string hex4() const override { return value; }

    std::string value;
};

} // namespace sorvel
