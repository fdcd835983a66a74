/*
 * Turns each refusal into a string literal, so the pointer what() returns stays valid after the
 * error object is gone.
 */
#include "SorvelApp/Models/ModelCenterError.hpp"

namespace sorvel {

const char* ModelCenterError::what() const noexcept {
    switch (case_) {
    case Case::alreadyPreparing:
        return "A model is already being prepared. Wait for it to finish or cancel it first.";
    case Case::pipelineBusy:
        return "Finish the current recording, dictation or processing job before preparing a "
               "model.";
    }
    return "";
}

} // namespace sorvel
