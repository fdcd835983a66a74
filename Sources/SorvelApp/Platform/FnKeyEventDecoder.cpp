/*
 * Reduces raw evdev records from several keyboards to changes of one combined Fn state, held as
 * the set of device ids that currently report Fn down.
 */
#include "SorvelApp/Platform/FnKeyEventDecoder.hpp"

namespace sorvel {

std::optional<FnKeySignal> FnKeyEventDecoder::consume(int device, const input_event& event) {
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        // The kernel dropped records: a release may be among them.
        m_devicesHoldingFn.clear();
        return FnKeySignal::lostTrack;
    }
    if (event.type != EV_KEY || event.code != KEY_FN)
        return std::nullopt;
    const bool wasDown = isFnDown();
    if (event.value == 1)
        m_devicesHoldingFn.insert(device);
    else if (event.value == 0)
        m_devicesHoldingFn.erase(device);
    else
        return std::nullopt; // autorepeat
    // With devices 3 and 5 both holding Fn, a release on 3 leaves the set non-empty, so nothing is
    // reported until 5 releases too.
    if (isFnDown() == wasDown)
        return std::nullopt;
    return isFnDown() ? FnKeySignal::fnDown : FnKeySignal::fnUp;
}

FnKeySignal FnKeyEventDecoder::deviceLost(int device) {
    m_devicesHoldingFn.erase(device);
    return FnKeySignal::lostTrack;
}

} // namespace sorvel
