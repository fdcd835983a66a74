#pragma once

#include "SorvelCore/Platform/HTTPTransport.hpp"

#include <filesystem>
#include <optional>

namespace sorvel {

// HTTPTransport over libcurl, HTTPS only. Peer and host name are always verified: against the
// system's certificate authorities, or only against `caFile` when one is given (tests use a
// CA of their own). Redirects are not followed. curl adds no header fields of its own besides
// Host and Content-Length (no Accept, no Expect: 100-continue), and never traces the exchange.
//
// send blocks on the calling thread; each call uses its own curl handles, so calls may run
// concurrently. A stop requested on the token wakes the transfer at once and abandons it.
// Header fields whose name or value holds a line break or NUL are refused before anything is
// sent, so no value can add fields of its own. An answer past the request's maxResponseBytes
// stops the transfer at once (Kind::responseTooLarge), so memory stays bounded whatever the
// server sends.
class CurlHTTPTransport : public HTTPTransport {
public:
    explicit CurlHTTPTransport(std::optional<std::filesystem::path> caFile = std::nullopt);

    HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {}) const override;

private:
    std::optional<std::filesystem::path> caFile_;
};

} // namespace sorvel
