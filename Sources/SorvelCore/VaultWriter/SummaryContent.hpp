#pragma once

#include <string>
#include <vector>

namespace sorvel {

// A summary as it goes into a note: the model's Markdown and the two lists.
struct SummaryContent {
    std::string summaryMarkdown;
    std::vector<std::string> decisions;
    std::vector<std::string> actionItems;

    friend bool operator==(const SummaryContent&, const SummaryContent&) = default;
};

} // namespace sorvel
