#pragma once

#include <exception>
#include <string>

namespace sorvel {

// The core's single error type: a case and, for every case but noTranscript, the complete
// message the raising code built. what() is the error's text form. A failure caused by the
// system also keeps the system's error number, so the application can name the cause (a full
// disk) in the user's words.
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

    SorvelError(Case errorCase, std::string message, int errorNumber = 0);

    static SorvelError vaultUnwritable(std::string message);
    static SorvelError noteAlreadyExists(std::string message);
    static SorvelError captureFailed(std::string message);
    static SorvelError captureFailed(std::string message, int errorNumber);
    static SorvelError modelUnavailable(std::string message);
    static SorvelError recoveryFailed(std::string message);
    static SorvelError recoveryFailed(std::string message, int errorNumber);
    static SorvelError cleanupCheckpointFailed(std::string message);
    static SorvelError audioPreservationFailed(std::string message);
    static SorvelError noTranscript();

    Case errorCase() const { return case_; }
    // Empty for noTranscript.
    const std::string& message() const { return message_; }
    // The case name, then the message as a quoted literal in parentheses: captureFailed("a").
    const std::string& textForm() const { return textForm_; }
    const char* what() const noexcept override { return textForm_.c_str(); }
    // The errno value of the system failure behind the error; 0 when there was none or it is
    // not known.
    int errorNumber() const { return errorNumber_; }
    // The disk (or the user's quota on it) had no room left.
    bool isOutOfSpace() const;

    // The errno value a failure carries: a std::system_error's code, a SorvelError's own
    // number, else 0.
    static int errorNumberOf(const std::exception& error);

    static const char* caseName(Case errorCase);

    friend bool operator==(const SorvelError& a, const SorvelError& b) {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    Case case_;
    std::string message_;
    std::string textForm_;
    int errorNumber_ = 0;
};

// The text form of any error that travels inside a message: a SorvelError's own text form,
// anything else the platform's (or library's) description.
std::string errorTextForm(const std::exception& error);
std::string errorTextForm(const std::exception_ptr& error);

// A double-quoted literal with quotes, backslashes and control characters escaped.
std::string quotedLiteral(const std::string& text);

} // namespace sorvel
