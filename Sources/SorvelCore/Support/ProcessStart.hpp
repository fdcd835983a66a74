#pragma once

#include <filesystem>

namespace sorvel {

// The moment this process started (taken while the program loads), on the clock of file
// modification times. A temporary file older than it cannot belong to a write of this
// process. Never fails; any thread.
std::filesystem::file_time_type processStartTime();

} // namespace sorvel
