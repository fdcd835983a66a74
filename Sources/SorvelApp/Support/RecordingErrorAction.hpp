#pragma once

#include <array>
#include <string>

namespace sorvel {

// What the button of a recording error does. The state carries this value; the button's title
// comes from recordingErrorActionTitle() alone, so rewording a title changes no behaviour.
enum class RecordingErrorAction {
    chooseVault,
    grantAccess,
    openSorvel,
    openNotes,
    tryAgain,
    chooseMicrophone
};

inline constexpr std::array<RecordingErrorAction, 6> allRecordingErrorActions = {
    RecordingErrorAction::chooseVault, RecordingErrorAction::grantAccess,
    RecordingErrorAction::openSorvel,  RecordingErrorAction::openNotes,
    RecordingErrorAction::tryAgain,    RecordingErrorAction::chooseMicrophone};

// The one table of titles: "Choose vault…", "Grant access…", "Open Sorvel", "Open notes",
// "Try again", "Choose microphone…".
std::string recordingErrorActionTitle(RecordingErrorAction action);

} // namespace sorvel
