#pragma once

#include "SorvelApp/Onboarding/PermissionAuthorization.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionKind.hpp"
#include "SorvelApp/Platform/AccessibilityTrustProbe.hpp"
#include "SorvelApp/Platform/InputDeviceAccessProbe.hpp"
#include "SorvelCore/Platform/SoundServerAccess.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace sorvel {

class DesktopNotificationCenter;
class DesktopOpener;
class SystemSettingsOpener;

// The guidance's operations on the real desktop. Probes gather their facts on a worker thread
// (sound server, X display, input nodes) or through the notification center, using the same
// checks as the dictation preflights and the notifier, so they can never disagree; the answer
// itself is a pure decision (decide*) over those facts. A probe whose facts do not arrive within
// the time limit counts as needsAccess. Nothing on Linux prompts, so a request completes at once;
// the model's follow-up query re-checks.
//
// GUI thread only. The three services are borrowed and must outlive this object and every
// coroutine it started.
class PermissionLiveOperations {
public:
    struct Dependencies {
        SystemSettingsOpener& settingsOpener;
        DesktopOpener& desktopOpener;
        DesktopNotificationCenter& notificationCenter;
        // Empty: the real checks.
        std::function<SoundServerAccess()> soundServer = {};
        std::function<AccessibilityTrustProbe::Session()> session = {};
        QString inputFolder = QString::fromLatin1(InputDeviceAccessProbe::defaultFolder);
        std::chrono::milliseconds probeLimit = std::chrono::seconds(3);
    };

    explicit PermissionLiveOperations(Dependencies dependencies);

    QCoro::Task<PermissionAuthorization> query(PermissionKind kind);
    QCoro::Task<bool> request(PermissionKind kind);
    bool openSettings(PermissionKind kind);
    void revealApp(const QUrl& bundleURL);

    // The four as the model takes them; this object must outlive the model.
    PermissionGuidanceModel::Operations operations();

    static PermissionAuthorization decideMicrophone(const SoundServerAccess& access);
    static PermissionAuthorization decideSystemAudio(const SoundServerAccess& access);
    static PermissionAuthorization decideYesNo(bool granted);

private:
    Dependencies dependencies_;
};

} // namespace sorvel
