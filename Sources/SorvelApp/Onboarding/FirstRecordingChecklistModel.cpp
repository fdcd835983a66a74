/*
 * Reduces a stream of recording states and a few user confirmations to a set of flags that
 * together allow completion. State reports enter through observe(), which compares each with the
 * previous one to find where a run begins; the user's actions enter through the other public
 * methods. Every later change goes through a private setter, so listeners hear of each field
 * separately and can see a reset half done.
 */
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"

namespace sorvel {

namespace {

using Case = RecordingState::Case;

bool isRecording(const RecordingState& state) {
    return state.stateCase() == Case::recording;
}

} // namespace

// Completion is loaded directly into the field without a signal; after a launch it can be true
// while all evidence is empty.
FirstRecordingChecklistModel::FirstRecordingChecklistModel(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), isComplete_(defaults.boolean(completedKey)) {}

void FirstRecordingChecklistModel::observe(const RecordingState& state) {
    if (!isComplete_) {
        // Two recording reports in a row are one run: resetting again would drop a microphone
        // confirmation given in between.
        if (isRecording(state) && !isRecording(previousState_)) {
            setDidStart(true);
            setDidStop(false);
            setMicrophoneConfirmed(false);
            setNoteURL(std::nullopt);
            setNoteOpened(false);
        }
        // Processing or done reports of a recording whose start was not seen leave the evidence
        // alone.
        if (didStart_) {
            switch (state.stateCase()) {
            case Case::transcribing:
            case Case::summarizing:
                setDidStop(true);
                break;
            case Case::done:
                // Done marks the stop itself, so a run that goes from recording straight to done
                // still counts as stopped.
                setDidStop(true);
                setNoteURL(state.noteURL());
                break;
            case Case::queued:
            case Case::error:
            case Case::idle:
            case Case::recording:
                break;
            }
        }
    }
    // Tracked while complete too, so a run is always judged against the state really before it.
    previousState_ = state;
}

void FirstRecordingChecklistModel::confirmMicrophone(const RecordingState& recordingState) {
    if (didStart_ && isRecording(recordingState))
        setMicrophoneConfirmed(true);
}

void FirstRecordingChecklistModel::didOpenNote(const std::filesystem::path& url) {
    // Path equality compares the spelling, not the file on disk, so the caller must pass back the
    // path from noteURL().
    if (noteURL_ && *noteURL_ == url)
        setNoteOpened(true);
}

void FirstRecordingChecklistModel::confirmNote() {
    if (!(didStart_ && didStop_ && microphoneConfirmed_ && noteOpened_ && noteURL_))
        return;
    setIsComplete(true);
    defaults_.setBoolean(completedKey, true);
}

void FirstRecordingChecklistModel::restart() {
    // Written, not removed: an explicit false says the user asked to check again.
    defaults_.setBoolean(completedKey, false);
    setIsComplete(false);
    setDidStart(false);
    setDidStop(false);
    setMicrophoneConfirmed(false);
    setNoteURL(std::nullopt);
    setNoteOpened(false);
    // With idle as the previous state, a recording still running at the restart counts as a new
    // start at its next report.
    previousState_ = RecordingState::idle();
}

void FirstRecordingChecklistModel::setDidStart(bool value) {
    assignAndNotify(this, didStart_, value, &FirstRecordingChecklistModel::didStartChanged);
}

void FirstRecordingChecklistModel::setDidStop(bool value) {
    assignAndNotify(this, didStop_, value, &FirstRecordingChecklistModel::didStopChanged);
}

void FirstRecordingChecklistModel::setMicrophoneConfirmed(bool value) {
    assignAndNotify(this, microphoneConfirmed_, value,
                    &FirstRecordingChecklistModel::microphoneConfirmedChanged);
}

void FirstRecordingChecklistModel::setNoteURL(std::optional<std::filesystem::path> value) {
    assignAndNotify(this, noteURL_, std::move(value),
                    &FirstRecordingChecklistModel::noteURLChanged);
}

void FirstRecordingChecklistModel::setNoteOpened(bool value) {
    assignAndNotify(this, noteOpened_, value, &FirstRecordingChecklistModel::noteOpenedChanged);
}

void FirstRecordingChecklistModel::setIsComplete(bool value) {
    assignAndNotify(this, isComplete_, value, &FirstRecordingChecklistModel::isCompleteChanged);
}

} // namespace sorvel
