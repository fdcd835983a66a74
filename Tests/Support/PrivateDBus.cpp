/*
 * Runs two dbus-daemon processes on sockets in a given folder and points this process's bus
 * variables at them until destruction. The constructor saves the old values, starts the daemons
 * and polls until both answer; startService() then adds processes that inherit the new addresses.
 * All queries go through gdbus(), which passes the address explicitly.
 */
#include "Support/PrivateDBus.hpp"

#include <cstdlib>
#include <stdexcept>

namespace sorvel::test {

namespace {
// A gdbus call that fails, as it does before the daemon listens, counts as "no owner", so this can
// be polled during start-up.
bool nameHasOwner(const PrivateDBus& dbus, PrivateDBus::Bus bus, const std::string& name) {
    const auto result = dbus.gdbus(bus, "call --dest org.freedesktop.DBus --object-path "
                                        "/org/freedesktop/DBus --method "
                                        "org.freedesktop.DBus.NameHasOwner " +
                                            name);
    return result.exitCode == 0 && result.output.find("true") != std::string::npos;
}
} // namespace

PrivateDBus::PrivateDBus(const std::filesystem::path& folder) {
    systemAddress_ = "unix:path=" + (folder / "system_bus").string();
    sessionAddress_ = "unix:path=" + (folder / "session_bus").string();
    // The flag is kept apart from the value so that a variable set to an empty string is restored
    // as such and not removed.
    if (const char* v = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadSystem_ = true;
        savedSystem_ = v;
    }
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadSession_ = true;
        savedSession_ = v;
    }
    for (const auto& address : {systemAddress_, sessionAddress_})
        processes_.push_back(std::make_unique<ChildProcess>(
            "exec dbus-daemon --session --nofork --nopidfile --address=" + address +
            " 2>/dev/null"));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", systemAddress_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", sessionAddress_.c_str(), 1);
    if (!waitUntil([&] {
            return nameHasOwner(*this, Bus::system, "org.freedesktop.DBus") &&
                   nameHasOwner(*this, Bus::session, "org.freedesktop.DBus");
        }))
        throw std::runtime_error("private D-Bus daemons did not start (is dbus installed?)");
}

PrivateDBus::~PrivateDBus() {
    // Services first, then the daemons they are connected to.
    while (!processes_.empty())
        processes_.pop_back();
    if (hadSystem_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (hadSession_)
        setenv("DBUS_SESSION_BUS_ADDRESS", savedSession_.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

CommandResult PrivateDBus::gdbus(Bus bus, const std::string& arguments) const {
    // Error output is merged into the result, so a caller sees gdbus's own message when the exit
    // code is not zero.
    return runCommand("gdbus " + arguments + " --address '" + address(bus) + "' 2>&1");
}

void PrivateDBus::startService(Bus bus, const std::string& name, const std::string& shellCommand) {
    // Appended after the daemons, which is why the destructor's removal from the back ends
    // services first.
    processes_.push_back(std::make_unique<ChildProcess>("exec " + shellCommand));
    if (!waitUntil([&] { return nameHasOwner(*this, bus, name); }))
        throw std::runtime_error("service " + name + " did not appear on the private bus");
}

} // namespace sorvel::test
