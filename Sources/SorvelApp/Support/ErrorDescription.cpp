/*
 * Rethrows the stored exception to learn its type, then picks the text in the handler that
 * matches.
 */
#include "SorvelApp/Support/ErrorDescription.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"

namespace sorvel {

QString errorDescription(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so null is answered first.
    if (!error)
        return QStringLiteral("Unknown error.");
    try {
        std::rethrow_exception(error);
    } catch (const SorvelError& sorvelError) {
        return QString::fromStdString(sorvelError.message());
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error.");
}

} // namespace sorvel
