#pragma once

#include "SorvelCore/Contracts/IdleSleepPreventing.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel {

// Records begin reasons and end calls without touching the system. Tokens refer to their
// preventer weakly: ending one after the preventer is gone does nothing. Create it with
// std::make_shared (tokens need a weak reference to it).
class FakeIdleSleepPreventer final : public IdleSleepPreventing,
                                     public std::enable_shared_from_this<FakeIdleSleepPreventer> {
public:
    std::shared_ptr<IdleSleepToken> begin(const std::string& reason) override;

    std::vector<std::string> beginReasons() const;
    int endCallCount() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> storedBeginReasons_;
    int storedEndCallCount_ = 0;
};

} // namespace sorvel
