#pragma once

#include <linux/input.h>

#include <optional>
#include <set>

namespace sorvel {

// What one evdev record means for the Fn key, across every watched keyboard.
enum class FnKeySignal {
    fnDown,   // Fn is now down on at least one device
    fnUp,     // no device reports Fn down any more
    lostTrack // events were dropped or a device went away: the key state is unknown
};

// Decodes raw input_event records of several devices (told apart by an id the caller picks)
// into Fn signals. Fn counts as down while any device reports it; autorepeat is ignored.
//
// A plain value; not thread-safe.
class FnKeyEventDecoder {
public:
    // The signal this record gives, if any. Only a change of the combined state is reported.
    std::optional<FnKeySignal> consume(int device, const input_event& event);

    // The device is gone or failed: its Fn no longer counts, and the caller must cancel a hold.
    FnKeySignal deviceLost(int device);

    bool isFnDown() const { return !m_devicesHoldingFn.empty(); }

private:
    std::set<int> m_devicesHoldingFn;
};

} // namespace sorvel
