/*
 * Checks the live permission operations against real services: a PulseAudio server, an X display,
 * a uinput keyboard, D-Bus services and programs on PATH. LiveFixture owns the openers and the
 * notification center, make() builds the operations from them, and a test can swap single
 * dependencies on the way. ask() then waits for one query, and the test compares the answer.
 * Several tests change or rely on shared state such as PULSE_SERVER, PATH or the names on the
 * session bus, so the order of steps within them matters.
 */
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <linux/uinput.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sorvel::test {
namespace {

using Case = PermissionAuthorization::Case;
using Kind = PermissionKind;

// The live operations over real services, each test bringing its own.
struct LiveFixture {
    int helpShown = 0;
    // The callback captures this, so a fixture must stay where it was built.
    SystemSettingsOpener settings{{.showInputMonitoringHelp = [this] { ++helpShown; }}};
    SystemDesktopOpener desktop;
    // Half a second bounds the wait for a notification server that never replies.
    DesktopNotificationCenter center{
        DesktopNotificationCenter::Configuration{.callTimeout = std::chrono::milliseconds(500)}};

    // adjust receives dependencies already filled with the fixture's objects, so it sets just what
    // differs. It is tested first because calling an empty std::function throws.
    PermissionLiveOperations
    make(std::function<void(PermissionLiveOperations::Dependencies&)> adjust = {}) {
        PermissionLiveOperations::Dependencies dependencies{
            .settingsOpener = settings, .desktopOpener = desktop, .notificationCenter = center};
        if (adjust)
            adjust(dependencies);
        return PermissionLiveOperations(std::move(dependencies));
    }
};

PermissionAuthorization ask(PermissionLiveOperations& operations, Kind kind) {
    return awaitTask(operations.query(kind));
}

// The decision functions get plain facts, so no server is needed. The first flag counts for the
// microphone, the second for system audio: {connected, false, true} gives needsAccess and
// authorized. A refused connection means denied for the microphone but needsAccess for system
// audio, and an unreachable server means needsAccess for both.
TEST(PermissionLiveOperationsTest, decisionsOverSoundServerFacts) {
    using Connection = SoundServerAccess::Connection;
    struct Row {
        SoundServerAccess access;
        Case microphone;
        Case systemAudio;
    };
    const std::vector<Row> rows{
        {{Connection::connected, true, true}, Case::authorized, Case::authorized},
        {{Connection::connected, false, true}, Case::needsAccess, Case::authorized},
        {{Connection::connected, true, false}, Case::authorized, Case::needsAccess},
        {{Connection::refused, false, false}, Case::denied, Case::needsAccess},
        {{Connection::unreachable, false, false}, Case::needsAccess, Case::needsAccess},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PermissionLiveOperations::decideMicrophone(row.access),
                  PermissionAuthorization(row.microphone));
        EXPECT_EQ(PermissionLiveOperations::decideSystemAudio(row.access),
                  PermissionAuthorization(row.systemAudio));
    }
}

TEST(PermissionLiveOperationsTest, audioKindsFollowTheSoundServer) {
    LiveFixture fixture;
    auto operations = fixture.make();
    {
        // Lives in an inner scope so that it is gone before the part without a server begins.
        PulseAudioTestServer server;
        EXPECT_EQ(ask(operations, Kind::microphone), PermissionAuthorization(Case::authorized));
        EXPECT_EQ(ask(operations, Kind::systemAudio), PermissionAuthorization(Case::authorized));

        // Each line starts with the module's index, and stoul stops at the first character that is
        // not a digit, so it yields that index. Unloading the remapped source takes the microphone
        // away and must leave system audio as it was.
        std::istringstream modules(server.run({"pactl", "list", "short", "modules"}));
        for (std::string line; std::getline(modules, line);)
            if (line.find("module-remap-source") != std::string::npos)
                server.unloadModule(static_cast<std::uint32_t>(std::stoul(line)));
        EXPECT_EQ(ask(operations, Kind::microphone), PermissionAuthorization(Case::needsAccess));
        EXPECT_EQ(ask(operations, Kind::systemAudio), PermissionAuthorization(Case::authorized));
    }
    TemporaryDirectory folder("nosound");
    // Points the client at a socket that was never created, so no connection can be made.
    const std::string address = "unix:" + (folder.path() / "none.sock").string();
    setenv("PULSE_SERVER", address.c_str(), 1);
    EXPECT_EQ(ask(operations, Kind::microphone), PermissionAuthorization(Case::needsAccess));
    EXPECT_EQ(ask(operations, Kind::systemAudio), PermissionAuthorization(Case::needsAccess));
    // The checks above are EXPECTs, which carry on after a failure, so the variable is removed for
    // later tests either way.
    unsetenv("PULSE_SERVER");
}

// The blocked probe would report a connection with both flags true, which means authorized, so
// needsAccess has to come from the 200 ms limit. The limit must work while the probe is still
// blocked, as the release follows only after the query has returned.
TEST(PermissionLiveOperationsTest, aProbeThatDoesNotAnswerInTimeNeedsAccess) {
    LiveFixture fixture;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto operations = fixture.make([&](PermissionLiveOperations::Dependencies& dependencies) {
        dependencies.probeLimit = std::chrono::milliseconds(200);
        // Captures the shared future by value, so a probe that outlasts the limit holds no
        // reference to this test's locals.
        dependencies.soundServer = [released] {
            released.wait();
            return SoundServerAccess{SoundServerAccess::Connection::connected, true, true};
        };
    });
    EXPECT_EQ(ask(operations, Kind::microphone), PermissionAuthorization(Case::needsAccess));
    // Lets the abandoned probe return while operations still exists; the promise itself would be
    // destroyed only after it.
    release.set_value();
}

TEST(PermissionLiveOperationsWithXServer, accessibilityAndInputUseThePreflightChecks) {
    LiveFixture fixture;
    const QString display = qEnvironmentVariable("DISPLAY");
    ASSERT_FALSE(display.isEmpty()) << "the test needs its X server";
    TemporaryDirectory input("input");
    QString session = display;
    auto operations = fixture.make([&](PermissionLiveOperations::Dependencies& dependencies) {
        // Reads the local through a reference at each call, so assigning to session below changes
        // what the next query sees.
        dependencies.session = [&session] {
            return AccessibilityTrustProbe::Session{.x11Display = session};
        };
        dependencies.inputFolder = QString::fromStdString(input.path().string());
    });
    EXPECT_EQ(ask(operations, Kind::accessibility), PermissionAuthorization(Case::authorized));
    session = QStringLiteral(":4999");
    EXPECT_EQ(ask(operations, Kind::accessibility), PermissionAuthorization(Case::needsAccess));

    EXPECT_EQ(ask(operations, Kind::inputMonitoring), PermissionAuthorization(Case::needsAccess));
    // The name fits an event device but the content is plain text, so the file name alone must not
    // be enough for authorized.
    writeTextFile(input.path() / "event0", "not a device");
    EXPECT_EQ(ask(operations, Kind::inputMonitoring), PermissionAuthorization(Case::needsAccess));
}

// A folder that does not exist has to give the same answer as an empty one, not an error.
TEST(PermissionLiveOperationsTest, inputMonitoringWithoutAnInputFolderNeedsAccess) {
    LiveFixture fixture;
    TemporaryDirectory input("input");
    auto operations = fixture.make([&](PermissionLiveOperations::Dependencies& dependencies) {
        dependencies.inputFolder = QString::fromStdString((input.path() / "missing").string());
    });
    EXPECT_EQ(ask(operations, Kind::inputMonitoring), PermissionAuthorization(Case::needsAccess));
}

// Creates a keyboard in the kernel and expects the operations, with their input folder left as it
// is, to find it readable. Creating it takes write access to /dev/uinput, and the answer also
// depends on the rights to the new event node.
TEST(PermissionLiveOperationsTest, aVirtualKeyboardIsReadable) {
    const int uinput = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (uinput < 0)
        GTEST_SKIP() << "this machine offers no /dev/uinput to create a keyboard with";
    // Runs on each way out from here, including a failed ASSERT, which returns from the test. The
    // device is destroyed before the descriptor that controls it is closed.
    struct Closer {
        int fd;
        ~Closer() {
            ::ioctl(fd, UI_DEV_DESTROY);
            ::close(fd);
        }
    } closer{uinput};
    // The event type and key must be declared before UI_DEV_CREATE, which fixes what the device
    // can do.
    ASSERT_EQ(::ioctl(uinput, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(::ioctl(uinput, UI_SET_KEYBIT, KEY_A), 0);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::snprintf(setup.name, sizeof(setup.name), "sorvel test keyboard");
    ASSERT_EQ(::ioctl(uinput, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(::ioctl(uinput, UI_DEV_CREATE), 0);
    char sysname[64] = {};
    // Asks for the kernel's name of the new device, such as input12, which exists only after
    // creation and tells it apart from other keyboards. Success can return a positive length,
    // hence the check for at least 0.
    ASSERT_GE(::ioctl(uinput, UI_GET_SYSNAME(sizeof(sysname)), sysname), 0);
    // The event node appears under /dev/input once udev (or devtmpfs) has made it.
    const std::filesystem::path device =
        std::filesystem::path("/sys/devices/virtual/input") / sysname;
    ASSERT_TRUE(waitFor([&] {
        // directory_iterator throws on a missing folder, so wait for the folder first.
        if (!std::filesystem::exists(device))
            return false;
        // Looks for an entry such as event5 and then for /dev/input/event5. Both are required,
        // because the sysfs entry can be there before the device node.
        for (const auto& entry : std::filesystem::directory_iterator(device))
            if (entry.path().filename().string().rfind("event", 0) == 0 &&
                std::filesystem::exists("/dev/input" / entry.path().filename()))
                return true;
        return false;
    })) << "the virtual keyboard got no event node";

    LiveFixture fixture;
    auto operations = fixture.make();
    EXPECT_EQ(ask(operations, Kind::inputMonitoring), PermissionAuthorization(Case::authorized));
}

TEST(PermissionLiveOperationsTest, notificationsNeedAnAnsweringServer) {
    LiveFixture fixture;
    auto operations = fixture.make();
    // Holds only while no other notification service is on the session bus or can be started by
    // it.
    EXPECT_EQ(ask(operations, Kind::notifications), PermissionAuthorization(Case::needsAccess));

    // exec replaces the shell, so the child process is python itself and not a shell with python
    // beneath it.
    ChildProcess server("exec /usr/bin/python3 -m dbusmock --session --template "
                        "notification_daemon >/dev/null 2>&1");
    // The name is claimed some time after the process starts; a query sent earlier could still
    // find no server.
    ASSERT_TRUE(waitFor([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
    })) << "python-dbusmock's notification template did not start";
    EXPECT_EQ(ask(operations, Kind::notifications), PermissionAuthorization(Case::authorized));
    EXPECT_TRUE(awaitTask(operations.request(Kind::notifications)));
}

TEST(PermissionLiveOperationsTest, aNotificationServerThatNeverAnswersNeedsAccess) {
    // A service file whose program never takes the name: activation hangs past our timeout.
    const QString services = qEnvironmentVariable("XDG_DATA_HOME") + "/dbus-1/services";
    ASSERT_TRUE(QDir().mkpath(services));
    // A call to this name makes the bus start sleep, which never claims it. The 500 ms call
    // timeout ends the wait long before the 600 seconds are over.
    writeTextFile(std::filesystem::path(services.toStdString()) /
                      "org.freedesktop.Notifications.service",
                  "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sleep 600\n");
    // Tells the running bus daemon to read its service files again, so that it knows the one just
    // written.
    ASSERT_EQ(runCommand("gdbus call --session --dest org.freedesktop.DBus --object-path "
                         "/org/freedesktop/DBus --method org.freedesktop.DBus.ReloadConfig")
                  .exitCode,
              0);
    LiveFixture fixture;
    auto operations = fixture.make();
    EXPECT_EQ(ask(operations, Kind::notifications), PermissionAuthorization(Case::needsAccess));
}

// All programs for a place are present as stubs on a PATH of their own, so the first one in the
// list must be chosen, and its arguments must arrive unchanged.
TEST(PermissionLiveOperationsTest, openSettingsStartsEachKindsPlace) {
    for (Kind kind : PermissionKinds::allCases) {
        SCOPED_TRACE(PermissionKinds::rawValue(kind).toStdString());
        LiveFixture fixture;
        StubPrograms stubs;
        const auto programs = SystemSettingsOpener::programs(PermissionKinds::settingsPlace(kind));
        for (const auto& program : programs)
            stubs.add(program.program.toStdString());
        ScopedPath path(stubs.folder().string());
        auto operations = fixture.make();
        EXPECT_TRUE(operations.openSettings(kind));
        // This kind is served by the help callback, so there is no program call to compare.
        if (kind == Kind::inputMonitoring) {
            EXPECT_EQ(fixture.helpShown, 1);
            continue;
        }
        ASSERT_FALSE(programs.empty());
        // The program runs as a separate process and records its call in its own time.
        ASSERT_TRUE(waitFor([&] { return !stubs.calls().empty(); }));
        std::vector<std::string> expected{programs.front().program.toStdString()};
        for (const QString& argument : programs.front().arguments)
            expected.push_back(argument.toStdString());
        EXPECT_EQ(stubs.calls().front(), expected);
    }
}

// Joins the live operations to the model: a false from the live openSettings must become the
// model's text for that kind, ending in the name to look for.
TEST(PermissionLiveOperationsTest, withNothingOnPathTheModelSaysSo) {
    LiveFixture fixture;
    ScopedPath path("");
    PermissionLiveOperations operations = fixture.make();
    PermissionGuidanceModel model(operations.operations(), PermissionAppIdentity::current({}));
    model.openSettings(Kind::microphone);
    EXPECT_EQ(model.errorMessage(Kind::microphone),
              "Could not open the system settings. Open them from your desktop's application "
              "menu, then find Microphone.");
}

// Follows revealThisApp from the model over D-Bus to a small file manager service, which records
// calls as files in the folder it is given.
TEST(PermissionLiveOperationsTest, revealShowsTheRunningExecutableInTheFileManager) {
    TemporaryDirectory records("file-manager-calls");
    ChildProcess fileManager("exec /usr/bin/python3 '" SORVEL_SOURCE_DIR
                             "/Tests/SorvelApp/Platform/fake_file_manager.py' '" +
                             records.path().string() + "'");
    ASSERT_TRUE(waitFor([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.FileManager1"));
    })) << "the stand-in file manager did not claim its name";

    LiveFixture fixture;
    PermissionLiveOperations operations = fixture.make();
    const PermissionAppIdentity identity = PermissionAppIdentity::current({});
    PermissionGuidanceModel model(operations.operations(), identity);
    model.revealThisApp();

    std::string recorded;
    // A record can exist before it has content, so an empty read keeps the wait going.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(records.path()))
            if (entry.path().extension() == ".call")
                recorded = readTextFile(entry.path());
        return !recorded.empty();
    }));
    // The first line of the record is the URL as it was sent, in the percent-encoded form that
    // toEncoded gives.
    EXPECT_EQ(recorded.substr(0, recorded.find('\n')),
              identity.bundleURL.toEncoded().toStdString());
}

} // namespace
} // namespace sorvel::test
