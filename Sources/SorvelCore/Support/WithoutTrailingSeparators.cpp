/*
 * Drops slashes from the end while more than one character remains, so "//" becomes "/" and empty
 * text stays empty.
 */
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"

namespace sorvel {

std::string withoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string withoutTrailingSeparators(const std::filesystem::path& path) {
    return withoutTrailingSeparators(path.string());
}

} // namespace sorvel
