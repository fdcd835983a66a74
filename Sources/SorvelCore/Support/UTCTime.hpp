#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Points in time are seconds (double) since 1970-01-01 00:00:00 UTC. Formatting truncates to
// the whole second below (so -0.5 is 1969-12-31T23:59:59Z). All patterns are fixed and
// independent of the user's locale and time zone.
namespace UTCTime {

// "yyyy-MM-dd-HHmm", e.g. 2026-03-05-1407.
std::string sessionStamp(double seconds);

// ISO 8601 internet date-time without fraction: 2026-03-05T14:07:09Z.
std::string iso8601(double seconds);

// Strict reading of exactly the form iso8601() writes; anything else gives no value.
std::optional<double> parseISO8601(std::string_view text);

// Broken-down UTC fields of a point in time, for other fixed patterns.
struct Fields {
    int year, month, day, hour, minute, second;
};
Fields fields(double seconds);

// The current system time.
double now();

} // namespace UTCTime
} // namespace sorvel
