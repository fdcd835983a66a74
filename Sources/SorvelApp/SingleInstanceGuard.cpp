#include "SorvelApp/SingleInstanceGuard.hpp"

#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Platform/ProcessRecord.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

namespace sorvel {

namespace {

constexpr int openMainWindowTimeoutMs = 3000;

void logLine(const SingleInstanceGuard::Request& request, const std::string& message) {
    if (request.log)
        request.log("[SingleInstanceGuard] " + message);
}

bool ownsName(const QDBusConnection& bus, const QString& name) {
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
    return owner.isValid() && owner.value() == bus.baseService();
}

// Runs the event loop until the name has no owner or the time is up; whether it is free.
bool waitUntilReleased(const QDBusConnection& bus, const QString& name,
                       std::chrono::milliseconds limit) {
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Asked only once the watcher is in place, so an end in between is not missed.
    if (!bus.interface()->isServiceRegistered(name).value())
        return true;
    deadline.start(limit);
    loop.exec();
    return !bus.interface()->isServiceRegistered(name).value();
}

// This copy holds the application's name, or is next in its queue. A copy that gave it up on
// quitting, or is about to, may still be ending; this copy waits for it, so the two never run
// side by side.
SingleInstanceGuard::Decision
launchAfterAnyQuittingCopy(const SingleInstanceGuard::Request& request) {
    const QString quitting = SingleInstanceGuard::quittingName(request.applicationId);
    const QDBusReply<uint> quittingPID = request.bus.interface()->servicePid(quitting);
    if (!quittingPID.isValid())
        return SingleInstanceGuard::Decision::launch;
    const std::string copy = "The running copy (pid " + std::to_string(quittingPID.value()) + ")";
    logLine(request, copy + " is quitting; this copy waits for it to end");
    if (waitUntilReleased(request.bus, quitting, request.quittingCopyWait)) {
        logLine(request, copy + " has ended; this copy starts in its place");
        return SingleInstanceGuard::Decision::launchInPlaceOfQuittingCopy;
    }
    logLine(request, copy + " is still quitting; this copy ends");
    request.bus.interface()->unregisterService(request.applicationId);
    if (request.tellUser)
        request.tellUser(
            QString::fromLatin1(SingleInstanceGuard::quittingCopyTitle),
            QString::fromLatin1(SingleInstanceGuard::quittingCopyBody).arg(quittingPID.value()));
    return SingleInstanceGuard::Decision::yielded;
}

} // namespace

QString SingleInstanceGuard::quittingName(const QString& applicationId) {
    return applicationId + QStringLiteral(".Quitting");
}

void SingleInstanceGuard::announceQuitting(QDBusConnection bus, const QString& applicationId) {
    if (applicationId.isEmpty() || !bus.isConnected() || bus.interface() == nullptr ||
        !ownsName(bus, applicationId))
        return;
    // The quitting name first: a copy starting in between always finds one of the two.
    bus.registerService(quittingName(applicationId));
    bus.unregisterService(applicationId);
}

bool SingleInstanceGuard::isOlder(std::optional<double> aLaunchDate, pid_t aPID,
                                  std::optional<double> bLaunchDate, pid_t bPID) {
    if (aLaunchDate && bLaunchDate && *aLaunchDate != *bLaunchDate)
        return *aLaunchDate < *bLaunchDate;
    return aPID < bPID;
}

bool SingleInstanceGuard::isRunningStaleBuild(std::optional<double> bundleModifiedAt,
                                              std::optional<double> launchedAt) {
    return bundleModifiedAt && launchedAt && *bundleModifiedAt > *launchedAt;
}

std::optional<pid_t>
SingleInstanceGuard::instanceToYieldTo(pid_t selfPID, std::optional<double> selfLaunchDate,
                                       const std::vector<InstanceCandidate>& others) {
    const InstanceCandidate* chosen = nullptr;
    for (const InstanceCandidate& candidate : others) {
        if (candidate.isTerminated || candidate.isStaleBuild)
            continue;
        if (!isOlder(candidate.launchDate, candidate.pid, selfLaunchDate, selfPID))
            continue;
        if (chosen == nullptr ||
            isOlder(candidate.launchDate, candidate.pid, chosen->launchDate, chosen->pid))
            chosen = &candidate;
    }
    if (chosen == nullptr)
        return std::nullopt;
    return chosen->pid;
}

SingleInstanceGuard::InstanceCandidate SingleInstanceGuard::describe(pid_t pid) {
    const auto launched = ProcessRecord::launchDate(pid);
    // A program file renamed over or deleted since the launch counts as modified after it.
    const bool removed = ProcessRecord::executableWasRemoved(pid);
    return InstanceCandidate{
        .pid = pid,
        .isTerminated = !ProcessRecord::isRunning(pid),
        .launchDate = launched,
        .isStaleBuild =
            (removed && launched.has_value()) ||
            isRunningStaleBuild(ProcessRecord::executableModificationDate(pid), launched),
    };
}

SingleInstanceGuard::Decision SingleInstanceGuard::enforceOnLaunch(const Request& request) {
    if (request.applicationId.isEmpty())
        return Decision::launch;
    QDBusConnectionInterface* busInterface =
        request.bus.isConnected() ? request.bus.interface() : nullptr;
    if (busInterface == nullptr) {
        logLine(request, "No session bus; starting without the single-instance check");
        return Decision::launch;
    }

    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered =
        busInterface->registerService(request.applicationId, QDBusConnectionInterface::QueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid()) {
        logLine(request, "The session bus refused the name " + request.applicationId.toStdString() +
                             ": " + registered.error().message().toStdString() +
                             "; starting without the single-instance check");
        return Decision::launch;
    }
    if (registered.value() != QDBusConnectionInterface::ServiceQueued)
        return launchAfterAnyQuittingCopy(request);

    const QDBusReply<uint> ownerPID = busInterface->servicePid(request.applicationId);
    if (!ownerPID.isValid() || ownsName(request.bus, request.applicationId)) {
        // The owner left (or began quitting) between the two calls; the queue handed the name
        // to this copy.
        return launchAfterAnyQuittingCopy(request);
    }
    const pid_t self = ::getpid();
    const auto target = instanceToYieldTo(self, ProcessRecord::launchDate(self),
                                          {describe(static_cast<pid_t>(ownerPID.value()))});
    if (!target) {
        logLine(request, "The running copy (pid " + std::to_string(ownerPID.value()) +
                             ") is a replaced build or not older; this copy starts too");
        return Decision::launch;
    }

    // Held between taking the quitting name and giving up this one, the owner is quitting: it
    // would not answer the call, and a start waits for it like any other quitting copy.
    const QDBusReply<uint> quittingPID =
        busInterface->servicePid(quittingName(request.applicationId));
    if (quittingPID.isValid() && quittingPID.value() == ownerPID.value())
        return launchAfterAnyQuittingCopy(request);

    QDBusMessage call = QDBusMessage::createMethodCall(
        request.applicationId, InstanceBusService::objectPath(request.applicationId),
        request.applicationId, QStringLiteral("OpenMainWindow"));
    const QDBusMessage reply = request.bus.call(call, QDBus::Block, openMainWindowTimeoutMs);
    // The owner began quitting before it took the call, and gave the name to this copy: the
    // call came to this copy itself, which cannot answer while it waits here.
    if (reply.type() == QDBusMessage::ErrorMessage && ownsName(request.bus, request.applicationId))
        return launchAfterAnyQuittingCopy(request);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        logLine(request,
                "The running copy (pid " + std::to_string(*target) +
                    ") did not answer OpenMainWindow: " + reply.errorMessage().toStdString());
        // Without this the user sees nothing at all: no window here, none from the hung copy.
        if (request.tellUser)
            request.tellUser(QString::fromLatin1(unresponsiveCopyTitle),
                             QString::fromLatin1(unresponsiveCopyBody).arg(*target));
    }
    return Decision::yielded;
}

} // namespace sorvel
