/*
 * Checks how a failed capture start is classified and carried as an error. The kind is worked out
 * from the start stage together with the PulseAudio error text, not a numeric code. A failure
 * built with a kind still compares equal to the plain capture error, and rewording it leaves that
 * kind alone.
 */
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

using namespace sorvel;

namespace {

using Kind = CaptureStartFailure::Kind;
using Stage = CaptureStartFailure::Stage;

// The library's own words for a code, as the platform layer throws them.
std::string libraryText(int code) {
    // Asked for at run time because the library may translate its messages, so a fixed English
    // string might not match.
    return pa_strerror(code);
}

TEST(CaptureStartFailure, KindFollowsTheServersErrorAndWhereTheStartWas) {
    struct Row {
        Stage stage;
        int code;
        Kind expected;
    };
    // The stage decides only for a timeout here: PA_ERR_TIMEOUT is connectionTimedOut while
    // connecting and streamTimedOut afterwards, whereas a refused access is accessRefused at both
    // stages.
    const Row rows[] = {
        {Stage::connecting, PA_ERR_TIMEOUT, Kind::connectionTimedOut},
        {Stage::afterConnecting, PA_ERR_TIMEOUT, Kind::streamTimedOut},
        {Stage::connecting, PA_ERR_ACCESS, Kind::accessRefused},
        {Stage::afterConnecting, PA_ERR_ACCESS, Kind::accessRefused},
        {Stage::connecting, PA_ERR_CONNECTIONREFUSED, Kind::connectionFailed},
        {Stage::connecting, PA_ERR_INVALIDSERVER, Kind::connectionFailed},
        {Stage::afterConnecting, PA_ERR_CONNECTIONTERMINATED, Kind::connectionFailed},
        {Stage::afterConnecting, PA_ERR_NOENTITY, Kind::other},
        {Stage::afterConnecting, PA_ERR_NOTSUPPORTED, Kind::other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(libraryText(row.code));
        EXPECT_EQ(CaptureStartFailure::kindFor(row.stage, libraryText(row.code)), row.expected);
    }
    // Text that is no library message falls back to other.
    EXPECT_EQ(CaptureStartFailure::kindFor(Stage::afterConnecting,
                                           "the stream was connected to \"a\" instead of \"b\""),
              Kind::other);
}

TEST(CaptureStartFailure, IsTheCaptureFailureWithItsMessageAndKeepsItsKindUnderALongerOne) {
    const CaptureStartFailure failure("Cannot reach the sound server: Timeout",
                                      Kind::connectionTimedOut);
    EXPECT_EQ(static_cast<const SorvelError&>(failure),
              SorvelError::captureFailed("Cannot reach the sound server: Timeout"));
    // The new text replaces the old, so the caller adds the prefix itself.
    const CaptureStartFailure longer = failure.withMessage("Could not start: " + failure.message());
    EXPECT_EQ(longer.message(), "Could not start: Cannot reach the sound server: Timeout");
    EXPECT_EQ(longer.kind(), Kind::connectionTimedOut);
    EXPECT_EQ(longer.errorCase(), SorvelError::Case::captureFailed);
}

} // namespace
