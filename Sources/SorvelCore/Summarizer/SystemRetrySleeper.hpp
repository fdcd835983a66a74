#pragma once

#include "SorvelCore/Summarizer/RetrySleeper.hpp"

namespace sorvel {

// Sleeps in real time on the steady clock; may be used from any number of threads.
class SystemRetrySleeper : public RetrySleeper {
public:
    void sleep(std::uint64_t nanoseconds, std::stop_token stop) const override;
};

} // namespace sorvel
