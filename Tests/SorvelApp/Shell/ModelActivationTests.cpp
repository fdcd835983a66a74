#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace sorvel {
namespace {

WhisperModel anotherModelThan(WhisperModel model) {
    return model == WhisperModel::base ? WhisperModel::small : WhisperModel::base;
}

// Before the dictation stack is attached nothing can say a change is safe, and an activation
// writes the setting and nothing else.
TEST(ModelActivationUnattached, CountsAsBlockedAndOnlyWritesTheSetting) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    ModelActivation activation(settings);
    QSignalSpy reaffirmed(&activation, &ModelActivation::meetingModelReaffirmed);
    EXPECT_TRUE(activation.changesAreBlocked());

    const WhisperModel dictation = anotherModelThan(settings->dictationWhisperModel());
    activation.activate(dictation, ModelUse::dictation);
    EXPECT_EQ(settings->dictationWhisperModel(), dictation);

    const WhisperModel meeting = anotherModelThan(settings->whisperModel());
    activation.activate(meeting, ModelUse::meetings);
    EXPECT_EQ(settings->whisperModel(), meeting);
    activation.activate(meeting, ModelUse::meetings);
    EXPECT_EQ(reaffirmed.count(), 0);
}

} // namespace
} // namespace sorvel
