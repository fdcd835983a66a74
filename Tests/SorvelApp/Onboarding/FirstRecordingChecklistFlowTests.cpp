// The checklist inside the application: the real recording coordinator (over a scripted capture
// engine and processing) feeds the model and the card, and the user drives the test recording
// with the card's own buttons. The environment builds one checklist over the settings' defaults
// and feeds it from its coordinator.
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/Panel/LevelMeterView.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

// Checks the first-recording checklist against a working RecordingCoordinator in two ways. The
// first test does the host's wiring by hand: states go into the model, coordinator signals render
// the card again, and button clicks come back through the toggle callback. The second leaves that
// wiring to an AppEnvironment and checks that the checklist shares the settings' defaults and
// hears of a recording. This helper reads a step's symbol name from a property of its label, so
// the tests compare names instead of pixels.
QString stepSymbol(const QWidget& card, int step) {
    return findByName<QLabel>(card, QStringLiteral("checklistStepSymbol") + QString::number(step))
        .property(SymbolPainter::nameProperty)
        .toString();
}

TEST(FirstRecordingChecklistInApp, TheCardDrivesATestRecordingToItsWrittenNote) {
    CoordinatorHarness harness;
    RecordingCoordinator& coordinator = *harness.coordinator;
    const fs::path noteURL = harness.processing->result.noteURL;
    // Holds processing back after the stop until open() is called. Without it the note could be
    // done before the checks on the transcribing card have run.
    harness.processing->gate = std::make_shared<TaskGate>();
    // Writes the note just before processing answers, because the openNote callback below reports
    // success only when the file exists.
    harness.processing->beforeAnswer = [noteURL](const RecordedSessionProcessor::Request&) {
        fs::create_directories(noteURL.parent_path());
        writeTextFile(noteURL, "# Test meeting\n");
    };

    // The host's part: every recording state goes to the checklist, and the card is rendered
    // again with the coordinator's current values whenever one of them changes.
    InMemoryUserDefaults defaults;
    // Works on the defaults by reference, so they are declared first and outlive it.
    FirstRecordingChecklistModel checklist(defaults);
    coordinator.setOnStateChange([&](const RecordingState& state) { checklist.observe(state); });
    std::vector<fs::path> opened;
    // A snapshot: state, level and elapsed time are read at the call, so each render has to call
    // this again to show new values.
    const auto inputs = [&] {
        return FirstRecordingChecklistView::Inputs{
            .recordingState = coordinator.state(),
            .levelDBFS = coordinator.currentLevelDBFS(),
            .elapsedSeconds = coordinator.elapsedSeconds(),
            .toggleRecording = [&] { coordinator.toggle(); },
            .openNote =
                [&](const fs::path& url) {
                    // Noted before the file check, so an attempt to open a missing note would be
                    // listed too.
                    opened.push_back(url);
                    return fs::exists(url);
                },
        };
    };
    FirstRecordingChecklistView card(checklist, inputs());
    const auto rerender = [&] { card.render(inputs()); };
    // The card is the context object of these connections, so Qt drops them when it is destroyed
    // and no render reaches a dead card.
    QObject::connect(&coordinator, &RecordingCoordinator::stateChanged, &card, rerender);
    QObject::connect(&coordinator, &RecordingCoordinator::elapsedSecondsChanged, &card, rerender);
    QObject::connect(&coordinator, &RecordingCoordinator::currentLevelDBFSChanged, &card, rerender);
    card.show();

    findByName<QPushButton>(card, "startRecordingButton").click();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    // Recording alone ticks step 2; step 1, the microphone, still needs the user's confirmation.
    EXPECT_EQ(stepSymbol(card, 2), "checkmark.circle.fill");
    EXPECT_TRUE(findByName<QPushButton>(card, "stopRecordingButton").isVisible());

    const auto& meter = findByName<LevelMeterView>(card, "checklistLevelMeter");
    // A level of -20 dBFS has to lift the first bar above its resting height.
    harness.engine().reportLevel(-20.0F);
    ASSERT_TRUE(waitFor([&] {
        return meter.isRecording() && meter.barHeights()[0] > LevelMeterView::baseHeights[0];
    })) << "the engine's level reaches the card's meter";
    // Clicked while the recording runs, since the model refuses a microphone confirmation in other
    // states.
    findByName<QPushButton>(card, "confirmMicrophoneButton").click();
    EXPECT_EQ(stepSymbol(card, 1), "checkmark.circle.fill");

    findByName<QPushButton>(card, "stopRecordingButton").click();
    // Checked without waiting: the click itself must move the coordinator on to transcribing.
    EXPECT_EQ(coordinator.state(), RecordingState::transcribing());
    EXPECT_EQ(stepSymbol(card, 3), "checkmark.circle.fill");
    EXPECT_TRUE(findByName<QLabel>(card, "noteNotReadyLabel").isVisible());
    EXPECT_FALSE(findByName<QWidget>(card, "checklistNoteButtons").isVisible());

    harness.processing->gate->open();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::done(noteURL); }))
        << testing::PrintToString(coordinator.state());
    EXPECT_EQ(checklist.noteURL(), noteURL);
    ASSERT_TRUE(findByName<QPushButton>(card, "openTestNoteButton").isVisible());
    EXPECT_FALSE(findByName<QLabel>(card, "noteNotReadyLabel").isVisible());

    findByName<QPushButton>(card, "openTestNoteButton").click();
    EXPECT_EQ(opened, std::vector<fs::path>{noteURL});
    EXPECT_TRUE(checklist.noteOpened()) << "the written note was there to open";
    auto& confirm = findByName<QPushButton>(card, "confirmNoteButton");
    // By now the run has its start, stop, microphone, note and opening. A click on a disabled
    // button does nothing in Qt, so this stops the test with a clearer failure.
    ASSERT_TRUE(confirm.isEnabled());
    confirm.click();
    EXPECT_TRUE(checklist.isComplete());
    EXPECT_EQ(defaults.value(FirstRecordingChecklistModel::completedKey),
              UserDefaults::Value(true));
}

class FirstRecordingChecklistEnvironment : public ::testing::Test {
protected:
    // Points recordings at the temporary folder before a test builds its environment. The variable
    // belongs to the whole process, so TearDown removes it before later tests could meet a deleted
    // folder.
    void SetUp() override {
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, (folder / "recordings").c_str(),
                 1);
    }
    void TearDown() override { ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable); }

    // Called by the test and not by SetUp, so that the defaults can be prepared first. The engine
    // factory captures the fixture and writes through its store.
    std::unique_ptr<AppEnvironment> makeEnvironment() {
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = std::make_shared<AppSettingsStore>(defaults),
            .keychain = std::make_shared<NoKeyStore>(),
            .windows = nullptr,
            .log = [](const std::string&) {},
            .makeCaptureEngine =
                [this] { return std::make_shared<FakeCaptureEngine>(store, fixedStartSeconds); },
        });
    }

    TemporaryDirectory folder{"checklist-environment"};
    // Uses the folder declared above it, so the order of these members matters. It is the same
    // directory the environment variable names.
    SessionStore store{folder / "recordings"};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
};

TEST_F(FirstRecordingChecklistEnvironment, ReadsTheSettingsDefaultsAndFollowsTheCoordinator) {
    // Set before the environment exists, so the checklist finds itself complete when it is built.
    defaults->setBoolean(FirstRecordingChecklistModel::completedKey, true);
    auto environment = makeEnvironment();
    FirstRecordingChecklistModel& checklist = environment->firstRecordingChecklist();
    EXPECT_TRUE(checklist.isComplete());
    // Needed for the second half as well: a complete checklist ignores recording states, and
    // didStart() would stay false below.
    checklist.restart();
    EXPECT_EQ(defaults->value(FirstRecordingChecklistModel::completedKey),
              UserDefaults::Value(false))
        << "the checklist writes into the settings' own defaults";

    environment->recordingCoordinator().toggle();
    ASSERT_TRUE(waitFor([&] {
        return environment->recordingCoordinator().state() == RecordingState::recording();
    }));
    EXPECT_TRUE(checklist.didStart());
    EXPECT_FALSE(checklist.didStop());
}

} // namespace
} // namespace sorvel::test
