/*
 * Answers permission queries from a set held in memory; a request adds its kind through
 * setGranted().
 */
#include "SorvelApp/Review/ReviewPermissions.hpp"

namespace sorvel {

ReviewPermissions::ReviewPermissions(QObject* parent) : QObject(parent) {}

void ReviewPermissions::setGranted(std::set<PermissionKind> value) {
    if (value == granted_)
        return;
    granted_ = std::move(value);
    Q_EMIT grantedChanged();
}

QCoro::Task<PermissionAuthorization> ReviewPermissions::query(PermissionKind kind) const {
    co_return granted_.contains(kind) ? PermissionAuthorization::Case::authorized
                                      : PermissionAuthorization::Case::needsAccess;
}

QCoro::Task<bool> ReviewPermissions::request(PermissionKind kind) {
    // Works on a copy: inserting into granted_ itself would make setGranted() see equal sets and
    // emit nothing.
    auto next = granted_;
    next.insert(kind);
    setGranted(std::move(next));
    co_return true;
}

} // namespace sorvel
