// The checklist card and the instructions, offscreen: what each situation of a test run shows,
// which controls are enabled, and what the buttons call.
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistInstructions.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/Panel/LevelMeterView.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

// The path that the done states carry. These tests never create the file: the fake host only
// records what it is asked to open, so the string just has to arrive unchanged.
const fs::path noteU = "/vault/Meetings/2026-03-05-1407-a1b2-test.md";

// Reads the symbol's name from the property on the label, so a test compares names such as
// "1.circle" instead of painted pixels.
QString symbolOf(const QWidget& root, const QString& name) {
    return findByName<QLabel>(root, name).property(SymbolPainter::nameProperty).toString();
}

// Steps count from 1 to 4, as in the object names: step 2 looks up "checklistStepSymbol2".
QString viewStepSymbol(const QWidget& card, int step) {
    return symbolOf(card, QStringLiteral("checklistStepSymbol") + QString::number(step));
}

// isVisible() is true only when the widget and all its ancestors are visible, so this needs the
// card itself to be on show, which SetUp sees to. A control inside a hidden row counts as not
// shown even if it was never hidden itself.
bool shows(const QWidget& card, const char* name) {
    return findByName<QWidget>(card, QString::fromLatin1(name)).isVisible();
}

// Gives a mutable button from a const card so that tests can click it. QPushButton::click() does
// nothing on a disabled button, which is why the tests first bring the card into a state that
// enables it.
QPushButton& button(const QWidget& card, const char* name) {
    return findByName<QPushButton>(card, QString::fromLatin1(name));
}

QString text(const QWidget& card, const char* name) {
    return findByName<QLabel>(card, QString::fromLatin1(name)).text();
}

// Writes the widget as a PNG into a screenshots folder beside the test program, creating the
// folder when needed. The ASSERT leaves only this helper, so a test goes on after a failed mkpath,
// though it is marked as failed.
void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

// A card over its own model, shown at the width of the Home pane's column, with a host that
// counts toggles and opens notes as told.
class FirstRecordingChecklistViewTest : public ::testing::Test {
protected:
    // Builds a complete set of inputs for one render. The callbacks capture the fixture and only
    // record calls: a click on start or stop raises the counter but changes no recording state, so
    // a test has to enter the next state itself.
    FirstRecordingChecklistView::Inputs inputs(RecordingState state, long long elapsed = 0,
                                               float level = -160.0F) {
        return {
            .recordingState = std::move(state),
            .levelDBFS = level,
            .elapsedSeconds = elapsed,
            .toggleRecording = [this] { ++toggles; },
            .openNote =
                [this](const fs::path& url) {
                    // Recorded before the answer is returned, so a refused opening still leaves
                    // its path in the list.
                    opened.push_back(url);
                    return openAnswer;
                },
        };
    }
    // The coordinator's state goes to the model and the card, as the application feeds both.
    void enter(RecordingState state, long long elapsed = 0) {
        // The model observes the state before the card renders, so the card draws from progress
        // that already includes this state. Tests that call render alone change what the card is
        // told without moving the model's run forward.
        model.observe(state);
        card.render(inputs(state, elapsed));
    }
    // Without show() every visibility check would be false, whatever the card's rows do.
    void SetUp() override {
        card.show();
        fit();
    }
    // The card's height follows what it shows.
    void fit() {
        // Shown and hidden rows take effect in the layout once its posted requests ran.
        QCoreApplication::sendPostedEvents();
        // Activating the layout recomputes it at once, so the height asked for next belongs to the
        // rows now visible and not to the previous state.
        card.layout()->activate();
        // The width stays at 460 and the height follows from it, since wrapped text grows taller
        // as it gets narrower. The size hint serves when the layout has no height that depends on
        // width.
        card.resize(width, card.hasHeightForWidth() ? card.heightForWidth(width)
                                                    : card.sizeHint().height());
    }
    static constexpr int width = 460;

    // The order of these three members matters: the model is built from the defaults and the card
    // from the model, and destruction runs the other way round.
    InMemoryUserDefaults defaults;
    FirstRecordingChecklistModel model{defaults};
    // inputs() runs here before the counter, the answer and the list below are constructed. That
    // works because its lambdas capture only the fixture pointer and touch those members when
    // called, not when created.
    FirstRecordingChecklistView card{model, inputs(RecordingState::idle())};
    int toggles = 0;
    bool openAnswer = true;
    std::vector<fs::path> opened;
};

// No state is entered here, so the card still shows the idle inputs from its construction and a
// model that has seen no run.
TEST_F(FirstRecordingChecklistViewTest, AFreshChecklistWhileIdleOffersTheStart) {
    EXPECT_EQ(text(card, "checklistTitle"), "Check your first recording");
    EXPECT_EQ(symbolOf(card, "checklistHeaderSymbol"), "checklist");
    EXPECT_FALSE(shows(card, "checkAgainButton"));
    EXPECT_EQ(text(card, "checklistIntro"),
              "A ten-second test helps you check the setup before a real meeting.");
    const char* titles[] = {"Speak and check the microphone meter", "Record a short test meeting",
                            "Stop and let Sorvel process it", "Open and check your new note"};
    for (int step = 1; step <= 4; ++step) {
        // An open step carries its number, "1.circle" to "4.circle"; a finished one changes to
        // "checkmark.circle.fill".
        EXPECT_EQ(viewStepSymbol(card, step), QString::number(step) + ".circle");
        // qPrintable points into a temporary that lives until the end of the full expression, long
        // enough for this call but not for a pointer kept in a variable.
        EXPECT_EQ(text(card, qPrintable(QStringLiteral("checklistStepTitle%1").arg(step))),
                  titles[step - 1]);
    }
    EXPECT_FALSE(findByName<LevelMeterView>(card, "checklistLevelMeter").isRecording());
    // The microphone can be confirmed only while a recording moves the meter, so the button is
    // visible but disabled when idle.
    EXPECT_FALSE(button(card, "confirmMicrophoneButton").isEnabled());
    EXPECT_EQ(button(card, "confirmMicrophoneButton").text(), "I can see my voice");
    ASSERT_TRUE(shows(card, "startRecordingButton"));
    EXPECT_TRUE(button(card, "startRecordingButton").isEnabled());
    EXPECT_EQ(button(card, "startRecordingButton").text(), "Start short recording");
    EXPECT_FALSE(shows(card, "recordingElapsedLabel"));
    EXPECT_FALSE(shows(card, "stopRecordingButton"));
    EXPECT_FALSE(shows(card, "noteNotReadyLabel"));
    EXPECT_TRUE(shows(card, "notePendingLabel"));
    EXPECT_EQ(text(card, "notePendingLabel"), "Pending: your completed note will appear here.");
    EXPECT_FALSE(shows(card, "checklistNoteButtons"));

    button(card, "startRecordingButton").click();
    EXPECT_EQ(toggles, 1);
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-fresh");
}

// Uses observe and render directly because enter() has no level parameter and would leave it at
// -160 dBFS; the bars are to rise here, so -20 is passed.
TEST_F(FirstRecordingChecklistViewTest, WhileRecordingTheTimeRunsAndStopIsOffered) {
    model.observe(RecordingState::recording());
    card.render(inputs(RecordingState::recording(), 7, -20.0F));
    EXPECT_EQ(viewStepSymbol(card, 2), "checkmark.circle.fill");
    EXPECT_EQ(viewStepSymbol(card, 1), "1.circle");
    EXPECT_EQ(viewStepSymbol(card, 3), "3.circle");
    ASSERT_TRUE(shows(card, "recordingElapsedLabel"));
    // Seven seconds are padded to "0:07"; hours appear only once they are needed, as the 3600
    // seconds further down show.
    EXPECT_EQ(text(card, "recordingElapsedLabel"), QString::fromUtf8("Recording \u00B7 0:07"));
    EXPECT_FALSE(shows(card, "startRecordingButton"));
    ASSERT_TRUE(shows(card, "stopRecordingButton"));
    EXPECT_TRUE(button(card, "stopRecordingButton").isEnabled());
    EXPECT_EQ(button(card, "stopRecordingButton").text(), "Stop recording");
    const auto& meter = findByName<LevelMeterView>(card, "checklistLevelMeter");
    EXPECT_TRUE(meter.isRecording());
    EXPECT_GT(meter.barHeights()[0], LevelMeterView::baseHeights[0]) << "the level moves the bars";
    ASSERT_TRUE(button(card, "confirmMicrophoneButton").isEnabled());
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-recording");

    // No render follows this click, yet step 1 is expected to be marked: the card has to refresh
    // itself after its own buttons change the model.
    button(card, "confirmMicrophoneButton").click();
    EXPECT_TRUE(model.microphoneConfirmed());
    EXPECT_EQ(viewStepSymbol(card, 1), "checkmark.circle.fill");
    // Stop calls the same toggle callback as start, hence the single count.
    button(card, "stopRecordingButton").click();
    EXPECT_EQ(toggles, 1);

    card.render(inputs(RecordingState::recording(), 3600));
    EXPECT_EQ(text(card, "recordingElapsedLabel"), QString::fromUtf8("Recording \u00B7 1:00:00"));
}

// The model has seen no recording before these busy states, so the processing belongs to no test
// run: step 2 stays open, the start is visible but disabled, and the hint about an unready note
// stays away.
TEST_F(FirstRecordingChecklistViewTest, BusyWithoutARunShowsTheStartDisabled) {
    for (const auto& busy : {RecordingState::transcribing(), RecordingState::summarizing()}) {
        enter(busy);
        ASSERT_TRUE(shows(card, "startRecordingButton"));
        EXPECT_FALSE(button(card, "startRecordingButton").isEnabled());
        EXPECT_FALSE(shows(card, "noteNotReadyLabel"));
        EXPECT_EQ(viewStepSymbol(card, 2), "2.circle");
    }
    enter(RecordingState::idle());
    EXPECT_TRUE(button(card, "startRecordingButton").isEnabled());
}

// Walks two runs through one model: the first reaches processing and the second fails while
// recording.
TEST_F(FirstRecordingChecklistViewTest, ProcessingAndFailedRunsKeepTheirHints) {
    enter(RecordingState::recording(), 12);
    enter(RecordingState::transcribing());
    EXPECT_EQ(viewStepSymbol(card, 3), "checkmark.circle.fill");
    ASSERT_TRUE(shows(card, "noteNotReadyLabel"));
    EXPECT_EQ(text(card, "noteNotReadyLabel"),
              "The note is not ready yet. Check the recording status above.");
    EXPECT_FALSE(shows(card, "startRecordingButton")) << "step 2 shows nothing after its run";
    EXPECT_FALSE(shows(card, "recordingElapsedLabel"));
    EXPECT_FALSE(shows(card, "stopRecordingButton"));
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-processing");

    // A queued note is still unfinished, so both the hint in step 3 and the pending line in step 4
    // remain.
    enter(RecordingState::queued("note.md"));
    EXPECT_TRUE(shows(card, "noteNotReadyLabel"));
    EXPECT_TRUE(shows(card, "notePendingLabel"));

    // A run that fails before processing: step 2 marked without a button, step 3 empty.
    enter(RecordingState::recording());
    // The second recording began a new run, so step 3 loses the mark it earned from the first: an
    // error straight after recording leaves it at "3.circle", while step 2 keeps its mark.
    enter(RecordingState::error("Capture failed"));
    EXPECT_EQ(viewStepSymbol(card, 2), "checkmark.circle.fill");
    EXPECT_FALSE(shows(card, "startRecordingButton"));
    EXPECT_EQ(viewStepSymbol(card, 3), "3.circle");
    EXPECT_FALSE(shows(card, "noteNotReadyLabel"));
    EXPECT_FALSE(shows(card, "stopRecordingButton"));
}

// Confirming the note takes two things, a confirmed microphone and a note that was opened. This
// run supplies only the second, so the confirm button stays disabled before and after the opening.
TEST_F(FirstRecordingChecklistViewTest, ANoteWithoutTheMicrophoneCannotBeConfirmed) {
    enter(RecordingState::recording());
    enter(RecordingState::done(noteU));
    EXPECT_EQ(viewStepSymbol(card, 4), "4.circle");
    EXPECT_FALSE(shows(card, "notePendingLabel"));
    ASSERT_TRUE(shows(card, "openTestNoteButton"));
    EXPECT_EQ(button(card, "openTestNoteButton").text(), "Open test note");
    EXPECT_EQ(button(card, "confirmNoteButton").text(), "I checked the note");
    ASSERT_TRUE(shows(card, "microphoneHintLabel"));
    EXPECT_EQ(text(card, "microphoneHintLabel"),
              "Check the microphone meter during another short recording to finish all four "
              "steps.");
    EXPECT_FALSE(button(card, "confirmNoteButton").isEnabled());
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-note-unconfirmed");

    button(card, "openTestNoteButton").click();
    // Comparing the whole list checks both the path and that one click made exactly one call.
    EXPECT_EQ(opened, std::vector<fs::path>{noteU});
    EXPECT_TRUE(model.noteOpened());
    EXPECT_FALSE(button(card, "confirmNoteButton").isEnabled()) << "still no microphone";
}

TEST_F(FirstRecordingChecklistViewTest, ANoteTheHostCouldNotOpenDoesNotCount) {
    enter(RecordingState::recording());
    // Has to happen before the done state, while the recording keeps this button enabled.
    button(card, "confirmMicrophoneButton").click();
    enter(RecordingState::done(noteU));
    EXPECT_FALSE(shows(card, "microphoneHintLabel"));
    openAnswer = false;
    button(card, "openTestNoteButton").click();
    // The host was asked, but its false answer keeps the model from counting the note as opened.
    EXPECT_EQ(opened, std::vector<fs::path>{noteU});
    EXPECT_FALSE(model.noteOpened());
    EXPECT_FALSE(button(card, "confirmNoteButton").isEnabled());

    openAnswer = true;
    // A second click asks the host again, so a failed opening can be retried without another
    // recording.
    button(card, "openTestNoteButton").click();
    EXPECT_TRUE(button(card, "confirmNoteButton").isEnabled());
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-note-ready");
}

// The clicks below follow the order in which the buttons become enabled: microphone while
// recording, then opening the note, then confirming it. In another order a click would fall on a
// disabled button and the checklist would not complete.
TEST_F(FirstRecordingChecklistViewTest, ACompleteChecklistShrinksAndCanBeCheckedAgain) {
    enter(RecordingState::recording());
    button(card, "confirmMicrophoneButton").click();
    enter(RecordingState::done(noteU));
    button(card, "openTestNoteButton").click();
    button(card, "confirmNoteButton").click();
    ASSERT_TRUE(model.isComplete());

    EXPECT_EQ(text(card, "checklistTitle"), "Your first recording is checked");
    EXPECT_FALSE(shows(card, "checklistIntro"));
    for (int step = 1; step <= 4; ++step)
        EXPECT_FALSE(shows(card, qPrintable(QStringLiteral("checklistStep%1").arg(step))));
    ASSERT_TRUE(shows(card, "checkAgainButton"));
    EXPECT_EQ(button(card, "checkAgainButton").text(), "Check again");
    // Checking again is blocked while recording, transcribing or summarizing. A queued note does
    // not block it, although that note is unfinished too.
    const struct {
        RecordingState state;
        bool enabled;
    } cases[] = {
        {RecordingState::recording(), false},    {RecordingState::transcribing(), false},
        {RecordingState::summarizing(), false},  {RecordingState::idle(), true},
        {RecordingState::done(noteU), true},     {RecordingState::queued("n.md"), true},
        {RecordingState::error("failed"), true},
    };
    for (const auto& c : cases) {
        // Only the card gets the state; the completed model does not observe it, so the loop tests
        // the button's enabling alone.
        card.render(inputs(c.state));
        EXPECT_EQ(button(card, "checkAgainButton").isEnabled(), c.enabled)
            << RecordingState::caseName(c.state.stateCase());
    }
    card.render(inputs(RecordingState::idle()));
    fit();
    saveScreenshot(card, "FirstRecordingChecklistView-complete");

    // Starting over clears the model's progress, and the card brings back all four steps without
    // another render. The idle inputs given just before are why step 2 offers the start again.
    button(card, "checkAgainButton").click();
    EXPECT_FALSE(model.isComplete());
    EXPECT_FALSE(shows(card, "checkAgainButton"));
    EXPECT_EQ(text(card, "checklistTitle"), "Check your first recording");
    for (int step = 1; step <= 4; ++step) {
        EXPECT_TRUE(shows(card, qPrintable(QStringLiteral("checklistStep%1").arg(step))));
        EXPECT_EQ(viewStepSymbol(card, step), QString::number(step) + ".circle");
    }
    EXPECT_TRUE(shows(card, "startRecordingButton"));
}

// Samples one pixel near the top edge at half the width, where the card's surface shows, once with
// the default palette and once with a dark one.
TEST_F(FirstRecordingChecklistViewTest, ADarkWindowGetsTheDarkSurface) {
    const QColor lightSurface = card.grab().toImage().pixelColor(card.width() / 2, 4);
    EXPECT_EQ(lightSurface, QColor(0xFF, 0xFF, 0xFF));
    QPalette dark = card.palette();
    dark.setColor(QPalette::Window, QColor(0x11, 0x12, 0x14));
    dark.setColor(QPalette::WindowText, QColor(0xF5, 0xF1, 0xE8));
    dark.setColor(QPalette::Button, QColor(0x2A, 0x2B, 0x2E));
    dark.setColor(QPalette::ButtonText, QColor(0xF5, 0xF1, 0xE8));
    card.setPalette(dark);
    enter(RecordingState::recording(), 42);
    fit();
    // The expected surface is 0x18191C, not the palette's window colour 0x111214: the card paints
    // its own shade, chosen to suit the dark palette.
    EXPECT_EQ(card.grab().toImage().pixelColor(card.width() / 2, 4), QColor(0x18, 0x19, 0x1C));
    saveScreenshot(card, "FirstRecordingChecklistView-dark");
}

// The instructions need no model or inputs, so this test does without the fixture.
TEST(FirstRecordingChecklistInstructionsTest, AnnounceTheFourNumberedSteps) {
    FirstRecordingChecklistInstructions instructions;
    instructions.resize(420, instructions.sizeHint().height());
    instructions.show();
    EXPECT_EQ(findByName<QLabel>(instructions, "instructionsTitle").text(), "Your first recording");
    EXPECT_EQ(findByName<QLabel>(instructions, "instructionsIntro").text(),
              "On Home, start a short recording and follow these four steps. Nothing records "
              "automatically.");
    // The same four titles as on the checklist card, so a change of wording has to reach both
    // tests.
    const char* titles[] = {"Speak and check the microphone meter", "Record a short test meeting",
                            "Stop and let Sorvel process it", "Open and check your new note"};
    for (int step = 1; step <= 4; ++step) {
        const QString position = QString::number(step);
        EXPECT_EQ(findByName<QLabel>(instructions, "instructionsStepText" + position).text(),
                  titles[step - 1]);
        EXPECT_EQ(symbolOf(instructions, "instructionsStepSymbol" + position),
                  position + ".circle");
    }
    saveScreenshot(instructions, "FirstRecordingChecklistInstructions");
}

} // namespace
} // namespace sorvel::test
