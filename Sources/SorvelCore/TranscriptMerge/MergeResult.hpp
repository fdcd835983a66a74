#pragma once

#include "SorvelCore/Contracts/MergedSegment.hpp"

#include <vector>

namespace sorvel {

// The merged transcript in its final order, and the microphone segments dropped as echoes of
// the system audio (still labelled with the microphone label).
struct MergeResult {
    std::vector<MergedSegment> kept;
    std::vector<MergedSegment> bleedFiltered;

    friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

} // namespace sorvel
