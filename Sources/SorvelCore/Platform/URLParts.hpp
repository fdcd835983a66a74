#pragma once

#include <optional>
#include <string>

namespace sorvel {

// The parts of an absolute URL as libcurl's URL parser reads them; a part the URL does not
// have is absent. Pure; never touches the network.
struct URLParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Absent when the text is not an absolute URL the parser accepts.
    static std::optional<URLParts> parse(const std::string& url);
};

} // namespace sorvel
