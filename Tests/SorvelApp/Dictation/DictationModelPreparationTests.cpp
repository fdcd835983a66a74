// Preparation progress with its operation tokens and status texts, the trigger gate's rules and
// the warm-state flag.
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Dictation/DictationPreparationGate.hpp"
#include "SorvelApp/Dictation/DictationWarmState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

using PreparationState = ModelPreparationState;

// begin() hands out a token, and update() and finish() take effect only with the token of the
// operation that is current. This lets a slow, superseded load report late without disturbing its
// successor.
TEST(DictationModelPreparationTest, UpdatesOutsideTheCurrentOperationChangeNothing) {
    DictationModelPreparation preparation;
    preparation.update(PreparationState::downloading(0.3), QUuid::createUuid()); // before begin
    EXPECT_EQ(preparation.stage(), std::nullopt);

    const QUuid first = preparation.begin();
    EXPECT_EQ(preparation.stage(), PreparationState::checking());
    // A second begin() without a finish replaces the first operation. The stage is checking again,
    // so the 0.3 sent with the old token would be visible if it got through.
    const QUuid second = preparation.begin();
    preparation.update(PreparationState::downloading(0.3), first); // old token
    EXPECT_EQ(preparation.stage(), PreparationState::checking());
    // A failure of the replaced operation must not end the new one, so preparing stays true.
    preparation.finish(QStringLiteral("old failure"), first);
    EXPECT_TRUE(preparation.isPreparing());

    preparation.update(PreparationState::downloading(0.3), second);
    EXPECT_EQ(preparation.progress(), 0.3);
    // No error text means success: the stage becomes ready, and the preparing state sent
    // afterwards with the same token can't take it back.
    preparation.finish(std::nullopt, second);
    preparation.update(PreparationState::preparing(), second); // after finish
    EXPECT_EQ(preparation.stage(), PreparationState::ready());
    EXPECT_TRUE(preparation.isReady());
    EXPECT_EQ(preparation.statusText(), "Dictation model prepared");

    // After a reset even the most recent token is void, so the late failure leaves neither an
    // error nor a status.
    preparation.reset();
    preparation.finish(QStringLiteral("late"), second);
    EXPECT_EQ(preparation.errorMessage(), std::nullopt);
    EXPECT_EQ(preparation.statusText(), std::nullopt);
}

TEST(DictationModelPreparationTest, FailureIsTheStatusAndNotReady) {
    DictationModelPreparation preparation;
    const QUuid operation = preparation.begin();
    preparation.finish(QStringLiteral("Could not prepare dictation. Disk full"), operation);
    EXPECT_FALSE(preparation.isReady());
    // A failure clears the stage and its message becomes the status text unchanged, so the caller
    // supplies the whole sentence.
    EXPECT_EQ(preparation.stage(), std::nullopt);
    EXPECT_EQ(preparation.statusText(), "Could not prepare dictation. Disk full");
}

TEST(DictationModelPreparationTest, StatusFollowsTheStageWhilePreparing) {
    DictationModelPreparation preparation;
    const QUuid operation = preparation.begin();
    struct Case {
        PreparationState state;
        std::optional<double> progress;
        const char* status;
    };
    // NaN is unequal to itself, so it could not be checked with EXPECT_EQ. The expected progress
    // for it is no value, and the text falls back to the general one without a percentage.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Progress is clamped to 0 to 1 but not rounded; rounding happens in the text alone. 1.7
    // becomes 1.0 and 100%, while 0.005 stays 0.005 and its 0.5% is shown as 1%, and 0.4% is shown
    // as 0%.
    for (const Case& c :
         {Case{PreparationState::checking(), std::nullopt, "Checking installed dictation model…"},
          Case{PreparationState::downloading(0.42), 0.42, "Downloading dictation model… 42%"},
          Case{PreparationState::downloading(1.7), 1.0, "Downloading dictation model… 100%"},
          Case{PreparationState::downloading(-0.2), 0.0, "Downloading dictation model… 0%"},
          Case{PreparationState::downloading(0.005), 0.005, "Downloading dictation model… 1%"},
          Case{PreparationState::downloading(0.004), 0.004, "Downloading dictation model… 0%"},
          Case{PreparationState::downloading(nan), std::nullopt, "Preparing dictation model…"},
          Case{PreparationState::preparing(), std::nullopt,
               "Preparing dictation model and tokenizer…"},
          Case{PreparationState::ready(), std::nullopt, "Finishing dictation preparation…"}}) {
        // All rows share one operation, so progress may also fall, as from 1.0 to 0.0. A ready
        // state sent through update() doesn't end the operation, which is why its text still says
        // finishing.
        preparation.update(c.state, operation);
        EXPECT_EQ(preparation.progress(), c.progress) << c.status;
        EXPECT_EQ(preparation.statusText(), QString::fromUtf8(c.status));
    }
    // With false as the first argument there is no caption, even though a fraction is given.
    EXPECT_EQ(DictationModelPreparation::preparingCaption(false, 0.5), std::nullopt);
}

// The request in a row holds just the state; the test body adds the two callbacks. An empty notice
// or report means that the callback must not have been called.
struct GateCase {
    const char* name;
    DictationPreparationGate::Request request;
    bool allowed;
    std::optional<QString> notice;
    std::optional<QString> report;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of the
// object's raw bytes.
void PrintTo(const GateCase& value, std::ostream* out) {
    *out << value.name;
}

class DictationPreparationGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(DictationPreparationGateTest, AllowsOrSaysWhyNot) {
    // GetParam() returns a const reference, so a copy is needed to attach callbacks. They write to
    // locals of this body and must not be used after it ends.
    GateCase c = GetParam();
    std::optional<QString> notice;
    std::optional<QString> report;
    c.request.showNotice = [&](const QString& text) { notice = text; };
    c.request.report = [&](const QString& text) { report = text; };
    EXPECT_EQ(DictationPreparationGate::allowTrigger(c.request), c.allowed);
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(report, c.report);
}

// Texts used more than once below: blockedText is both notice and report, while attention is a
// notice by itself and also the end of the longer failure report.
const QString blockedText =
    QStringLiteral("Dictation is paused while another recording or processing job finishes.");
const QString attention =
    QStringLiteral("Dictation setup needs attention. Open Settings › Dictation and choose Retry.");

// The rows fix the order of the rules as well as the texts. Being blocked wins over preparing, so
// the status "x" appears nowhere, and an empty request counts as never prepared. While preparing,
// the notice is the bare status and the report adds when to try again.
INSTANTIATE_TEST_SUITE_P(
    Presses, DictationPreparationGateTest,
    ::testing::Values(
        GateCase{"blocked beats preparing",
                 {.isPreparing = true, .status = QStringLiteral("x"), .isBlocked = true},
                 false,
                 blockedText,
                 blockedText},
        GateCase{"another model preparing",
                 {.isPreparing = true, .status = QStringLiteral("Downloading model… 10%")},
                 false,
                 QStringLiteral("Downloading model… 10%"),
                 QStringLiteral("Downloading model… 10% Try the shortcut again when preparation "
                                "finishes. Progress is in Home and Settings › Dictation.")},
        GateCase{"preparing without status",
                 {.isPreparing = true},
                 false,
                 QStringLiteral("Preparing dictation model…"),
                 QStringLiteral("Preparing dictation model… Try the shortcut again when "
                                "preparation finishes. Progress is in Home and Settings › "
                                "Dictation.")},
        GateCase{"ready", {.isReady = true}, true, std::nullopt, std::nullopt},
        GateCase{"failed",
                 {.failure = QStringLiteral("Could not prepare dictation. No space.")},
                 false,
                 attention,
                 QStringLiteral("Could not prepare dictation. No space. ") + attention},
        GateCase{
            "never prepared",
            {},
            false,
            QStringLiteral("Prepare the dictation model in Settings › Dictation before recording."),
            QStringLiteral(
                "Prepare the dictation model in Settings › Dictation before recording.")}));

TEST(DictationWarmStateTest, AFlagSetOnOneThreadIsReadOnAnother) {
    DictationWarmState state;
    EXPECT_FALSE(state.isBlocked());
    // join() orders the write before the read that follows, so the result doesn't depend on
    // timing.
    std::thread([&] { state.setBlocked(true); }).join();
    EXPECT_TRUE(state.isBlocked());
    state.setBlocked(false);
    // Starts as true, the opposite of the expected value, so the check passes only if the thread
    // really stored what it read.
    bool seen = true;
    std::thread([&] { seen = state.isBlocked(); }).join();
    EXPECT_FALSE(seen);
}

} // namespace
} // namespace sorvel
