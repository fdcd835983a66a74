/*
 * Finds a request's header value by scanning the fields in order, returning a copy, or nothing
 * without a match.
 */
#include "SorvelCore/Platform/HTTPRequest.hpp"

#include "SorvelCore/Platform/HTTPResponse.hpp"

namespace sorvel {

std::optional<std::string> HTTPRequest::headerField(std::string_view name) const {
    for (const auto& [fieldName, value] : headerFields)
        if (headerNamesEqual(fieldName, name))
            return value;
    return std::nullopt;
}

} // namespace sorvel
