/*
 * Builds the link that opens a note by its absolute path. openURL() rejects paths without a
 * leading slash, has encodedPathValue() escape the rest byte by byte, and parses the result.
 */
#include "SorvelApp/Support/ObsidianLink.hpp"

namespace sorvel::ObsidianLink {
namespace {

bool isKeptLiterally(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

} // namespace

QByteArray encodedPathValue(std::string_view path) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QByteArray encoded;
    // Worst case: every byte becomes three characters, so appending never reallocates.
    encoded.reserve(static_cast<qsizetype>(path.size() * 3));
    for (const char character : path) {
        // Where char is signed, bytes from 0x80 up are negative and would index outside hexDigits.
        const auto byte = static_cast<unsigned char>(character);
        if (isKeptLiterally(byte)) {
            encoded.append(character);
        } else {
            // High half first: a space (0x20) becomes "%20", and "é" (C3 A9) becomes "%C3%A9".
            encoded.append('%');
            encoded.append(hexDigits[byte >> 4]);
            encoded.append(hexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

std::optional<QUrl> openURL(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/')
        return std::nullopt;
    // Strict parsing keeps the percent-encoding exactly as written here.
    const QUrl url = QUrl::fromEncoded("obsidian://open?path=" + encodedPathValue(absolutePath),
                                       QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace sorvel::ObsidianLink
