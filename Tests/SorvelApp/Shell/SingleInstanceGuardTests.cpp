/*
 * Checks how a starting copy of Sorvel decides whether to launch or to give way to one that
 * already runs. The rules on age, stale builds and the copy to yield to are tried on tables of
 * invented processes, and what is read about a real process is tried on a child whose program file
 * is re-dated, replaced and stopped. The remaining tests use the session bus, where owning the
 * application's name marks the running copy and the same name with ".Quitting" marks one on its
 * way out. Tests that claim names use separate ids, because they share this process's bus
 * connection.
 */
#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Platform/ProcessRecord.hpp"
#include "SorvelApp/SingleInstanceGuard.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Candidate = SingleInstanceGuard::InstanceCandidate;

Candidate current(pid_t pid, std::optional<double> launched) {
    return {.pid = pid, .isTerminated = false, .launchDate = launched, .isStaleBuild = false};
}
// Differs from current() in one flag only. In the table below a copy launched at 900 is yielded to
// when current and passed over when stale, so the flag alone makes the difference.
Candidate stale(pid_t pid, double launched) {
    return {.pid = pid, .isTerminated = false, .launchDate = launched, .isStaleBuild = true};
}
Candidate terminated(pid_t pid, double launched) {
    return {.pid = pid, .isTerminated = true, .launchDate = launched, .isStaleBuild = false};
}

TEST(SingleInstanceGuardRules, OlderIsByLaunchDateAndByPidWhenADateIsMissingOrEqual) {
    // Two known, different dates decide alone: 100 against 200 makes pid 900 older than pid 10. If
    // a date is missing or both are equal, the lower pid is older. With equal pids as well,
    // neither is older, so the order is strict.
    const struct {
        std::optional<double> a;
        pid_t aPID;
        std::optional<double> b;
        pid_t bPID;
        bool older;
    } cases[] = {
        {100.0, 900, 200.0, 10, true},
        {200.0, 10, 100.0, 900, false},
        {100.0, 10, 100.0, 20, true},
        {100.0, 20, 100.0, 10, false},
        {std::nullopt, 10, 100.0, 20, true},
        {100.0, 20, std::nullopt, 10, false},
        {std::nullopt, 5, std::nullopt, 6, true},
        {std::nullopt, 6, std::nullopt, 6, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleInstanceGuard::isOlder(c.a, c.aPID, c.b, c.bPID), c.older)
            << c.a.value_or(-1) << "/" << c.aPID << " vs " << c.b.value_or(-1) << "/" << c.bPID;
}

// The first argument is the file's modification time and the second the launch. 200 against 100 is
// a change after the launch; equal times are not. If either is unknown the copy counts as current,
// so missing data never makes it stale here.
TEST(SingleInstanceGuardRules, StaleOnlyWhenTheFileChangedAfterTheKnownLaunch) {
    EXPECT_TRUE(SingleInstanceGuard::isRunningStaleBuild(200.0, 100.0));
    EXPECT_FALSE(SingleInstanceGuard::isRunningStaleBuild(100.0, 100.0));
    EXPECT_FALSE(SingleInstanceGuard::isRunningStaleBuild(50.0, 100.0));
    EXPECT_FALSE(SingleInstanceGuard::isRunningStaleBuild(std::nullopt, 100.0));
    EXPECT_FALSE(SingleInstanceGuard::isRunningStaleBuild(200.0, std::nullopt));
}

TEST(SingleInstanceGuardRules, YieldsToTheOldestCurrentCopyOnly) {
    // All rows are judged from pid 500, launched at 1000. A candidate launched at 900 is older by
    // date, and one with the same date is older only with a lower pid, such as 499.
    const pid_t self = 500;
    const double launched = 1000.0;
    const struct {
        const char* name;
        std::vector<Candidate> others;
        std::optional<pid_t> target;
    } cases[] = {
        {"no other copy", {}, std::nullopt},
        {"an earlier current copy", {current(400, 900.0)}, 400},
        {"an earlier stale copy", {stale(400, 900.0)}, std::nullopt},
        {"a later copy", {current(300, 1100.0)}, std::nullopt},
        {"equal dates, lower pid", {current(499, 1000.0)}, 499},
        {"equal dates, higher pid", {current(501, 1000.0)}, std::nullopt},
        {"missing date, lower pid", {current(499, std::nullopt)}, 499},
        {"missing date, higher pid", {current(501, std::nullopt)}, std::nullopt},
        {"a terminated earlier copy", {terminated(400, 900.0)}, std::nullopt},
        {"several older copies",
         {current(450, 950.0), current(460, 800.0), current(470, 850.0)},
         460},
        {"ties keep the first of equal age", {current(450, 800.0), current(460, 800.0)}, 450},
        {"ties go to the lower pid", {current(460, 800.0), current(450, 800.0)}, 450},
        {"the oldest is stale: the next oldest", {stale(410, 700.0), current(420, 800.0)}, 420},
    };
    // The two rows with equal dates list pids 450 and 460 in opposite orders and both expect 450,
    // so the answer does not depend on the order of the list.
    for (const auto& c : cases)
        EXPECT_EQ(SingleInstanceGuard::instanceToYieldTo(self, launched, c.others), c.target)
            << c.name;
}

// The wall clock is used because its values are compared with file times, which also count from
// the epoch. A reading of 10 s and 500000000 ns becomes 10.5.
double now() {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    return static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
}

void setModificationTime(const fs::path& file, double secondsSinceEpoch) {
    timespec times[2];
    // The fraction is dropped, so 1000.7 is stored as 1000, and a file can be dated up to a second
    // earlier than asked. Callers use offsets of several seconds or more.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A fatal assertion needs a function that returns void. If it fails, it leaves this helper
    // only, and the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ProcessRecord, DescribesALaunchAndAProgramFileReplacedInPlaceOrRenamedOver) {
    // A copy of `sleep` whose file is older than its launch.
    test::TemporaryDirectory folder("record");
    const fs::path program = folder / "sleeper";
    // The test works on its own copy, since it changes the file's date and later renames another
    // file over it.
    fs::copy_file("/bin/sleep", program);
    // A freshly copied file would be dated close to the launch. An hour's distance makes it
    // clearly older than the process.
    setModificationTime(program, now() - 3600);
    const double before = now();
    // With exec the shell is replaced by the program and keeps its pid, so child.pid() is the
    // sleeper itself. It sleeps for 600 seconds, long enough to be alive during the checks.
    test::ChildProcess child("exec '" + program.string() + "' 600");
    // Until exec has happened, the pid still belongs to the shell. The link in /proc shows the
    // change; readlink adds no terminating zero, so the string is built from the returned length,
    // and a failure gives a negative n that is polled again.
    ASSERT_TRUE(test::waitUntil([&] {
        char target[4096];
        const auto n = ::readlink(("/proc/" + std::to_string(child.pid()) + "/exe").c_str(), target,
                                  sizeof target);
        return n > 0 && std::string(target, static_cast<size_t>(n)) == program.string();
    }));
    const auto launched = ProcessRecord::launchDate(child.pid());
    ASSERT_TRUE(launched.has_value());
    // Half a second of slack on either side allows for a launch date that is less exact than the
    // clock.
    EXPECT_GT(*launched, before - 0.5);
    EXPECT_LT(*launched, now() + 0.5);
    EXPECT_TRUE(ProcessRecord::isRunning(child.pid()));
    EXPECT_FALSE(SingleInstanceGuard::describe(child.pid()).isStaleBuild);
    EXPECT_FALSE(SingleInstanceGuard::describe(child.pid()).isTerminated);

    // Touched after the launch, as a rebuild in place would.
    setModificationTime(program, now() + 5);
    // The file is dated five seconds ahead, so dropping the fraction cannot move it back before
    // the launch.
    EXPECT_TRUE(SingleInstanceGuard::describe(child.pid()).isStaleBuild);

    // Renamed over by a new file (an older time does not hide it).
    setModificationTime(program, now() - 3600);
    // Setting the time back makes the copy current again: the description is worked out from the
    // file each time and does not remember the earlier answer.
    EXPECT_FALSE(SingleInstanceGuard::describe(child.pid()).isStaleBuild);
    fs::copy_file("/bin/sleep", folder / "new");
    setModificationTime(folder / "new", now() - 7200);
    fs::rename(folder / "new", program);
    // The rename gives the path to a new file, while the process keeps running from the old one,
    // which no longer has a name there. The new file is two hours old, so dates alone would call
    // the copy current.
    EXPECT_TRUE(ProcessRecord::executableWasRemoved(child.pid()));
    EXPECT_TRUE(SingleInstanceGuard::describe(child.pid()).isStaleBuild);

    child.stop();
    EXPECT_FALSE(ProcessRecord::isRunning(child.pid()));
    // A process that is gone has no launch date, so the result is empty rather than zero, which
    // would rank as the oldest date.
    EXPECT_EQ(ProcessRecord::launchDate(child.pid()), std::nullopt);
    EXPECT_TRUE(SingleInstanceGuard::describe(child.pid()).isTerminated);
}

TEST(SingleInstanceGuardBus, TheFirstCopyOwnsTheNameAndReceivesOpenMainWindow) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the test wrapper's session bus is missing";
    const QString id = QStringLiteral("com.sorvel.test.first");
    InstanceBusService service;
    // The object is exported before the name is claimed, so a second copy that finds the name
    // owned can already reach the method.
    ASSERT_TRUE(service.exportOn(bus, id));
    std::vector<std::string> log;
    EXPECT_EQ(SingleInstanceGuard::enforceOnLaunch(
                  {.bus = bus,
                   .applicationId = id,
                   .log = [&](const std::string& l) { log.push_back(l); }}),
              SingleInstanceGuard::Decision::launch);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(bus.interface()->isServiceRegistered(id).value());

    // Another connection (as a second copy would) calls the method.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("secondCopy"));
    QSignalSpy requested(&service, &InstanceBusService::openMainWindowRequested);
    // The call must not block, because the service answers on this same thread, through the event
    // loop that waitFor keeps running.
    other.asyncCall(QDBusMessage::createMethodCall(id, InstanceBusService::objectPath(id), id,
                                                   QStringLiteral("OpenMainWindow")));
    EXPECT_TRUE(test::waitFor([&] { return requested.count() == 1; }));
    EXPECT_EQ(InstanceBusService::objectPath(QStringLiteral("com.sorvel.app")),
              QStringLiteral("/com/sorvel/app"));
    QDBusConnection::disconnectFromBus(QStringLiteral("secondCopy"));
    // The session connection lives on after the test, so the name and the object are given back
    // explicitly.
    bus.unregisterService(id);
    bus.unregisterObject(InstanceBusService::objectPath(id));
}

// A copy of Sorvel on a connection of its own, holding the name, that then starts to quit.
class QuittingCopy {
public:
    // The bus assigns names to connections, so this copy needs its own to be a different owner
    // from the test's connection. Announcing the quit requires holding the name, hence the
    // registration first.
    explicit QuittingCopy(const QString& id)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
        EXPECT_TRUE(connection_->registerService(id));
        SingleInstanceGuard::announceQuitting(*connection_, id);
    }
    // A test may already have called end(). Running it again finds an empty optional and a
    // connection name that is no longer in use.
    ~QuittingCopy() { end(); }
    // Its process ends: the bus forgets its names (once no handle to the connection is left).
    void end() {
        connection_.reset();
        QDBusConnection::disconnectFromBus(name);
    }

private:
    static inline const QString name = QStringLiteral("quittingCopy");
    // Optional so that end() can drop this handle while the object itself still exists.
    std::optional<QDBusConnection> connection_;
};

TEST(SingleInstanceGuardBus, AQuittingCopyGivesTheNameUpAndHoldsTheQuittingName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString id = QStringLiteral("com.sorvel.test.quitting");
    QuittingCopy quitting(id);
    EXPECT_FALSE(bus.interface()->isServiceRegistered(id).value());
    EXPECT_TRUE(bus.interface()->isServiceRegistered(id + ".Quitting").value());
    // A copy that does not hold the name (one started beside a replaced build) takes nothing.
    SingleInstanceGuard::announceQuitting(bus, id);
    // baseService() is the unique name of the test's own connection, so a different owner shows
    // that the second announcement took nothing.
    EXPECT_NE(bus.interface()->serviceOwner(id + ".Quitting").value(), bus.baseService());
    quitting.end();
    // The bus notices a closed connection in its own time, so the release of the name is polled.
    EXPECT_TRUE(test::waitFor(
        [&] { return !bus.interface()->isServiceRegistered(id + ".Quitting").value(); }));
}

TEST(SingleInstanceGuardBus, AStartWhileTheRunningCopyQuitsWaitsForItAndLaunchesInItsPlace) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString id = QStringLiteral("com.sorvel.test.handover");
    QuittingCopy quitting(id);
    std::vector<std::string> log;
    std::vector<QString> told;
    const auto decision = SingleInstanceGuard::enforceOnLaunch(
        {.bus = bus,
         .applicationId = id,
         .log =
             [&](const std::string& line) {
                 // The guard's own log line triggers the end of the other copy. The call is
                 // queued, so it runs from the event loop during the wait and not inside this
                 // callback; the one-minute limit is only a ceiling.
                 log.push_back(line);
                 // The quitting copy ends while this one waits for it.
                 if (line.find("waits for it to end") != std::string::npos)
                     QMetaObject::invokeMethod(
                         QCoreApplication::instance(), [&] { quitting.end(); },
                         Qt::QueuedConnection);
             },
         .tellUser = [&](const QString& title, const QString&) { told.push_back(title); },
         .quittingCopyWait = std::chrono::minutes(1)});
    EXPECT_EQ(decision, SingleInstanceGuard::Decision::launchInPlaceOfQuittingCopy);
    // The quitting copy is a second connection within this process, so the pid reported for it is
    // the test's own.
    const std::string copy =
        "[SingleInstanceGuard] The running copy (pid " + std::to_string(::getpid()) + ")";
    EXPECT_EQ(log, (std::vector<std::string>{copy + " is quitting; this copy waits for it to end",
                                             copy + " has ended; this copy starts in its place"}));
    EXPECT_TRUE(told.empty());
    // Launching in place of the other copy includes taking the name, so a third start would find
    // this connection as its owner.
    EXPECT_EQ(bus.interface()->serviceOwner(id).value(), bus.baseService());
    bus.unregisterService(id);
}

TEST(SingleInstanceGuardBus, ACopyStillQuittingAfterTheWaitIsNamedAsQuittingNotAsHung) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString id = QStringLiteral("com.sorvel.test.slowquit");
    QuittingCopy quitting(id);
    std::vector<std::string> log;
    std::vector<std::pair<QString, QString>> told;
    // Nothing ends the quitting copy here, so the 200 ms run out and the decision is to yield.
    // Only then is the user told.
    const auto decision = SingleInstanceGuard::enforceOnLaunch(
        {.bus = bus,
         .applicationId = id,
         .log = [&](const std::string& line) { log.push_back(line); },
         .tellUser = [&](const QString& title,
                         const QString& body) { told.emplace_back(title, body); },
         .quittingCopyWait = std::chrono::milliseconds(200)});
    EXPECT_EQ(decision, SingleInstanceGuard::Decision::yielded);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Sorvel is still quitting");
    EXPECT_EQ(told[0].second, "Sorvel (process " + QString::number(::getpid()) +
                                  ") is still quitting, so no new window could be opened. Open "
                                  "Sorvel again in a moment.");
    // The first line announces the wait and the second gives it up, so a failed handover leaves
    // two entries, as a successful one does.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("is still quitting; this copy ends"), std::string::npos) << log[1];
    // The copy that gave up leaves the name free for the next start.
    EXPECT_FALSE(bus.interface()->isServiceRegistered(id).value());
}

TEST(SingleInstanceGuardBus, WithoutABusItLogsOnceAndLaunches) {
    // A connection object made from a name that was never connected is simply disconnected, which
    // imitates a desktop without a session bus.
    QDBusConnection none(QStringLiteral("not connected"));
    std::vector<std::string> log;
    EXPECT_EQ(SingleInstanceGuard::enforceOnLaunch(
                  {.bus = none,
                   .applicationId = QStringLiteral("com.sorvel.app"),
                   .log = [&](const std::string& l) { log.push_back(l); }}),
              SingleInstanceGuard::Decision::launch);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "[SingleInstanceGuard] No session bus; starting without the single-instance check");
}

} // namespace
} // namespace sorvel
