#pragma once

namespace sorvel {

// Where the core reads the current time: seconds since 1970-01-01 00:00:00 UTC.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

} // namespace sorvel
