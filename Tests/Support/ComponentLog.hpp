#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sorvel::test {

// A log sink for one component: every line must begin with "[<component>] " (a failure names
// the line); the message after the prefix is appended to `messages`, which must outlive the
// sink. Calls must not overlap.
inline std::function<void(const std::string&)> componentLog(const std::string& component,
                                                            std::vector<std::string>& messages) {
    return [prefix = "[" + component + "] ", &messages](const std::string& line) {
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << "no \"" << prefix << "\" before: " << line;
        messages.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    };
}

} // namespace sorvel::test
