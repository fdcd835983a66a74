/*
 * Records each begin reason under the preventer's lock and hands out a token whose first end()
 * adds one to the shared end count. The token reaches back through a weak reference, so it does
 * not keep the preventer alive.
 */
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"

#include <functional>

namespace sorvel {

namespace {
class FakeToken final : public IdleSleepToken {
public:
    explicit FakeToken(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
    void end() override {
        // Held while onEnd_ runs, so the token's lock is taken before the preventer's; two threads
        // ending at once still count one.
        std::lock_guard guard(lock_);
        if (ended_)
            return;
        ended_ = true;
        onEnd_();
    }

private:
    std::mutex lock_;
    bool ended_ = false;
    std::function<void()> onEnd_;
};
} // namespace

std::shared_ptr<IdleSleepToken> FakeIdleSleepPreventer::begin(const std::string& reason) {
    {
        std::lock_guard guard(lock_);
        storedBeginReasons_.push_back(reason);
    }
    // Empty unless a shared_ptr owns this object; end() would then count nothing.
    std::weak_ptr<FakeIdleSleepPreventer> weakSelf = weak_from_this();
    return std::make_shared<FakeToken>([weakSelf] {
        if (auto self = weakSelf.lock()) {
            std::lock_guard guard(self->lock_);
            ++self->storedEndCallCount_;
        }
    });
}

std::vector<std::string> FakeIdleSleepPreventer::beginReasons() const {
    std::lock_guard guard(lock_);
    return storedBeginReasons_;
}

int FakeIdleSleepPreventer::endCallCount() const {
    std::lock_guard guard(lock_);
    return storedEndCallCount_;
}

} // namespace sorvel
