/*
 * Owns one libcurl easy handle per object: construction runs the process-wide libcurl setup first,
 * a move leaves the source with null, and destruction frees whatever handle is still held.
 */
#include "SorvelCore/Platform/Native/CurlEasy.hpp"

#include <mutex>
#include <new>
#include <stdexcept>

namespace sorvel {

namespace {
void initialiseOnce() {
    static std::once_flag once;
    // If the setup throws, call_once leaves the flag unset, so the next construction tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}
} // namespace

CurlEasy::CurlEasy() {
    initialiseOnce();
    handle_ = curl_easy_init();
    if (handle_ == nullptr)
        throw std::bad_alloc();
}

CurlEasy::~CurlEasy() {
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
}

CurlEasy::CurlEasy(CurlEasy&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr)
            curl_easy_cleanup(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

// A null or empty buffer leaves just curl's general text for the code.
std::string CurlEasy::describe(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer != nullptr && errorBuffer[0] != '\0')
        text += std::string(": ") + errorBuffer;
    return text;
}

} // namespace sorvel
