/*
 * Turns each enumerator into its lowercase text; a value outside the enumeration yields a null
 * QString.
 */
#include "SorvelApp/Models/ModelUse.hpp"

namespace sorvel {

QString rawValue(ModelUse use) {
    switch (use) {
    case ModelUse::meetings:
        return QStringLiteral("meetings");
    case ModelUse::dictation:
        return QStringLiteral("dictation");
    }
    return {};
}

} // namespace sorvel
