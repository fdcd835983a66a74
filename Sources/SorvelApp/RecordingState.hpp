#pragma once

#include "SorvelApp/Support/RecordingErrorAction.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// What the recording coordinator is doing, as the panel, the main window and the tray show it.
// Only done carries a note path, only queued a note file name, only error a message and an
// optional action (the button that resolves it; its title comes from the action's table).
// Equality compares the case and its payload; two absent actions are equal.
class RecordingState {
public:
    enum class Case { done, queued, error, idle, recording, transcribing, summarizing };

    RecordingState() = default;

    static RecordingState done(std::filesystem::path noteURL);
    static RecordingState queued(std::string noteFilename);
    static RecordingState error(std::string message,
                                std::optional<RecordingErrorAction> action = std::nullopt);
    static RecordingState idle() { return RecordingState(Case::idle); }
    static RecordingState recording() { return RecordingState(Case::recording); }
    static RecordingState transcribing() { return RecordingState(Case::transcribing); }
    static RecordingState summarizing() { return RecordingState(Case::summarizing); }

    Case stateCase() const { return case_; }
    // Empty unless done.
    const std::filesystem::path& noteURL() const { return noteURL_; }
    // Empty unless queued.
    const std::string& noteFilename() const { return text_; }
    // Empty unless error.
    const std::string& message() const { return text_; }
    const std::optional<RecordingErrorAction>& errorAction() const { return action_; }
    // The action's button title; none without an action.
    std::optional<std::string> actionTitle() const;

    // The state's case name ("idle", "error", ...), for logs and test output.
    static const char* caseName(Case stateCase);

    friend bool operator==(const RecordingState&, const RecordingState&) = default;

private:
    explicit RecordingState(Case stateCase) : case_(stateCase) {}

    Case case_ = Case::idle;
    std::filesystem::path noteURL_;
    std::string text_;
    std::optional<RecordingErrorAction> action_;
};

} // namespace sorvel
