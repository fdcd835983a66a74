/*
 * Performs one HTTPS exchange per send call and returns status, header fields and body, or throws.
 * send sets up a new easy handle and drives it through a multi handle, so that a stop request can
 * interrupt the wait. While curl runs, two callbacks fill a ReceivedAnswer on send's stack, which
 * also records a passed size cap or a caught exception. send checks those records before curl's
 * own result code, because a transfer stopped by a callback shows up there merely as a write
 * error.
 */
#include "SorvelCore/Platform/CurlHTTPTransport.hpp"

#include "SorvelCore/Platform/HTTPTransportError.hpp"
#include "SorvelCore/Platform/Native/CurlEasy.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace sorvel {

namespace {

constexpr const char* cancelledDescription = "cancelled";

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One easy handle attached to its own multi handle for the length of one exchange.
class MultiTransfer {
public:
    explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
        if (multi_ == nullptr)
            throw std::bad_alloc();
        const CURLMcode code = curl_multi_add_handle(multi_, easy_);
        if (code != CURLM_OK) {
            // The destructor does not run when the constructor throws, so the multi handle has to
            // be freed here.
            curl_multi_cleanup(multi_);
            throw HTTPTransportError(HTTPTransportError::Kind::other, curl_multi_strerror(code));
        }
    }
    // The easy handle must still be alive here, to be detached before the multi handle goes; send
    // declares its CurlEasy earlier, so it is destroyed later.
    ~MultiTransfer() {
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
    }
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    CURLM* get() const { return multi_; }

private:
    CURL* easy_;
    CURLM* multi_;
};

bool holdsLineBreakOrNul(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // string would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Inner blanks stay: " a b " has first 1 and last 3, so three characters, "a b", are returned.
std::string trimBlanks(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

struct ReceivedAnswer {
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string body;
    std::optional<std::size_t> maxBytes;
    // Header and body bytes count together, including the header lines of interim answers whose
    // fields are later dropped.
    std::size_t bytesSeen = 0;
    bool tooLarge = false;
    // An exception may not unwind through libcurl's C frames: the callbacks park it here and
    // stop the transfer, and send rethrows it once curl has returned.
    std::exception_ptr failure;

    // False, and the transfer is to stop, when the bytes would pass the cap.
    bool admit(size_t bytes) {
        // Reaching the cap exactly is allowed: with a cap of 100, blocks of 60 and 40 pass and one
        // further byte sets tooLarge. The refused block is not stored.
        bytesSeen += bytes;
        if (maxBytes && bytesSeen > *maxBytes) {
            tooLarge = true;
            return false;
        }
        return true;
    }
};

size_t receiveBody(char* data, size_t size, size_t count, void* context) noexcept {
    auto* answer = static_cast<ReceivedAnswer*>(context);
    try {
        if (!answer->admit(size * count))
            return 0; // makes curl stop with CURLE_WRITE_ERROR
        answer->body.append(data, size * count);
        return size * count;
    } catch (...) {
        answer->failure = std::current_exception();
        return 0;
    }
}

void addHeaderLine(ReceivedAnswer* answer, std::string line);

// Called once per header line, status lines of interim answers included: a status line starts
// a fresh block, so only the final answer's fields remain.
size_t receiveHeaderLine(char* data, size_t size, size_t count, void* context) noexcept {
    auto* answer = static_cast<ReceivedAnswer*>(context);
    try {
        if (!answer->admit(size * count))
            return 0;
        addHeaderLine(answer, std::string(data, size * count));
        return size * count;
    } catch (...) {
        answer->failure = std::current_exception();
        return 0;
    }
}

// Splits at the first colon, so "X: a:b" gives "X" and "a:b". Repeated names stay separate entries
// in order of arrival. The empty line that ends a header block matches no branch and is ignored.
void addHeaderLine(ReceivedAnswer* answer, std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        answer->headerFields.clear();
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // An obsolete folded continuation belongs to the previous field.
        if (!answer->headerFields.empty())
            answer->headerFields.back().second += " " + trimBlanks(line);
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        answer->headerFields.emplace_back(line.substr(0, colon),
                                          trimBlanks(line.substr(colon + 1)));
    }
}

// The value goes into a variadic C call unconverted, so callers must pass the exact type the
// option expects, such as 1L rather than 1.
template <typename Value> void setOption(CURL* easy, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw HTTPTransportError(HTTPTransportError::Kind::other, CurlEasy::describe(code));
}

Slist buildHeaderList(const HTTPRequest& request) {
    Slist list;
    const auto append = [&](const std::string& line) {
        // On failure the old list is untouched and still owned by `list`. On success the returned
        // head includes the old nodes, so ownership is released first; a plain reset would free
        // them.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr)
            throw std::bad_alloc();
        (void)list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : request.headerFields) {
        // A line break would let a name or value start a header line of its own, and a colon in
        // the name would move the split between the two.
        if (name.empty() || holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value) ||
            name.find(':') != std::string::npos)
            throw HTTPTransportError(HTTPTransportError::Kind::other,
                                     "header field \"" +
                                         (holdsLineBreakOrNul(name) ? std::string("?") : name) +
                                         "\" holds a character HTTP does not allow");
        // curl drops a field whose value is empty or blank ("Name:" removes one of its own
        // fields); "Name;" sends it with an empty value, which is what a receiver makes of a
        // blank value anyway, since HTTP strips the blanks around a value.
        const bool blank = value.find_first_not_of(" \t") == std::string::npos;
        append(blank ? name + ";" : name + ": " + value);
    }
    // Switch off the fields curl would add by itself.
    if (!request.headerField("Accept"))
        append("Accept:");
    // Otherwise curl may announce a larger body with "Expect: 100-continue" and wait for an
    // interim answer before sending it.
    if (!request.headerField("Expect"))
        append("Expect:");
    return list;
}

} // namespace

CurlHTTPTransport::CurlHTTPTransport(std::optional<std::filesystem::path> caFile)
    : caFile_(std::move(caFile)) {}

HTTPResponse CurlHTTPTransport::send(const HTTPRequest& request, std::stop_token stop) const {
    if (stop.stop_requested())
        throw HTTPTransportError(HTTPTransportError::Kind::cancelled, cancelledDescription);

    CurlEasy easy;
    CURL* handle = easy.get();
    // curl keeps pointers to this buffer, the answer and the header list, not copies. They are
    // declared before the MultiTransfer, so they outlive it on every way out.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ReceivedAnswer answer;
    answer.maxBytes = request.maxResponseBytes;
    const Slist headers = buildHeaderList(request);
    const std::string caFile = caFile_ ? caFile_->string() : std::string();

    setOption(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(handle, CURLOPT_URL, request.url.c_str());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "https");
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed; its 3xx status and fields go back to the caller.
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        setOption(handle, CURLOPT_CAINFO, caFile.c_str());
    // Rounding up keeps a tiny limit from becoming 0, which curl takes as no timeout: 0.0004 s
    // gives 1 ms. Zero, negative, NaN and huge values set no limit.
    const double timeoutMilliseconds = std::ceil(request.timeoutSeconds * 1000.0);
    if (timeoutMilliseconds >= 1.0 && timeoutMilliseconds < 1e12)
        setOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMilliseconds));

    if (request.method == "GET") {
        setOption(handle, CURLOPT_HTTPGET, 1L);
    } else {
        // For a method such as PUT, the custom request replaces just the method word, while the
        // POST option below makes curl send the body.
        if (request.method != "POST")
            setOption(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        setOption(handle, CURLOPT_POST, 1L);
        // With the size stated, curl does not look for a terminating NUL, so binary and empty
        // bodies work. The body is not copied and must stay unchanged until the transfer ends.
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(request.body.size()));
        setOption(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
    setOption(handle, CURLOPT_HTTPHEADER, headers.get());
    setOption(handle, CURLOPT_WRITEFUNCTION, &receiveBody);
    setOption(handle, CURLOPT_WRITEDATA, &answer);
    setOption(handle, CURLOPT_HEADERFUNCTION, &receiveHeaderLine);
    setOption(handle, CURLOPT_HEADERDATA, &answer);

    MultiTransfer transfer(handle);
    // Declared after `transfer`, so it is destroyed first; its destructor waits for a callback
    // running on another thread, which therefore never wakes a freed multi handle.
    std::stop_callback wake(stop, [multi = transfer.get()] { curl_multi_wakeup(multi); });

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(transfer.get(), &running);
        if (code != CURLM_OK)
            throw HTTPTransportError(HTTPTransportError::Kind::other, curl_multi_strerror(code));
        // Zero means the transfer has ended, whether well or badly; the outcome is in the queued
        // message. This comes before the stop check, so a stop arriving after completion does not
        // discard the answer.
        if (running == 0) {
            int queued = 0;
            const CURLMsg* message = curl_multi_info_read(transfer.get(), &queued);
            if (message != nullptr && message->msg == CURLMSG_DONE)
                result = message->data.result;
            break;
        }
        // A stop that comes between this check and the poll is not lost, since curl remembers the
        // wake-up and the next poll returns at once.
        if (stop.stop_requested())
            throw HTTPTransportError(HTTPTransportError::Kind::cancelled, cancelledDescription);
        // Returns sooner when curl's own timers need it, and at once on a wake-up from `stop`.
        const CURLMcode polled = curl_multi_poll(transfer.get(), nullptr, 0, 10000, nullptr);
        if (polled != CURLM_OK)
            throw HTTPTransportError(HTTPTransportError::Kind::other, curl_multi_strerror(polled));
        if (stop.stop_requested())
            throw HTTPTransportError(HTTPTransportError::Kind::cancelled, cancelledDescription);
    }

    if (answer.failure)
        std::rethrow_exception(answer.failure);
    if (answer.tooLarge)
        throw HTTPTransportError(HTTPTransportError::Kind::responseTooLarge,
                                 "answer larger than " + std::to_string(*answer.maxBytes) +
                                     " bytes");
    if (result != CURLE_OK)
        throw HTTPTransportError(result == CURLE_OPERATION_TIMEDOUT
                                     ? HTTPTransportError::Kind::timedOut
                                     : HTTPTransportError::Kind::other,
                                 CurlEasy::describe(result, errorBuffer));

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0)
        throw HTTPTransportError(HTTPTransportError::Kind::other, "non-HTTP response");
    // Error statuses such as 404 are returned like any other, not thrown.
    return HTTPResponse{static_cast<int>(status), std::move(answer.headerFields),
                        std::move(answer.body)};
}

} // namespace sorvel
