#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace sorvel {

// A session's track files sorted into usable, present but unusable, and (by omission) missing.
struct TrackPreflight {
    std::optional<std::filesystem::path> usableMic;
    std::optional<std::filesystem::path> usableSystem;
    std::vector<std::filesystem::path> unusablePresent; // mic before system

    bool hasUsable() const { return usableMic.has_value() || usableSystem.has_value(); }
};

} // namespace sorvel
