#include "SorvelCore/Support/ProcessStart.hpp"

namespace sorvel {

namespace {
// Initialised before main runs; read-only afterwards.
const std::filesystem::file_time_type startedAt = std::filesystem::file_time_type::clock::now();
} // namespace

std::filesystem::file_time_type processStartTime() {
    return startedAt;
}

} // namespace sorvel
