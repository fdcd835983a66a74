#pragma once

#include "Support/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::test {

// Two private D-Bus daemons standing in for the system and the session bus of this test
// process (DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS point at them while the object
// lives), plus services started on them.
class PrivateDBus {
public:
    explicit PrivateDBus(const std::filesystem::path& folder);
    ~PrivateDBus();

    enum class Bus { system, session };

    // Starts a command (with the bus addresses in its environment) that must claim `name` on
    // the bus; fails the test's set-up (throws) when the name does not appear.
    void startService(Bus bus, const std::string& name, const std::string& shellCommand);

    // gdbus with --system/--session replaced by the private address; returns its output.
    CommandResult gdbus(Bus bus, const std::string& arguments) const;

    std::string address(Bus bus) const {
        return bus == Bus::system ? systemAddress_ : sessionAddress_;
    }

private:
    std::string systemAddress_;
    std::string sessionAddress_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    std::string savedSystem_, savedSession_;
    bool hadSystem_ = false, hadSession_ = false;
};

} // namespace sorvel::test
