/*
 * Finds a header by scanning headerFields in order; the first matching name wins, and nullopt
 * means none matched.
 */
#include "SorvelCore/Summarizer/HTTPRequest.hpp"

#include "SorvelCore/Summarizer/HTTPResponse.hpp"

namespace sorvel {

std::optional<std::string> HTTPRequest::headerField(std::string_view name) const {
    for (const auto& [fieldName, value] : headerFields)
        if (headerNamesEqual(fieldName, name))
            return value;
    return std::nullopt;
}

} // namespace sorvel
