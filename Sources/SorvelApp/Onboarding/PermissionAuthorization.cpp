/*
 * Creates the one state that carries a message and maps every state to its short status text.
 */
#include "SorvelApp/Onboarding/PermissionAuthorization.hpp"

namespace sorvel {

PermissionAuthorization PermissionAuthorization::unavailable(QString message) {
    PermissionAuthorization result(Case::unavailable);
    result.message_ = std::move(message);
    return result;
}

QString PermissionAuthorization::label() const {
    switch (case_) {
    case Case::unavailable:
        return QStringLiteral("Could not check access");
    case Case::unchecked:
        return QStringLiteral("Not checked");
    case Case::notDetermined:
        return QStringLiteral("Not requested yet");
    case Case::needsAccess:
        return QStringLiteral("Access needed");
    case Case::authorized:
        return QStringLiteral("Allowed");
    case Case::denied:
        return QStringLiteral("Not allowed");
    case Case::restricted:
        return QStringLiteral("Managed by the system or your administrator");
    }
    // Reached only when case_ holds a number outside the enumeration. With no default label above,
    // compilers can warn about a new case that has no text.
    return {};
}

} // namespace sorvel
