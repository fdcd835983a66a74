#pragma once

#include "SorvelCore/Summarizer/SummaryFormat.hpp"

#include <optional>
#include <string>

namespace sorvel {

// The summary settings of one processing run. An absent and an empty customInstructions are
// different configurations.
struct SummarizationConfig {
    std::string apiKey; // possibly empty
    std::string model;  // sent with the request unchanged
    SummaryFormat format = SummaryFormat::meeting;
    std::optional<std::string> customInstructions;
    bool includePersonalNotesInSummary = false;

    friend bool operator==(const SummarizationConfig&, const SummarizationConfig&) = default;
};

} // namespace sorvel
