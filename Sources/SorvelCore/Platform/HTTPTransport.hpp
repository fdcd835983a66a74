#pragma once

#include "SorvelCore/Platform/HTTPRequest.hpp"
#include "SorvelCore/Platform/HTTPResponse.hpp"

#include <stop_token>

namespace sorvel {

// Performs one HTTP exchange. send blocks until the whole answer has arrived or the exchange
// failed; it may be called from any number of threads at once.
//
// Fails with HTTPTransportError when the exchange fails below HTTP (a stop requested on
// `stop` abandons the exchange at once and fails with kind cancelled), and with kind other
// and the text "non-HTTP response" when the peer did not answer in HTTP.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {}) const = 0;
};

} // namespace sorvel
