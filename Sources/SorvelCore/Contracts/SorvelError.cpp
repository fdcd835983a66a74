/*
 * Builds the core's errors and their text form. The constructor puts the text together once, from
 * the case name and the quoted message, so what() only hands out a stored string. The named makers
 * go through that constructor; of these, only the capture and recovery ones can pass on a system
 * error number. errorNumberOf() gets such a number back from a caught exception.
 */
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace sorvel {

// Without a default label, compilers can warn when a new case has no name here; "unknown" is left
// for values outside the enumerators.
const char* SorvelError::caseName(Case errorCase) {
    switch (errorCase) {
    case Case::vaultUnwritable:
        return "vaultUnwritable";
    case Case::noteAlreadyExists:
        return "noteAlreadyExists";
    case Case::captureFailed:
        return "captureFailed";
    case Case::modelUnavailable:
        return "modelUnavailable";
    case Case::recoveryFailed:
        return "recoveryFailed";
    case Case::cleanupCheckpointFailed:
        return "cleanupCheckpointFailed";
    case Case::audioPreservationFailed:
        return "audioPreservationFailed";
    case Case::noTranscript:
        return "noTranscript";
    }
    return "unknown";
}

// A message given with noTranscript is dropped, so it affects neither the text nor equality. For
// captureFailed the message a"b gives the text captureFailed("a\"b").
SorvelError::SorvelError(Case errorCase, std::string message, int errorNumber)
    : case_(errorCase),
      message_(errorCase == Case::noTranscript ? std::string() : std::move(message)),
      errorNumber_(errorNumber) {
    textForm_ = caseName(case_);
    if (case_ != Case::noTranscript)
        textForm_ += "(" + quotedLiteral(message_) + ")";
}

SorvelError SorvelError::vaultUnwritable(std::string m) {
    return {Case::vaultUnwritable, std::move(m)};
}
SorvelError SorvelError::noteAlreadyExists(std::string m) {
    return {Case::noteAlreadyExists, std::move(m)};
}
SorvelError SorvelError::captureFailed(std::string m) {
    return {Case::captureFailed, std::move(m)};
}
SorvelError SorvelError::captureFailed(std::string m, int errorNumber) {
    return {Case::captureFailed, std::move(m), errorNumber};
}
SorvelError SorvelError::modelUnavailable(std::string m) {
    return {Case::modelUnavailable, std::move(m)};
}
SorvelError SorvelError::recoveryFailed(std::string m) {
    return {Case::recoveryFailed, std::move(m)};
}
SorvelError SorvelError::recoveryFailed(std::string m, int errorNumber) {
    return {Case::recoveryFailed, std::move(m), errorNumber};
}
SorvelError SorvelError::cleanupCheckpointFailed(std::string m) {
    return {Case::cleanupCheckpointFailed, std::move(m)};
}
SorvelError SorvelError::audioPreservationFailed(std::string m) {
    return {Case::audioPreservationFailed, std::move(m)};
}
SorvelError SorvelError::noTranscript() {
    return {Case::noTranscript, {}};
}

bool SorvelError::isOutOfSpace() const {
    // An unknown cause, stored as 0, matches neither value and gives false.
    return errorNumber_ == ENOSPC || errorNumber_ == EDQUOT;
}

// Goes by the dynamic type, so pass the caught object by reference; a copy sliced to
// std::exception gives 0.
int SorvelError::errorNumberOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().value();
    if (const auto* own = dynamic_cast<const SorvelError*>(&error))
        return own->errorNumber();
    return 0;
}

std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // and be taken for a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string errorTextForm(const std::exception& error) {
    return error.what();
}

// Rethrows to learn the type. The pointer must hold an exception, since rethrowing an empty one is
// undefined.
std::string errorTextForm(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace sorvel
