/*
 * Gives GoogleTest short, readable text for errors and summaries in failed assertions, with
 * decisions and action items shown as counts; it finds these overloads through argument-dependent
 * lookup in namespace sorvel.
 */
#pragma once

#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/Summarizer/SummaryResult.hpp"

#include <ostream>

namespace sorvel {

// Readable failure messages in tests.
inline void PrintTo(const SummarizerError& error, std::ostream* out) {
    *out << error.what();
}

inline void PrintTo(const SummaryResult& result, std::ostream* out) {
    *out << "SummaryResult{\"" << result.summaryMarkdown << "\", " << result.decisions.size()
         << " decisions, " << result.actionItems.size() << " action items}";
}

} // namespace sorvel
