/*
 * Compares header names and looks up a response's fields by scanning them in order.
 */
#include "SorvelCore/Platform/HTTPResponse.hpp"

#include <algorithm>

namespace sorvel {

bool headerNamesEqual(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Passing both ends compares the lengths too, so "Host" does not match "Hosts".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> HTTPResponse::headerField(std::string_view name) const {
    for (const auto& [fieldName, value] : headerFields)
        if (headerNamesEqual(fieldName, name))
            return value;
    return std::nullopt;
}

} // namespace sorvel
