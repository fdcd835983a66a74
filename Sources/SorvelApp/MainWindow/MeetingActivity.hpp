#pragma once

#include "SorvelApp/RecordingState.hpp"

namespace sorvel {

// What the recording coordinator is doing, as far as the typed notes care.
enum class MeetingActivity { idle, recording, processing };

// The coordinator's state seen that way: transcribing and summarizing are `processing`; idle,
// done, queued and error are `idle`.
inline MeetingActivity meetingActivity(const RecordingState& state) {
    switch (state.stateCase()) {
    case RecordingState::Case::recording:
        return MeetingActivity::recording;
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
        return MeetingActivity::processing;
    default:
        return MeetingActivity::idle;
    }
}

} // namespace sorvel
