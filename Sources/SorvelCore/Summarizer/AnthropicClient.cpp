/*
 * Carries out one POST over an injected transport and turns a failed exchange into a
 * SummarizerError. The constructor checks the endpoint once, so request can copy it into each
 * message unexamined. send builds the request, translates what the transport throws and hands back
 * a 2xx body; for another status it feeds the error body and the Retry-After field through two
 * parsers into classify. Those parsers report unusable input as absent, so a garbled error answer
 * is still classified by its status.
 */
#include "SorvelCore/Summarizer/AnthropicClient.hpp"

#include "SorvelCore/Platform/HTTPTransportError.hpp"
#include "SorvelCore/Platform/URLParts.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <stdexcept>

namespace sorvel {

namespace {

// Host and port are left unexamined, which lets another server stand in for the official one.
void checkEndpoint(const std::string& endpoint) {
    const auto url = URLParts::parse(endpoint);
    if (!url)
        throw std::invalid_argument("the endpoint is not a URL: " + endpoint);
    // The path is compared as a whole, so /v1/messages/ with a trailing slash is refused.
    const bool fixedPartsHold = url->scheme == "https" && url->path == "/v1/messages" &&
                                !url->user && !url->query && !url->fragment;
    if (!fixedPartsHold)
        throw std::invalid_argument("the endpoint must be https://<host>/v1/messages: " + endpoint);
}

// The POSIX locale, whatever the process's own locale is (a GUI toolkit may have set it).
locale_t posixLocale() {
    // Created on first use and kept for the life of the process; initialisation of a local static
    // is thread-safe, so concurrent exchanges can share it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

AnthropicClient::AnthropicClient(std::shared_ptr<const HTTPTransport> transport,
                                 std::string endpoint)
    : transport_(std::move(transport)), endpoint_(std::move(endpoint)) {
    // The checks read the members, because the parameters have already been moved from.
    if (!transport_)
        throw std::invalid_argument("the client needs a transport");
    checkEndpoint(endpoint_);
}

HTTPRequest AnthropicClient::request(const std::string& body, const std::string& apiKey) const {
    HTTPRequest request;
    request.url = endpoint_;
    request.method = "POST";
    request.timeoutSeconds = requestTimeoutSeconds;
    request.headerFields = {{"content-type", "application/json"},
                            {"x-api-key", apiKey},
                            {"anthropic-version", apiVersion}};
    request.body = body;
    request.maxResponseBytes = maxResponseBytes;
    return request;
}

std::string AnthropicClient::send(const std::string& body, const std::string& apiKey,
                                  std::stop_token stop) const {
    const HTTPRequest outgoing = request(body, apiKey);
    HTTPResponse response;
    try {
        response = transport_->send(outgoing, std::move(stop));
    } catch (const SummarizerError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const HTTPTransportError& error) {
        // The distinction matters to the summarizer's retry, which repeats network failures but
        // lets timedOut and invalidResponse out at once.
        if (error.kind() == HTTPTransportError::Kind::timedOut)
            throw SummarizerError::timedOut();
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw SummarizerError::invalidResponse(error.what());
        throw SummarizerError::network(error.what());
    } catch (const std::exception& error) {
        throw SummarizerError::network(error.what());
    }
    // The explicit move is needed because returning a member of a local would otherwise copy it.
    if (response.statusCode >= 200 && response.statusCode <= 299)
        return std::move(response.body);
    throw classify(response.statusCode, parseErrorType(response.body),
                   parseRetryAfter(response.headerField("Retry-After")));
}

std::optional<std::string> AnthropicClient::parseErrorType(std::string_view body) {
    // The false argument turns off exceptions: text that is not JSON comes back as a discarded
    // value, tested next.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto error = json.find("error");
    if (error == json.end() || !error->is_object())
        return std::nullopt;
    const auto type = error->find("type");
    if (type == error->end() || !type->is_string())
        return std::nullopt;
    return type->get<std::string>();
}

std::optional<double> AnthropicClient::parseRetryAfter(const std::optional<std::string>& value) {
    // strtod skips leading white space by itself, so " 5" would pass the full-length test below
    // without this check.
    if (!value || value->empty() || isBlank(value->front()) || isBlank(value->back()))
        return std::nullopt;
    // An embedded NUL would end strtod early and must not count as consumed.
    if (value->find('\0') != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double seconds = strtod_l(value->c_str(), &end, posixLocale());
    // "30" is consumed to its end and gives 30.0; "30s" stops after two of three characters and is
    // absent.
    if (end != value->c_str() + value->size())
        return std::nullopt;
    return seconds;
}

SummarizerError AnthropicClient::classify(int status, const std::optional<std::string>& errorType,
                                          std::optional<double> retryAfter) {
    // The case chosen here decides whether the summarizer tries again: 429, 500, 504 and 529 lead
    // to repeatable errors, the rest do not. A 503 falls to the default and is not repeated.
    switch (status) {
    case 400:
    case 404:
    case 413:
        return SummarizerError::invalidRequest(errorType.value_or("unknown"));
    case 401:
    case 403:
        return SummarizerError::authenticationFailed(errorType.value_or("unknown"));
    case 402:
        return SummarizerError::billing(errorType.value_or("billing_error"));
    case 429:
        return SummarizerError::rateLimited(retryAfter);
    case 500:
    case 504:
        return SummarizerError::network("server error " + std::to_string(status));
    case 529:
        return SummarizerError::overloaded();
    default:
        return SummarizerError::invalidResponse("unexpected status " + std::to_string(status));
    }
}

} // namespace sorvel
