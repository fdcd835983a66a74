/*
 * Answers each summarize call from a variant set at construction: a stored SummarizerError is
 * thrown as a copy, otherwise the stored SummaryResult is returned as a copy, so repeated calls
 * give the same outcome.
 */
#include "SorvelCore/Summarizer/StubSummarizer.hpp"

namespace sorvel {

StubSummarizer::StubSummarizer(SummaryResult result) : behavior_(std::move(result)) {}

StubSummarizer::StubSummarizer(SummarizerError error) : behavior_(std::move(error)) {}

SummaryResult StubSummarizer::summarize(const std::string&, const std::optional<std::string>&,
                                        SummaryFormat, const std::optional<std::string>&,
                                        const std::string&, const std::string&,
                                        std::stop_token) const {
    if (const auto* error = std::get_if<SummarizerError>(&behavior_))
        throw *error;
    return std::get<SummaryResult>(behavior_);
}

} // namespace sorvel
