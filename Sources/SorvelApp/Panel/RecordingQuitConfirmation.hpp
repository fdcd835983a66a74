#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace sorvel {

// The question every quit the user chooses while a meeting records asks first, wherever it was
// chosen (the panel's power button, the tray menu): "A recording is in progress. Quit anyway?"
// with "Quit — recover the audio next launch" and "Keep recording". Keeping, Escape and closing
// the box all keep recording; only the first button quits.
//
// GUI thread only.
class RecordingQuitConfirmation {
public:
    RecordingQuitConfirmation() = delete;

    static constexpr const char* objectName = "recordingQuitConfirmation";
    static constexpr const char* quitButtonName = "recordingQuitConfirmButton";
    static constexpr const char* keepButtonName = "recordingQuitKeepButton";

    // Shows the question modal to `parent` (none: a window of its own) and returns at once;
    // `quit` runs only when the user confirms. The box deletes itself once answered.
    static QMessageBox* open(QWidget* parent, std::function<void()> quit);
};

} // namespace sorvel
