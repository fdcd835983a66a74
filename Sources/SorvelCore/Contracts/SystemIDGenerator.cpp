#include "SorvelCore/Contracts/SystemIDGenerator.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <cerrno>
#include <sys/random.h>

namespace sorvel {

namespace {
unsigned char randomByte() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = getrandom(&byte, 1, 0);
        if (got == 1)
            return byte;
        if (got < 0 && errno != EINTR)
            throwSystemError(errno);
    }
}
} // namespace

std::string SystemIDGenerator::hex4() const {
    static constexpr char alphabet[] = "0123456789abcdef";
    constexpr unsigned alphabetSize = sizeof alphabet - 1;
    // Bytes at or above the largest multiple of the alphabet size would favour the first
    // characters; they are drawn again.
    constexpr unsigned limit = 256 - 256 % alphabetSize;
    std::string out;
    while (out.size() < 4) {
        const unsigned byte = randomByte();
        if (byte >= limit)
            continue;
        out.push_back(alphabet[byte % alphabetSize]);
    }
    return out;
}

} // namespace sorvel
