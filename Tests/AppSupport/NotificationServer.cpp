/*
 * Runs a mock desktop notification service as a child process and talks to it through shell
 * commands. The constructor keeps the Qt event loop turning until the service's name appears on
 * the session bus; the other calls then reach the mock's control interface through gdbus, with a
 * new command for each call.
 */
#include "AppSupport/NotificationServer.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace sorvel::test {

namespace {

std::string mockCall(const std::string& method, const std::string& arguments) {
    return "gdbus call --session --dest org.freedesktop.Notifications --object-path "
           "/org/freedesktop/Notifications --method org.freedesktop.DBus.Mock." +
           method + " " + arguments;
}

} // namespace

NotificationServer::NotificationServer(const std::string& capabilities)
    : process_("exec /usr/bin/python3 -m dbusmock --session --template notification_daemon "
               "--parameters '{\"capabilities\": \"" +
               capabilities + "\"}' >/dev/null 2>&1") {
    running_ = waitFor([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
    });
}

std::string NotificationServer::notifyCalls() const {
    return runCommand(mockCall("GetMethodCalls", "Notify")).output;
}

// For id 7 and key default, the signal's arguments become [<uint32 7>, <'default'>]; the key is
// inserted as it is, so it must hold no quotes.
bool NotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) const {
    return runCommand(
               mockCall("EmitSignal", "org.freedesktop.Notifications ActionInvoked us \"[<uint32 " +
                                          std::to_string(id) + ">, <'" + actionKey + "'>]\""))
               .exitCode == 0;
}

} // namespace sorvel::test
