// A stopped meeting processed by the environment's own functions: the real pipeline with the
// crafted speech model, summaries sent to a local HTTPS server, notes written, queued or failed,
// and the history and notes-pane follow-ups.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/MainWindowEnvironmentHost.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MenuBarContent.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/Panel/PanelView.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/LocalHTTPSServer.hpp"
#include "Support/SmallTmpfs.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds one key fixed at construction, or none. Saving and removing do nothing, so what a test
// passed in stays in force for as long as the environment lives.
class MemoryKeyStore final : public APIKeyStoring {
public:
    explicit MemoryKeyStore(std::optional<std::string> key) : key_(std::move(key)) {}
    // The key answers to the account "default" and to no other name. A store built with nullopt
    // gives nullopt for "default" as well, which is how the tests run without a key.
    std::optional<std::string> load(const std::string& account) const override {
        return account == "default" ? key_ : std::nullopt;
    }
    void save(const std::string&, const std::string&) const override {}
    void remove(const std::string&) const override {}

private:
    std::optional<std::string> key_;
};

// Makes real session folders and, at stop, leaves a few seconds on both tracks, as a recording
// would. A scripted start failure stands in for a refused capture.
class ProcessingTrackWritingEngine final : public CaptureEngineDriving {
public:
    ProcessingTrackWritingEngine(SessionStore store, std::exception_ptr startError)
        : store_(std::move(store)), startError_(std::move(startError)) {}

    // The scripted failure is rethrown before the session is created, so a refused start leaves no
    // folder behind and dir_ keeps its earlier value. The scope and the microphone argument are
    // ignored. On success the folder is remembered, because stop takes no path of its own.
    fs::path start(const CaptureScope&, const std::optional<std::string>&) override {
        if (startError_)
            std::rethrow_exception(startError_);
        dir_ = store_.createSession(SystemClock(), SystemIDGenerator(), 16000, 1).directory;
        return dir_;
    }
    // Needs a successful start first: with dir_ still empty, the two tracks would be written to
    // the current directory.
    StoppedSession stop(bool) override {
        test::writeTrack(dir_ / "mic.caf", 3.0);
        test::writeTrack(dir_ / "system.caf", 3.0);
        // The status goes to disk before the manifest is loaded below, so the manifest handed back
        // already says interrupted. Loading it first would return the old status.
        store_.updateStatus(dir_, SessionStatus::interrupted);
        return {dir_, store_.loadManifest(dir_)};
    }

private:
    SessionStore store_;
    std::exception_ptr startError_;
    // Empty until start succeeds. It is the link between start, which creates the folder, and
    // stop, which fills it.
    fs::path dir_;
};

// The answer is JSON packed in strings twice. The payload is dumped into the text of a content
// block, and the block's enclosing object is dumped again as the HTTP body. A reader therefore
// parses the body first, then the text inside it.
json summaryAnswer() {
    const json payload = {{"summary_markdown", "The team agreed on the release date."},
                          {"decisions", json::array()},
                          {"action_items", json::array()}};
    // The extra pair of braces around the block makes "content" an array with one object in it,
    // not an object.
    return {{"status", 200},
            {"body", json{{"content", {{{"type", "text"}, {"text", payload.dump()}}}},
                          {"stop_reason", "end_turn"}}
                         .dump()}};
}

// The tray popup for the environment, as the launch builds it, shown.
struct ShownPanel {
    // The anchor is a fixed 22 by 22 rectangle at x = 900 on the top edge, so the popup needs no
    // real tray icon, and the empty device list keeps the machine's own microphones out of the
    // tests and screenshots.
    explicit ShownPanel(AppEnvironment& environment)
        : content({.environment = environment,
                   .updater = updater,
                   .vault = environment.vaultErrorPresenter(),
                   .anchorGeometry = [] { return QRect(900, 0, 22, 22); },
                   .micDevices = [] { return std::vector<MicDevice>{}; },
                   .animated = false}) {
        content.show();
    }
    // Must stay declared before content. Members are built in declaration order, and the
    // constructor passes updater to content. On destruction content goes first, while updater
    // still exists.
    UpdaterController updater{QStringLiteral("1.0.0")};
    MenuBarContent content;
};

// GoogleTest builds a new fixture for each test, so the folder, settings, server and history start
// fresh every time. The environments are locals of the test bodies and are destroyed before these
// members, which matters because their callbacks write into history through this.
class MeetingProcessingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model installed here is the one selected in the settings at the end of this method.
        // The two must agree for processing to find a model that the fixture has provided.
        test::installTinyModel();
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, (folder / "recordings").c_str(),
                 1);
        fs::create_directories(vault);
        // By default the vault exists and is chosen. Tests that need another situation clear this
        // setting or replace the folder before they build their environment.
        settings->setVaultPath(vault.string());
        settings->setWhisperModel(WhisperModel::tiny);
    }
    // The variable belongs to the whole process, so it is removed to keep later tests from writing
    // into a temporary folder that is gone.
    void TearDown() override { ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable); }

    // `ownHistory`: meeting notes go into the environment's own note history, as Home lists
    // them; otherwise into `history`.
    std::unique_ptr<AppEnvironment> makeEnvironment(std::optional<std::string> key,
                                                    MeetingProcessing::Services services,
                                                    bool ownHistory = false) {
        // Replaces any history callback the caller supplied. With ownHistory the services pass
        // through as given and the vector history stays empty, so such a test has to look at the
        // environment's note history instead.
        if (!ownHistory)
            services.recordMeetingHistory = [this](const fs::path& url) { history.push_back(url); };
        // The settings object is shared with the fixture, so a test can change a setting after the
        // environment is built and the next meeting sees it. The endpoint and its certificate file
        // come from a map built here, not from process variables, which sends the summary requests
        // to the local server.
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<MemoryKeyStore>(std::move(key)),
            .windows = nullptr,
            // Called from the processing workers too; nothing here reads the lines.
            .log = [](const std::string&) {},
            .shortcuts = nullptr,
            .systemSettings = nullptr,
            .anthropic = AnthropicEndpoint::fromEnvironment(
                {{AnthropicEndpoint::endpointVariable, server.endpoint()},
                 {AnthropicEndpoint::caFileVariable, server.caFile().string()}},
                {}),
            .meetingServices = std::move(services),
            .makeCaptureEngine =
                [] {
                    // The variable is read when an engine is made, not when the environment is
                    // built. getenv returns null for an unset variable, and a string cannot be
                    // built from that, so SetUp must have run. The null exception pointer means
                    // that start does not fail by script.
                    return std::make_shared<ProcessingTrackWritingEngine>(
                        SessionStore(RecordingCoordinator::resolveRecordingsBaseDirectory(
                            {{RecordingCoordinator::recordingsDirectoryVariable,
                              std::getenv(RecordingCoordinator::recordingsDirectoryVariable)}})),
                        nullptr);
                },
        });
    }

    // Records and stops one meeting, then waits until its processing has ended.
    static void recordOneMeeting(AppEnvironment& environment,
                                 std::optional<SummaryFormat> formatWhileRecording = {}) {
        // The first toggle starts the meeting and the second stops it. The wait after the second
        // covers transcription, summary and note as well, hence the limit of 180 seconds.
        RecordingCoordinator& coordinator = environment.recordingCoordinator();
        coordinator.toggle();
        test::awaitTask(coordinator.waitForInFlightToggle());
        // A failed ASSERT leaves this helper but not the test that called it. That is one reason
        // the tests assert the final state again after the call.
        ASSERT_EQ(coordinator.state(), RecordingState::recording());
        // The draft has to be set between the two toggles, while the meeting is being recorded. It
        // applies over the format in the settings.
        if (formatWhileRecording)
            coordinator.setSummaryFormatDraft(*formatWhileRecording);
        coordinator.toggle();
        test::awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(180));
    }

    test::TemporaryDirectory folder{"meeting-processing"};
    // Derived from folder, so it must be declared after it.
    fs::path vault = folder / "vault";
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    test::LocalHTTPSServer server{json::array({summaryAnswer()})};
    // Paths in the order the environment reported them. Tests wait for entries, because a report
    // may arrive after the coordinator has reached its final state.
    std::vector<fs::path> history;
};

TEST_F(MeetingProcessingTest, WithoutAKeyTheNoteIsWrittenWithoutARequestAndRecordedOnce) {
    auto environment = makeEnvironment(std::nullopt, {});
    recordOneMeeting(*environment);
    const RecordingCoordinator& coordinator = environment->recordingCoordinator();
    ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::done)
        << testing::PrintToString(coordinator.state());
    EXPECT_EQ(coordinator.lastSummaryOutcome(), SummaryOutcome::skippedNoAPIKey);
    // The skipped outcome alone would not show that nothing was sent. The empty request list does.
    EXPECT_TRUE(server.requests().empty());
    const auto notes = test::notesIn(vault);
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_TRUE(test::waitFor([&] { return !history.empty(); }));
    // Comparing with a vector of one element checks the path and also that it was recorded once.
    EXPECT_EQ(history, std::vector<fs::path>{coordinator.state().noteURL()});
    // Both sides are made canonical because the path in the state and the one found by listing the
    // vault may spell the same file differently, for example through a symbolic link.
    EXPECT_EQ(fs::canonical(history.front()), fs::canonical(notes.front()));
}

// The meeting's format is the one chosen while recording, not the setting; instructions are
// sent exactly when they are not empty, white space included.
TEST_F(MeetingProcessingTest, TheSummaryUsesTheKeyTheMeetingsFormatAndNonEmptyInstructions) {
    // A single space counts as instructions and an empty string does not, so code that trims white
    // space before the check would fail the first case.
    const struct {
        std::string instructions;
        bool sent;
    } cases[] = {{" ", true}, {"", false}};
    // Deliberately different from the stand-up format chosen during the meeting, so a summary
    // built from the setting would lack the "per-person bullets" text looked for below.
    settings->setSummaryFormat(SummaryFormat::meeting);
    auto environment = makeEnvironment("sk-test-key", {});
    // Collects the states of both meetings without being cleared, which is why the check below
    // looks at the last three entries.
    std::vector<RecordingState::Case> seen;
    QObject::connect(
        &environment->recordingCoordinator(), &RecordingCoordinator::stateChanged,
        [&] { seen.push_back(environment->recordingCoordinator().state().stateCase()); });
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(index);
        settings->setCustomInstructions(cases[index].instructions);
        recordOneMeeting(*environment, SummaryFormat::standUp);
        const RecordingCoordinator& coordinator = environment->recordingCoordinator();
        ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::done);
        EXPECT_EQ(coordinator.lastSummaryOutcome(), SummaryOutcome::summarized);
        const auto requests = server.requests();
        // The server keeps its requests across both meetings: one after index 0, two after index
        // 1. An exact count also rules out a repeated request.
        ASSERT_EQ(requests.size(), index + 1);
        const auto& request = requests.back();
        // Stays empty if the header is missing, so the comparison below fails instead of passing
        // by accident. The name is matched in lower case exactly.
        std::optional<std::string> key;
        for (const auto& [name, value] : request.headers)
            if (name == "x-api-key")
                key = value;
        EXPECT_EQ(key, "sk-test-key");
        const json body = json::parse(request.body);
        EXPECT_EQ(body["model"], "claude-opus-4-8");
        // Dumped back to text so that the searches work whether the field is a plain string or a
        // list of blocks.
        const std::string system = body["system"].dump();
        EXPECT_EQ(system.find("The user has provided the following custom instructions") !=
                      std::string::npos,
                  cases[index].sent)
            << system;
        EXPECT_NE(system.find("per-person bullets"), std::string::npos) << system;
        // The summary step shows between transcribing and the written note.
        using Case = RecordingState::Case;
        EXPECT_EQ(std::vector<Case>(seen.end() - 3, seen.end()),
                  (std::vector<Case>{Case::transcribing, Case::summarizing, Case::done}));
    }
    ASSERT_TRUE(test::waitFor([&] { return history.size() == 2; }));
}

// A meeting stopped with no vault chosen, and the queue's disk full so the note cannot wait
// there either: the panel says what is true (no vault chosen, the note not kept, the full disk
// in the user's words), never that a vault isn't reachable.
TEST_F(MeetingProcessingTest, WithNoVaultAndAFullQueueDiskThePanelSaysSo) {
    test::SmallTmpfs disk(256 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    // The disk is filled before the queue is made on it, so there is no room left by the time the
    // note arrives.
    disk.fill();
    settings->setVaultPath(std::nullopt);
    // Shared between the callback and the test, which reads the pending count at the end.
    const auto queue = std::make_shared<NoteQueue>(disk.path() / "queue");
    auto environment = makeEnvironment(
        std::nullopt,
        {.enqueueNote = [queue](const std::string& contents, const std::string& filename) {
            // Nothing is caught here, so a failure to write reaches the processing, which turns it
            // into the error state checked below.
            queue->enqueue(contents, filename);
        }});
    // Built before the meeting, so the label has to follow the state changes. A panel made
    // afterwards would prove just its first drawing.
    ShownPanel panel(*environment);
    MenuBarContent& content = panel.content;
    recordOneMeeting(*environment);
    const RecordingState state = environment->recordingCoordinator().state();
    ASSERT_EQ(state.stateCase(), RecordingState::Case::error) << testing::PrintToString(state);
    const std::string told = "No vault is chosen, and Sorvel couldn't keep the note to add to one "
                             "later: the disk holding Sorvel's waiting notes is full.";
    EXPECT_EQ(state.message(), told);
    EXPECT_EQ(state.errorAction(), RecordingErrorAction::chooseVault);
    EXPECT_EQ(test::findByName<QLabel>(content, "statusTextLabel").text().toStdString(), told);
    EXPECT_EQ(queue->pendingCount(), 0);
    test::saveScreenshot(content, QStringLiteral("PanelMeetingNotKeptWithoutAVault"));
}

// A vault that is a plain file cannot take notes.
TEST_F(MeetingProcessingTest, AnUnwritableVaultQueuesTheNoteAndRecordsItWhereItWillBe) {
    fs::remove_all(vault);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // environment looks at the path. The setting still points to it.
    std::ofstream(vault) << "not a folder";
    struct Queued {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> notes;
    };
    // The callback holds its own reference to this record. The mutex is there because the callback
    // can run on a processing worker while the test thread reads the notes.
    auto queued = std::make_shared<Queued>();
    int reprobes = 0;
    auto environment = makeEnvironment(
        std::nullopt, {.enqueueNote =
                           [queued](const std::string& contents, const std::string& filename) {
                               std::lock_guard lock(queued->mutex);
                               queued->notes.emplace_back(contents, filename);
                           },
                       .noteWasQueued = [&reprobes] { ++reprobes; }});
    recordOneMeeting(*environment);
    const RecordingState state = environment->recordingCoordinator().state();
    ASSERT_EQ(state.stateCase(), RecordingState::Case::queued) << testing::PrintToString(state);
    std::lock_guard lock(queued->mutex);
    ASSERT_EQ(queued->notes.size(), 1u);
    EXPECT_EQ(queued->notes.front().second, state.noteFilename());
    EXPECT_NE(queued->notes.front().first.find("hello"), std::string::npos);
    ASSERT_TRUE(test::waitFor([&] { return !history.empty(); }));
    // The history holds the path the note will have in the vault, although nothing can exist there
    // yet, since the vault is still a plain file.
    EXPECT_EQ(history, std::vector<fs::path>{vault / state.noteFilename()});
    EXPECT_EQ(reprobes, 1);
}

// The panel and the first-recording checklist stay open while a queued note waits, the panel's
// line naming what it waits for (the vault, or the output folder of a vault that is there);
// once the queue has written it both show the written note.
TEST_F(MeetingProcessingTest, OpenViewsFollowAQueuedNoteIntoTheVault) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;   // before the meeting
        std::function<fs::path()> fixIt; // the folder the note then lands in
        const char* waiting;
        const char* screenshot;
    };
    // Lies outside the vault and is not created here, so the second case starts with a good vault
    // and a missing output folder.
    const fs::path notes = folder / "Notes";
    // The order matters: the first case ends with the vault as a real folder again, and the second
    // relies on that.
    const Case cases[] = {
        {"the vault is a file",
         [&] {
             fs::remove_all(vault);
             std::ofstream(vault) << "not a folder";
         },
         [&] {
             // The plain file has to go first, since a directory cannot be created at a path that
             // a file occupies.
             fs::remove(vault);
             fs::create_directories(vault);
             return vault;
         },
         "Saved locally - Sorvel will add it to your vault when it's reachable again.",
         "PanelQueuedForTheVault"},
        {"the output folder is missing", [&] { settings->setOutputFolder(notes.string()); },
         [&] {
             fs::create_directories(notes);
             return notes;
         },
         "Saved locally - Sorvel will add it to your output folder once that folder can take "
         "notes.",
         "PanelQueuedForTheOutputFolder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        auto environment = makeEnvironment(std::nullopt, {});
        RecordingCoordinator& coordinator = environment->recordingCoordinator();
        PanelView panel({.vm = *environment->panelViewModel(),
                         .micDevices = [] { return std::vector<MicDevice>{}; },
                         .animated = false});
        panel.show();
        // Reads the coordinator's state on each call. The same function gives the checklist its
        // first inputs and its later ones.
        const auto current = [&coordinator] {
            return FirstRecordingChecklistView::Inputs{.recordingState = coordinator.state()};
        };
        FirstRecordingChecklistView checklist(environment->firstRecordingChecklist(), current());
        checklist.follow(coordinator, current);
        checklist.show();
        // The labels are looked up once and kept by reference, so the later checks show that the
        // open views changed in place.
        const auto& status = test::findByName<QLabel>(panel, "statusTextLabel");
        const auto& notReady = test::findByName<QLabel>(checklist, "noteNotReadyLabel");

        recordOneMeeting(*environment);
        ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::queued)
            << testing::PrintToString(coordinator.state());
        const std::string filename = coordinator.state().noteFilename();
        EXPECT_EQ(status.text().toStdString(), c.waiting);
        {
            // The tray popup as the user sees it: the vault's banner above the panel's line.
            ShownPanel panel(*environment);
            // This panel hides the outer one of the same name and closes at the end of the block.
            // The checks after it are again about the panel that was open from the start.
            MenuBarContent& content = panel.content;
            test::saveScreenshot(content, QString::fromLatin1(c.screenshot));
        }
        EXPECT_TRUE(notReady.isVisible());

        // The folder comes back; the flush writes the queued note.
        const fs::path landed = c.fixIt();
        // Runs one probe now instead of waiting for the next poll. The queued note may be written
        // after the probe has returned, so the label is waited for.
        test::awaitTask(environment->vaultErrorPresenter()->reachability().recheck());
        ASSERT_TRUE(test::waitFor([&] { return status.text() == "Note created"; }))
            << status.text().toStdString();
        // For the first case the path is in the vault, for the second in the Notes folder beside
        // it. The file name is the one announced while the note was queued.
        EXPECT_EQ(coordinator.state(), RecordingState::done(landed / filename));
        EXPECT_TRUE(fs::is_regular_file(landed / filename));
        EXPECT_TRUE(test::findByName<QWidget>(panel, "noteActions").isVisible());
        EXPECT_EQ(environment->panelViewModel()->lastNoteURL(), std::optional(landed / filename));
        EXPECT_FALSE(notReady.isVisible());
        EXPECT_EQ(environment->firstRecordingChecklist().noteURL(),
                  std::optional(landed / filename));
        // The settings are shared by all cases, so the output folder is cleared to keep one case
        // from leaking into the next.
        settings->setOutputFolder(std::nullopt);
    }
}

// A meeting stopped before any vault is chosen waits in the queue like a memo: the panel, the
// tray's banner and Home say it waits for a vault to be chosen (never that a vault is not
// reachable); choosing a vault writes it there, and Home then shows the vault connected with no
// red line and the note to open.
TEST_F(MeetingProcessingTest, AMeetingStoppedWithNoVaultWaitsAndIsWrittenOnceOneIsChosen) {
    settings->setVaultPath(std::nullopt);
    // The last argument keeps the environment's own note history, because Home lists its notes
    // from there.
    auto environment = makeEnvironment(std::nullopt, {}, true);
    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    ShownPanel panel(*environment);
    MenuBarContent& content = panel.content;
    MainWindowEnvironmentHost host(*environment);
    MainWindowRefreshSignal refresh;
    // As the launch wires it: Home reloads when the note history moves.
    QObject::connect(environment.get(), &AppEnvironment::noteHistoryChanged, &refresh,
                     &MainWindowRefreshSignal::bump);
    // The host and the refresh signal are passed by address. They are declared earlier, so they
    // outlive this window.
    MainWindowView home({
        .environment = &host,
        .historyStore = environment->noteHistory().get(),
        .refreshSignal = &refresh,
        .onCheckForUpdates = {},
        .shortcuts = nullptr,
        .opener = std::make_shared<InertDesktopOpener>(),
        .modelCenter = nullptr,
        .dictationPreparation = nullptr,
        .retryDictationPreparation = {},
        .checklistCard = {},
        .notesPane = {},
        .dictationPane = {},
        .isModelReady = [](WhisperModel) { return true; },
    });
    home.show();
    const auto& status = test::findByName<QLabel>(content, "statusTextLabel");
    const auto& banner = test::findByName<QLabel>(content, "vaultErrorBannerText");
    const auto& chip = test::findByName<CapsuleLabel>(home, "homeVaultChip");
    const auto& redLine = test::findByName<QLabel>(home, "homeRecordError");
    // Joins the text of the labels that would show in either window, leaving out hidden ones, so
    // that a single search can rule out a word in both views.
    const auto texts = [&] {
        std::string all;
        for (const QWidget* view :
             {static_cast<const QWidget*>(&content), static_cast<const QWidget*>(&home)})
            for (const QLabel* label : view->findChildren<QLabel*>())
                if (label->isVisibleTo(view->window()))
                    all += label->text().toStdString() + "\n";
        return all;
    };
    // Looks the labels up anew on each call, because the number of note rows that carry one
    // changes: one while the note is queued, none once it is written.
    const auto placeLines = [&] {
        std::vector<std::string> lines;
        for (const QLabel* place : home.findChildren<QLabel*>("recentNotePlaceLabel"))
            lines.push_back(place->text().toStdString());
        return lines;
    };

    recordOneMeeting(*environment);
    ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::queued)
        << testing::PrintToString(coordinator.state());
    const std::string filename = coordinator.state().noteFilename();
    EXPECT_TRUE(environment->noteQueue()->contains(filename));
    EXPECT_EQ(status.text().toStdString(), PanelViewModel::queuedForChosenVaultText);
    ASSERT_TRUE(test::waitFor([&] { return banner.text() == "No vault chosen - 1 note queued"; }))
        << banner.text().toStdString();
    ASSERT_TRUE(test::waitFor([&] { return placeLines() == std::vector<std::string>{"Queued"}; }));
    EXPECT_EQ(chip.text(), "No vault chosen");
    EXPECT_FALSE(redLine.isVisibleTo(&home));
    EXPECT_EQ(texts().find("reachable"), std::string::npos) << texts();
    test::saveScreenshot(content, QStringLiteral("PanelMeetingQueuedWithoutAVault"));
    test::saveScreenshot(home, QStringLiteral("HomeMeetingQueuedWithoutAVault"));

    // The vault is chosen; one probe of it, as the polling makes every few seconds.
    settings->setVaultPath(vault.string());
    test::awaitTask(environment->vaultErrorPresenter()->reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return status.text() == "Note created"; }))
        << status.text().toStdString();
    EXPECT_EQ(coordinator.state(), RecordingState::done(vault / filename));
    EXPECT_TRUE(fs::is_regular_file(vault / filename));
    EXPECT_EQ(environment->noteQueue()->pendingCount(), 0);
    ASSERT_TRUE(test::waitFor([&] { return chip.text() == "Vault connected"; }));
    // Exactly one button means that the written note took the place of the queued entry and was
    // not listed a second time.
    ASSERT_TRUE(test::waitFor(
        [&] { return home.findChildren<QPushButton*>("recentNoteOpenButton").size() == 1; }));
    EXPECT_TRUE(placeLines().empty());
    EXPECT_FALSE(redLine.isVisibleTo(&home));
    EXPECT_FALSE(banner.isVisibleTo(&content));
}

// A note that neither the vault nor the queue takes fails the run, and a failed run adds
// nothing to the history.
TEST_F(MeetingProcessingTest, AFailedRunRecordsNothing) {
    fs::remove_all(vault);
    std::ofstream(vault) << "not a folder";
    auto environment =
        makeEnvironment(std::nullopt, {.enqueueNote = [](const std::string&, const std::string&) {
                            // The queue reports failure by throwing. With the vault unusable too,
                            // the note has nowhere to go and the run ends in the error state.
                            throw std::runtime_error("the queue folder is full");
                        }});
    recordOneMeeting(*environment);
    const RecordingState state = environment->recordingCoordinator().state();
    ASSERT_EQ(state.stateCase(), RecordingState::Case::error) << testing::PrintToString(state);
    EXPECT_EQ(state.actionTitle(), "Choose vault…");
    // Any follow-up would have been queued before the state changed; let it run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(history.empty());
}

// The argument says whether starting is blocked. True gives a refusal together with the notes
// pane, and false gives neither.
TEST(MeetingProcessingRules, TheStartGateRefusesAndShowsTheNotesPaneOnlyWhenBlocked) {
    EXPECT_EQ(MeetingProcessing::startGateDecision(true),
              (MeetingProcessing::StartGateDecision{.allowed = false, .surfacesNotesPane = true}));
    EXPECT_EQ(MeetingProcessing::startGateDecision(false),
              (MeetingProcessing::StartGateDecision{.allowed = true, .surfacesNotesPane = false}));
}

TEST(MeetingProcessingRules, TheRecordingSnapshotReadsTheSettingsOfTheMoment) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    settings->setVaultPath("/vault");
    settings->setOutputFolder("Meetings");
    settings->setMicDeviceUID("usb-mic");
    settings->setMeLabel("Ana");
    settings->setParticipantsLabel("Team");
    settings->setNoteTemplate(NoteTemplate::varnistel);
    settings->setWhisperModel(WhisperModel::tiny);
    settings->setSummaryFormat(SummaryFormat::salesCall);
    const RecordingSettings snapshot = MeetingProcessing::recordingSettingsSnapshot(*settings);
    EXPECT_EQ(snapshot.scope, settings->captureScope());
    EXPECT_EQ(snapshot.micDeviceUID, "usb-mic");
    EXPECT_EQ(snapshot.labels, settings->speakerLabels());
    EXPECT_EQ(snapshot.labels.me, "Ana");
    EXPECT_EQ(snapshot.noteTemplate, NoteTemplate::varnistel);
    EXPECT_EQ(snapshot.model, WhisperModel::tiny);
    // No language was set above, so the snapshot carries no hint.
    EXPECT_EQ(snapshot.languageHint, std::nullopt);
    // The output folder is relative and is joined to the vault: "/vault" and "Meetings" give
    // "/vault/Meetings".
    EXPECT_EQ(snapshot.vaultFolder, fs::path("/vault/Meetings"));
    EXPECT_EQ(snapshot.summaryFormat, SummaryFormat::salesCall);
    // The output folder is still "Meetings" here, yet without a vault there is no folder at all.
    // The setting is read on the new call; the earlier snapshot is a separate value.
    settings->setVaultPath(std::nullopt);
    EXPECT_EQ(MeetingProcessing::recordingSettingsSnapshot(*settings).vaultFolder, std::nullopt);
}

TEST(MeetingProcessingRules, OnlyAnHttpsMessagesEndpointReplacesTheOfficialOne) {
    std::vector<std::string> lines;
    const LogSink log = [&](const std::string& line) { lines.push_back(line); };
    const auto local = AnthropicEndpoint::fromEnvironment(
        {{"SORVEL_ANTHROPIC_ENDPOINT", "https://127.0.0.1:8443/v1/messages"},
         {"SORVEL_ANTHROPIC_CA_FILE", "/tmp/ca.pem"}},
        log);
    EXPECT_EQ(local.url, "https://127.0.0.1:8443/v1/messages");
    EXPECT_EQ(local.caFile, fs::path("/tmp/ca.pem"));
    EXPECT_TRUE(lines.empty());
    // A plain http address is refused: the official URL is used and one line naming the variable
    // is logged. This map has no certificate entry, so the empty caFile below does not show what a
    // refusal does to one.
    const auto plain = AnthropicEndpoint::fromEnvironment(
        {{"SORVEL_ANTHROPIC_ENDPOINT", "http://127.0.0.1:8080/v1/messages"}}, log);
    EXPECT_EQ(plain.url, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(plain.caFile, std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("SORVEL_ANTHROPIC_ENDPOINT"), std::string::npos);
    // With neither variable present the official URL is used as well.
    EXPECT_EQ(AnthropicEndpoint::fromEnvironment({}, log).url,
              "https://api.anthropic.com/v1/messages");
}

} // namespace
} // namespace sorvel
