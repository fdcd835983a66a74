/*
 * Formats whole seconds by division and remainder, leaving out the hour field below 3600.
 */
#include "SorvelApp/Support/ElapsedTime.hpp"

#include <cstdio>

namespace sorvel {

std::string ElapsedTime::string(long long seconds) {
    const long long s = seconds > 0 ? seconds : 0;
    char text[48];
    // 3599 gives "59:59", 3600 gives "1:00:00".
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return text;
}

} // namespace sorvel
