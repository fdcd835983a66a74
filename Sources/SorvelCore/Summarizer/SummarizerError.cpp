/*
 * Builds summarizer failures and their printable text. The named factories go through one private
 * constructor, passing an empty text or no delay where the case has no such payload, and the
 * constructor composes textForm_ with caseName, hasTextPayload and numberText. The text is
 * therefore fixed at construction, and what() can hand out a pointer into the object without
 * allocating; that pointer lasts no longer than the object.
 */
#include "SorvelCore/Summarizer/SummarizerError.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"

#include <charconv>

namespace sorvel {

namespace {
// Decides whether the text form gets a quoted payload. rateLimited answers false because its
// payload is a number, which the constructor prints separately.
bool hasTextPayload(SummarizerError::Case errorCase) {
    using Case = SummarizerError::Case;
    switch (errorCase) {
    case Case::network:
    case Case::authenticationFailed:
    case Case::invalidRequest:
    case Case::billing:
    case Case::refused:
    case Case::invalidResponse:
        return true;
    case Case::rateLimited:
    case Case::missingAPIKey:
    case Case::overloaded:
    case Case::timedOut:
        return false;
    }
    // Reached only by a value outside the enum; leaving out a default label lets compilers warn
    // when a new case is not handled above.
    return false;
}

// Shortest text that reads back as the same number, always with a decimal point: 2.0, 1.5.
std::string numberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("?");
    // to_chars writes whole numbers bare, so 2 becomes 2.0 here; text with a point, an exponent,
    // or the n of inf and nan is left as it is.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}
} // namespace

const char* SummarizerError::caseName(Case errorCase) {
    switch (errorCase) {
    case Case::network:
        return "network";
    case Case::rateLimited:
        return "rateLimited";
    case Case::authenticationFailed:
        return "authenticationFailed";
    case Case::invalidRequest:
        return "invalidRequest";
    case Case::billing:
        return "billing";
    case Case::refused:
        return "refused";
    case Case::invalidResponse:
        return "invalidResponse";
    case Case::missingAPIKey:
        return "missingAPIKey";
    case Case::overloaded:
        return "overloaded";
    case Case::timedOut:
        return "timedOut";
    }
    return "unknown";
}

SummarizerError::SummarizerError(Case errorCase, std::string text,
                                 std::optional<double> retryAfterSeconds)
    : case_(errorCase), text_(std::move(text)), retryAfterSeconds_(retryAfterSeconds) {
    // Works from the members because the text parameter has already been moved from. A rateLimited
    // delay of 2 ends up as rateLimited(2.0).
    textForm_ = caseName(case_);
    if (hasTextPayload(case_))
        textForm_ += "(" + quotedLiteral(text_) + ")";
    else if (case_ == Case::rateLimited)
        textForm_ += "(" + (retryAfterSeconds_ ? numberText(*retryAfterSeconds_) : "nil") + ")";
}

SummarizerError SummarizerError::network(std::string text) {
    return {Case::network, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::rateLimited(std::optional<double> retryAfterSeconds) {
    return {Case::rateLimited, {}, retryAfterSeconds};
}
SummarizerError SummarizerError::authenticationFailed(std::string text) {
    return {Case::authenticationFailed, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::invalidRequest(std::string text) {
    return {Case::invalidRequest, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::billing(std::string text) {
    return {Case::billing, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::refused(std::string text) {
    return {Case::refused, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::invalidResponse(std::string text) {
    return {Case::invalidResponse, std::move(text), std::nullopt};
}
SummarizerError SummarizerError::missingAPIKey() {
    return {Case::missingAPIKey, {}, std::nullopt};
}
SummarizerError SummarizerError::overloaded() {
    return {Case::overloaded, {}, std::nullopt};
}
SummarizerError SummarizerError::timedOut() {
    return {Case::timedOut, {}, std::nullopt};
}

} // namespace sorvel
