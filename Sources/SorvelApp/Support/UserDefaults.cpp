/*
 * Implements the typed reads on top of the virtual value(). Each read fetches the stored variant
 * once, so it works on one consistent value, and tries its own type first. Where conversions
 * exist, readsOnlyOwnTypes() is asked before them and can rule them out.
 */
#include "SorvelApp/Support/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sorvel {

namespace {

// The whole text must be the number: "-12" parses, while "12px", " 12", "+12", an empty text and a
// number beyond 64 bits give nothing.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || text.empty())
        return std::nullopt;
    return number;
}

std::string lowercased(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto stored = value(key);
    if (!stored)
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*stored))
        return *text;
    // This check must stay below the own-type match and above the conversion.
    if (readsOnlyOwnTypes())
        return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*stored))
        return std::to_string(*number);
    return std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
    const auto stored = value(key);
    if (!stored)
        return false;
    if (const auto* flag = std::get_if<bool>(&*stored))
        return *flag;
    if (readsOnlyOwnTypes())
        return false;
    if (const auto* number = std::get_if<std::int64_t>(&*stored))
        return *number != 0;
    if (const auto* text = std::get_if<std::string>(&*stored)) {
        const std::string lower = lowercased(*text);
        if (lower == "true" || lower == "yes")
            return true;
        // "2" is true; "0", "on" and "1.5" are false.
        const auto number = parseInteger(*text);
        return number && *number != 0;
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    const auto stored = value(key);
    if (!stored)
        return 0;
    if (const auto* number = std::get_if<std::int64_t>(&*stored))
        return *number;
    if (readsOnlyOwnTypes())
        return 0;
    if (const auto* flag = std::get_if<bool>(&*stored))
        return *flag ? 1 : 0;
    if (const auto* text = std::get_if<std::string>(&*stored))
        return parseInteger(*text).value_or(0);
    return 0;
}

// No other type converts to a list, so readsOnlyOwnTypes() need not be asked.
std::optional<std::vector<std::string>> UserDefaults::stringList(const std::string& key) const {
    const auto stored = value(key);
    if (!stored)
        return std::nullopt;
    if (const auto* list = std::get_if<std::vector<std::string>>(&*stored))
        return *list;
    return std::nullopt;
}

} // namespace sorvel
