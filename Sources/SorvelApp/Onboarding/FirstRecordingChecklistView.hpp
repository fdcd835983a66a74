#pragma once

#include "SorvelApp/RecordingState.hpp"

#include <QFrame>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class FirstRecordingChecklistModel;
class LevelMeterView;

// The Home card that walks the user through a short test recording: four numbered steps with
// the live microphone meter, start and stop buttons for the test, the way to the resulting
// note and the user's two confirmations. Once the checklist is complete only its header stays,
// with a "Check again" link that restarts it.
//
// The host passes its current inputs at construction and again through render() whenever one
// of them changes; the card also follows the model's own changes. The card decides only what
// it shows: it calls toggleRecording, openNote and the model's confirmMicrophone, didOpenNote,
// confirmNote and restart, and nothing else. Busy means transcribing or summarizing.
//
// GUI thread only. The model must outlive the card.
class FirstRecordingChecklistView : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        RecordingState recordingState = RecordingState::idle();
        float levelDBFS = -160.0F;
        long long elapsedSeconds = 0;
        // Starts the meeting recording when none runs, stops it when one runs (the host's own
        // record action). Empty: the buttons do nothing.
        std::function<void()> toggleRecording = {};
        // Asks the host to open the note; true when it was opened. Empty: never opened.
        std::function<bool(const std::filesystem::path&)> openNote = {};
    };

    FirstRecordingChecklistView(FirstRecordingChecklistModel& model, Inputs inputs,
                                QWidget* parent = nullptr);

    // Replaces every input and redraws.
    void render(Inputs inputs);
    // Renders `current()` whenever the recording's state, level or elapsed time moves, for as
    // long as both live. The recording is any object with those three signals (the host's
    // coordinator); the card knows nothing else of it.
    template <typename Recording>
    void follow(Recording& recording, std::function<Inputs()> current) {
        const auto redraw = [this, current = std::move(current)] { render(current()); };
        connect(&recording, &Recording::stateChanged, this, redraw);
        connect(&recording, &Recording::elapsedSecondsChanged, this, redraw);
        connect(&recording, &Recording::currentLevelDBFSChanged, this, redraw);
    }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        QLabel* symbol = nullptr;
        QLabel* title = nullptr;
    };

    void buildHeader(QVBoxLayout& column);
    QWidget* buildRow(int index, QWidget* content);
    QWidget* buildMicrophoneContent();
    QWidget* buildRecordingContent();
    QWidget* buildStopContent();
    QWidget* buildNoteContent();
    void openTestNote();
    // Shows, hides, enables and fills every control from the model and the inputs.
    void refresh();
    void applyColors();

    FirstRecordingChecklistModel& model_;
    Inputs inputs_;
    std::optional<bool> colorsForDark_;

    QLabel* headerSymbol_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QPushButton* checkAgainButton_ = nullptr;
    QLabel* intro_ = nullptr;
    std::array<QWidget*, 4> rowWidgets_{};
    std::array<Row, 4> rows_{};
    LevelMeterView* levelMeter_ = nullptr;
    QPushButton* confirmMicrophoneButton_ = nullptr;
    QWidget* recordingContent_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QWidget* stopContent_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QLabel* notReadyLabel_ = nullptr;
    QLabel* pendingLabel_ = nullptr;
    QWidget* noteButtons_ = nullptr;
    QPushButton* openNoteButton_ = nullptr;
    QPushButton* confirmNoteButton_ = nullptr;
    QLabel* microphoneHint_ = nullptr;
};

} // namespace sorvel
