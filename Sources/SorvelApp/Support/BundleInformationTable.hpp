#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace sorvel {

// The key-value table an executable carries about itself, compiled in by CMake: "DisplayName",
// "ApplicationId", "Version" and "Build". A value is a text or, in tables built elsewhere (tests,
// future keys), a number; readers treat anything but a text as absent.
using BundleInformationValue = std::variant<std::string, std::int64_t>;
using BundleInformationTable = std::map<std::string, BundleInformationValue>;

namespace BundleInformationKeys {
inline constexpr const char* displayName = "DisplayName";
inline constexpr const char* name = "Name";
inline constexpr const char* applicationId = "ApplicationId";
inline constexpr const char* version = "Version";
inline constexpr const char* build = "Build";
} // namespace BundleInformationKeys

} // namespace sorvel
