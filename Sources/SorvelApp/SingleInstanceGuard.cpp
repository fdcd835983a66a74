#include "SorvelApp/SingleInstanceGuard.hpp"

#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Platform/ProcessRecord.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

namespace sorvel {

namespace {

constexpr int openMainWindowTimeoutMs = 3000;

void logLine(const SingleInstanceGuard::Request& request, const std::string& message) {
    if (request.log)
        request.log("[SingleInstanceGuard] " + message);
}

} // namespace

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
        return Decision::launch;

    const QDBusReply<uint> ownerPID = busInterface->servicePid(request.applicationId);
    if (!ownerPID.isValid()) {
        // The owner left between the two calls; the queue hands the name to this copy.
        return Decision::launch;
    }
    const pid_t self = ::getpid();
    const auto target = instanceToYieldTo(self, ProcessRecord::launchDate(self),
                                          {describe(static_cast<pid_t>(ownerPID.value()))});
    if (!target) {
        logLine(request, "The running copy (pid " + std::to_string(ownerPID.value()) +
                             ") is a replaced build or not older; this copy starts too");
        return Decision::launch;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        request.applicationId, InstanceBusService::objectPath(request.applicationId),
        request.applicationId, QStringLiteral("OpenMainWindow"));
    const QDBusMessage reply = request.bus.call(call, QDBus::Block, openMainWindowTimeoutMs);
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
