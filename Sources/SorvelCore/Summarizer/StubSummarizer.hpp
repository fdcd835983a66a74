#pragma once

#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"

#include <variant>

namespace sorvel {

// A summarizer with a fixed answer, for tests: it ignores every argument, sends nothing,
// waits for nothing and does not check the API key.
class StubSummarizer : public Summarizing {
public:
    explicit StubSummarizer(SummaryResult result);
    explicit StubSummarizer(SummarizerError error);

    using Summarizing::summarize;
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            std::stop_token stop = {}) const override;

private:
    std::variant<SummaryResult, SummarizerError> behavior_;
};

} // namespace sorvel
