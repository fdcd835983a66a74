/*
 * Wraps an sd-bus connection and makes blocking calls on it to logind and the desktop's screen
 * saver service. Each call goes through a local Call object that owns the error and the reply, so
 * whatever is read from the reply must be used or copied before that object goes out of scope. The
 * connection handle has one owner, and a moved-from object holds null.
 */
#include "SorvelCore/Platform/SdBusConnection.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvel {

namespace {

// Expects sd-bus's convention of a negative errno: -2 becomes strerror(2). Callers holding a plain
// errno negate it first.
[[noreturn]] void failWith(int negativeErrno) {
    throw std::runtime_error(std::strerror(-negativeErrno));
}

// Calls a method and fails with the peer's error text when it answers with an error.
class Call {
public:
    ~Call() {
        sd_bus_error_free(&error_);
        sd_bus_message_unref(reply_);
    }
    // Use a Call for one run() only: a second would overwrite reply_ without releasing the first.
    // The returned message still belongs to the Call.
    template <typename... Args>
    sd_bus_message* run(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member, const char* types,
                        Args... args) {
        const int r = sd_bus_call_method(bus, destination, path, interface, member, &error_,
                                         &reply_, types, args...);
        if (r < 0) {
            // An error reply gives text of the form "name: message", with nothing after the colon
            // if it has no message; without one, the errno is all there is.
            if (sd_bus_error_is_set(&error_))
                throw std::runtime_error(std::string(error_.name) + ": " +
                                         (error_.message ? error_.message : ""));
            failWith(r);
        }
        return reply_;
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
    sd_bus_message* reply_ = nullptr;
};

} // namespace

SdBusConnection SdBusConnection::system() {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_system(&bus);
    if (r < 0)
        failWith(r);
    return SdBusConnection(bus);
}

SdBusConnection SdBusConnection::session() {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0)
        failWith(r);
    return SdBusConnection(bus);
}

SdBusConnection::~SdBusConnection() {
    // Flushing sends queued outgoing messages before the connection closes. Null means the
    // connection was moved away.
    if (bus_ != nullptr)
        sd_bus_flush_close_unref(bus_);
}

SdBusConnection::SdBusConnection(SdBusConnection&& other) noexcept : bus_(other.bus_) {
    other.bus_ = nullptr;
}

SdBusConnection& SdBusConnection::operator=(SdBusConnection&& other) noexcept {
    // Without this test, self-assignment would close the connection and leave the object empty.
    if (this != &other) {
        if (bus_ != nullptr)
            sd_bus_flush_close_unref(bus_);
        bus_ = other.bus_;
        other.bus_ = nullptr;
    }
    return *this;
}

int SdBusConnection::logindInhibit(const std::string& what, const std::string& who,
                                   const std::string& why, const std::string& mode) {
    Call call;
    auto* reply = call.run(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", "ssss", what.c_str(),
                           who.c_str(), why.c_str(), mode.c_str());
    int fd = -1;
    const int r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0)
        failWith(r);
    // The reply owns its descriptor; keep a copy of our own.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec so a
    // started program cannot keep the inhibitor alive. The caller must close it.
    if (copy < 0)
        failWith(-errno);
    return copy;
}

std::uint32_t SdBusConnection::screenSaverInhibit(const std::string& applicationName,
                                                  const std::string& reason) {
    Call call;
    auto* reply = call.run(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", "ss", applicationName.c_str(),
                           reason.c_str());
    std::uint32_t cookie = 0;
    const int r = sd_bus_message_read(reply, "u", &cookie);
    if (r < 0)
        failWith(r);
    return cookie;
}

void SdBusConnection::screenSaverUnInhibit(std::uint32_t cookie) {
    Call call;
    // The reply is not read; only a failed call matters, and that throws.
    call.run(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver", "UnInhibit", "u", cookie);
}

} // namespace sorvel
