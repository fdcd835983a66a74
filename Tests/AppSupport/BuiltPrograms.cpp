/*
 * Returns the two executable paths fixed by the build, decoded as UTF-8.
 */
#include "AppSupport/BuiltPrograms.hpp"

namespace sorvel::test {

QString builtAppExecutable() {
    return QString::fromUtf8(SORVEL_APP_EXECUTABLE);
}

QString builtReviewExecutable() {
    return QString::fromUtf8(SORVEL_REVIEW_EXECUTABLE);
}

} // namespace sorvel::test
