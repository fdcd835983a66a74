#pragma once

#include <curl/curl.h>

#include <string>

namespace sorvel {

// Owns one libcurl easy handle (move-only) and makes sure libcurl's process-wide set-up ran
// once before the first handle. Not thread-safe: one handle is used by one thread at a time.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(CurlEasy&& other) noexcept;
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return handle_; }

    // libcurl's own text for a result code, with the transfer's detail when it has one.
    static std::string describe(CURLcode code, const char* errorBuffer = nullptr);

private:
    CURL* handle_;
};

} // namespace sorvel
