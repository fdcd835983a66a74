#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel {

// One HTTP request as a transport sends it. Header fields are sent in the order given; the
// transport adds only what HTTP itself needs (Host, Content-Length).
struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string body;
    double timeoutSeconds = 60.0; // the whole exchange, connecting included

    // The first field of that name, compared without regard to ASCII letter case.
    std::optional<std::string> headerField(std::string_view name) const;
};

} // namespace sorvel
