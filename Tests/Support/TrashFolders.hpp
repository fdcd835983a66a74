#pragma once

// Where the desktop trash of the test's private data folder keeps moved files and their records.

#include "SorvelCore/Support/XDGPaths.hpp"

#include <filesystem>

namespace sorvel::test {

inline std::filesystem::path trashFiles() {
    return *XDGPaths::dataHome() / "Trash" / "files";
}
inline std::filesystem::path trashInfo() {
    return *XDGPaths::dataHome() / "Trash" / "info";
}

} // namespace sorvel::test
