#pragma once

#include "SorvelApp/Support/BundleInformationTable.hpp"

namespace sorvel {

// The bundle information of the running executable. Defined by a source that CMake generates for
// each executable (display name, its application id, the project version, the build number),
// so only executables, not the library or its tests, can call it.
const BundleInformationTable& compiledBundleInformation();

} // namespace sorvel
