/*
 * Names, locates, escapes and pre-checks JSON record files with free functions that share no
 * state. sequenceFor() turns a time into a number of the kind freshFileName() puts before a random
 * UUID, which keeps names apart even for equal numbers.
 */
#include "SorvelApp/Support/RecordFiles.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"

#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <limits>
#include <stdexcept>

namespace sorvel::RecordFiles {

std::string freshFileName(std::uint64_t sequence) {
    return std::to_string(sequence) + "-" + randomUUIDString() + ".json";
}

std::string escapingSlashes(std::string_view compactJson) {
    std::string escaped;
    escaped.reserve(compactJson.size() + 16);
    for (const char character : compactJson) {
        if (character == '/')
            escaped += "\\/";
        else
            escaped += character;
    }
    return escaped;
}

bool looksLikeFlatObject(std::string_view bytes) {
    int objects = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : bytes) {
        if (inString) {
            // The character after a backslash is consumed here, so an escaped quote does not end
            // the string.
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        if (character == '"')
            inString = true;
        else if (character == '[' || (character == '{' && ++objects > 1))
            return false;
    }
    // Text without any object, such as empty input, leaves the count at 0 and is refused.
    return objects == 1;
}

std::filesystem::path defaultStoreFolder(std::string_view name) {
    const auto dataHome = XDGPaths::dataHome();
    if (!dataHome)
        throw std::runtime_error("Neither XDG_DATA_HOME nor HOME names a folder.");
    const auto folder = *dataHome / "Sorvel" / name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::uint64_t sequenceFor(double secondsSince1970) {
    const double microseconds = secondsSince1970 * 1'000'000.0;
    // Written as a negation because NaN fails every comparison and so lands here too.
    if (!(microseconds >= 0))
        return 0;
    // As a double this literal rounds to 2^64, the first value that does not fit; converting it
    // would be undefined behaviour.
    if (microseconds >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(microseconds);
}

} // namespace sorvel::RecordFiles
