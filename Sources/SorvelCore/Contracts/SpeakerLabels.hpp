#pragma once

#include <string>

namespace sorvel {

// The labels of a meeting's two tracks, supplied by the caller.
struct SpeakerLabels {
    std::string me;
    std::string participants;

    friend bool operator==(const SpeakerLabels&, const SpeakerLabels&) = default;
};

} // namespace sorvel
