/*
 * Converts between seconds since 1970 and UTC calendar text. Both formatters take their numbers
 * from fields(); the parser checks shape, digits and ranges in that order before it converts back.
 * No state is kept between calls.
 */
#include "SorvelCore/Support/UTCTime.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sorvel::UTCTime {

Fields fields(double seconds) {
    // A cast alone would round toward zero: -0.5 has to become -1, not 0.
    const auto whole = static_cast<time_t>(std::floor(seconds));
    struct tm broken {};
    gmtime_r(&whole, &broken);
    // struct tm counts years from 1900 and months from 0.
    return {broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
            broken.tm_hour,        broken.tm_min,     broken.tm_sec};
}

std::string sessionStamp(double seconds) {
    const auto f = fields(seconds);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d-%02d%02d", f.year, f.month, f.day, f.hour,
                  f.minute);
    return buffer;
}

std::string iso8601(double seconds) {
    const auto f = fields(seconds);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return buffer;
}

namespace {
// The caller must make sure that at + count stays within the text. Signs and spaces are refused,
// and after a failure the value may be half read.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // So 2000 is a leap year and 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}
} // namespace

std::optional<double> parseISO8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;
    // The month's range is tested before daysInMonth() uses it as a table index. These checks are
    // also needed because timegm would carry an excess over, turning 30 February into a day in
    // March.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    struct tm broken {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return static_cast<double>(timegm(&broken));
}

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace sorvel::UTCTime
