#pragma once

#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <array>
#include <filesystem>
#include <string_view>

namespace sorvel {

// Which entries of the watch folder the import should handle at all. Blocking file-system and
// ledger reads on the calling thread; no state.
namespace WatchFileEligibility {

// Accepted extensions, compared after lower-casing.
inline constexpr std::array<std::string_view, 6> audioExtensions{"m4a", "mp3", "wav",
                                                                 "aac", "ogg", "opus"};

// The watch folder's "failed" subfolder, lexically normalized, without a trailing "/".
// Computed once per discovery pass and handed to every test of that pass.
std::filesystem::path failedFolderPath(const std::filesystem::path& watchFolder);

// The rules in order, the first that rejects decides: the failed folder itself and anything
// below it; nothing there or a folder (links followed); a hidden name; an error sidecar
// (".error.txt"); a download or copy in progress (".download", ".tmp", ".part", ".icloud",
// case-sensitive); an extension outside audioExtensions; a file the ledger has finished.
bool isEligibleCandidate(const std::filesystem::path& entry,
                         const std::filesystem::path& failedDirPath,
                         const WatchFolderLedger& ledger);

} // namespace WatchFileEligibility
} // namespace sorvel
