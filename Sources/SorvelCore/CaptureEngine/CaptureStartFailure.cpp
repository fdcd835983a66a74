#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"

#include <pulse/def.h>
#include <pulse/error.h>

namespace sorvel {

CaptureStartFailure::CaptureStartFailure(std::string message, Kind kind)
    : SorvelError(Case::captureFailed, std::move(message)), kind_(kind) {}

CaptureStartFailure::Kind CaptureStartFailure::kindFor(Stage stage,
                                                       const std::string& soundServerText) {
    // The platform layer words every failure with pa_strerror, so its text for a code is the
    // library's own (translated alike in this process).
    if (soundServerText == pa_strerror(PA_ERR_ACCESS))
        return Kind::accessRefused;
    if (soundServerText == pa_strerror(PA_ERR_TIMEOUT))
        return stage == Stage::connecting ? Kind::connectionTimedOut : Kind::streamTimedOut;
    // A server that went away in the middle of the start is as unreachable as one never there.
    if (soundServerText == pa_strerror(PA_ERR_CONNECTIONTERMINATED))
        return Kind::connectionFailed;
    return stage == Stage::connecting ? Kind::connectionFailed : Kind::other;
}

CaptureStartFailure CaptureStartFailure::withMessage(std::string message) const {
    return CaptureStartFailure(std::move(message), kind_);
}

} // namespace sorvel
