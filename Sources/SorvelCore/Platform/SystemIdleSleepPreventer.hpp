#pragma once

#include "SorvelCore/Contracts/IdleSleepPreventing.hpp"
#include "SorvelCore/Support/Logger.hpp"

namespace sorvel {

// Holds off idle sleep through the desktop's own services: logind's "idle" inhibitor in block
// mode on the system bus (idle system sleep) and the session's org.freedesktop.ScreenSaver
// inhibition (idle display sleep). A sleep the user asks for is not blocked. Where a bus or a
// service is missing, begin() logs one line and that half of the token does nothing.
// begin() blocks for the two bus calls; tokens may be ended from any thread.
class SystemIdleSleepPreventer final : public IdleSleepPreventing {
public:
    explicit SystemIdleSleepPreventer(LogSink log = standardErrorLogSink());
    std::shared_ptr<IdleSleepToken> begin(const std::string& reason) override;

private:
    Logger log_;
};

} // namespace sorvel
