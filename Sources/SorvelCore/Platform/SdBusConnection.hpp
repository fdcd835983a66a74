#pragma once

#include <cstdint>
#include <string>

struct sd_bus;

namespace sorvel {

// One connection to the system or the user's session bus (sd-bus), owned and move-only.
// Every call blocks until the peer answers (sd-bus's default timeout applies) and takes no
// lock of ours; one connection is used by one thread at a time. Failures throw
// std::runtime_error with sd-bus's or the peer's own error text.
class SdBusConnection {
public:
    static SdBusConnection system();
    static SdBusConnection session();

    ~SdBusConnection();
    SdBusConnection(SdBusConnection&& other) noexcept;
    SdBusConnection& operator=(SdBusConnection&& other) noexcept;
    SdBusConnection(const SdBusConnection&) = delete;
    SdBusConnection& operator=(const SdBusConnection&) = delete;

    // logind's Manager.Inhibit: returns our own descriptor of the inhibitor; the inhibitor
    // holds until that descriptor is closed.
    int logindInhibit(const std::string& what, const std::string& who, const std::string& why,
                      const std::string& mode);

    // org.freedesktop.ScreenSaver Inhibit / UnInhibit. The inhibition also ends when this
    // connection closes.
    std::uint32_t screenSaverInhibit(const std::string& applicationName, const std::string& reason);
    void screenSaverUnInhibit(std::uint32_t cookie);

private:
    explicit SdBusConnection(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_;
};

} // namespace sorvel
