#pragma once

namespace sorvel {

// Whether dictations are saved, as read from the history's mode file. `invalid`: the file
// exists but cannot be understood; nothing is saved or cleared until it is rewritten.
struct DictationHistoryMode {
    enum class Kind { turningOff, on, off, invalid };

    Kind kind = Kind::on;
    double requestedAt = 0; // turningOff only: seconds since 1970

    static DictationHistoryMode on() { return {Kind::on, 0}; }
    static DictationHistoryMode off() { return {Kind::off, 0}; }
    static DictationHistoryMode invalid() { return {Kind::invalid, 0}; }
    static DictationHistoryMode turningOff(double requestedAt) {
        return {Kind::turningOff, requestedAt};
    }

    // The date counts only for turningOff.
    bool operator==(const DictationHistoryMode& other) const {
        return kind == other.kind && (kind != Kind::turningOff || requestedAt == other.requestedAt);
    }
};

} // namespace sorvel
