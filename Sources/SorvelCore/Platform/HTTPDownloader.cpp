/*
 * Runs HEAD and GET requests through libcurl and turns their outcome into return values or
 * exceptions. Each public call keeps a Transfer on its stack; Request registers its address with
 * curl, and the callbacks read the stop token from it and record sizes and failures in it. A
 * callback cannot throw through curl, so it notes the cause and makes curl stop, and
 * Request::perform then picks the exception to throw. The Transfer therefore has to outlive the
 * request.
 */
#include "SorvelCore/Platform/HTTPDownloader.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/Native/CurlEasy.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/ProductVersion.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

namespace sorvel {

namespace {

// Closes the file when an exception leaves downloadToFile. The result of fclose is dropped here,
// so the success path closes the file itself and checks it.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Transfer {
    std::stop_token stop;
    // X-Linked-Size from any response of the redirect chain.
    std::optional<std::uint64_t> linkedSize;
    // Stays null for a HEAD request, which does not install onBody.
    std::FILE* file = nullptr;
    std::uint64_t bytesWritten = 0;
    // The errno of a failed write; 0 means that no write failed.
    int writeError = 0;
    const std::function<void(std::uint64_t)>* onBytes = nullptr;
    // The caller's progress callback may throw; an exception must not unwind through libcurl's
    // C frames, so it is parked here and rethrown once curl has returned.
    std::exception_ptr callbackFailure;
};

// Returns a view into the same buffer, without copying. curl hands over header lines with their
// line ending, so " 1234\r\n" becomes "1234".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// curl calls this once per header line, for redirect responses too, so a later valid X-Linked-Size
// replaces an earlier one. The data is not NUL-terminated, hence the explicit length.
size_t onHeader(char* data, size_t size, size_t count, void* context) noexcept {
    auto* transfer = static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    constexpr std::string_view linkedSizeName = "x-linked-size:";
    if (startsWithIgnoringCase(line, linkedSizeName)) {
        const auto value = trimmed(line.substr(linkedSizeName.size()));
        std::uint64_t parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The whole value must be a number that fits. "123abc", an empty value or an overflowing
        // one is ignored and leaves any earlier size in place.
        if (error == std::errc() && end == value.data() + value.size())
            transfer->linkedSize = parsed;
    }
    // Any other count would make curl abort the transfer.
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context) noexcept {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
        // Falls back to EIO because perform takes a writeError of 0 to mean that writing did not
        // fail.
        transfer->writeError = errno != 0 ? errno : EIO;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    // Counted before the callback runs, so the total it receives includes this chunk.
    transfer->bytesWritten += bytes;
    if (transfer->onBytes != nullptr && *transfer->onBytes) {
        try {
            (*transfer->onBytes)(transfer->bytesWritten);
        } catch (...) {
            transfer->callbackFailure = std::current_exception();
            return 0;
        }
    }
    return bytes;
}

const std::string& userAgent() {
    static const std::string agent = std::string("Sorvel/") + std::string(productVersion());
    return agent;
}

// A nonzero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform turns
// into CancellationError.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    return transfer->stop.stop_requested() ? 1 : 0;
}

// curl keeps the addresses of errorBuffer_ and of the Transfer, so both must stay where they are
// until the transfer is over.
class Request {
public:
    Request(const std::string& url, const HTTPDownloader::Options& options, Transfer& transfer)
        : url_(url) {
        CURL* h = easy_.get();
        // curl may fail without writing any text, so the buffer has to start out as a valid empty
        // string.
        errorBuffer_[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
        // Keeps curl from using signals, which are unsuitable when several threads run transfers.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent().c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // An error status ends the transfer before its body reaches the file.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maximumRedirects);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Once on TLS, stay on TLS.
        const bool secure = url.rfind("https://", 0) == 0;
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
        // No limit is set on the total time, so a large file may take as long as it needs while
        // data keeps flowing. With the defaults, less than 1 byte per second for 60 seconds ends
        // the transfer.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.stallBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        // curl leaves progress calls off by default; without this onProgress would not run and a
        // stop request would go unnoticed.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }

    CURL* handle() const { return easy_.get(); }

    // Runs the request and turns every failure into our errors, once, here.
    void perform(const Transfer& transfer) {
        // The order of the checks below matters: a throwing progress callback also ends in
        // CURLE_WRITE_ERROR, but with writeError still 0, and would otherwise be reported as a
        // transport failure.
        const CURLcode code = curl_easy_perform(easy_.get());
        if (transfer.callbackFailure)
            std::rethrow_exception(transfer.callbackFailure);
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stop.stop_requested())
            throw CancellationError();
        if (code == CURLE_WRITE_ERROR && transfer.writeError != 0)
            throwSystemError(transfer.writeError);
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        // FAILONERROR covers statuses from 400 up. The second condition catches the rest outside
        // 200 to 299, such as a 304.
        if (code == CURLE_HTTP_RETURNED_ERROR ||
            (code == CURLE_OK && (status < 200 || status >= 300)))
            throw HTTPDownloadError(HTTPDownloadError::Kind::status, status,
                                    "The server answered with HTTP status " +
                                        std::to_string(status) + " (" + url_ + ")");
        if (code != CURLE_OK)
            throw HTTPDownloadError(HTTPDownloadError::Kind::transport, 0,
                                    CurlEasy::describe(code, errorBuffer_) + " (" + url_ + ")");
    }

private:
    CurlEasy easy_;
    std::string url_;
    char errorBuffer_[CURL_ERROR_SIZE];
};

} // namespace

std::optional<std::uint64_t> HTTPDownloader::contentLength(const std::string& url,
                                                           std::stop_token stop) const {
    throwIfCancelled(stop);
    Transfer transfer;
    transfer.stop = stop;
    Request request(url, options_, transfer);
    curl_easy_setopt(request.handle(), CURLOPT_NOBODY, 1L);
    request.perform(transfer);
    if (transfer.linkedSize)
        return transfer.linkedSize;
    // curl reports -1 when the length is unknown, which becomes an empty result rather than a huge
    // unsigned number.
    curl_off_t length = -1;
    if (curl_easy_getinfo(request.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0)
        return static_cast<std::uint64_t>(length);
    return std::nullopt;
}

std::uint64_t
HTTPDownloader::downloadToFile(const std::string& url, const std::filesystem::path& file,
                               const std::function<void(std::uint64_t bytesWritten)>& onBytes,
                               std::stop_token stop) const {
    // Checked before the open, so a call that is already cancelled does not truncate an existing
    // file.
    throwIfCancelled(stop);
    std::unique_ptr<std::FILE, FileCloser> output(std::fopen(file.c_str(), "wbe"));
    if (!output)
        throwSystemError(errno);
    Transfer transfer;
    transfer.stop = stop;
    transfer.file = output.get();
    transfer.onBytes = &onBytes;
    Request request(url, options_, transfer);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &transfer);
    request.perform(transfer);
    // fwrite may only have filled the stdio buffer, so a full disk can first show up here or at
    // the close.
    if (std::fflush(output.get()) != 0)
        throwSystemError(errno);
    // release() gives up ownership first, so the deleter cannot close the file a second time.
    if (std::fclose(output.release()) != 0)
        throwSystemError(errno);
    return transfer.bytesWritten;
}

} // namespace sorvel
