#pragma once

#include <functional>

namespace sorvel {

// Decides whether the microphone may be recorded. Linux has no per-application microphone
// permission, so the platform status is always authorized; the closures stay injectable so
// other answers (and every refusal message) can be exercised. Failures throw
// SorvelError::captureFailed. Both closures may be called from any thread.
struct MicrophoneAuthorization {
    // The platform's four capture-authorization values; any other value is unrecognised.
    enum class Status : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    using StatusProvider = std::function<Status()>;
    // Blocking: may ask the user and returns the answer.
    using AccessRequester = std::function<bool()>;

    // Empty closures take the platform defaults.
    explicit MicrophoneAuthorization(StatusProvider status = {},
                                     AccessRequester requestAccess = {});

    // May ask (calls requestAccess at most once, only while undecided). Returns when granted.
    void ensureAuthorized() const;
    // Never asks. Returns when granted.
    void assertAuthorized() const;

    static Status platformStatus();
    static bool platformRequestAccess();

    StatusProvider status;
    AccessRequester requestAccess;
};

} // namespace sorvel
