/*
 * Plays the part of a capture engine with session folders alone: start creates a session and
 * remembers its folder, and stop looks that folder up to update and return its manifest.
 */
#include "SorvelApp/Review/ReviewCapture.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"

namespace sorvel {

ReviewCapture::ReviewCapture(SessionStore store) : store_(std::move(store)) {}

std::filesystem::path ReviewCapture::start(const CaptureScope&, const std::optional<std::string>&) {
    const auto created = store_.createSession(SystemClock(), SystemIDGenerator(), 16000, 1);
    LevelHandler level;
    {
        const std::lock_guard guard(lock_);
        directory_ = created.directory;
        // The copy lets the handler run after the unlock, even if setOnLevel replaces it
        // meanwhile.
        level = level_;
    }
    // Outside the lock: the handler may call back into this engine.
    if (level)
        level(sampleLevel);
    return created.directory;
}

CaptureEngineDriving::StoppedSession ReviewCapture::stop(bool) {
    std::optional<std::filesystem::path> directory;
    {
        const std::lock_guard guard(lock_);
        directory = directory_;
    }
    if (!directory)
        throw SorvelError::captureFailed(noSessionMessage);
    // The status is written first, so the manifest loaded next already says interrupted.
    store_.updateStatus(*directory, SessionStatus::interrupted);
    return {*directory, store_.loadManifest(*directory)};
}

void ReviewCapture::setOnLevel(LevelHandler handler) {
    const std::lock_guard guard(lock_);
    level_ = std::move(handler);
}

} // namespace sorvel
