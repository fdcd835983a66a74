#pragma once

#include "SorvelApp/Onboarding/PermissionAuthorization.hpp"
#include "SorvelApp/Onboarding/PermissionKind.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

#include <set>

namespace sorvel {

// Permissions that are granted as soon as they are asked for, and never withdrawn. The
// microphone starts granted. GUI thread only; grantedChanged() only on a real change.
class ReviewPermissions : public QObject {
    Q_OBJECT
public:
    explicit ReviewPermissions(QObject* parent = nullptr);

    const std::set<PermissionKind>& granted() const { return granted_; }
    void setGranted(std::set<PermissionKind> value);

    // authorized when granted, else needsAccess; never anything else.
    QCoro::Task<PermissionAuthorization> query(PermissionKind kind) const;
    // Grants the kind; always completes.
    QCoro::Task<bool> request(PermissionKind kind);

Q_SIGNALS:
    void grantedChanged();

private:
    std::set<PermissionKind> granted_{PermissionKind::microphone};
};

} // namespace sorvel
