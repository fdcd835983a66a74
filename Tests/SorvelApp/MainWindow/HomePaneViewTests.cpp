// The Home pane driven offscreen over its real view model and a note history in a temporary
// folder: the record card per recording state, the status rows, the chips, the recent notes,
// the checklist slot and when the pane reloads.
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/HomePaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Panel/PanelView.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Support/HiddenNotesNotice.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "Support/PrivateMounts.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sorvel {
namespace {

using test::findByName;

// A fixed instant in seconds since the epoch, shared by the history's clock, the pane's now
// callback and the note times below. A note recorded at now - 5 * 60 is therefore exactly 300
// seconds old on every run, and its text can be compared literally.
constexpr double now = 1772971200.0;

// Drops the callback given to start, so no mount change is ever reported through it. A presenter
// built over it gets no recheck from this side, and a test that mounts something has to ask for
// the recheck itself.
class SilentMounts final : public MountChangeSource {
public:
    void start(std::function<void()>) override {}
    void stop() override {}
};

// Holds everything the pane and its view model read, so a test sets the members, builds the pane
// with makePane and then changes members and refreshes. Members behind the callbacks are read on
// each call and may change at any time; those handed over directly have to be set before makePane.
class HomePaneViewTest : public ::testing::Test {
protected:
    // With an opener, links go to it instead of the recording handler.
    HomePaneView& makePane(HomePaneView::ChecklistCardFactory checklist = {},
                           std::shared_ptr<DesktopOpener> opener = nullptr) {
        // Assigning here destroys the model of an earlier makePane, to which an earlier pane was
        // given a raw pointer. A test that builds a pane more than once therefore resets the pane
        // first. vaultFolders, isQueued, searchNotes and noteIndex are passed as they stand at
        // this moment, while vault, away, outputAway, watchWaiting and state are read through this
        // whenever the model asks.
        model = std::make_unique<MainWindowViewModel>(MainWindowViewModel::Request{
            .historyStore = &store,
            .vaultReachable = [this] { return vault; },
            .vaultAway = [this] { return away; },
            .outputFolderAway = [this] { return outputAway; },
            .modelReady = [] { return false; },
            .watchEnabled = [] { return true; },
            .watchWaiting = [this] { return watchWaiting; },
            .vaultFolders = vaultFolders,
            .isQueued = isQueued,
            .searchNotes = searchNotes,
            .noteIndex = noteIndex,
            .recordShortcutLabel = QStringLiteral("Ctrl+Alt+R"),
            .dictateTrigger = {.mode = DictationTriggerMode::keyboardShortcut,
                               .fnReadable = false,
                               .chord = QStringLiteral("Ctrl+Shift+Space"),
                               .chordState = DictateTrigger::ChordState::works},
            .isRecording = [this] { return state.stateCase() == RecordingState::Case::recording; },
            .toggleRecording = [this] { ++toggles; },
            .recordingState = [this] { return state; },
            .openHandler = opener ? std::function<void(const QUrl&)>{}
                                  : [this](const QUrl& url) { opened.push_back(url); },
            .revealHandler = opener ? std::function<void(const QUrl&)>{} : [](const QUrl&) {},
            .opener = opener,
        });
        // modelCenter.get() is null unless the test created one beforehand, and then the model
        // status row stays absent. The level and elapsed callbacks return fixed values, -20 and 7,
        // which the checklist test recognises when they come back to it. The factory is moved in,
        // so it serves this one pane.
        pane = std::make_unique<HomePaneView>(HomePaneView::Request{
            .model = model.get(),
            .refreshSignal = &signal,
            .modelCenter = modelCenter.get(),
            .dictationPreparation = &preparation,
            .hiddenNotes = notice,
            .checklistCard = std::move(checklist),
            .recordingLevel = [] { return -20.0f; },
            .elapsedSeconds = [] { return 7; },
            .openNote = [](const QUrl&) { return true; },
            .onRetryPreparation = [this] { ++retries; },
            .onOpenModels = [this] { ++modelsOpened; },
            .now = [] { return now; },
        });
        // A fixed size keeps line wrapping and the screenshots comparable between tests.
        pane->resize(700, 900);
        // Showing is what makes the pane load: its reload count is 1 right after makePane. Data a
        // test puts into the store before makePane is thus already on screen when it returns, and
        // later changes need a bump of the signal or a change the model announces.
        pane->show();
        return *pane;
    }

    // Looks the widget up by object name anew on each call, so it also finds rows that were built
    // after the pane.
    template <typename T = QWidget> T& find(const char* name) {
        return findByName<T>(*pane, QString::fromLatin1(name));
    }
    // isVisibleTo asks whether the widget would be visible if the pane were, so a widget inside a
    // hidden row counts as not shown while the state of the pane's own window does not matter.
    bool shown(const char* name) { return find(name).isVisibleTo(pane.get()); }

    test::TemporaryDirectory folder{"home"};
    // Shared with the store, so a test can move the store's time by changing date. Tests that
    // record several notes add a second before the next one, so that no two of them are recorded
    // at the same clock time.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(now);
    NoteHistoryStore store{folder.path() / "history", clock};
    MainWindowRefreshSignal signal;
    DictationModelPreparation preparation;
    std::unique_ptr<ModelCenterViewModel> modelCenter;
    // Changing this alone draws nothing. The tests call renderRecordCard on the pane after it,
    // which reads the state again through the model.
    RecordingState state = RecordingState::idle();
    bool vault = true;
    VaultReachabilityResult::Away away = VaultReachabilityResult::Away::drive;
    bool outputAway = false;
    bool watchWaiting = false;
    // Empty: notes are not checked against a vault, nor against the queue.
    std::function<std::vector<std::filesystem::path>()> vaultFolders;
    std::function<bool(const std::string&)> isQueued;
    // What the user was told of and then saw.
    QStringList notified;
    std::vector<std::string> seenNotes;
    // The two callbacks stand in for the memory of seen notes and for the desktop notification.
    // seenNotes keeps just the last list it was given, while notified collects every text, so its
    // size tells how often the user was interrupted.
    HiddenNotesNotice hiddenNotes{
        {.seen = [this](const std::vector<std::string>& notes) { seenNotes = notes; },
         .notify = [this](const QString& text) { notified << text; }}};
    // Whether notes are looked for where their user took them, and the index that says where.
    bool searchNotes = false;
    std::shared_ptr<VaultNoteIndex> noteIndex;
    // What the pane tells of hidden notes.
    HiddenNotesNotice* notice = &hiddenNotes;
    int toggles = 0, retries = 0, modelsOpened = 0;
    // Filled by the model's open handler. It stays empty when makePane was given an opener,
    // because the handler is then an empty function and the links go to the opener.
    std::vector<QUrl> opened;
    // Declared after what its callbacks read and before the pane. Members are destroyed in reverse
    // order, so the pane goes first, then the model it points to, and then the store, the signal
    // and the notice that both of them use.
    std::unique_ptr<MainWindowViewModel> model;
    std::unique_ptr<HomePaneView> pane;
};

// Runs the card through one example of each state listed below and compares the button's text,
// whether it can be pressed and the error line. Done, queued and error states all offer Start
// again, while transcribing and summarizing show their progress on a disabled button.
TEST_F(HomePaneViewTest, TheRecordCardFollowsEveryRecordingState) {
    makePane();
    const struct {
        RecordingState state;
        const char* label;
        bool enabled;
        const char* error; // nullptr: no error line
    } cases[] = {
        {RecordingState::idle(), "Start", true, nullptr},
        {RecordingState::recording(), "Stop", true, nullptr},
        {RecordingState::transcribing(), "Transcribing…", false, nullptr},
        {RecordingState::summarizing(), "Summarizing…", false, nullptr},
        {RecordingState::done("/vault/a.md"), "Start", true, nullptr},
        {RecordingState::queued("a.md"), "Start", true, nullptr},
        {RecordingState::error("Vault folder is missing.", RecordingErrorAction::chooseVault),
         "Start", true, "Vault folder is missing."},
    };
    // All states go through the same pane, so the loop also proves that nothing of the previous
    // state stays behind. The state's name is added to each expectation because the failing line
    // would otherwise be the same for every row.
    for (const auto& c : cases) {
        state = c.state;
        pane->renderRecordCard();
        const char* name = RecordingState::caseName(c.state.stateCase());
        auto& button = find<QPushButton>("homeRecordButton");
        EXPECT_EQ(button.text().toStdString(), c.label) << name;
        EXPECT_EQ(button.isEnabled(), c.enabled) << name;
        EXPECT_EQ(shown("homeRecordError"), c.error != nullptr) << name;
        if (c.error != nullptr) {
            EXPECT_EQ(find<QLabel>("homeRecordError").text().toStdString(), c.error) << name;
        }
        // The action title belongs to the panel and the notification, not to this card.
        for (QLabel* label : pane->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains(QStringLiteral("Choose vault"))) << name;
    }

    // The enabled button reaches the model's toggle once. The second click lands while the button
    // is disabled for transcribing and must not reach it, so the count stays at 1 instead of
    // rising to 2.
    state = RecordingState::idle();
    pane->renderRecordCard();
    QTest::mouseClick(&find<QPushButton>("homeRecordButton"), Qt::LeftButton);
    EXPECT_EQ(toggles, 1);
    state = RecordingState::transcribing();
    pane->renderRecordCard();
    QTest::mouseClick(&find<QPushButton>("homeRecordButton"), Qt::LeftButton);
    EXPECT_EQ(toggles, 1);
}

TEST_F(HomePaneViewTest, TheDictationRowFollowsThePreparation) {
    // dictationRow is static and depends on its three inputs alone, so its choices are checked
    // without a widget first. A status text by itself shows no row: the second case is prepared
    // and idle, and gives the empty row. While preparing, the status replaces the general text,
    // and an error replaces the spinner with Retry.
    const struct {
        bool preparing;
        std::optional<QString> error, status;
        HomePaneView::DictationRow row;
    } cases[] = {
        {false, std::nullopt, std::nullopt, {}},
        {false, std::nullopt, QStringLiteral("Dictation model prepared"), {}},
        {true,
         std::nullopt,
         std::nullopt,
         {.shown = true, .spinner = true, .text = QStringLiteral("Preparing dictation…")}},
        {true,
         std::nullopt,
         QStringLiteral("Downloading dictation model… 40%"),
         {.shown = true,
          .spinner = true,
          .text = QStringLiteral("Downloading dictation model… 40%")}},
        {false,
         QStringLiteral("Disk full"),
         QStringLiteral("Disk full"),
         {.shown = true, .spinner = false, .text = QStringLiteral("Disk full"), .retry = true}},
    };
    // The failure message uses the status text, or "(none)" where the case has no status.
    for (const auto& c : cases)
        EXPECT_EQ(HomePaneView::dictationRow(c.preparing, c.error, c.status), c.row)
            << c.status.value_or(QStringLiteral("(none)")).toStdString();

    // The real preparation through the view.
    makePane();
    EXPECT_FALSE(shown("homeDictationStatusRow"));
    // begin returns the id of this preparation, which finish needs to say which one ended. No bump
    // follows here or below, so the row has to follow the preparation's own announcements.
    const QUuid operation = preparation.begin();
    EXPECT_TRUE(shown("homeDictationStatusRow"));
    EXPECT_TRUE(shown("homeDictationStatusRowSpinner"));
    EXPECT_FALSE(shown("homeDictationStatusRowButton"));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(preparation.statusText().has_value());
    EXPECT_EQ(find<QLabel>("homeDictationStatusRowText").text(), *preparation.statusText());
    // An error text ends the preparation as failed: the row stays, now with the error as its text,
    // without the spinner and with the Retry button.
    preparation.finish(QStringLiteral("The download was interrupted."), operation);
    EXPECT_TRUE(shown("homeDictationStatusRow"));
    EXPECT_FALSE(shown("homeDictationStatusRowSpinner"));
    EXPECT_EQ(find<QLabel>("homeDictationStatusRowText").text(),
              QStringLiteral("The download was interrupted."));
    auto& retry = find<QPushButton>("homeDictationStatusRowButton");
    EXPECT_EQ(retry.text(), QStringLiteral("Retry"));
    // Retry only calls back to the owner. The pane does not start a preparation itself, so the row
    // is still there until reset clears the error below.
    QTest::mouseClick(&retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    preparation.reset();
    EXPECT_FALSE(shown("homeDictationStatusRow"));
    // Without a model-center status the model row is absent.
    EXPECT_FALSE(shown("homeModelStatusRow"));
}

TEST_F(HomePaneViewTest, TheModelRowShowsTheModelCentersStatusAndOpensModels) {
    // prepare throws, which leaves the model center with a failure status and nothing still
    // running, so the row can be checked at rest. physicalMemory is given in bytes: 16ull << 30 is
    // 16 GiB, and the suffix keeps the shift in 64 bits, where a plain int would overflow.
    modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [] { return WhisperModel::base; },
        .dictationModel = [] { return WhisperModel::turbo; },
        .isPipelineBusy = [] { return false; },
        .activate = [](WhisperModel, ModelUse) {},
        .prepare = [](WhisperModel, const ModelStateCallback&, std::stop_token)
            -> std::filesystem::path { throw std::runtime_error("the disk is full"); },
        .isInstalled = [](WhisperModel) { return false; },
        .physicalMemory = 16ull << 30,
    });
    // The pane is built while the model center has no status yet. That the row appears after the
    // failure proves that the pane follows the model center without a refresh signal.
    makePane();
    EXPECT_FALSE(shown("homeModelStatusRow"));
    // Waits until the task is over, since statusText and the row are read right after it.
    test::awaitTask(modelCenter->prepareAndActivate(WhisperModel::small, ModelUse::meetings));
    ASSERT_TRUE(modelCenter->statusText().has_value());
    EXPECT_TRUE(shown("homeModelStatusRow"));
    EXPECT_FALSE(shown("homeModelStatusRowSpinner"));
    EXPECT_EQ(find<QLabel>("homeModelStatusRowText").text(), *modelCenter->statusText());
    auto& models = find<QPushButton>("homeModelStatusRowButton");
    EXPECT_EQ(models.text(), QStringLiteral("Models"));
    QTest::mouseClick(&models, Qt::LeftButton);
    EXPECT_EQ(modelsOpened, 1);
}

// Checks the pane with an empty history and the fixture's defaults: a connected vault, a model
// that is not ready and an enabled watch folder that is not waiting. Each of these answers comes
// from one callback of the view model.
TEST_F(HomePaneViewTest, ChipsGreetingAndTheDictationCard) {
    makePane();
    EXPECT_EQ(find<QLabel>("homeWelcome").text(), QStringLiteral("Welcome back"));
    EXPECT_EQ(
        find<QLabel>("homeWeekLine").text(),
        QStringLiteral("This week: 0 meetings and 0 voice notes became 0 notes in your vault"));
    EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text(), QStringLiteral("Vault connected"));
    EXPECT_EQ(find<CapsuleLabel>("homeModelChip").text(), QStringLiteral("Model needs setup"));
    EXPECT_EQ(find<CapsuleLabel>("homeWatchChip").text(), QStringLiteral("Watch folder on"));
    vault = false;
    // The model is asked about the vault again only when something refreshes it. Without the bump
    // the chip would still show the connected vault.
    signal.bump();
    EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text(), QStringLiteral("Vault not connected"));
    EXPECT_EQ(find<CapsuleLabel>("homeRecordShortcut").text(), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").text(), QStringLiteral("Ctrl+Shift+Space"));
    // The hint names the same chord as the badge above, which shows that both come from the one
    // dictate trigger of the model.
    EXPECT_EQ(find<QLabel>("homeDictateHint").text(),
              QStringLiteral("Hold Ctrl+Shift+Space anywhere to dictate at your cursor."));
}

// The vault away, a meeting's note in it, a memo's note waiting for it and the watch folder
// waiting: Home tells the notes made and what keeps the vault away (its drive, or its folder
// missing on a disk that is there), and its watch-folder chip says what the panel's line says;
// the panel tells the memo as queued.
TEST_F(HomePaneViewTest, WithTheVaultAwayHomeAndThePanelSayTheSame) {
    using Away = VaultReachabilityResult::Away;
    // Each row pairs a reason the vault is away with the reason the watch folder waits. Three
    // different reasons map to forDrive, so the watch line is the same for them while Home's chip
    // and week line still tell them apart. The chip's text serves a second time below, as the
    // place line of the note in the vault.
    const struct {
        const char* name;
        Away away;
        WatchFolderPresenter::Waiting waiting;
        const char* weekEnd;
        const char* chip;
        const char* watchLine;
        const char* queued;
    } cases[] = {
        {"VaultAway", Away::drive, WatchFolderPresenter::Waiting::forDrive,
         "Your vault isn't connected right now.", "Vault not connected",
         "Watch folder waiting for the vault to be connected", PanelViewModel::queuedForVaultText},
        {"VaultFolderMissing", Away::folder, WatchFolderPresenter::Waiting::forFolder,
         "Your vault folder is missing.", "Vault folder missing",
         "Watch folder waiting for the missing vault folder", PanelViewModel::queuedForVaultText},
        {"VaultFolderChanged", Away::changed, WatchFolderPresenter::Waiting::forChosenFolder,
         "Your vault path now leads to a different folder.", "Vault folder changed",
         "Watch folder waiting: vault folder changed", PanelViewModel::queuedForChangedVaultText},
        {"VaultUnderAnotherDrive", Away::otherDriveMounted, WatchFolderPresenter::Waiting::forDrive,
         "Another drive or share covers your vault folder.", "Another drive covers the vault",
         "Watch folder waiting for the vault to be connected",
         PanelViewModel::queuedForCoveredVaultText},
        {"VaultDriveMountedElsewhere", Away::driveElsewhere,
         WatchFolderPresenter::Waiting::forDrive,
         "Your vault's drive is mounted at another folder.", "Vault drive mounted elsewhere",
         "Watch folder waiting for the vault to be connected",
         PanelViewModel::queuedForVaultElsewhereText},
    };
    // The folder is never created in this test, so neither note can be found on disk. What Home
    // says about them has to come from the state of the vault and from the queue.
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    store.record(QUrl::fromLocalFile(QString::fromStdString((vaultFolder / "Standup.md").string())),
                 NoteHistoryKind::meeting, now - 600);
    clock->date += 1;
    store.record(QUrl::fromLocalFile(QString::fromStdString((vaultFolder / "Memo.md").string())),
                 NoteHistoryKind::voiceNote, now - 60);
    // Both functions are set before the first makePane, which hands them to the model. From here
    // on notes below this folder count as vault notes, and Memo.md counts as still queued.
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    isQueued = [](const std::string& name) { return name == "Memo.md"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vault = false;
        away = c.away;
        watchWaiting = true;
        // Declared before the panel, whose status line callback refers to it, so it is destroyed
        // after the panel at the end of each round.
        WatchFolderPresenter watchFolder({}, {});
        watchFolder.setWaitingForVault(c.waiting);
        makePane();

        // One meeting and one voice note add up to 2 notes, so the memo still waiting in the queue
        // is counted too. While the vault is away the line ends after the count and tells the
        // reason as a sentence of its own, without claiming that the notes are in the vault.
        EXPECT_EQ(find<QLabel>("homeWeekLine").text(),
                  QStringLiteral("This week: 1 meeting and 1 voice note became 2 notes. ") +
                      QString::fromUtf8(c.weekEnd));
        EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text(), QString::fromUtf8(c.chip));
        // Kept for the comparison with the panel's label below: the chip and the panel must not
        // only be right but use the same words.
        const QString waiting = find<CapsuleLabel>("homeWatchChip").text();
        EXPECT_EQ(waiting, QString::fromUtf8(c.watchLine));
        QStringList places;
        for (const QLabel* label :
             pane->findChildren<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
            places << label->text();
        // The newest note comes first. Memo.md was recorded last and is in the queue, so it reads
        // Queued; Standup.md is not queued and gets the reason the vault is away.
        EXPECT_EQ(places, (QStringList{"Queued", QString::fromUtf8(c.chip)}));

        // The panel's model needs a real recording coordinator, which the harness owns. It is
        // declared before the model and the view, so both are gone before it is destroyed.
        test::CoordinatorHarness coordinator;
        const auto settings =
            std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
        // isQueued is the same function Home uses, so both surfaces judge the memo by the same
        // answer. noteInVault says no, which leaves the queue as the only place the memo can be.
        PanelViewModel panelModel(PanelViewModel::Collaborators{
            .coordinator = coordinator.coordinator.get(),
            .settings = settings,
            .isQueued = isQueued,
            .noteInVault = [](const std::filesystem::path&) { return false; },
        });
        PanelView panel(PanelView::Inputs{
            .vm = panelModel,
            .watchFolderStatusLine = [&] { return watchFolder.panelStatusLine(); },
            .animated = false,
        });
        // The reason for waiting is set before the memo is announced, from the same kind of result
        // that the away case stands for. It decides which of the queued texts the panel shows.
        panelModel.setQueuedNoteWait(PanelViewModel::queuedNoteWaitFor(
            VaultReachabilityResult::unreachable("away", c.away)));
        panel.show();
        panelModel.voiceNoteProduced(vaultFolder / "Memo.md");
        // The panel gets its watch folder line from a callback, so it is refreshed before the
        // labels are read.
        panel.refreshOnAppearance();
        EXPECT_EQ(findByName<QLabel>(panel, QStringLiteral("watchFolderStatusLabel")).text(),
                  waiting);
        EXPECT_EQ(findByName<QLabel>(panel, QStringLiteral("statusTextLabel")).text(),
                  QString::fromUtf8(c.queued));

        const QString shots = QCoreApplication::applicationDirPath() + "/screenshots";
        // Asserted, because saving the images below would fail without the folder and hide the
        // actual cause.
        ASSERT_TRUE(QDir().mkpath(shots));
        // A wrapped line's layout request climbs one level per pass.
        for (int pass = 0; pass < 5; ++pass)
            QCoreApplication::processEvents();
        EXPECT_TRUE(pane->grab().save(shots + "/Home" + c.name + ".png"));
        // The panel's texts differ in length between the cases, so it is fitted to its contents
        // before it is drawn.
        panel.adjustSize();
        EXPECT_TRUE(panel.grab().save(shots + "/Panel" + c.name + ".png"));

        // The vault back: Home says the notes are in the vault and the folder is watched.
        vault = true;
        watchWaiting = false;
        // One bump has to bring both chips back, since vault and watchWaiting are merely read by
        // callbacks and announce nothing.
        signal.bump();
        EXPECT_EQ(find<CapsuleLabel>("homeWatchChip").text(), QStringLiteral("Watch folder on"));
        EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text(), QStringLiteral("Vault connected"));
        // The next round's makePane replaces the model, so the pane that was given a pointer to it
        // has to go first.
        pane.reset();
    }
}

// Each reason the vault cannot take notes is told as what it is, from the one state of the vault:
// Home's chip, its week line and a note's place line, and the panel's line under a queued note.
// Notes not where they were last seen, in a vault its index has not covered yet, are told as
// still looked for, never as not in the vault, also on a later refresh; they are left out of the
// week's count.
TEST_F(HomePaneViewTest, NotesNotFoundYetAreStillLookedFor) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    // Five levels below the vault, far from the place where the note was recorded.
    const std::filesystem::path deep = vaultFolder / "Archive" / "a" / "b" / "c" / "d";
    std::filesystem::create_directories(deep);
    // Both files start with the same front matter and differ in the name appended to them, so
    // their contents are not identical.
    const std::string text = "---\nid: 2026-03-08-1150-a1b2\n---\n\n# Sync\n";
    for (const char* name : {"Sync.md", "Gone.md"}) {
        test::writeTextFile(vaultFolder / name, text + name);
        clock->date += 1;
        store.record(QUrl::fromLocalFile(QString::fromStdString((vaultFolder / name).string())),
                     NoteHistoryKind::meeting, now - 60);
    }
    // Moved and removed only after they were recorded, so the history still holds the old paths.
    // One note exists elsewhere and the other is gone, but both look the same to someone who
    // checks only the old path.
    std::filesystem::rename(vaultFolder / "Sync.md", deep / "Sync.md");
    std::filesystem::remove(vaultFolder / "Gone.md");
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    searchNotes = true;
    // An index of the vault that has not looked at it yet.
    noteIndex = std::make_shared<VaultNoteIndex>();
    // Tells the index which folder it is responsible for. Nothing in this test makes it search, so
    // it cannot yet say that a note is missing.
    noteIndex->cover({vaultFolder});
    makePane();
    // Created after makePane, so announcements made while the pane was built are not counted.
    QSignalSpy announced(model.get(), &MainWindowViewModel::recentNotesChanged);
    // Collects the labels anew on each call, because a refresh may replace the rows and labels
    // kept from before could be gone.
    const auto places = [&] {
        QStringList texts;
        for (const QLabel* label :
             pane->findChildren<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
            texts << label->text();
        return texts;
    };
    // The moved note and the deleted one get the same text. Until the index has covered the vault
    // the two cases cannot be told apart, and calling either one missing would be a guess.
    const QStringList looking{"Still looking in your vault", "Still looking in your vault"};
    EXPECT_EQ(places(), looking);
    model->refresh();
    // Exactly one announcement proves that the refresh really went through, so the unchanged texts
    // after it are a fresh answer and not the old labels left alone.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(places(), looking);
    // Both meetings were recorded a minute before now, so they fall into this week. They are
    // missing from the count only because they have not been found.
    EXPECT_EQ(
        find<QLabel>("homeWeekLine").text(),
        QStringLiteral("This week: 0 meetings and 0 voice notes became 0 notes in your vault"));
}

TEST_F(HomePaneViewTest, EachVaultStateIsToldAsWhatItIs) {
    using Away = VaultReachabilityResult::Away;
    using Result = VaultReachabilityResult;
    // Each row gives one vault state and what three places say about it. weekEnd is appended
    // directly to "became 1 note", so it starts either with a space or with a period: ". Your
    // vault folder is missing." ends the sentence and adds a second one. The last two rows are
    // problems of the output folder, for which the vault itself still counts as connected.
    const struct {
        const char* name;
        Result state;
        const char* chip;
        const char* weekEnd;
        const char* queued;
    } cases[] = {
        {"Connected", Result::reachable(), "Vault connected", " in your vault",
         PanelViewModel::queuedForVaultText},
        {"DriveAway", Result::unreachable("away", Away::drive), "Vault not connected",
         ". Your vault isn't connected right now.", PanelViewModel::queuedForVaultText},
        {"FolderMissing", Result::unreachable("missing", Away::folder), "Vault folder missing",
         ". Your vault folder is missing.", PanelViewModel::queuedForVaultText},
        {"NotWritable", Result::unreachable("locked", Away::unwritable),
         "Vault folder not writable", ". Your vault folder can't be written to.",
         PanelViewModel::queuedForWritableVaultText},
        {"NotChosen", Result::unreachable("none", Away::notChosen), "No vault chosen",
         ". No vault is chosen yet.", PanelViewModel::queuedForChosenVaultText},
        {"FolderChanged", Result::unreachable("changed", Away::changed), "Vault folder changed",
         ". Your vault path now leads to a different folder.",
         PanelViewModel::queuedForChangedVaultText},
        {"Covered", Result::unreachable("covered", Away::otherDriveMounted),
         "Another drive covers the vault", ". Another drive or share covers your vault folder.",
         PanelViewModel::queuedForCoveredVaultText},
        {"DriveElsewhere", Result::unreachable("elsewhere", Away::driveElsewhere),
         "Vault drive mounted elsewhere", ". Your vault's drive is mounted at another folder.",
         PanelViewModel::queuedForVaultElsewhereText},
        {"OutputFolderUnusable", Result::outputFolderUnusable("no folder"), "Vault connected",
         " in your vault", PanelViewModel::queuedForOutputFolderText},
        {"OutputFolderAway", Result::outputFolderAway("away"), "Output folder not connected",
         " in your vault", PanelViewModel::queuedForOutputFolderText},
    };
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    const std::filesystem::path note = vaultFolder / "Standup.md";
    store.record(QUrl::fromLocalFile(QString::fromStdString(note.string())),
                 NoteHistoryKind::meeting, now - 600);
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's answers are all derived from the one result, so Home and the panel text at
        // the end of the round are tested against the same state.
        vault = c.state.isVaultConnected();
        away = c.state.away;
        outputAway = c.state.kind == Result::Kind::outputFolderAway;
        // The note is seen in a vault that answers; one that does not shows nothing.
        std::filesystem::remove_all(vaultFolder);
        // The file has to exist before makePane, because the pane looks for notes when it is
        // shown. With a connected vault and no file the note would get a place line, and the empty
        // list expected below would fail.
        if (vault) {
            std::filesystem::create_directories(vaultFolder);
            test::writeTextFile(note, "# Standup\n");
        }
        makePane();
        EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text(), QString::fromUtf8(c.chip));
        EXPECT_EQ(find<QLabel>("homeWeekLine").text(),
                  QStringLiteral("This week: 1 meeting and 0 voice notes became 1 note") +
                      QString::fromUtf8(c.weekEnd));
        QStringList places;
        for (const QLabel* label :
             pane->findChildren<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
            places << label->text();
        // A note that is where it should be needs no place line. In a vault that is away the line
        // repeats the chip's text, so the list has that single entry.
        EXPECT_EQ(places, vault ? QStringList{} : QStringList{QString::fromUtf8(c.chip)});
        // The panel's text is computed by static functions from the same result, without building
        // a panel.
        EXPECT_EQ(PanelViewModel::statusTextFor(RecordingState::queued("Standup.md"),
                                                PanelViewModel::queuedNoteWaitFor(c.state)),
                  QString::fromUtf8(c.queued));
        test::saveScreenshot(*pane, QStringLiteral("HomeVault") + QString::fromUtf8(c.name));
        pane.reset();
    }
}

// The card offers fn only where Fn is the trigger and can be read, names the shortcut where it
// is the trigger and works, and otherwise says why the shortcut starts nothing now; the open
// pane follows every change.
// Notes a drive mounted over the vault folder hides are told on Home with a warning, by their
// names (never as "this note"), and stay until the user dismisses them; dismissing tells the
// memory they were seen, and a probe that still reports them brings nothing back.
TEST_F(HomePaneViewTest, HiddenNotesAreToldWithAWarningUntilTheUserDismissesThem) {
    makePane();
    EXPECT_FALSE(shown("homeHiddenNotesRow"));
    const std::vector<std::string> notes = {"2026-03-05-1400-a1b2-standup.md",
                                            "Meetings/2026-03-06-0900-c3d4-retro.md"};
    // Reports one note, then both, then both again, as repeated probes would. Only the second call
    // brings a new note, so the first two calls notify once each and the third not at all.
    hiddenNotes.show({notes.front()});
    hiddenNotes.show(notes);
    hiddenNotes.show(notes); // every probe reports them again
    ASSERT_TRUE(shown("homeHiddenNotesRow"));
    const QString told = QStringLiteral(
        "Your vault's drive or share was mounted over the folder Sorvel had written 2 notes into: "
        "2026-03-05-1400-a1b2-standup.md, Meetings/2026-03-06-0900-c3d4-retro.md. They are "
        "hidden under the drive until it is unmounted.");
    // The row on Home names all hidden notes together, although the notifications named them one
    // at a time.
    EXPECT_EQ(find<QLabel>("homeHiddenNotesRowText").text(), told);
    // A painted icon cannot be compared by its text, so the symbol's name is read from the
    // property the painter leaves on the label.
    EXPECT_EQ(find<QLabel>("homeHiddenNotesRowIcon").property(SymbolPainter::nameProperty),
              SymbolPainter::name(SymbolPainter::Symbol::warningTriangle));
    // Each text is the one for a single note: the second notification tells only of the note that
    // was added and does not repeat the first.
    EXPECT_EQ(notified, (QStringList{HiddenNotesNotice::noticeText({notes.front()}),
                                     HiddenNotesNotice::noticeText({notes.back()})}))
        << "each note is notified once";
    EXPECT_FALSE(notified.front().contains(QStringLiteral("this note")));
    test::saveScreenshot(*pane, "HomePaneHiddenNotes");

    QTest::mouseClick(&find<QPushButton>("homeHiddenNotesRowDismiss"), Qt::LeftButton);
    EXPECT_FALSE(shown("homeHiddenNotesRow"));
    // Dismissing reports every note the row showed, not just the latest one. A note left out here
    // would not be remembered as seen.
    EXPECT_EQ(seenNotes, notes);
    // The same notes reported once more change neither the row nor the number of notifications,
    // which is still 2.
    hiddenNotes.show(notes);
    EXPECT_FALSE(shown("homeHiddenNotesRow")) << "seen is seen";
    EXPECT_EQ(notified.size(), 2);
}

// A note a share mounted over the vault folder hides is still told after a restart, on Home
// and in a notification, until the user dismisses it there: the vault's memory keeps it and each
// run's first probe reads it. Once seen, the next run tells nothing.
TEST_F(HomePaneViewTest, AHiddenNoteIsToldAgainAfterARestartUntilTheUserHasSeenIt) {
    // Mounting needs rights that not every machine grants, so the test is skipped with the reason
    // where they are lacking.
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const std::filesystem::path vaultFolder = folder.path() / "Vault";
    std::filesystem::create_directories(vaultFolder);
    const std::string note = "2026-03-05-1407-a1b2-standup.md";
    const QString told = HiddenNotesNotice::noticeText({note});
    // Each run has its own objects over the same settings and memory file.
    const auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Models a restart: each call makes a new settings store and a new vault place, while the
    // defaults object and vaults.json are shared and carry the memory over. The mount table is the
    // real one of this process, so the tmpfs mounted below shows up in it, whereas fstab and the
    // mount unit folders are kept away from the machine's own configuration.
    const auto storeOfARun = [&] {
        return std::make_shared<AppSettingsStore>(
            defaults, std::make_shared<VaultPlace>(
                          VaultPlace::Request{.memoryFile = folder.path() / "vaults.json",
                                              .mounts = {.mountInfo = "/proc/self/mountinfo",
                                                         .fstab = folder.path() / "fstab",
                                                         .mountUnitFolders = {}}}));
    };
    // Builds the presenter of one run over its own settings. The callbacks hold the settings by
    // shared pointer, so these live as long as the presenter needs them. All runs append to the
    // same notified list, which makes notifications countable across restarts.
    const auto run = [&](const std::shared_ptr<AppSettingsStore>& settings) {
        auto queue = std::make_shared<NoteQueue>(folder.path() / "queue",
                                                 NotesDestination::writer(settings), nullptr);
        return std::make_unique<VaultErrorPresenter>(VaultErrorPresenter::Dependencies{
            .probe = [settings] { return NotesDestination::probeVault(*settings); },
            .queue = queue,
            .vaultFolder = [settings] { return NotesDestination::resolve(*settings); },
            .openVaultSettings = {},
            .mountChanges = std::make_unique<SilentMounts>(),
            .hiddenNotes = {.seen = NotesDestination::hiddenNotesSeen(settings),
                            .notify = [this](const QString& text) { notified << text; }},
        });
    };

    {
        const auto settings = storeOfARun();
        settings->setVaultPath(vaultFolder.string());
        auto first = run(settings); // the folder is the vault, provisionally
        // Written before the mount, so the note lands in the folder underneath. After the mount
        // the same path leads into the share, and the note can no longer be seen through it.
        NotesDestination::writer(settings).write("# Standup\n", note, vaultFolder);
        ASSERT_TRUE(mounts.mountTmpfs(vaultFolder, "nas:/notes"));
        // The share proves itself: it holds the user's vault.
        std::filesystem::create_directories(vaultFolder / ".obsidian");
        // The mount source is silent, so the presenter learns of the share only through this
        // recheck. Waiting for it makes the notice ready for the next line.
        test::awaitTask(first->reachability().recheck());
        ASSERT_EQ(first->hiddenNotes().text(), told);
    }
    ASSERT_EQ(notified, QStringList{told});

    // No recheck is requested in this run. What the pane shows next has to come from the memory
    // file and from what the presenter does when it is created.
    auto second = run(storeOfARun());
    // Has to come before makePane, which passes the pointer on to the pane.
    notice = &second->hiddenNotes();
    makePane();
    ASSERT_TRUE(shown("homeHiddenNotesRow")) << "told after the restart";
    EXPECT_EQ(find<QLabel>("homeHiddenNotesRowText").text(), told);
    // One text from the first run and one from the second, both the same.
    EXPECT_EQ(notified, (QStringList{told, told})) << "and notified in the new run";
    QTest::mouseClick(&find<QPushButton>("homeHiddenNotesRowDismiss"), Qt::LeftButton);
    EXPECT_FALSE(shown("homeHiddenNotesRow"));
    // The pane goes before the presenter, whose notice it was given a pointer to.
    pane.reset();
    second.reset();

    // The dismissal in the second run was written to the shared memory, so this run has no text
    // and adds no notification to the two already counted.
    const auto third = run(storeOfARun());
    EXPECT_EQ(third->hiddenNotes().text(), std::nullopt) << "seen is seen, also after a restart";
    EXPECT_EQ(notified.size(), 2);
    // With the share unmounted the path leads to the original folder again, which proves that the
    // note was hidden the whole time and not lost.
    ASSERT_TRUE(mounts.unmount(vaultFolder));
    EXPECT_TRUE(std::filesystem::exists(vaultFolder / note)) << "the note was under the share";
}

TEST_F(HomePaneViewTest, TheDictateCardSaysHowDictationStartsNow) {
    using Chord = DictateTrigger::ChordState;
    const auto fn = DictationTriggerMode::fnKey;
    const auto shortcut = DictationTriggerMode::keyboardShortcut;
    const QString holdFn = "Hold fn anywhere to dictate at your cursor.";
    const QString noFn = "Sorvel can't read an Fn key on this computer. Choose Keyboard shortcut "
                         "as the dictation trigger in Settings.";
    const QString holdChord = "Hold Ctrl+Alt+D anywhere to dictate at your cursor.";
    const QString heldElsewhere = "Ctrl+Alt+D is used by another application, so it can't start "
                                  "dictation until that application lets it go.";
    const QString noGrabs =
        "Keyboard shortcuts can't be used in this session, so Ctrl+Alt+D can't start dictation.";
    // The trigger's mode decides which of its other values matter. With fn as the trigger the
    // chord's state changes nothing; with the shortcut as the trigger a readable fn changes
    // nothing and is not offered instead. The badge is empty in every row where the trigger cannot
    // start dictation, and the hint then gives the reason.
    const struct {
        const char* name;
        DictateTrigger trigger;
        QString badge; // empty: no badge shown
        QString hint;
    } rows[] = {
        {"fn readable", {fn, true, "Ctrl+Alt+D", Chord::works}, "fn", holdFn},
        {"fn readable, chord held elsewhere",
         {fn, true, "Ctrl+Alt+D", Chord::heldElsewhere},
         "fn",
         holdFn},
        {"fn unreadable", {fn, false, "Ctrl+Alt+D", Chord::works}, "", noFn},
        {"fn unreadable, chord held elsewhere",
         {fn, false, "Ctrl+Alt+D", Chord::heldElsewhere},
         "",
         noFn},
        {"shortcut", {shortcut, false, "Ctrl+Alt+D", Chord::works}, "Ctrl+Alt+D", holdChord},
        {"shortcut, fn readable",
         {shortcut, true, "Ctrl+Alt+D", Chord::works},
         "Ctrl+Alt+D",
         holdChord},
        {"shortcut held elsewhere",
         {shortcut, false, "Ctrl+Alt+D", Chord::heldElsewhere},
         "",
         heldElsewhere},
        {"shortcut held elsewhere, fn readable",
         {shortcut, true, "Ctrl+Alt+D", Chord::heldElsewhere},
         "",
         heldElsewhere},
        {"no shortcut grabs", {shortcut, true, "Ctrl+Alt+D", Chord::unavailable}, "", noGrabs},
    };
    // One pane is kept for all rows, so each row is also a change from the one before, including
    // badges that disappear and come back.
    makePane();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Checks the choice itself through the static function first, so that a failure here is
        // told apart from one in how the pane displays it.
        EXPECT_EQ(HomePaneView::dictateCard(row.trigger),
                  (HomePaneView::DictateCard{.badge = row.badge, .hint = row.hint}));
        // The pane already on screen follows the change.
        model->setDictateTrigger(row.trigger);
        EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").text(), row.badge);
        // An empty badge has to be hidden as well, since a capsule without text would still take
        // up room on the card.
        EXPECT_EQ(shown("homeDictateShortcut"), !row.badge.isEmpty());
        EXPECT_EQ(find<QLabel>("homeDictateHint").text(), row.hint);
    }
    // The longest hint wraps inside the card.
    model->setDictateTrigger({fn, false, "Ctrl+Alt+D", Chord::works});
    test::saveScreenshot(*pane, "HomePaneDictateFnUnreadable");
}

// Begins with an empty history, so the same pane is seen going from the placeholder to the list.
// No vault folders are set, so the paths need not exist on disk.
TEST_F(HomePaneViewTest, RecentNotesShowTitleKindAndTimeAndOpenInObsidian) {
    makePane();
    EXPECT_TRUE(shown("homeRecentEmpty"));
    EXPECT_EQ(find<QLabel>("homeRecentEmpty").text(),
              QStringLiteral("No notes yet — your recordings and voice notes will show up here."));
    EXPECT_FALSE(shown("homeRecentList"));

    clock->date += 1;
    // The extra dot is intended: only the last suffix is dropped from the title, so
    // Standup.notes.md becomes Standup.notes.
    store.record(QUrl::fromLocalFile(QStringLiteral("/vault/Standup.notes.md")),
                 NoteHistoryKind::meeting, now - 3 * 3600);
    clock->date += 1;
    store.record(QUrl::fromLocalFile(QStringLiteral("/vault/Weekly sync.md")),
                 NoteHistoryKind::voiceNote, now - 5 * 60);
    // Recording into the store does not redraw the pane by itself in this test; the bump makes it
    // read the history again.
    signal.bump();

    EXPECT_FALSE(shown("homeRecentEmpty"));
    // Rows are numbered from the newest note, so the one recorded last is row 0.
    QWidget& newest = find("recentNoteRow0");
    EXPECT_EQ(findByName<QLabel>(newest, "recentNoteTitle").text(), QStringLiteral("Weekly sync"));
    // The note is 5 * 60 = 300 seconds old, which gives 5 minutes; the older one, at 3 * 3600 =
    // 10800 seconds, gives 3 hours.
    EXPECT_EQ(findByName<QLabel>(newest, "recentNoteSubtitle").text(),
              QStringLiteral("Voice note · 5 min ago"));
    QWidget& older = find("recentNoteRow1");
    EXPECT_EQ(findByName<QLabel>(older, "recentNoteTitle").text(), QStringLiteral("Standup.notes"));
    EXPECT_EQ(findByName<QLabel>(older, "recentNoteSubtitle").text(),
              QStringLiteral("Meeting · 3 h ago"));

    // Searched within its row, since the other row has a button of the same name.
    auto& open = findByName<QPushButton>(newest, "recentNoteOpenButton");
    EXPECT_EQ(open.text(), QStringLiteral("Open in Obsidian"));
    QTest::mouseClick(&open, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // Compared in fully encoded form, where the space of the file name has to appear as %20. The
    // slashes of the path stay as they are.
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              QStringLiteral("obsidian://open?path=/vault/Weekly%20sync.md"));
}

// A desktop where no application handles obsidian:// links, and a file manager.
class NoObsidianOpener final : public DesktopOpener {
public:
    // Reports failure for every link, which is how the model learns that nothing handled it.
    bool openUrl(const QUrl&) override { return false; }
    void revealFile(const QString& absolutePath) override { revealed.push_back(absolutePath); }
    std::vector<QString> revealed;
};

TEST_F(HomePaneViewTest, AnObsidianLinkNobodyOpensIsToldWithShowInFolder) {
    // The test keeps its own share of the opener, so it can look at what was revealed after
    // handing it to the model.
    const auto desktop = std::make_shared<NoObsidianOpener>();
    makePane({}, desktop);
    store.record(QUrl::fromLocalFile(QStringLiteral("/vault/Weekly sync.md")),
                 NoteHistoryKind::voiceNote, now - 5 * 60);
    signal.bump();
    QWidget& row = find("recentNoteRow0");
    auto& open = findByName<QPushButton>(row, "recentNoteOpenButton");
    // The failed opening changes this row in place: its subtitle turns into the explanation and
    // the same button gets a new job. The references to row and button are used again below, so
    // the row must not be rebuilt here.
    QTest::mouseClick(&open, Qt::LeftButton);
    EXPECT_EQ(findByName<QLabel>(row, "recentNoteSubtitle").text(),
              QStringLiteral("Obsidian didn't open - no application on this computer handles "
                             "obsidian:// links."));
    ASSERT_EQ(open.text(), QStringLiteral("Show in Folder"));
    // The file manager is only offered at this point. It must not open before the user presses the
    // button a second time.
    EXPECT_TRUE(desktop->revealed.empty());
    // Each level of the pane lays itself out in turn.
    for (int level = 0; level < 4; ++level)
        QCoreApplication::processEvents();
    // This local name hides the fixture's temporary folder for the rest of the test. The image
    // belongs next to the test program, where it is still there after the temporary folder is
    // gone.
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(pane->grab().save(folder + "/HomeRecentNoteObsidianMissing.png"));
    QTest::mouseClick(&open, Qt::LeftButton);
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(desktop->revealed[0], QStringLiteral("/vault/Weekly sync.md"));
}

TEST_F(HomePaneViewTest, RelativeTimesAndTitles) {
    // A fixed locale keeps the short date at the end independent of the machine's settings.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // The values sit on both sides of each limit. Times are rounded down: 3599 seconds are 59 full
    // minutes and 86399 are 23 full hours. Days are counted in spans of 86400 seconds, not by the
    // calendar, so 172799 seconds are still yesterday. A note from the future, here by 30 seconds,
    // reads as just now.
    const struct {
        double secondsAgo;
        const char* text;
    } cases[] = {
        {-30, "just now"},
        {0, "just now"},
        {59, "just now"},
        {60, "1 min ago"},
        {3599, "59 min ago"},
        {3600, "1 h ago"},
        {86399, "23 h ago"},
        {86400, "yesterday"},
        {2 * 86400 - 1, "yesterday"},
        {2 * 86400, "2 days ago"},
        {7 * 86400 - 1, "6 days ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HomePaneView::relativeTime(now - c.secondsAgo, now, locale).toStdString(), c.text)
            << c.secondsAgo;
    // A week and more: the locale's short date.
    const double weekAgo = now - 7 * 86400;
    // The expected date is computed instead of written out, because the calendar day of an instant
    // depends on the machine's time zone.
    EXPECT_EQ(HomePaneView::relativeTime(weekAgo, now, locale),
              locale.toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(weekAgo)).date(),
                              QLocale::ShortFormat));

    // Covers percent-encoded names, a name with two dots that loses only its last part, a name
    // without a suffix, and one whose only dot comes first. Treating that last one as a suffix
    // would leave an empty title.
    const struct {
        const char* url;
        const char* title;
    } titles[] = {
        {"file:///v/Weekly%20sync.md", "Weekly sync"},
        {"file:///v/a.b.md", "a.b"},
        {"file:///v/README", "README"},
        {"file:///v/.hidden", ".hidden"},
    };
    for (const auto& t : titles)
        EXPECT_EQ(HomePaneView::noteTitle(QUrl(QString::fromLatin1(t.url))).toStdString(), t.title);
}

// Each bump counts while the pane is visible, giving 1 + 2 = 3. While hidden the pane skips the
// work, and showing it again loads once to catch up with both missed bumps, giving 4 and not 6.
TEST_F(HomePaneViewTest, ReloadsWhenShownAndOnEveryBumpWhileVisible) {
    makePane();
    EXPECT_EQ(pane->reloadCount(), 1);
    signal.bump();
    signal.bump();
    EXPECT_EQ(pane->reloadCount(), 3);
    pane->hide();
    signal.bump();
    signal.bump();
    EXPECT_EQ(pane->reloadCount(), 3);
    pane->show();
    EXPECT_EQ(pane->reloadCount(), 4);
}

TEST_F(HomePaneViewTest, TheChecklistSlotTakesNoSpaceWithoutACard) {
    makePane();
    QWidget& slot = find("homeChecklistSlot");
    // The slot widget exists even without a card, but it has to be hidden, because a visible empty
    // widget would still get the column's spacing.
    EXPECT_FALSE(slot.isVisibleTo(pane.get()));
    // The record card is followed directly by the dictation card, one column spacing apart.
    const QRect record = find("homeRecordCard").geometry();
    const QRect dictation = find("homeDictationCard").geometry();
    // QRect::bottom is the last row inside the rectangle, so the free space between two cards is
    // top - bottom - 1. A card from 0 with height 100 has its bottom at 99, and the next one at
    // 124 leaves 124 - 99 - 1 = 24. A slot that still took part in the layout would make the gap
    // larger.
    EXPECT_EQ(dictation.top() - record.bottom() - 1, 24);
}

TEST_F(HomePaneViewTest, TheChecklistSlotHostsTheCardWithThePanesInputs) {
    HomePaneView::ChecklistInputs received;
    // The factory keeps the inputs it receives, so the test can call them later as a real card
    // would. The label is created with the slot's parent argument, which owns and deletes it.
    makePane([&](const HomePaneView::ChecklistInputs& inputs, QWidget* parent) {
        received = inputs;
        auto* card = new QLabel(QStringLiteral("checklist"), parent);
        card->setObjectName(QStringLiteral("checklistCard"));
        // A fixed height gives the slot a known extent, so the order of the three cards can be
        // read from their geometry.
        card->setFixedHeight(120);
        return card;
    });
    EXPECT_TRUE(shown("homeChecklistSlot"));
    EXPECT_TRUE(shown("checklistCard"));
    const QRect record = find("homeRecordCard").geometry();
    const QRect slot = find("homeChecklistSlot").geometry();
    const QRect dictation = find("homeDictationCard").geometry();
    // Strictly below and strictly above: the card lies between the two others and overlaps
    // neither.
    EXPECT_LT(record.bottom(), slot.top());
    EXPECT_LT(slot.bottom(), dictation.top());

    // Its toggle is the record button's; the state the coordinator's.
    state = RecordingState::transcribing();
    // The callback leads straight to the model's toggle and does not look at the state. A card
    // that uses it has to disable its own button while a recording is being processed, as the
    // record card does.
    received.toggleRecording();
    EXPECT_EQ(toggles, 1);
    // The state was changed after the card received its inputs, so the right answer shows that the
    // callback reads it live and did not keep the value from when the pane was built.
    EXPECT_EQ(received.recordingState(), RecordingState::transcribing());
    EXPECT_EQ(received.elapsedSeconds(), 7);
    EXPECT_FLOAT_EQ(received.recordingLevel(), -20.0f);
    EXPECT_TRUE(received.openNote(QUrl::fromLocalFile(QStringLiteral("/vault/a.md"))));
}

// Both status rows, a failed start and a preparing dictation model, light appearance.
TEST_F(HomePaneViewTest, ScreenshotWithStatusRowsAndAnError) {
    // The same failing model center as in the model row test, but here everything is set up before
    // the pane exists. The pane therefore has to pick up states that already stand, not only
    // changes that are announced to it.
    modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [] { return WhisperModel::base; },
        .dictationModel = [] { return WhisperModel::turbo; },
        .isPipelineBusy = [] { return false; },
        .activate = [](WhisperModel, ModelUse) {},
        .prepare = [](WhisperModel, const ModelStateCallback&, std::stop_token)
            -> std::filesystem::path { throw std::runtime_error("the disk is full"); },
        .isInstalled = [](WhisperModel) { return false; },
        .physicalMemory = 16ull << 30,
    });
    test::awaitTask(modelCenter->prepareAndActivate(WhisperModel::small, ModelUse::meetings));
    // The id is not kept, since this preparation is meant to be still running in the picture.
    preparation.begin();
    state = RecordingState::error("Couldn't start recording: the vault folder is missing.",
                                  RecordingErrorAction::chooseVault);
    makePane();
    pane->resize(700, 760);
    // Lets the layout requests caused by the new size take effect before the pane is drawn.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("homeModelStatusRow"));
    EXPECT_TRUE(shown("homeDictationStatusRow"));
    EXPECT_TRUE(shown("homeRecordError"));
    const QImage image = pane->grab().toImage();
    // The grabbed image is in device pixels while the pane's size is logical, so the expected size
    // is scaled. With a ratio of 2 a pane of 700 by 760 gives an image of 1400 by 1520.
    EXPECT_EQ(image.size(), QSize(700, 760) * pane->devicePixelRatioF());
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/HomePaneStatusRows.png"));
}

} // namespace
} // namespace sorvel
