#pragma once

#include <array>
#include <string>

namespace sorvel {

// What the button of a recording error does. The state carries this value; the button's title
// comes from recordingErrorActionTitle() alone, so rewording a title changes no behaviour.
enum class RecordingErrorAction { chooseVault, grantAccess, openSorvel, openNotes, tryAgain };

inline constexpr std::array<RecordingErrorAction, 5> allRecordingErrorActions = {
    RecordingErrorAction::chooseVault, RecordingErrorAction::grantAccess,
    RecordingErrorAction::openSorvel, RecordingErrorAction::openNotes,
    RecordingErrorAction::tryAgain};

// The one table of titles: "Choose vault…", "Grant access…", "Open Sorvel", "Open notes",
// "Try again".
std::string recordingErrorActionTitle(RecordingErrorAction action);

} // namespace sorvel
