#pragma once

#include "SorvelCore/Contracts/SorvelError.hpp"

#include <gtest/gtest.h>

namespace sorvel::test {

// Runs the call and returns the SorvelError it throws; records a failure when it throws none.
template <typename F> SorvelError errorFrom(F&& call) {
    try {
        call();
    } catch (const SorvelError& error) {
        return error;
    }
    ADD_FAILURE() << "no SorvelError was thrown";
    return SorvelError::noTranscript();
}

} // namespace sorvel::test
