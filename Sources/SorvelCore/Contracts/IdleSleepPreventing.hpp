#pragma once

#include "SorvelCore/Contracts/IdleSleepToken.hpp"

#include <memory>
#include <string>

namespace sorvel {

// Keeps the display and the system awake while a recording runs. Every begin() starts a new,
// independent assertion; begin() never fails.
class IdleSleepPreventing {
public:
    virtual ~IdleSleepPreventing() = default;
    virtual std::shared_ptr<IdleSleepToken> begin(const std::string& reason) = 0;
};

} // namespace sorvel
