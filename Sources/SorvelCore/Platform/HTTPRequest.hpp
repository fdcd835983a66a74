#pragma once

#include <cstddef>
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
    // The most bytes of answer (header lines and body together) the transport keeps; past it
    // the exchange stops with HTTPTransportError::Kind::responseTooLarge. None: no cap.
    std::optional<std::size_t> maxResponseBytes = std::nullopt;

    // The first field of that name, compared without regard to ASCII letter case.
    std::optional<std::string> headerField(std::string_view name) const;
};

} // namespace sorvel
