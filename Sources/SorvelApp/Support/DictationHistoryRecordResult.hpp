#pragma once

#include <string>

namespace sorvel {

// The answer to recording one dictation. The history store answers failed, saved or
// historyOff; excludedSecureInput is the caller's own answer for text typed into a secure
// field, which never reaches the store.
struct DictationHistoryRecordResult {
    enum class Kind { failed, saved, historyOff, excludedSecureInput };

    Kind kind = Kind::saved;
    std::string message; // failed only: the text for the user

    static DictationHistoryRecordResult failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    static DictationHistoryRecordResult saved() { return {Kind::saved, {}}; }
    static DictationHistoryRecordResult historyOff() { return {Kind::historyOff, {}}; }
    static DictationHistoryRecordResult excludedSecureInput() {
        return {Kind::excludedSecureInput, {}};
    }

    bool operator==(const DictationHistoryRecordResult&) const = default;
};

} // namespace sorvel
