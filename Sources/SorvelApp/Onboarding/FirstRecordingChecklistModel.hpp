#pragma once

#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/UserDefaults.hpp"

#include <QObject>

#include <filesystem>
#include <optional>

namespace sorvel {

// The evidence that a first test recording went from start to a checked note, and the
// remembered fact that it once did. The recording states seen through observe() prove that a
// run started (didStart), was stopped into processing (didStop) and produced a note (noteURL);
// the user adds the two things only a person can judge: the meter moved while speaking
// (confirmMicrophone) and the note, opened from the card, looks right (confirmNote). Any new
// recording outside the complete state starts a new run and discards the earlier evidence.
//
// Only completion is persisted: one Boolean under completedKey in the defaults, read once at
// construction, written true by every successful confirmNote() and false by restart() (the
// key is never removed). Evidence starts empty at every launch.
//
// GUI thread only. Nothing fails: an operation whose condition does not hold does nothing.
// Every property emits its signal only when its value really changes. The defaults must
// outlive the model.
class FirstRecordingChecklistModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool didStart READ didStart NOTIFY didStartChanged)
    Q_PROPERTY(bool didStop READ didStop NOTIFY didStopChanged)
    Q_PROPERTY(bool microphoneConfirmed READ microphoneConfirmed NOTIFY microphoneConfirmedChanged)
    Q_PROPERTY(bool noteOpened READ noteOpened NOTIFY noteOpenedChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY isCompleteChanged)
public:
    // Outside the settings prefix on purpose: the checklist is not a setting.
    static constexpr const char* completedKey = "com.sorvel.app.firstRecordingChecklistCompleted";

    explicit FirstRecordingChecklistModel(UserDefaults& defaults, QObject* parent = nullptr);

    // Feeds the recording state after each change, in order. A complete checklist collects
    // nothing; a recording after a non-recording state begins a new run; processing marks
    // the stop, done also the note; queued, error and idle change nothing.
    void observe(const RecordingState& state);
    // Counts only while the run the model saw start is still recording.
    void confirmMicrophone(const RecordingState& recordingState);
    // Counts only for this run's note.
    void didOpenNote(const std::filesystem::path& url);
    // Completes (and writes true) only with all five pieces of evidence.
    void confirmNote();
    // Writes false, clears the completion and all evidence, and forgets the previous state.
    void restart();

    bool didStart() const { return didStart_; }
    bool didStop() const { return didStop_; }
    bool microphoneConfirmed() const { return microphoneConfirmed_; }
    const std::optional<std::filesystem::path>& noteURL() const { return noteURL_; }
    bool noteOpened() const { return noteOpened_; }
    bool isComplete() const { return isComplete_; }

Q_SIGNALS:
    void didStartChanged();
    void didStopChanged();
    void microphoneConfirmedChanged();
    void noteURLChanged();
    void noteOpenedChanged();
    void isCompleteChanged();

private:
    void setDidStart(bool value);
    void setDidStop(bool value);
    void setMicrophoneConfirmed(bool value);
    void setNoteURL(std::optional<std::filesystem::path> value);
    void setNoteOpened(bool value);
    void setIsComplete(bool value);

    UserDefaults& defaults_;
    RecordingState previousState_ = RecordingState::idle();
    bool didStart_ = false;
    bool didStop_ = false;
    bool microphoneConfirmed_ = false;
    std::optional<std::filesystem::path> noteURL_;
    bool noteOpened_ = false;
    bool isComplete_ = false;
};

} // namespace sorvel
