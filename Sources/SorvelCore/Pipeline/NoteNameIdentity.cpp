/*
 * Reads a note's identity back out of its file name by pure string work. The name is split at its
 * hyphens, the first four pieces go to parseMinute and the fifth to isSuffix, and a refusal by
 * either ends the parse without an identity. For 2024-03-05-0930-ab12-weekly-sync.md the pieces
 * are 2024, 03, 05, 0930, ab12, weekly and sync.
 */
#include "SorvelCore/Pipeline/NoteNameIdentity.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"

#include <ctime>
#include <vector>

namespace sorvel {
namespace {

// The pieces are views into the caller's text and must not outlive it. There is at least one
// piece, even for empty text.
std::vector<std::string_view> splitAtHyphens(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto hyphen = text.find('-', start);
        if (hyphen == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, hyphen - start));
        start = hyphen + 1;
    }
}

// The width also bounds the value: four digits give at most 9999, so the int cannot overflow.
std::optional<int> digitsValue(std::string_view piece, std::size_t width) {
    if (piece.size() != width)
        return std::nullopt;
    int value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// "yyyy-MM-dd-HHmm" in UTC; an impossible date or time (2024-02-30, 24:00) gives none.
std::optional<double> parseMinute(std::string_view year, std::string_view month,
                                  std::string_view day, std::string_view hourMinute) {
    const auto y = digitsValue(year, 4);
    const auto mo = digitsValue(month, 2);
    const auto d = digitsValue(day, 2);
    const auto hm = digitsValue(hourMinute, 4);
    if (!y || !mo || !d || !hm)
        return std::nullopt;
    // 0930 arrives as 930: 930 / 100 is hour 9 and 930 % 100 is minute 30.
    const int hour = *hm / 100;
    const int minute = *hm % 100;
    // The month range has to be tested before daysInMonth, which indexes its table with month - 1.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > daysInMonth(*y, *mo) || hour > 23 || minute > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = *y - 1900;
    fields.tm_mon = *mo - 1;
    fields.tm_mday = *d;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // timegm reads the fields as UTC; mktime would shift the date by the machine's time zone.
    return static_cast<double>(timegm(&fields));
}

bool isSuffix(std::string_view piece) {
    if (UnicodeText::graphemeCount(piece) != 4)
        return false;
    for (const char32_t scalar : UnicodeText::scalars(piece))
        if (!UnicodeText::isAlphanumeric(scalar))
            return false;
    return true;
}

} // namespace

std::optional<NoteNameIdentity> NoteNameIdentity::parse(std::string_view filename) {
    if (filename.ends_with(".md"))
        filename.remove_suffix(3);
    const auto pieces = splitAtHyphens(filename);
    if (pieces.size() < 5)
        return std::nullopt;
    const auto date = parseMinute(pieces[0], pieces[1], pieces[2], pieces[3]);
    if (!date || !isSuffix(pieces[4]))
        return std::nullopt;
    return NoteNameIdentity{*date, std::string(pieces[4])};
}

} // namespace sorvel
