/*
 * Builds the endpoint value from fixed defaults or from two environment variables, and makes
 * summarizers from it. fromProcessEnvironment copies the variables into a map and leaves the
 * decisions to fromEnvironment, which therefore also works on a map filled by hand.
 */
#include "SorvelApp/Support/AnthropicEndpoint.hpp"

#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Summarizer/AnthropicClient.hpp"
#include "SorvelCore/Summarizer/AnthropicSummarizer.hpp"

#include <cstdlib>
#include <stdexcept>

namespace sorvel {

AnthropicEndpoint AnthropicEndpoint::official() {
    return AnthropicEndpoint{
        .url = AnthropicClient::officialEndpoint,
        .caFile = std::nullopt,
        .transport = std::make_shared<const CurlHTTPTransport>(),
    };
}

AnthropicEndpoint
AnthropicEndpoint::fromEnvironment(const std::map<std::string, std::string>& environment,
                                   const LogSink& log) {
    AnthropicEndpoint result;
    result.url = AnthropicClient::officialEndpoint;
    if (const auto ca = environment.find(caFileVariable);
        ca != environment.end() && !ca->second.empty())
        result.caFile = std::filesystem::path(ca->second);
    // The CA file must be settled before this line, because the transport receives it on
    // construction.
    result.transport = std::make_shared<const CurlHTTPTransport>(result.caFile);
    if (const auto url = environment.find(endpointVariable); url != environment.end()) {
        // The probe is built only to see whether its constructor throws. The URL is stored after
        // that, so a refused one leaves the official endpoint in place. An empty value is probed
        // too, unlike an empty CA file, which is skipped.
        try {
            // The client's own check: https, the Messages path, no user, query or fragment.
            AnthropicClient probe(result.transport, url->second);
            result.url = url->second;
        } catch (const std::invalid_argument&) {
            if (log)
                log(std::string("[AnthropicEndpoint] ") + endpointVariable +
                    " is not an https Messages URL; using the official endpoint");
        }
    }
    return result;
}

AnthropicEndpoint AnthropicEndpoint::fromProcessEnvironment(const LogSink& log) {
    std::map<std::string, std::string> environment;
    // getenv gives null for an unset variable, which then gets no map entry.
    for (const char* name : {endpointVariable, caFileVariable})
        if (const char* value = std::getenv(name))
            environment[name] = value;
    return fromEnvironment(environment, log);
}

std::shared_ptr<const Summarizing> AnthropicEndpoint::makeSummarizer() const {
    return std::make_shared<const AnthropicSummarizer>(AnthropicClient(transport, url), maxAttempts,
                                                       retryCeilingSeconds, overallDeadlineSeconds);
}

} // namespace sorvel
