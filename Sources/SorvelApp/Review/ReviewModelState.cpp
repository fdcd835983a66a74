/*
 * Guards a failure flag and a set of installed models with one mutex, so one thread can read them
 * while another changes them.
 */
#include "SorvelApp/Review/ReviewModelState.hpp"

namespace sorvel {

bool ReviewModelState::shouldFail() const {
    const std::lock_guard guard(lock_);
    return failure_;
}

void ReviewModelState::setShouldFail(bool value) {
    const std::lock_guard guard(lock_);
    failure_ = value;
}

bool ReviewModelState::isInstalled(WhisperModel model) const {
    const std::lock_guard guard(lock_);
    return installed_.contains(model);
}

// Installing a model twice changes nothing.
void ReviewModelState::install(WhisperModel model) {
    const std::lock_guard guard(lock_);
    installed_.insert(model);
}

} // namespace sorvel
