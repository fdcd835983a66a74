#pragma once

#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <mutex>
#include <unordered_set>

namespace sorvel {

// The review mode's pretend model store: which models count as installed and whether the next
// simulated preparation fails. Any thread; every access takes the lock for its own fields only.
class ReviewModelState {
public:
    bool shouldFail() const;
    void setShouldFail(bool value);
    bool isInstalled(WhisperModel model) const;
    void install(WhisperModel model);

private:
    mutable std::mutex lock_;
    bool failure_ = false;
    std::unordered_set<WhisperModel> installed_{WhisperModel::production, WhisperModel::turbo};
};

} // namespace sorvel
