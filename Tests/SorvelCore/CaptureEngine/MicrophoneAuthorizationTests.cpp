/*
 * Checks the two ways of requiring microphone access against callbacks that stand for the system's
 * status and its permission prompt. Both forms read the status afresh on each call and report a
 * refusal by throwing a capture failure. Only ensureAuthorized may prompt, and only while the
 * status is undecided.
 */
#include "SorvelCore/CaptureEngine/MicrophoneAuthorization.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace sorvel;
using Status = MicrophoneAuthorization::Status;

namespace {

// Starts with a space because it is appended to a finished sentence; the unknown status message
// goes without it.
const std::string settingsHint = " Check that the sound server is running and that a microphone "
                                 "is selected in the sound settings, then try again.";

// The outcome of one check: nullopt when access is granted, else the failure message.
std::optional<std::string> outcome(const std::function<void()>& check) {
    // Any other exception type passes through and fails the test.
    try {
        check();
        return std::nullopt;
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        return error.message();
    }
}

} // namespace

TEST(MicrophoneAuthorization, DecisionTableForBothForms) {
    const std::string denied = "Microphone access is denied or restricted." + settingsHint;
    const std::string unknown = "Unknown microphone authorization status.";
    // For a decided status, answer is the opposite of the right outcome, so a check that wrongly
    // relied on the prompt would show up: authorized has false, denied has true.
    const struct {
        Status status;
        bool answer;
        std::optional<std::string> ensure;
        int ensureRequests;
        std::optional<std::string> assert_;
    } cases[] = {
        {Status::authorized, false, std::nullopt, 0, std::nullopt},
        {Status::denied, true, denied, 0, denied},
        {Status::restricted, true, denied, 0, denied},
        {Status::notDetermined, true, std::nullopt, 1,
         "Microphone access has not been granted yet." + settingsHint},
        {Status::notDetermined, false, "Microphone access was not granted." + settingsHint, 1,
         "Microphone access has not been granted yet." + settingsHint},
        {static_cast<Status>(7), true, unknown, 0, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        int statusCalls = 0;
        int requests = 0;
        // The comma operator counts the call, then returns the row's value.
        const MicrophoneAuthorization authorization([&] { return ++statusCalls, c.status; },
                                                    [&] { return ++requests, c.answer; });
        EXPECT_EQ(outcome([&] { authorization.ensureAuthorized(); }), c.ensure);
        EXPECT_EQ(requests, c.ensureRequests);
        EXPECT_EQ(statusCalls, 1);
        // A granted prompt does not change the status callback, so an undecided row still throws
        // here after ensureAuthorized has passed.
        EXPECT_EQ(outcome([&] { authorization.assertAuthorized(); }), c.assert_);
        EXPECT_EQ(requests, c.ensureRequests) << "assertAuthorized never asks";
        EXPECT_EQ(statusCalls, 2);
    }
}

TEST(MicrophoneAuthorization, LinuxDefaultsAlwaysGrant) {
    const MicrophoneAuthorization authorization;
    EXPECT_EQ(authorization.status(), Status::authorized);
    EXPECT_NO_THROW(authorization.ensureAuthorized());
    EXPECT_NO_THROW(authorization.assertAuthorized());
}
