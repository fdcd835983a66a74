/*
 * Builds the states that carry a payload and turns parts of a state into text. Each factory starts
 * from the private constructor with its case and fills only what that case needs, so everything
 * else stays empty and the defaulted equality compares just the case and its payload.
 */
#include "SorvelApp/RecordingState.hpp"

#include <utility>

namespace sorvel {

RecordingState RecordingState::done(std::filesystem::path noteURL) {
    RecordingState state(Case::done);
    state.noteURL_ = std::move(noteURL);
    return state;
}

RecordingState RecordingState::queued(std::string noteFilename) {
    RecordingState state(Case::queued);
    // text_ also holds the message of an error; the case decides how it is read.
    state.text_ = std::move(noteFilename);
    return state;
}

RecordingState RecordingState::error(std::string message,
                                     std::optional<RecordingErrorAction> action) {
    RecordingState state(Case::error);
    state.text_ = std::move(message);
    state.action_ = action;
    return state;
}

std::optional<std::string> RecordingState::actionTitle() const {
    if (!action_)
        return std::nullopt;
    return recordingErrorActionTitle(*action_);
}

const char* RecordingState::caseName(Case stateCase) {
    switch (stateCase) {
    case Case::done:
        return "done";
    case Case::queued:
        return "queued";
    case Case::error:
        return "error";
    case Case::idle:
        return "idle";
    case Case::recording:
        return "recording";
    case Case::transcribing:
        return "transcribing";
    case Case::summarizing:
        return "summarizing";
    }
    // Only a value outside the enum gets here.
    return "idle";
}

} // namespace sorvel
