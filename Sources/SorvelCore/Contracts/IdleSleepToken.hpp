#pragma once

namespace sorvel {

// One idle-sleep assertion. end() ends it; later calls, from any thread, do nothing.
// Dropping a token does not end its assertion: its holder calls end() explicitly.
class IdleSleepToken {
public:
    virtual ~IdleSleepToken() = default;
    virtual void end() = 0;
};

} // namespace sorvel
