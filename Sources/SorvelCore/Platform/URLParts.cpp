/*
 * Splits a URL into its parts with libcurl's URL parser, copying each part into a std::string
 * before the library's memory is freed.
 */
#include "SorvelCore/Platform/URLParts.hpp"

#include <curl/curl.h>

#include <memory>

namespace sorvel {

namespace {

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Flags of 0 leave percent-encoding as it stands (%20 stays %20) and add no default port. A part
// the URL lacks gives nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    const std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

} // namespace

std::optional<URLParts> URLParts::parse(const std::string& url) {
    const std::unique_ptr<CURLU, URLDeleter> handle(curl_url());
    // With no flags set, a URL without a scheme is rejected rather than guessed at.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    URLParts parts;
    parts.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    parts.user = part(handle.get(), CURLUPART_USER);
    parts.host = part(handle.get(), CURLUPART_HOST);
    parts.port = part(handle.get(), CURLUPART_PORT);
    parts.path = part(handle.get(), CURLUPART_PATH).value_or("");
    parts.query = part(handle.get(), CURLUPART_QUERY);
    parts.fragment = part(handle.get(), CURLUPART_FRAGMENT);
    return parts;
}

} // namespace sorvel
