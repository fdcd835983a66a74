/*
 * Hashes a whole file, the first part of one, several files in a row or bytes in memory with
 * OpenSSL's SHA-256. The ways that read files share one path: newContext starts a digest, feed
 * adds the bytes of a descriptor, and finished closes the digest and stores how many bytes went
 * in. A failure at any step gives an empty optional instead of a digest of only part of the bytes.
 * Those that take a path open and close their own descriptor, while ofDescriptor leaves its
 * caller's open.
 */
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

std::string WatchFileDigest::hexadecimal() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        // The high half comes first: 0xa7 gives digits[10], "a", then digits[7], "7".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::optional<WatchFileDigest> WatchFileDigest::ofFile(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open of a named pipe without a writer from hanging; feed then refuses
    // it as no regular file. O_NOCTTY keeps a terminal under that name from becoming the process's
    // own.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    auto digest = ofDescriptor(fd);
    ::close(fd);
    return digest;
}

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Empty when the context cannot be allocated or started, so callers need a single test; reset
// frees a context that did not start.
Context newContext() {
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

// Adds the descriptor's bytes from the first up to `limit` (the end when none) to the digest;
// how many, or none on a read error, or when a limit is given and the file ends before it.
std::optional<std::uint64_t> feed(EVP_MD_CTX* context, int fd, std::optional<std::uint64_t> limit) {
    // Only a regular file has an end: a link to a device such as /dev/zero must not be read
    // forever.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
        std::size_t wanted = buffer.size();
        // The subtraction cannot wrap, since pread returns at most `wanted` and the offset never
        // passes the limit. With full reads, a limit of 1,500,000 asks for 1,048,576 bytes, then
        // 451,424, then 0, which ends the loop. A limit of 0 reads nothing and succeeds.
        if (limit)
            wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(wanted, *limit - static_cast<std::uint64_t>(offset)));
        if (wanted == 0)
            break;
        const ssize_t count = ::pread(fd, buffer.data(), wanted, offset);
        if (count < 0) {
            // A signal came before any byte was read; the offset has not moved, so the same range
            // is asked for again.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0) {
            if (limit)
                return std::nullopt; // shorter than the prefix asked for
            break;
        }
        if (EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count)) != 1)
            return std::nullopt;
        // Moves by what was read, not by what was asked, so a short read goes on at the right
        // byte.
        offset += count;
    }
    return static_cast<std::uint64_t>(offset);
}

std::optional<WatchFileDigest> finished(EVP_MD_CTX* context, std::uint64_t size) {
    WatchFileDigest digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.bytes.data(), &length) != 1 ||
        length != digest.bytes.size())
        return std::nullopt;
    digest.sizeBytes = size;
    return digest;
}

std::optional<WatchFileDigest> digestOf(int fd, std::optional<std::uint64_t> limit) {
    const auto context = newContext();
    if (!context)
        return std::nullopt;
    const auto size = feed(context.get(), fd, limit);
    if (!size)
        return std::nullopt;
    return finished(context.get(), *size);
}

} // namespace

std::optional<WatchFileDigest> WatchFileDigest::ofDescriptor(int fd) {
    return digestOf(fd, std::nullopt);
}

std::optional<WatchFileDigest> WatchFileDigest::ofPrefix(const std::filesystem::path& file,
                                                         std::uint64_t length) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    auto digest = digestOf(fd, length);
    ::close(fd);
    return digest;
}

std::optional<WatchFileDigest>
WatchFileDigest::ofFiles(const std::vector<std::filesystem::path>& files) {
    // One context takes all the files with nothing between them, so parts of 3 and 5 bytes give
    // the digest and size, 8, of one file holding both. An empty list gives the digest of no
    // bytes.
    const auto context = newContext();
    if (!context)
        return std::nullopt;
    std::uint64_t size = 0;
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return std::nullopt;
        const auto fed = feed(context.get(), fd, std::nullopt);
        ::close(fd);
        if (!fed)
            return std::nullopt;
        size += *fed;
    }
    return finished(context.get(), size);
}

std::optional<WatchFileDigest> WatchFileDigest::ofBytes(std::string_view bytes) {
    WatchFileDigest digest;
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.bytes.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.bytes.size())
        return std::nullopt;
    digest.sizeBytes = bytes.size();
    return digest;
}

} // namespace sorvel
