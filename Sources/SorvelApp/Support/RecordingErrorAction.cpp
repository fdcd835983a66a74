/*
 * Turns the action carried by a recording error into the text of its button, one return for each
 * enumerator.
 */
#include "SorvelApp/Support/RecordingErrorAction.hpp"

namespace sorvel {

std::string recordingErrorActionTitle(RecordingErrorAction action) {
    switch (action) {
    case RecordingErrorAction::chooseVault:
        return "Choose vault…";
    case RecordingErrorAction::grantAccess:
        return "Grant access…";
    case RecordingErrorAction::openSorvel:
        return "Open Sorvel";
    case RecordingErrorAction::openNotes:
        return "Open notes";
    case RecordingErrorAction::tryAgain:
        return "Try again";
    case RecordingErrorAction::chooseMicrophone:
        return "Choose microphone…";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "Open Sorvel";
}

} // namespace sorvel
