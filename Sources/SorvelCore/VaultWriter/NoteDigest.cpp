/*
 * Hashes text with OpenSSL's one-shot digest call and spells the result as hexadecimal text.
 */
#include "SorvelCore/VaultWriter/NoteDigest.hpp"

#include <openssl/evp.h>

#include <array>

namespace sorvel {

std::optional<std::string> NoteDigest::of(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        return std::nullopt;
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int index = 0; index < length; ++index) {
        // The high half goes first, so the byte 0xa7 becomes "a7"; swapping the two lines would
        // change every stored comparison.
        hex.push_back(hexDigits[digest[index] >> 4]);
        hex.push_back(hexDigits[digest[index] & 0x0f]);
    }
    return hex;
}

} // namespace sorvel
