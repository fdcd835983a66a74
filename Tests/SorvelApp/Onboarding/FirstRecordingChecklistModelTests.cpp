// The checklist's evidence follows the recording states and the user's confirmations; only its
// completion survives a relaunch, through the real defaults file.
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// Plays scripted steps into the checklist model and compares everything it then holds with an
// expected value. run() feeds states and user actions in order, evidenceOf() takes a snapshot of
// the model's answers, and Evidence makes the two comparable and printable. The first tests use
// in-memory defaults and look at evidence and change signals. The persistence tests use a JSON
// file in a temporary folder and read it again through relaunch(). Evidence lives in the model
// object and only the completion flag in the defaults, so a new model over the same defaults can
// start with that flag at most.
const fs::path noteU = "/vault/Meetings/2026-03-05-1407-a1b2-test.md";
// A second path, for telling the note of the current run from any other.
const fs::path otherNote = "/vault/Meetings/2026-03-05-1500-c3d4-other.md";
const char* const key = FirstRecordingChecklistModel::completedKey;

// One step of a scripted session: a recording state the coordinator reports, or something the
// user does on the card.
enum class Action { confirmMicrophone, openNoteU, confirmNote, restart };
using Step = std::variant<RecordingState, Action>;

// The card confirms the microphone with the state it was last given, as the user sees it.
void run(FirstRecordingChecklistModel& model, const std::vector<Step>& steps) {
    // A confirmation scripted before the first state is therefore made against idle, which the
    // model refuses.
    RecordingState current = RecordingState::idle();
    for (const Step& step : steps) {
        // Null when the step holds an Action, so the std::get further down cannot throw.
        if (const auto* state = std::get_if<RecordingState>(&step)) {
            model.observe(*state);
            current = *state;
            continue;
        }
        switch (std::get<Action>(step)) {
        case Action::confirmMicrophone:
            model.confirmMicrophone(current);
            break;
        case Action::openNoteU:
            // Opens noteU whatever note the model holds; scripts that end in another note rely on
            // this to show a refused opening.
            model.didOpenNote(noteU);
            break;
        case Action::confirmNote:
            model.confirmNote();
            break;
        case Action::restart:
            model.restart();
            break;
        }
    }
}

// The defaults describe a fresh model, so an expectation names only what differs: {true} means
// started and nothing else. Some expectations are positional, so the order of the fields matters.
struct Evidence {
    bool didStart = false;
    bool didStop = false;
    bool microphoneConfirmed = false;
    std::optional<fs::path> noteURL = std::nullopt;
    bool noteOpened = false;
    bool isComplete = false;
    // Compares every field, so evidence that should not be there fails a case just as missing
    // evidence does.
    friend bool operator==(const Evidence&, const Evidence&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Evidence
// for failures to print readable fields.
void PrintTo(const Evidence& e, std::ostream* out) {
    *out << "{start " << e.didStart << ", stop " << e.didStop << ", mic " << e.microphoneConfirmed
         << ", note " << (e.noteURL ? e.noteURL->string() : "none") << ", opened " << e.noteOpened
         << ", complete " << e.isComplete << "}";
}

Evidence evidenceOf(const FirstRecordingChecklistModel& model) {
    // Follows the field order of Evidence by position. Several fields are bool, so two swapped
    // answers would still compile.
    return {model.didStart(), model.didStop(),    model.microphoneConfirmed(),
            model.noteURL(),  model.noteOpened(), model.isComplete()};
}

// Everything a run can prove, with the note opened but not yet confirmed.
std::vector<Step> fullRun() {
    // The microphone has to be confirmed before transcribing, while the run still records.
    // Summarizing is left out, as a run may go straight to done; callers add confirmNote()
    // themselves when they want completion.
    return {RecordingState::recording(), Action::confirmMicrophone, RecordingState::transcribing(),
            RecordingState::done(noteU), Action::openNoteU};
}

TEST(FirstRecordingChecklistModelHeadless, StateSequencesGiveTheirEvidence) {
    const auto recording = RecordingState::recording();
    const auto transcribing = RecordingState::transcribing();
    const auto summarizing = RecordingState::summarizing();
    const auto done = RecordingState::done(noteU);
    const auto mic = Action::confirmMicrophone;
    // A stop is proved by transcribing, summarizing or done, not by queued or error: recording
    // then queued gives only didStart, while a transcribing in between adds didStop. For the case
    // of this run's note, the second recording clears the first run's evidence, done brings
    // otherNote, and opening noteU then matches nothing, so noteOpened stays false.
    const struct {
        const char* name;
        std::vector<Step> steps;
        Evidence expected;
    } cases[] = {
        {"processed into a note",
         {recording, transcribing, summarizing, done},
         {.didStart = true, .didStop = true, .noteURL = noteU}},
        {"done straight after recording",
         {recording, done},
         {.didStart = true, .didStop = true, .noteURL = noteU}},
        {"queued straight after recording", {recording, RecordingState::queued("n.md")}, {true}},
        {"queued after processing started",
         {recording, transcribing, RecordingState::queued("n.md")},
         {.didStart = true, .didStop = true}},
        {"failed before processing", {recording, RecordingState::error("No mic")}, {true}},
        {"failed while processing",
         {recording, summarizing,
          RecordingState::error("Vault gone", RecordingErrorAction::chooseVault),
          RecordingState::idle()},
         {.didStart = true, .didStop = true}},
        {"processing and done without a run",
         {transcribing, summarizing, done, RecordingState::idle()},
         {}},
        {"recording twice keeps a confirmation given between",
         {recording, mic, recording},
         {.didStart = true, .microphoneConfirmed = true}},
        {"a new recording after a confirmed, opened note starts over",
         {recording, mic, done, Action::openNoteU, RecordingState::idle(), recording},
         {.didStart = true}},
        {"after restart a done changes nothing", {recording, mic, done, Action::restart, done}, {}},
        {"after restart a new recording starts a run",
         {recording, done, Action::restart, recording, done},
         {.didStart = true, .didStop = true, .noteURL = noteU}},
        {"the microphone counts only while the run records",
         {mic, recording, transcribing, mic, done},
         {.didStart = true, .didStop = true, .noteURL = noteU}},
        {"only this run's note counts as opened",
         {recording, done, Action::openNoteU, RecordingState::idle(), recording,
          RecordingState::done(otherNote), Action::openNoteU},
         {.didStart = true, .didStop = true, .noteURL = otherNote}},
        {"a note cannot be confirmed without the microphone",
         {recording, done, Action::openNoteU, Action::confirmNote},
         {.didStart = true, .didStop = true, .noteURL = noteU, .noteOpened = true}},
        {"all evidence completes",
         {recording, mic, transcribing, done, Action::openNoteU, Action::confirmNote},
         {true, true, true, noteU, true, true}},
        {"a complete checklist collects nothing",
         {recording, mic, done, Action::openNoteU, Action::confirmNote, recording, done},
         {true, true, true, noteU, true, true}},
    };
    for (const auto& c : cases) {
        // New defaults and a new model for each case, so a completed case cannot leave its flag to
        // the next.
        InMemoryUserDefaults defaults;
        FirstRecordingChecklistModel model(defaults);
        run(model, c.steps);
        EXPECT_EQ(evidenceOf(model), c.expected) << c.name;
    }
}

TEST(FirstRecordingChecklistModelHeadless, TheMicrophoneCountsOnlyForARunTheModelSawStart) {
    InMemoryUserDefaults defaults;
    FirstRecordingChecklistModel model(defaults);
    // The state passed in says recording, yet the model has observed no start. Both must hold for
    // the confirmation to count.
    model.confirmMicrophone(RecordingState::recording());
    EXPECT_FALSE(model.microphoneConfirmed()) << "a recording the model never saw start";
    model.observe(RecordingState::recording());
    // A run is open here, so each refusal comes from the state passed in alone. The refused calls
    // do not end the run, as the accepted confirmation after the loop shows.
    for (const auto& other : {RecordingState::idle(), RecordingState::transcribing(),
                              RecordingState::done(noteU), RecordingState::error("failed")}) {
        model.confirmMicrophone(other);
        EXPECT_FALSE(model.microphoneConfirmed()) << RecordingState::caseName(other.stateCase());
    }
    model.confirmMicrophone(RecordingState::recording());
    EXPECT_TRUE(model.microphoneConfirmed());
}

TEST(FirstRecordingChecklistModelHeadless, OpeningIsRecordedOnlyForThisRunsNote) {
    InMemoryUserDefaults defaults;
    FirstRecordingChecklistModel model(defaults);
    model.didOpenNote(noteU);
    EXPECT_FALSE(model.noteOpened()) << "no note yet";
    run(model, {RecordingState::recording(), RecordingState::done(noteU)});
    // A run with a finished note is not enough; the opened path must equal that note.
    model.didOpenNote(otherNote);
    EXPECT_FALSE(model.noteOpened());
    // Attached after the refused attempts, so it counts only the two matching ones. The second
    // finds the note already opened and emits nothing, which leaves a count of 1.
    QSignalSpy opened(&model, &FirstRecordingChecklistModel::noteOpenedChanged);
    model.didOpenNote(noteU);
    model.didOpenNote(noteU);
    EXPECT_TRUE(model.noteOpened());
    EXPECT_EQ(opened.count(), 1);
}

TEST(FirstRecordingChecklistModelHeadless, PropertiesNotifyOnlyOnRealChanges) {
    InMemoryUserDefaults defaults;
    FirstRecordingChecklistModel model(defaults);
    // The spies are attached before the first step, since they cannot count signals emitted
    // earlier.
    QSignalSpy started(&model, &FirstRecordingChecklistModel::didStartChanged);
    QSignalSpy stopped(&model, &FirstRecordingChecklistModel::didStopChanged);
    QSignalSpy confirmed(&model, &FirstRecordingChecklistModel::microphoneConfirmedChanged);
    QSignalSpy note(&model, &FirstRecordingChecklistModel::noteURLChanged);
    QSignalSpy opened(&model, &FirstRecordingChecklistModel::noteOpenedChanged);
    QSignalSpy complete(&model, &FirstRecordingChecklistModel::isCompleteChanged);
    const auto counts = [&] {
        return std::vector<qsizetype>{started.count(), stopped.count(), confirmed.count(),
                                      note.count(),    opened.count(),  complete.count()};
    };

    model.restart();
    EXPECT_EQ(counts(), (std::vector<qsizetype>{0, 0, 0, 0, 0, 0})) << "fresh: nothing changes";
    // Recording, the microphone confirmation, done and the note confirmation each come twice in a
    // row. The repeat must neither start the run over nor signal again, so each property ends at
    // one change.
    run(model,
        {RecordingState::recording(), RecordingState::recording(), Action::confirmMicrophone,
         Action::confirmMicrophone, RecordingState::transcribing(), RecordingState::summarizing(),
         RecordingState::done(noteU), RecordingState::done(noteU), Action::openNoteU,
         Action::confirmNote, Action::confirmNote});
    EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 1, 1, 1, 1, 1}));
    // Puts all six properties back to their fresh values, one change each, which takes every count
    // from 1 to 2.
    model.restart();
    EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 2, 2, 2, 2, 2}));
}

class FirstRecordingChecklistPersistenceHeadless : public ::testing::Test {
protected:
    // A fresh reader of the file, as a relaunch has.
    std::unique_ptr<JsonFileUserDefaults> relaunch() {
        // Each call makes a new object over the same path, so values held by an earlier reader
        // cannot carry over. The callback ignores its messages.
        return std::make_unique<JsonFileUserDefaults>(file, [](const std::string&) {});
    }

    test::TemporaryDirectory folder{"checklist-defaults"};
    // Built from the folder above, so it must be declared after it. Nothing here creates the
    // Sorvel subfolder; the first write has to.
    fs::path file = folder / "Sorvel" / "defaults.json";
};

TEST_F(FirstRecordingChecklistPersistenceHeadless, CompletionSurvivesARelaunchWithoutEvidence) {
    {
        // The inner block ends the first model and its defaults before the file is opened again,
        // so what is read afterwards can only have come from disk.
        auto defaults = relaunch();
        EXPECT_FALSE(defaults->contains(key));
        FirstRecordingChecklistModel model(*defaults);
        EXPECT_FALSE(model.isComplete()) << "a missing key reads as not complete";
        run(model, fullRun());
        model.confirmNote();
        ASSERT_TRUE(model.isComplete());
    }
    auto defaults = relaunch();
    EXPECT_EQ(defaults->value(key), UserDefaults::Value(true));
    FirstRecordingChecklistModel model(*defaults);
    // The started run, its note and the rest are gone; completion alone is restored.
    EXPECT_EQ(evidenceOf(model), (Evidence{.isComplete = true}));
    // The whole run is replayed into a model that is already complete, and not one step may leave
    // a trace.
    run(model, fullRun());
    EXPECT_EQ(evidenceOf(model), (Evidence{.isComplete = true}))
        << "a complete checklist collects no evidence";
}

TEST_F(FirstRecordingChecklistPersistenceHeadless, RestartWritesFalseAndARelaunchStartsOver) {
    {
        auto defaults = relaunch();
        // Sets the flag directly, which gives a complete model without playing a run.
        defaults->setBoolean(key, true);
        FirstRecordingChecklistModel model(*defaults);
        ASSERT_TRUE(model.isComplete());
        model.restart();
        EXPECT_FALSE(model.isComplete());
    }
    auto defaults = relaunch();
    EXPECT_EQ(defaults->value(key), UserDefaults::Value(false)) << "written, never removed";
    FirstRecordingChecklistModel model(*defaults);
    EXPECT_FALSE(model.isComplete());
    // After a restart the model collects again. The run stops short of confirmNote(), so all
    // evidence is there and only isComplete is false.
    run(model, fullRun());
    EXPECT_EQ(evidenceOf(model), (Evidence{true, true, true, noteU, true, false}));
}

TEST_F(FirstRecordingChecklistPersistenceHeadless, EverySuccessfulConfirmationWritesTrue) {
    auto defaults = relaunch();
    FirstRecordingChecklistModel model(*defaults);
    run(model, fullRun());
    model.confirmNote();
    ASSERT_EQ(defaults->value(key), UserDefaults::Value(true));
    // Someone else cleared the flag behind the model's back; confirming again restores it.
    defaults->remove(key);
    // The model is complete already and nothing in it changes, but the flag must be written all
    // the same; a shortcut for the complete case would leave the key missing.
    model.confirmNote();
    // Read through a new reader while the first is still open, which shows that the write reached
    // the file and not just memory.
    EXPECT_EQ(relaunch()->value(key), UserDefaults::Value(true));
}

TEST_F(FirstRecordingChecklistPersistenceHeadless, ConfirmingWithEvidenceMissingWritesNothing) {
    const auto mic = Action::confirmMicrophone;
    const auto recording = RecordingState::recording();
    const auto done = RecordingState::done(noteU);
    // Each script leaves out the evidence it is named for. In the note case, transcribing proves
    // the stop, but queued brings no note, so opening noteU matches nothing. Without a stop there
    // is no note to open either.
    const struct {
        const char* missing;
        std::vector<Step> steps;
    } cases[] = {
        {"everything", {}},
        {"the microphone", {recording, done, Action::openNoteU}},
        {"the opening", {recording, mic, done}},
        {"the note",
         {recording, mic, RecordingState::transcribing(), RecordingState::queued("n.md"),
          Action::openNoteU}},
        {"the stop", {recording, mic, Action::openNoteU}},
    };
    for (const auto& c : cases) {
        {
            // Writes an unrelated setting first, so that the file exists and has content to
            // compare. The cases share one file; this works because a refused confirmation leaves
            // no key behind for the next case.
            auto defaults = relaunch();
            defaults->setString("com.sorvel.app.settings.vaultPath", "/vault");
        }
        const std::string before = test::readTextFile(file);
        auto defaults = relaunch();
        FirstRecordingChecklistModel model(*defaults);
        run(model, c.steps);
        model.confirmNote();
        EXPECT_FALSE(model.isComplete()) << c.missing;
        // Absent, not false: a refused confirmation must not write the flag in either form.
        EXPECT_FALSE(defaults->contains(key)) << c.missing;
        // Comparing the whole text also catches a change to the unrelated setting or a newly added
        // key.
        EXPECT_EQ(test::readTextFile(file), before) << c.missing;
    }
}

} // namespace
} // namespace sorvel
