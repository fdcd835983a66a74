#pragma once

#include "SorvelCore/Contracts/IDGenerator.hpp"

namespace sorvel {

// Four characters, each uniform over "0123456789abcdef", from the kernel's random source.
class SystemIDGenerator final : public IDGenerator {
public:
    std::string hex4() const override;
};

} // namespace sorvel
