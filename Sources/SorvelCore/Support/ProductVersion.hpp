#pragma once

#include <string_view>

namespace sorvel {

// The product's version ("0.1.0"), as the build's project version states it. Shown to people
// and sent in the user agent of downloads.
std::string_view productVersion();

} // namespace sorvel
