#pragma once

#include <array>

namespace sorvel {

// The four steps of a first test recording, in order, as the Home card and the wizard's
// instructions both name them. Any thread.
struct FirstRecordingSteps {
    FirstRecordingSteps() = delete;

    static constexpr std::array<const char*, 4> titles{
        "Speak and check the microphone meter",
        "Record a short test meeting",
        "Stop and let Sorvel process it",
        "Open and check your new note",
    };
};

} // namespace sorvel
