#pragma once

#include <QString>

#include <exception>

namespace sorvel {

// The text shown to the user for a failure: a SorvelError's message (never its text form with
// the case name), any other exception's what(), and "Unknown error." for a non-exception.
QString errorDescription(const std::exception_ptr& error);

} // namespace sorvel
