#pragma once

#include <string_view>

namespace sorvel::whisper {

// The reference's repetition measure: the UTF-8 length of the text divided by the length of its
// zlib compression (default level). Repetitive text compresses well and scores high; "" scores 0.
double compressionRatio(std::string_view text);

} // namespace sorvel::whisper
