#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"

#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace sorvel {
namespace {

using Case = PermissionAuthorization::Case;

// Runs the check on a worker and waits for it without blocking the GUI thread; none when it
// has not answered within the limit (the worker finishes on its own and its answer is dropped).
template <typename Result>
QCoro::Task<std::optional<Result>> onWorker(std::function<Result()> check,
                                            std::chrono::milliseconds limit) {
    QFuture<Result> future = QtConcurrent::run(std::move(check));
    QFutureWatcher<Result> watcher;
    watcher.setFuture(future);
    if (!future.isFinished())
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, limit);
    if (!future.isFinished())
        co_return std::nullopt;
    co_return future.result();
}

} // namespace

PermissionLiveOperations::PermissionLiveOperations(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    if (!dependencies_.soundServer)
        dependencies_.soundServer = [] { return SoundServerAccess::check(); };
    if (!dependencies_.session)
        dependencies_.session = [] { return AccessibilityTrustProbe::currentSession(); };
}

PermissionAuthorization
PermissionLiveOperations::decideMicrophone(const SoundServerAccess& access) {
    if (access.connection == SoundServerAccess::Connection::refused)
        return Case::denied;
    if (access.connection == SoundServerAccess::Connection::connected && access.hasInputSource)
        return Case::authorized;
    return Case::needsAccess;
}

PermissionAuthorization
PermissionLiveOperations::decideSystemAudio(const SoundServerAccess& access) {
    return decideYesNo(access.connection == SoundServerAccess::Connection::connected &&
                       access.hasDefaultSinkMonitor);
}

PermissionAuthorization PermissionLiveOperations::decideYesNo(bool granted) {
    return granted ? Case::authorized : Case::needsAccess;
}

QCoro::Task<PermissionAuthorization> PermissionLiveOperations::query(PermissionKind kind) {
    // Plain ifs rather than a switch: locals of a switch's cases across co_await have broken
    // the compiler's coroutine frames before.
    const auto limit = dependencies_.probeLimit;
    if (kind == PermissionKind::microphone || kind == PermissionKind::systemAudio) {
        const std::optional<SoundServerAccess> access =
            co_await onWorker<SoundServerAccess>(dependencies_.soundServer, limit);
        if (!access)
            co_return PermissionAuthorization(Case::needsAccess);
        co_return kind == PermissionKind::microphone ? decideMicrophone(*access)
                                                     : decideSystemAudio(*access);
    }
    if (kind == PermissionKind::accessibility) {
        // The session is read here, on the GUI thread; only the display check runs on the worker.
        const AccessibilityTrustProbe::Session session = dependencies_.session();
        std::function<bool()> check = [session] {
            return AccessibilityTrustProbe::isTrusted(session);
        };
        const std::optional<bool> trusted = co_await onWorker<bool>(std::move(check), limit);
        co_return decideYesNo(trusted.value_or(false));
    }
    if (kind == PermissionKind::inputMonitoring) {
        const QString folder = dependencies_.inputFolder;
        std::function<bool()> check = [folder] {
            return InputDeviceAccessProbe::canReadKeyboard(folder);
        };
        const std::optional<bool> readable = co_await onWorker<bool>(std::move(check), limit);
        co_return decideYesNo(readable.value_or(false));
    }
    const bool answered = co_await dependencies_.notificationCenter.isServerAvailable();
    co_return decideYesNo(answered);
}

QCoro::Task<bool> PermissionLiveOperations::request(PermissionKind) {
    // Nothing on this platform asks the user; the model's next query is the re-check.
    co_return true;
}

bool PermissionLiveOperations::openSettings(PermissionKind kind) {
    return dependencies_.settingsOpener.open(PermissionKinds::settingsPlace(kind));
}

void PermissionLiveOperations::revealApp(const QUrl& bundleURL) {
    dependencies_.desktopOpener.revealFile(bundleURL.toLocalFile());
}

PermissionGuidanceModel::Operations PermissionLiveOperations::operations() {
    return {
        .query = [this](PermissionKind kind) { return query(kind); },
        .request = [this](PermissionKind kind) { return request(kind); },
        .openSettings = [this](PermissionKind kind) { return openSettings(kind); },
        .revealApp = [this](const QUrl& url) { revealApp(url); },
    };
}

} // namespace sorvel
