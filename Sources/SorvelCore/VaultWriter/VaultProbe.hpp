#pragma once

#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <filesystem>

namespace sorvel {

// Answers whether a folder can take notes at all, and if not, why, in a sentence that tells the
// user how to fix it. Stateless; blocks on the file system; safe on any thread.
namespace VaultProbe {

// Reachable exactly when the folder exists, is a directory and accepts a new file (an empty
// ".sorvel-write-probe-<UUID>" file is created and removed again). Probe files older than a
// minute, left by a probe that was killed midway, are removed after a successful probe.
// Never throws.
VaultReachabilityResult check(const std::filesystem::path& folder);

} // namespace VaultProbe
} // namespace sorvel
