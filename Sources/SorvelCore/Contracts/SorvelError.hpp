#pragma once

#include <exception>
#include <string>

namespace sorvel {

// The core's single error type: a case and, for every case but noTranscript, the complete
// message the raising code built. what() is the error's text form.
class SorvelError : public std::exception {
public:
    enum class Case {
        vaultUnwritable,
        noteAlreadyExists,
        captureFailed,
        modelUnavailable,
        recoveryFailed,
        cleanupCheckpointFailed,
        audioPreservationFailed,
        noTranscript,
    };

    SorvelError(Case errorCase, std::string message);

    static SorvelError vaultUnwritable(std::string message);
    static SorvelError noteAlreadyExists(std::string message);
    static SorvelError captureFailed(std::string message);
    static SorvelError modelUnavailable(std::string message);
    static SorvelError recoveryFailed(std::string message);
    static SorvelError cleanupCheckpointFailed(std::string message);
    static SorvelError audioPreservationFailed(std::string message);
    static SorvelError noTranscript();

    Case errorCase() const { return case_; }
    // Empty for noTranscript.
    const std::string& message() const { return message_; }
    // The case name, then the message as a quoted literal in parentheses: captureFailed("a").
    const std::string& textForm() const { return textForm_; }
    const char* what() const noexcept override { return textForm_.c_str(); }

    static const char* caseName(Case errorCase);

    friend bool operator==(const SorvelError& a, const SorvelError& b) {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    Case case_;
    std::string message_;
    std::string textForm_;
};

// The text form of any error that travels inside a message: a SorvelError's own text form,
// anything else the platform's (or library's) description.
std::string errorTextForm(const std::exception& error);
std::string errorTextForm(const std::exception_ptr& error);

// A double-quoted literal with quotes, backslashes and control characters escaped.
std::string quotedLiteral(const std::string& text);

} // namespace sorvel
