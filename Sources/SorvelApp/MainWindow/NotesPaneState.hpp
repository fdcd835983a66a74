#pragma once

#include "SorvelCore/Notes/NotesSaveState.hpp"

#include <QString>

namespace sorvel {

// What the Notes pane shows. Only idle and processing carry notes, only recording the elapsed
// seconds and the save state, only saveFailed a message. Equality compares case and payload.
class NotesPaneState {
public:
    enum class Case { idle, recording, saveFailed, processing, emptyIdle, finalizing };

    static NotesPaneState idle(QString notes) { return {Case::idle, std::move(notes)}; }
    static NotesPaneState recording(long long elapsedSeconds, NotesSaveState save) {
        NotesPaneState state(Case::recording, {});
        state.elapsedSeconds_ = elapsedSeconds;
        state.save_ = std::move(save);
        return state;
    }
    static NotesPaneState saveFailed(QString message) {
        return {Case::saveFailed, std::move(message)};
    }
    static NotesPaneState processing(QString notes) { return {Case::processing, std::move(notes)}; }
    static NotesPaneState emptyIdle() { return {Case::emptyIdle, {}}; }
    static NotesPaneState finalizing() { return {Case::finalizing, {}}; }

    Case stateCase() const { return case_; }
    // The notes of idle and processing, the message of saveFailed; empty otherwise.
    const QString& notes() const { return text_; }
    const QString& message() const { return text_; }
    long long elapsedSeconds() const { return elapsedSeconds_; }
    const NotesSaveState& save() const { return save_; }

    friend bool operator==(const NotesPaneState&, const NotesPaneState&) = default;

private:
    NotesPaneState(Case stateCase, QString text) : case_(stateCase), text_(std::move(text)) {}

    Case case_;
    QString text_;
    long long elapsedSeconds_ = 0;
    NotesSaveState save_;
};

} // namespace sorvel
