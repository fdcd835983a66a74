#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace sorvel {

// A download that did not succeed. A transport failure (libcurl's own text) is kept apart from
// an HTTP status the server answered with.
class HTTPDownloadError : public std::runtime_error {
public:
    enum class Kind { transport, status };

    HTTPDownloadError(Kind kind, long statusCode, const std::string& message)
        : std::runtime_error(message), kind_(kind), statusCode_(statusCode) {}

    Kind kind() const { return kind_; }
    // The HTTP status for Kind::status, 0 otherwise.
    long statusCode() const { return statusCode_; }

private:
    Kind kind_;
    long statusCode_;
};

// Plain HTTP(S) file downloads over libcurl. Each call blocks the calling thread and uses a
// handle of its own, so one downloader may serve several threads at once. Redirects are
// followed (up to a limit); only http and https are spoken, and a redirect from https never
// goes to plain http. A stop request ends a transfer within a fraction of a second with
// CancellationError. Other failures throw HTTPDownloadError.
class HTTPDownloader {
public:
    struct Options {
        long connectTimeoutSeconds = 30;
        // A transfer slower than this many bytes per second for stallSeconds is given up.
        long stallBytesPerSecond = 1;
        long stallSeconds = 60;
        long maximumRedirects = 10;
    };

    HTTPDownloader() : HTTPDownloader(Options{}) {}
    explicit HTTPDownloader(Options options) : options_(options) {}

    // The size of the resource from a HEAD request: the X-Linked-Size a redirecting server
    // announces for the target, else the final response's Content-Length; no value when the
    // server names no size.
    std::optional<std::uint64_t> contentLength(const std::string& url, std::stop_token stop) const;

    // Writes the body of a GET into the file (created or truncated) and gives the byte count.
    // onBytes receives the running count of body bytes written to the file; it runs on the
    // calling thread, and an exception it throws stops the transfer and is rethrown here
    // unchanged. The file may hold part of the body when this throws.
    std::uint64_t downloadToFile(const std::string& url, const std::filesystem::path& file,
                                 const std::function<void(std::uint64_t bytesWritten)>& onBytes,
                                 std::stop_token stop) const;

private:
    Options options_;
};

} // namespace sorvel
