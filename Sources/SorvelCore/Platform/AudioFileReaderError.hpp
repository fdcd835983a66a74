#pragma once

#include <stdexcept>
#include <string>

namespace sorvel {

// An audio file that cannot be opened or decoded. what() names the file and gives the reason in
// the decoding library's own words where it has them.
class AudioFileReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sorvel
