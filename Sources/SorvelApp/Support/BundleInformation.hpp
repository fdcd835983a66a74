#pragma once

#include "SorvelApp/Support/BundleInformationTable.hpp"

#include <string>

namespace sorvel {

// What an executable knows about itself, compiled into its main.cpp: the application id
// ("com.sorvel.app" or "com.sorvel.review") and the version of the project it was built from.
struct BundleInformation {
    std::string identifier;
    std::string version;
    // The executable's own table (compiledBundleInformation()); empty in tests.
    BundleInformationTable table = {};
};

} // namespace sorvel
