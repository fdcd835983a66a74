#pragma once

#include "SorvelCore/CaptureEngine/CaptureEngineDriving.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"

#include <mutex>

namespace sorvel {

// A capture engine that records nothing: start makes a session folder with its manifest
// (16000 Hz, one channel) and reports one level of -24 dBFS; stop marks the session
// interrupted and gives its manifest. No audio file is ever written.
//
// Any thread; the lock guards only the session folder and the level handler, and the handler
// runs outside it. stop without a start throws SorvelError::captureFailed("No sample session");
// session-store failures pass through unchanged.
class ReviewCapture final : public CaptureEngineDriving {
public:
    static constexpr float sampleLevel = -24.0F;
    static constexpr const char* noSessionMessage = "No sample session";

    explicit ReviewCapture(SessionStore store);

    std::filesystem::path start(const CaptureScope& scope,
                                const std::optional<std::string>& micDeviceUID) override;
    StoppedSession stop(bool willAutoProcess) override;
    void setOnLevel(LevelHandler handler) override;

private:
    SessionStore store_;
    std::mutex lock_;
    std::optional<std::filesystem::path> directory_;
    LevelHandler level_;
};

} // namespace sorvel
