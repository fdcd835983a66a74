#pragma once

#include <string>
#include <vector>

namespace sorvel {

// A summary exactly as the model returned it: nothing is trimmed, filtered or reordered here;
// the note renderer decides how it is written.
struct SummaryResult {
    std::string summaryMarkdown; // the body in Markdown, without a heading of its own
    std::vector<std::string> decisions;
    std::vector<std::string> actionItems;

    friend bool operator==(const SummaryResult&, const SummaryResult&) = default;
};

} // namespace sorvel
