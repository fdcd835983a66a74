/*
 * Checks that a preventer holds two inhibitions, one at logind on the system bus and one at the
 * screen saver service on the session bus, from begin() until the token's end(). Private buses
 * with mock services stand in for the desktop, and the tests read back from the mocks what was
 * requested and released. The services have to be running before begin() is called. Without them
 * begin() still returns a token and logs one line for each inhibition it could not get.
 */
#include "SorvelCore/Platform/SystemIdleSleepPreventer.hpp"
#include "Support/ComponentLog.hpp"
#include "Support/PrivateDBus.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace sorvel;
using sorvel::test::componentLog;
using sorvel::test::PrivateDBus;
using sorvel::test::TemporaryDirectory;
using sorvel::test::waitUntil;
using Bus = PrivateDBus::Bus;

namespace {
const char* screenSaver = "org.freedesktop.ScreenSaver";

// Returns the reply as the text gdbus prints, so callers search it for fragments instead of
// parsing it.
std::string logindInhibitors(const PrivateDBus& bus) {
    return bus
        .gdbus(Bus::system, "call --dest org.freedesktop.login1 --object-path "
                            "/org/freedesktop/login1 --method "
                            "org.freedesktop.login1.Manager.ListInhibitors")
        .output;
}

// The mock records the calls it receives; this asks it for those of one method, with their
// arguments.
std::string screenSaverCalls(const PrivateDBus& bus, const std::string& method) {
    return bus
        .gdbus(Bus::session, "call --dest org.freedesktop.ScreenSaver --object-path "
                             "/org/freedesktop/ScreenSaver --method "
                             "org.freedesktop.DBus.Mock.GetMethodCalls " +
                                 method)
        .output;
}
} // namespace

TEST(SystemIdleSleepPreventer, HoldsLogindAndScreenSaverInhibitionsUntilEnd) {
    TemporaryDirectory tmp("bus");
    PrivateDBus bus(tmp.path());
    bus.startService(Bus::system, "org.freedesktop.login1",
                     "/usr/bin/python3 -m dbusmock --system --template logind >/dev/null");
    bus.startService(Bus::session, screenSaver,
                     "/usr/bin/python3 -m dbusmock --session org.freedesktop.ScreenSaver "
                     "/org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver >/dev/null");
    const std::string addMethod =
        "call --dest org.freedesktop.ScreenSaver --object-path "
        "/org/freedesktop/ScreenSaver --method "
        "org.freedesktop.DBus.Mock.AddMethod org.freedesktop.ScreenSaver ";
    // The signatures say that Inhibit takes two strings and returns an unsigned number. The fixed
    // 4242 is what the later UnInhibit call has to hand back.
    ASSERT_EQ(
        bus.gdbus(Bus::session, addMethod + "Inhibit ss u 'ret = dbus.UInt32(4242)'").exitCode, 0);
    ASSERT_EQ(bus.gdbus(Bus::session, addMethod + "UnInhibit u '' ''").exitCode, 0);

    std::vector<std::string> logged;
    std::mutex m;
    const auto sink = componentLog("IdleSleepPreventer", logged);
    // end() runs on two threads below and either could log, so the shared vector is guarded here.
    SystemIdleSleepPreventer preventer([&](const std::string& line) {
        std::lock_guard lock(m);
        sink(line);
    });
    auto token = preventer.begin("Sorvel is recording a meeting");
    const auto held = logindInhibitors(bus);
    // The fields are what is inhibited, by whom, why, and in which mode.
    EXPECT_NE(held.find("'idle', 'Sorvel', 'Sorvel is recording a meeting', 'block'"),
              std::string::npos)
        << held;
    const auto inhibits = screenSaverCalls(bus, "Inhibit");
    EXPECT_NE(inhibits.find("[<'Sorvel'>, <'Sorvel is recording a meeting'>]"), std::string::npos)
        << inhibits;

    // Ended from two threads at once: released exactly once.
    std::thread a([&] { token->end(); });
    std::thread b([&] { token->end(); });
    a.join();
    b.join();
    // logind holds an inhibition until its file descriptor is closed, and the service may notice
    // that a little later, hence the polling.
    EXPECT_TRUE(waitUntil([&] {
        return logindInhibitors(bus).find("Sorvel") == std::string::npos;
    })) << logindInhibitors(bus);
    const auto uninhibits = screenSaverCalls(bus, "UnInhibit");
    EXPECT_NE(uninhibits.find("uint32 4242"), std::string::npos) << uninhibits;
    // Searches again just behind the first match: if 4242 is found at position 30, the second
    // search starts at 34 and must find nothing.
    EXPECT_EQ(uninhibits.find("4242", uninhibits.find("4242") + 4), std::string::npos)
        << "UnInhibit called twice: " << uninhibits;
    // Read without the mutex, as both threads have been joined.
    EXPECT_TRUE(logged.empty());
}

TEST(SystemIdleSleepPreventer, WithoutAnyServiceBeginLogsAndTheTokenIsHarmless) {
    TemporaryDirectory tmp("bus");
    PrivateDBus bus(tmp.path()); // buses exist, nobody owns the names
    std::vector<std::string> logged;
    SystemIdleSleepPreventer preventer(componentLog("IdleSleepPreventer", logged));
    auto token = preventer.begin("Sorvel is recording a meeting");
    // The system inhibition is tried and logged first, then the display one; failure of the first
    // must not keep the second from being tried.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("idle system sleep"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("ServiceUnknown"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("idle display sleep"), std::string::npos) << logged[1];
    EXPECT_NO_THROW(token->end());
    EXPECT_NO_THROW(token->end());

    // No bus at all.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tmp / "none").string()).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "none").string()).c_str(), 1);
    // Cleared so that the count below covers only the second begin(), made by the same preventer
    // after both addresses were changed to a socket that does not exist.
    logged.clear();
    auto lonely = preventer.begin("x");
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_NO_THROW(lonely->end());
}
