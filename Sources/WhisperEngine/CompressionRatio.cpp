/*
 * Compresses the text in memory with one zlib call; a failure scores 0, like empty text.
 */
#include "WhisperEngine/CompressionRatio.hpp"

#include <zlib.h>

#include <vector>

namespace sorvel::whisper {

double compressionRatio(std::string_view text) {
    // The worst-case size, so the output always fits; compress2 then overwrites it with the actual
    // length.
    uLongf compressedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK ||
        compressedSize == 0)
        return 0.0;
    return static_cast<double>(text.size()) / static_cast<double>(compressedSize);
}

} // namespace sorvel::whisper
