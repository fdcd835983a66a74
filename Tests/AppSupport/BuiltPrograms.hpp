#pragma once

#include <QString>

namespace sorvel::test {

// The application's executables of the build tree this test program was linked in. They are
// compiled into the program at its link, not into the test files: the sanitizer tree links test
// files compiled by another tree and must still start its own, checked, executables.
QString builtAppExecutable();
QString builtReviewExecutable();

} // namespace sorvel::test
