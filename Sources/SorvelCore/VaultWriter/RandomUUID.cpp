/*
 * Fills 16 bytes from the kernel's random source, sets the UUID's fixed bits and writes them as
 * hex; a failed read throws instead of giving a weaker value.
 */
#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace sorvel {

std::string randomUUIDString() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May be cut short or interrupted by a signal, so each pass asks only for the bytes still
        // lacking.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits: 0xFF becomes 0xBF, so this byte's first digit is 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counted in bytes, two digits each, giving groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace sorvel
