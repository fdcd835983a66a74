#pragma once

#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionAuthorization.hpp"
#include "SorvelApp/Onboarding/PermissionKind.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace sorvel {

// The last known state and the last problem of each guided permission, and the three things a
// user can do about one: re-check, ask for access, open its settings. Every effect on the system
// goes through the four operations given at construction (PermissionLiveOperations in the
// application, synthetic ones in review mode and tests).
//
// GUI thread only. `refresh` and `requestAccess` suspend at each query or request; other calls
// run in between. A refresh stores a result only while no newer refresh or request has started
// (the generation token); a request always stores. At most one request runs at a time. The model
// must outlive the coroutines it started. Emits changed() after every change of what it shows.
class PermissionGuidanceModel : public QObject {
    Q_OBJECT
public:
    using Query = std::function<QCoro::Task<PermissionAuthorization>(PermissionKind)>;
    // Asks for the permission; false when the request did not complete (the failure is not shown).
    using Request = std::function<QCoro::Task<bool>(PermissionKind)>;
    using SettingsOpener = std::function<bool(PermissionKind)>;
    using AppRevealer = std::function<void(const QUrl&)>;

    struct Operations {
        Query query;
        Request request;
        SettingsOpener openSettings;
        AppRevealer revealApp;
    };

    PermissionGuidanceModel(Operations operations, PermissionAppIdentity appIdentity,
                            QObject* parent = nullptr);

    static std::vector<PermissionKind> visibleKinds(bool includeDictation, bool usesFnKey);

    QCoro::Task<> refresh(bool includeDictation, bool usesFnKey);
    QCoro::Task<> requestAccess(PermissionKind kind);
    void openSettings(PermissionKind kind);
    void revealThisApp();

    PermissionAuthorization authorization(PermissionKind kind) const;
    bool showsRepairHelp(PermissionKind kind) const;
    QString statusLabel(PermissionKind kind) const;
    std::optional<QString> errorMessage(PermissionKind kind) const;

    std::optional<PermissionKind> requesting() const { return requesting_; }
    const PermissionAppIdentity& appIdentity() const { return appIdentity_; }

    static QString requestFailedText();
    static QString settingsFailedText(PermissionKind kind);

Q_SIGNALS:
    void changed();

private:
    void store(PermissionKind kind, const PermissionAuthorization& state);

    Operations operations_;
    PermissionAppIdentity appIdentity_;
    std::map<PermissionKind, PermissionAuthorization> states_;
    std::map<PermissionKind, QString> errors_;
    std::optional<PermissionKind> requesting_;
    std::int64_t refreshGeneration_ = 0;
};

} // namespace sorvel
