#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel {

// An HTTP answer: its status, its header fields in the order received (values without the
// surrounding blanks HTTP allows) and its body bytes, unchanged.
struct HTTPResponse {
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string body;

    // The first field of that name, compared without regard to ASCII letter case.
    std::optional<std::string> headerField(std::string_view name) const;
};

// ASCII case-insensitive equality of header field names.
bool headerNamesEqual(std::string_view a, std::string_view b);

} // namespace sorvel
