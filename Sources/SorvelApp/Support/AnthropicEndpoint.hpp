#pragma once

#include "SorvelCore/Platform/HTTPTransport.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Where this process sends its summary requests, and the one transport they share. Read once
// at start from SORVEL_ANTHROPIC_ENDPOINT (an https Messages URL; anything else is refused with
// one log line and the official endpoint is used, so a key never travels in clear) and
// SORVEL_ANTHROPIC_CA_FILE (when set and not empty, the only CA trusted instead of the
// system's). Plain value; makeSummarizer may run on any thread.
struct AnthropicEndpoint {
    static constexpr const char* endpointVariable = "SORVEL_ANTHROPIC_ENDPOINT";
    static constexpr const char* caFileVariable = "SORVEL_ANTHROPIC_CA_FILE";
    static constexpr int maxAttempts = 3;
    static constexpr double retryCeilingSeconds = 2.0;
    static constexpr double overallDeadlineSeconds = 90.0;

    std::string url;
    std::optional<std::filesystem::path> caFile;
    std::shared_ptr<const HTTPTransport> transport;

    // The official endpoint over the system's certificate authorities.
    static AnthropicEndpoint official();
    static AnthropicEndpoint fromEnvironment(const std::map<std::string, std::string>& environment,
                                             const LogSink& log);
    static AnthropicEndpoint fromProcessEnvironment(const LogSink& log);

    // A fresh summarizer of one run over the shared transport: 3 attempts, a 2.0 s retry
    // ceiling and a 90.0 s overall deadline.
    std::shared_ptr<const Summarizing> makeSummarizer() const;
};

} // namespace sorvel
