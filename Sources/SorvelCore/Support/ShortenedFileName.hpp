#pragma once

#include <cstddef>
#include <string>

namespace sorvel {

// A stand-in for a file name too long for where it is going: the start of the name, cut on a
// whole UTF-8 character, then "~" and the counter, then the name's extension (the part from
// its last dot, when at most 16 bytes), all in at most `longest` bytes. Counters 1, 2, ... give
// distinct names for one original.
std::string shortenedFileName(const std::string& name, unsigned counter, std::size_t longest);

} // namespace sorvel
