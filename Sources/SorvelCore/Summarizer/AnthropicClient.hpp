#pragma once

#include "SorvelCore/Platform/HTTPTransport.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sorvel {

// One exchange with the Messages API: a JSON body (as text) and the user's key in, the body of a
// 2xx answer out, every failure as a SummarizerError. It neither retries nor reads a successful
// body. The client is immutable and keeps nothing between exchanges; any number of exchanges
// may run at once. It writes no log line, and the key travels only in its header field.
class AnthropicClient {
public:
    static constexpr const char* officialEndpoint = "https://api.anthropic.com/v1/messages";
    static constexpr double requestTimeoutSeconds = 60.0;
    static constexpr const char* apiVersion = "2023-06-01";
    // No real answer comes near this; a larger one is cut off instead of filling memory.
    static constexpr std::size_t maxResponseBytes = 8 * 1024 * 1024;

    // `endpoint` must be an https URL whose path is /v1/messages, with no user, query or
    // fragment; only its host and port are free (tests reach a server on 127.0.0.1). Anything
    // else throws std::invalid_argument.
    explicit AnthropicClient(std::shared_ptr<const HTTPTransport> transport,
                             std::string endpoint = officialEndpoint);

    const std::string& endpoint() const { return endpoint_; }

    // The request send makes: POST to the endpoint with the header fields content-type,
    // x-api-key and anthropic-version in that order, `body` (JSON text) unchanged, a 60-second
    // time-out and an answer cap of maxResponseBytes.
    HTTPRequest request(const std::string& body, const std::string& apiKey) const;

    // Blocks for one exchange and returns the body bytes of a 2xx answer unchanged. Fails with:
    // a SummarizerError the transport threw, unchanged; timedOut when the transport timed out;
    // invalidResponse when the answer passed maxResponseBytes;
    // network with the transport's description for any other transport failure (a stop
    // requested on `stop` abandons the exchange and ends here as network("cancelled"));
    // classify(...) for any other status.
    std::string send(const std::string& body, const std::string& apiKey,
                     std::stop_token stop = {}) const;

    // The "type" string of the body's "error" object; absent for any other body. Never fails.
    static std::optional<std::string> parseErrorType(std::string_view body);

    // A Retry-After value as seconds by the strtod rules of the POSIX locale, consuming the
    // whole value; absent for an absent or empty value, blanks at either end, or anything that
    // does not parse in full (an HTTP date, a unit). Sign and infinities pass unchanged.
    static std::optional<double> parseRetryAfter(const std::optional<std::string>& value);

    // The error of a status outside 200...299.
    static SummarizerError classify(int status, const std::optional<std::string>& errorType,
                                    std::optional<double> retryAfter);

private:
    std::shared_ptr<const HTTPTransport> transport_;
    std::string endpoint_;
};

} // namespace sorvel
