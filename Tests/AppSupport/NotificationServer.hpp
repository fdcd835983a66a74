#pragma once

#include "Support/ChildProcess.hpp"

#include <cstdint>
#include <string>

namespace sorvel::test {

// A notification server on the test's private session bus: python-dbusmock's notification
// template with the given capabilities (by default plain bodies and actions). The constructor
// waits until the name is on the bus; running() says whether it got there. Ends with the object.
class NotificationServer {
public:
    explicit NotificationServer(const std::string& capabilities = "body actions");
    bool running() const { return running_; }

    // The recorded Notify calls as gdbus prints them.
    std::string notifyCalls() const;
    // Emits ActionInvoked for the notification id with the action key; true when sent.
    bool invokeAction(std::uint32_t id, const std::string& actionKey) const;

private:
    ChildProcess process_;
    bool running_ = false;
};

} // namespace sorvel::test
