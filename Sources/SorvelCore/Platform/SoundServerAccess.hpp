#pragma once

#include <string>

namespace sorvel {

// What the sound server lets this process see right now, for the permission guidance: whether
// it answers at all, whether it refused us (an authentication cookie we lack), whether it has an
// input source that is not a sink's monitor, and whether its default sink has a monitor.
//
// Blocking (one connection, a few queries); call it on a worker thread, never on the GUI
// thread. Never throws: every failure ends in the answer's fields.
struct SoundServerAccess {
    enum class Connection { connected, refused, unreachable };

    Connection connection = Connection::unreachable;
    bool hasInputSource = false;
    bool hasDefaultSinkMonitor = false;

    // Connects to the server PULSE_SERVER names (or the user's default one), never starting one.
    static SoundServerAccess check(const std::string& applicationName = "Sorvel");
};

} // namespace sorvel
