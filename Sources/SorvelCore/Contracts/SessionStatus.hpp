#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// Where a session stands in its lifecycle; the raw value is the case name.
enum class SessionStatus { recording, finished, interrupted, failed, cleanupPending };

inline constexpr std::array<SessionStatus, 5> allSessionStatuses{
    SessionStatus::recording, SessionStatus::finished, SessionStatus::interrupted,
    SessionStatus::failed, SessionStatus::cleanupPending};

inline std::string_view rawValue(SessionStatus status) {
    switch (status) {
    case SessionStatus::recording:
        return "recording";
    case SessionStatus::finished:
        return "finished";
    case SessionStatus::interrupted:
        return "interrupted";
    case SessionStatus::failed:
        return "failed";
    case SessionStatus::cleanupPending:
        return "cleanupPending";
    }
    return {};
}

// Exact and case-sensitive.
inline std::optional<SessionStatus> sessionStatusFromRawValue(std::string_view raw) {
    for (const auto status : allSessionStatuses)
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}

// recording, interrupted and cleanupPending still need work after a restart.
inline bool isUnfinished(SessionStatus status) {
    return status == SessionStatus::recording || status == SessionStatus::interrupted ||
           status == SessionStatus::cleanupPending;
}

} // namespace sorvel
