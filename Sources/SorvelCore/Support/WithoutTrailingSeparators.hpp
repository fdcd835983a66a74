#pragma once

#include <filesystem>
#include <string>

namespace sorvel {

// A path as the user means it: "/a/b/" and "/a/b//" are "/a/b"; "/" stays "/". Nothing else
// of the spelling changes (normalize first where "." and ".." should not count).
std::string withoutTrailingSeparators(std::string text);
std::string withoutTrailingSeparators(const std::filesystem::path& path);

} // namespace sorvel
