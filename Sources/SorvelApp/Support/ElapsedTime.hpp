#pragma once

#include <string>

namespace sorvel {

// The one text form of an elapsed recording time, used by the tray label, the panel, the notes
// pane and the first-recording checklist. Pure; any thread.
class ElapsedTime {
public:
    ElapsedTime() = delete;

    // "M:SS" below an hour ("0:00", "4:05", "59:59"), "H:MM:SS" from an hour on ("1:00:00",
    // "25:01:01"); hours are unbounded. A negative time shows as "0:00".
    static std::string string(long long seconds);
};

} // namespace sorvel
