#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <QDBusConnection>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace sorvel {

// Keeps one copy of Sorvel running per user session. Each copy asks the session bus for the
// name of its application id with queueing. The copy that gets the name launches; a copy that
// is queued looks at the name's owner: when the owner is older and its program file is
// unchanged since it started, the newcomer asks it to open its main window (method
// OpenMainWindow, see InstanceBusService) and ends; when the owner runs a replaced (stale)
// build, the newcomer launches next to it and stays queued, so it takes the name over when
// the stale copy quits. The stale copy is left running.
//
// A copy that starts to quit gives the name up and holds "<application id>.Quitting" until its
// process ends (announceQuitting), so a copy started meanwhile is not sent to a copy that can no
// longer open a window: it takes the name, waits a few seconds for the quitting copy to end and
// then launches in its place, opening its main window as the quitting copy would have.
//
// Runs once, in main, after the QApplication and before any service exists, so a copy that
// yields touches no setting, folder or shortcut. GUI thread; blocks on the bus briefly, and runs
// the event loop while it waits for a quitting copy.
class SingleInstanceGuard {
public:
    SingleInstanceGuard() = delete;

    // Another running copy.
    struct InstanceCandidate {
        pid_t pid = 0;
        bool isTerminated = false;
        std::optional<double> launchDate; // seconds since the epoch, when known
        bool isStaleBuild = false;        // its program file changed after it started
        friend bool operator==(const InstanceCandidate&, const InstanceCandidate&) = default;
    };

    enum class Decision {
        launch, // this copy goes on launching
        // The copy that ran has quit meanwhile: this copy goes on launching and opens its main
        // window, which the user asked for by starting it.
        launchInPlaceOfQuittingCopy,
        yielded, // an older copy was asked to open its main window; this copy must exit 0
    };

    struct Request {
        QDBusConnection bus;
        QString applicationId; // the bus name requested and the interface of OpenMainWindow
        LogSink log = standardErrorLogSink();
        // Tells the user (a desktop notification) that the running copy did not answer, so this
        // copy ends without any window; empty: only the log line.
        std::function<void(const QString& title, const QString& body)> tellUser = {};
        // How long a copy that is quitting is waited for.
        std::chrono::milliseconds quittingCopyWait = std::chrono::seconds(10);
    };

    static constexpr const char* unresponsiveCopyTitle = "Sorvel is already running";
    // The running copy's process id is put in place of "%1".
    static constexpr const char* unresponsiveCopyBody =
        "Sorvel is already running (process %1) but is not responding, so no new window could "
        "be opened. If it stays unresponsive, end that process and open Sorvel again.";

    static constexpr const char* quittingCopyTitle = "Sorvel is still quitting";
    // The quitting copy's process id is put in place of "%1".
    static constexpr const char* quittingCopyBody =
        "Sorvel (process %1) is still quitting, so no new window could be opened. Open Sorvel "
        "again in a moment.";

    // The name a quitting copy holds until its process ends.
    static QString quittingName(const QString& applicationId);
    // This copy starts to quit: when it holds the application's name, it takes the quitting
    // name and then gives the application's name up. Does nothing otherwise.
    static void announceQuitting(QDBusConnection bus, const QString& applicationId);

    // The launch decision (see the class comment). Without a session bus (or when the bus
    // refuses the name) it logs one line and answers launch. When the older copy does not
    // answer OpenMainWindow in time (it hangs), this copy still yields, logs it and tells the
    // user through tellUser. A copy still quitting after quittingCopyWait is named as such
    // (quittingCopyTitle/Body) and this copy yields too.
    static Decision enforceOnLaunch(const Request& request);

    // The copy to hand over to: the oldest of the candidates that are neither terminated nor
    // stale and older than this copy; scanning in order, a later one replaces the choice only
    // when strictly older. Nothing when none is.
    static std::optional<pid_t> instanceToYieldTo(pid_t selfPID,
                                                  std::optional<double> selfLaunchDate,
                                                  const std::vector<InstanceCandidate>& others);
    // True only when both dates are known and the program file changed after the launch.
    static bool isRunningStaleBuild(std::optional<double> bundleModifiedAt,
                                    std::optional<double> launchedAt);
    // Copy A is older than B when both dates are known and differ and A's is earlier;
    // otherwise when A's pid is lower.
    static bool isOlder(std::optional<double> aLaunchDate, pid_t aPID,
                        std::optional<double> bLaunchDate, pid_t bPID);

    // The running process as a candidate, from /proc.
    static InstanceCandidate describe(pid_t pid);
};

} // namespace sorvel
