#pragma once

#include "SorvelCore/Pipeline/NoteDating.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace sorvel {

// The dates this program handed out, and what its records say of the notes written before it
// started (or by another of its runs in another process). One instance serves every pipeline of
// the program.
class UniqueNoteDates final : public NoteDating {
public:
    // Whether a note already recorded carries the whole second given; called under the lock,
    // from any thread, and must not throw. Empty: only the dates handed out here count.
    using RecordedDate = std::function<bool(double second)>;

    explicit UniqueNoteDates(RecordedDate recorded = {});

    double dateFor(double now) override;

    // How many seconds past `now` a date is looked for; beyond them the last one is taken.
    static constexpr int mostSecondsLater = 3600;

private:
    std::mutex mutex_;
    std::set<std::int64_t> given_;
    RecordedDate recorded_;
};

} // namespace sorvel
