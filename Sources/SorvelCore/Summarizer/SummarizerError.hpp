#pragma once

#include <exception>
#include <optional>
#include <string>

namespace sorvel {

// The summarizer's failures. It carries no user message: the application words each case
// itself. what() is the text form used where the value is printed directly: the case name,
// then for a case with a payload the payload in parentheses, a text payload quoted —
// network("server error 500"), rateLimited(2.5), rateLimited(nil), overloaded.
class SummarizerError : public std::exception {
public:
    enum class Case {
        network,              // text: transport description, "non-HTTP response", "server error N"
        rateLimited,          // retryAfterSeconds, absent when Retry-After was missing or unusable
        authenticationFailed, // text: the body's error type, else "unknown"
        invalidRequest,       // text: the body's error type, else "unknown"
        billing,              // text: the body's error type, else "billing_error"
        refused,              // text: "model refused to summarize"
        invalidResponse,      // text: "unexpected status N" or what was wrong with the answer
        missingAPIKey,
        overloaded,
        timedOut,
    };

    static SummarizerError network(std::string text);
    static SummarizerError rateLimited(std::optional<double> retryAfterSeconds);
    static SummarizerError authenticationFailed(std::string text);
    static SummarizerError invalidRequest(std::string text);
    static SummarizerError billing(std::string text);
    static SummarizerError refused(std::string text);
    static SummarizerError invalidResponse(std::string text);
    static SummarizerError missingAPIKey();
    static SummarizerError overloaded();
    static SummarizerError timedOut();

    Case errorCase() const { return case_; }
    // The text payload; empty for rateLimited and the cases without a payload.
    const std::string& text() const { return text_; }
    // Only rateLimited carries it.
    std::optional<double> retryAfterSeconds() const { return retryAfterSeconds_; }

    const std::string& textForm() const { return textForm_; }
    const char* what() const noexcept override { return textForm_.c_str(); }

    static const char* caseName(Case errorCase);

    // Same case and equal payloads; retry-after values compare numerically.
    friend bool operator==(const SummarizerError& a, const SummarizerError& b) {
        return a.case_ == b.case_ && a.text_ == b.text_ &&
               a.retryAfterSeconds_ == b.retryAfterSeconds_;
    }

private:
    SummarizerError(Case errorCase, std::string text, std::optional<double> retryAfterSeconds);

    Case case_;
    std::string text_;
    std::optional<double> retryAfterSeconds_;
    std::string textForm_;
};

} // namespace sorvel
