#pragma once

#include <QString>

namespace sorvel {

// The state of one permission as the guidance knows it. `unavailable` carries a message saying
// in words what the probe could not interpret; two values are equal when they are the same
// case, and two `unavailable` values only when their messages are equal too.
class PermissionAuthorization {
public:
    enum class Case {
        unavailable,
        unchecked,
        notDetermined,
        needsAccess,
        authorized,
        denied,
        restricted
    };

    PermissionAuthorization() = default;
    PermissionAuthorization(Case value) : case_(value) {} // NOLINT: a case is a value
    static PermissionAuthorization unavailable(QString message);

    Case value() const { return case_; }
    // The message of `unavailable`; empty for every other case.
    const QString& message() const { return message_; }

    // What the guidance shows as the permission's status.
    QString label() const;

    bool operator==(const PermissionAuthorization&) const = default;

private:
    Case case_ = Case::unchecked;
    QString message_;
};

} // namespace sorvel
