/*
 * Brings the program up once its parts exist: start() connects the change handlers, then runs one
 * coroutine that fills the delegate's callbacks, opens a first-run window, looks for unfinished
 * recordings, sweeps scratch files and sets the watch folder going. The handlers stay connected
 * after that task and compare each new vault or recording state with the last one kept here, since
 * only certain transitions call for action. Two alerts, the recovery offer and the quit with
 * unsaved notes, turn a button's index into an action. The sequence's coroutines hold it weakly
 * and look it up again after a wait.
 */
#include "SorvelApp/Launch/LaunchSequence.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/PreflightSleep.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/Support/DockMenu.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QMetaObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace sorvel {

namespace {

// Keeps the task in a coroutine frame of its own until it ends, so a plain signal handler can
// start it and return without waiting.
QCoro::Task<void> awaitDetached(QCoro::Task<void> task) {
    co_await std::move(task);
}

// A null bridge is allowed and makes this a no-op. The weak pointer is passed by value, so it
// stays valid in the coroutine's frame.
QCoro::Task<void> resumeWatchFolder(QPointer<WatchFolderBridge> watch) {
    if (WatchFolderBridge* bridge = watch.data()) {
        auto resuming = bridge->resume();
        co_await resuming;
    }
}

QString windowId(const char* id) {
    return QString::fromLatin1(id);
}

} // namespace

LaunchSequence::LaunchSequence(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    // Callbacks left empty get the real implementation here, so the code below calls these three
    // without testing them. The callbacks in unsavedNotes get no such default and are tested at
    // each use.
    if (!dependencies_.onboardingIsComplete) {
        // Captured as a plain pointer, so the environment has to outlive this callback.
        AppEnvironment* environment = &dependencies_.environment;
        dependencies_.onboardingIsComplete = [environment] {
            return environment->settings().hasCompletedOnboarding();
        };
    }
    if (!dependencies_.sweepScratch)
        dependencies_.sweepScratch = [] { OggOpusDecoder::sweepScratch(); };
    if (!dependencies_.runAlert)
        dependencies_.runAlert = &ModalAlert::run;
}

LaunchSequence::~LaunchSequence() = default;

void LaunchSequence::start() {
    // A second start would connect every handler twice and run the launch task again.
    if (started_)
        return;
    started_ = true;
    // Connected before the task runs, so changes the task itself causes, such as a recovery offer,
    // are heard.
    attachChangeHandlers();
    // QCoro tasks start at once, so the delegate is already filled when start() returns; the rest
    // follows from the event loop.
    runLaunchTask(QPointer<LaunchSequence>(this));
}

void LaunchSequence::openMainWindow() {
    // Opening shows, raises and activates the window (the desktop decides about focus).
    dependencies_.windows.open(windowId(WindowRouter::mainId));
}

void LaunchSequence::fillDelegate() {
    AppEnvironment& environment = dependencies_.environment;
    AppDelegate& delegate = dependencies_.delegate;
    // The delegate keeps these callbacks and may call them after the environment or this sequence
    // has gone, so they capture weak pointers and have an answer for that case.
    QPointer<AppEnvironment> env(&environment);
    QPointer<LaunchSequence> self(this);
    const auto isRecording = [env] {
        const AppEnvironment* current = env.data();
        return current != nullptr && current->recordingCoordinator().state().stateCase() ==
                                         RecordingState::Case::recording;
    };
    delegate.isRecordingProvider = isRecording;
    delegate.stopRecordingAction = [env, isRecording] {
        AppEnvironment* current = env.data();
        // toggle() is not a plain stop, so the state is asked again at the moment of the call. A
        // stop chosen just after the recording ended then does nothing.
        if (current != nullptr && DockMenu::shouldExecuteStop(isRecording()))
            current->recordingCoordinator().toggle();
    };
    delegate.openSettingsAction = [env] {
        if (AppEnvironment* current = env.data())
            current->routing().openSettings(SettingsTab::general);
    };
    // Without the sequence or an isBlocked callback, the notes count as not blocked.
    delegate.notesBlockedProvider = [self] {
        const LaunchSequence* sequence = self.data();
        return sequence != nullptr && sequence->dependencies_.unsavedNotes.isBlocked &&
               sequence->dependencies_.unsavedNotes.isBlocked();
    };
    delegate.notesUnsavedQuitDecision = [self] {
        LaunchSequence* sequence = self.data();
        // Without the question the quit stays held: blocked notes are never lost unasked.
        return sequence != nullptr && sequence->notesUnsavedQuitDecision();
    };
    // Captured as a plain pointer, unlike the routing, so the window router has to outlive the
    // handler set here.
    WindowRouter* windows = &dependencies_.windows;
    environment.routing().setOpenSettingsHandler(
        [routing = QPointer<WindowRouting>(&environment.routing()), windows](SettingsTab tab) {
            if (WindowRouting* current = routing.data())
                WindowRouting::openSettingsFromAccessory(tab, *current, [windows] {
                    windows->open(windowId(WindowRouter::settingsId));
                });
        });
    delegate.openMainWindowAction = [self] {
        if (LaunchSequence* sequence = self.data())
            sequence->openMainWindow();
    };
}

void LaunchSequence::attachChangeHandlers() {
    AppEnvironment& environment = dependencies_.environment;
    connect(environment.launchRecovery(), &LaunchRecoveryCoordinator::offerChanged, this, [this] {
        // The signal also comes when an offer is withdrawn; only a standing offer leads to the
        // alert.
        if (!dependencies_.environment.launchRecovery()->offer())
            return;
        // Shown after the change has been handled, outside the notification.
        QMetaObject::invokeMethod(
            this, [this] { presentLaunchRecoveryOffer(); }, Qt::QueuedConnection);
    });
    if (VaultErrorPresenter* vault = environment.vaultErrorPresenter()) {
        // Remembered before connecting, so the first change already has an earlier state to be
        // compared with.
        lastVaultState_ = vault->reachability().state();
        connect(&vault->reachability(), &VaultReachability::stateChanged, this,
                &LaunchSequence::handleVaultStateChange);
    }
    // The main window reloads what it shows when the note history or dictation's status moves;
    // the settings it shows it follows from the store itself.
    MainWindowRefreshSignal* refresh = &dependencies_.refreshSignal;
    connect(&environment, &AppEnvironment::noteHistoryChanged, refresh,
            &MainWindowRefreshSignal::bump);
    connect(&environment.dictation(), &DictationServices::statusChanged, refresh,
            &MainWindowRefreshSignal::bump);
    // Home's watch-folder chip says what the panel's line says.
    if (WatchFolderPresenter* watchFolder = environment.watchFolderPresenter())
        connect(watchFolder, &WatchFolderPresenter::waitingForVaultChanged, refresh,
                &MainWindowRefreshSignal::bump);
    // Taken at connection time for the same reason: if a recording is already running, its end is
    // recognised as leaving a busy state.
    lastRecordingState_ = environment.recordingCoordinator().state();
    connect(&environment.recordingCoordinator(), &RecordingCoordinator::stateChanged, this,
            &LaunchSequence::handleRecordingStateChange);
    // Queued: the request sets its waiting flag after the counter, and the window that opens
    // looks at the flag.
    connect(
        &environment.routing(), &WindowRouting::notesPaneRequestChanged, this,
        [this] {
            // Goes through the delegate's action, which may still be unset.
            if (dependencies_.delegate.openMainWindowAction)
                dependencies_.delegate.openMainWindowAction();
        },
        Qt::QueuedConnection);
}

void LaunchSequence::handleVaultStateChange() {
    AppEnvironment& environment = dependencies_.environment;
    const VaultErrorPresenter* vault = environment.vaultErrorPresenter();
    if (vault == nullptr)
        return;
    const VaultReachabilityResult now = vault->reachability().state();
    // Stores the new state and hands back the old one in a single step, so each change is compared
    // with the one directly before it. Unreachable to reachable is a reconnect; reachable to
    // reachable is one only when a drive was mounted over the folder.
    const std::optional<VaultReachabilityResult> before = std::exchange(lastVaultState_, now);
    // Any change refreshes the main window, whether or not it counts as a reconnect.
    dependencies_.refreshSignal.bump();
    // A drive mounted over a provisional vault hides the watch folder made in its bare folder:
    // it is set up and watched on the drive, as for a vault that came back.
    if (before && ((!before->isReachable() && now.isReachable()) || now.mountedOver))
        awaitDetached(environment.watchFolderSupervisor().handleVaultReconnect());
}

void LaunchSequence::handleRecordingStateChange() {
    AppEnvironment& environment = dependencies_.environment;
    const RecordingState now = environment.recordingCoordinator().state();
    const RecordingState before = std::exchange(lastRecordingState_, now);
    // Only the step out of a busy state resumes the folder, such as transcribing to error. Steps
    // between busy states leave it held back.
    if (WatchFolderSupervisor::didLeaveBusyState(before, now))
        resumeWatchFolder(QPointer<WatchFolderBridge>(environment.watchFolderCoordinator()));
}

void LaunchSequence::openFirstRunWindow() {
    // At most one window opens here: while onboarding is unfinished, the privacy information is
    // not considered.
    if (!dependencies_.onboardingIsComplete()) {
        dependencies_.windows.open(windowId(WindowRouter::onboardingId));
        return;
    }
    const LegalNoticeStore* legal = dependencies_.environment.legalNoticeStore();
    if (legal != nullptr && legal->needsPresentation())
        dependencies_.windows.open(windowId(WindowRouter::privacyInformationId));
}

QCoro::Task<void> LaunchSequence::runLaunchTask(QPointer<LaunchSequence> self) {
    LaunchSequence* sequence = self.data();
    if (sequence == nullptr)
        co_return;
    // Done before the first wait, so the delegate can answer during the delay too.
    sequence->fillDelegate();
    // Ends early when the sequence goes (the program quitting meanwhile), so the task finishes.
    co_await sleepWhileOwned(sequence->dependencies_.firstWindowsDelay, sequence);
    sequence = self.data();
    if (sequence == nullptr)
        co_return;
    sequence->openFirstRunWindow();
    AppEnvironment& environment = sequence->dependencies_.environment;
    // Runs ahead of the recovery check, so that sessions it puts in the trash are not offered to
    // the user.
    if (LaunchRecoveryCoordinator* recovery = environment.launchRecovery())
        recovery->autoTrashZeroAudioInterrupted();
    environment.runLaunchRecoveryCheck();
    {
        // Runs on a pool thread to keep the window responsive, yet is awaited, so the sweep has
        // ended before this task scans the watch folder.
        auto sweeping = QtConcurrent::run(sequence->dependencies_.sweepScratch);
        co_await sweeping;
    }
    sequence = self.data();
    if (sequence == nullptr)
        co_return;
    {
        // Made (or found waiting for the vault) before it is watched.
        auto checking = sequence->dependencies_.environment.watchFolderSupervisor()
                            .ensureDirectoryOrReportFailure();
        co_await checking;
    }
    sequence = self.data();
    if (sequence == nullptr)
        co_return;
    // Looked up again through the sequence, which was just found alive after the wait.
    AppEnvironment& current = sequence->dependencies_.environment;
    // No bridge is a normal case: monitoring is skipped and the task still reaches its regular
    // end.
    if (const QPointer<WatchFolderBridge> watch = current.watchFolderCoordinator()) {
        auto starting = watch->startMonitoring();
        co_await starting;
        // The bridge may have gone while monitoring was starting, so the weak pointer is tested
        // again before the scan.
        if (watch) {
            auto scanning = watch->scan();
            co_await scanning;
        }
    }
    // Only a task that gets this far reports its end; the early returns above leave the flag unset
    // and emit nothing. The flag is set first, so a listener that reads it sees the finished
    // state.
    if (LaunchSequence* finished = self.data()) {
        finished->launchTaskFinished_ = true;
        Q_EMIT finished->launchTaskEnded();
    }
}

LaunchSequence::OfferTexts LaunchSequence::offerTexts(int sessionCount) {
    // One session gets its own wording. Other counts are put into the text, so 3 gives "3 Older
    // Recordings Found".
    if (sessionCount == 1)
        return {QStringLiteral("Unfinished Recording Found"),
                QStringLiteral("A recording from before wasn't finished. The partial audio is "
                               "kept safe -- process it into a note now?"),
                QStringLiteral("Process Recording")};
    return {QStringLiteral("%1 Older Recordings Found").arg(sessionCount),
            QStringLiteral("%1 unfinished recordings from before were kept safe -- process them "
                           "all into notes now, or discard them all?")
                .arg(sessionCount),
            QStringLiteral("Process All Recordings")};
}

QString LaunchSequence::discardResultText(int succeeded, int failed, int sessionCount) {
    // The mixed result is tested first, because the next test would match it too and hide what was
    // discarded. With 2 discarded and 1 failed the text reads "Discarded 2 recording(s); 1
    // couldn't be moved to Trash."
    if (failed > 0 && succeeded > 0)
        return QStringLiteral("Discarded %1 recording(s); %2 couldn't be moved to Trash.")
            .arg(succeeded)
            .arg(failed);
    if (failed > 0)
        return QStringLiteral("Couldn't discard the recording(s) -- try again, or check file "
                              "manager/Trash permissions.");
    // Reached only without failures; sessionCount is the number offered and picks the singular
    // wording.
    if (sessionCount == 1)
        return QStringLiteral("Discarded the unfinished recording.");
    return QStringLiteral("Discarded %1 unfinished recordings.").arg(succeeded);
}

void LaunchSequence::presentLaunchRecoveryOffer() {
    AppEnvironment& environment = dependencies_.environment;
    LaunchRecoveryCoordinator* recovery = environment.launchRecovery();
    // Fetched once: the number in the question and the sessions acted on come from this same list,
    // even if others turn up while the alert is open.
    const std::vector<std::filesystem::path> sessions =
        recovery != nullptr ? recovery->promptableSessions() : std::vector<std::filesystem::path>{};
    const int count = static_cast<int>(sessions.size());
    // The alert was queued, so the sessions may have gone since the offer was made; it is then
    // withdrawn without a question.
    if (count == 0) {
        environment.launchRecovery()->declineOffer();
        return;
    }
    const OfferTexts texts = offerTexts(count);
    // The answer is the index of the button in this list, which the switch below relies on, so
    // both must change together. Dismissing the alert counts as index 2, "not now".
    const int answer = dependencies_.runAlert({
        .objectName = QStringLiteral("launchRecoveryAlert"),
        .messageText = texts.messageText,
        .informativeText = texts.informativeText,
        .buttons = {{texts.firstButton, QStringLiteral("launchRecoveryProcess")},
                    {QString::fromUtf8(discardButtonText), QStringLiteral("launchRecoveryDiscard")},
                    {QString::fromUtf8(notNowButtonText), QStringLiteral("launchRecoveryNotNow")}},
        .dismissedIndex = 2,
    });
    switch (answer) {
    case 0:
        environment.launchRecovery()->confirm(sessions);
        break;
    case 1: {
        // Withdrawn before the discard. The offerChanged handler ignores a withdrawn offer, so
        // this does not bring up a second alert.
        environment.launchRecovery()->setOffer(false);
        const auto counts = recovery->discardAll(sessions);
        environment.launchRecovery()->setConfirmationText(
            discardResultText(counts.succeeded, counts.failed, count));
        break;
    }
    default:
        // Offered again only at a later launch: the check runs once per process.
        environment.launchRecovery()->declineOffer();
        break;
    }
}

bool LaunchSequence::notesUnsavedQuitDecision() {
    // Asked for before the alert, so the notes in question are brought up in the main window; the
    // queued handler opens that window.
    dependencies_.environment.routing().requestNotesPane();
    // True lets the quit go on, false holds it. Unlike the recovery offer, no button stands for
    // closing the alert, because none of the three may be assumed.
    const int answer = dependencies_.runAlert({
        .objectName = QStringLiteral("unsavedNotesQuitAlert"),
        .messageText = QStringLiteral("Your meeting notes haven't been saved."),
        .informativeText =
            QStringLiteral("Quitting now loses the notes you typed during this recording. You "
                           "can retry saving them, copy them to the clipboard first, or quit "
                           "anyway."),
        .buttons = {{QStringLiteral("Retry save"), QStringLiteral("unsavedNotesRetrySave")},
                    {QStringLiteral("Copy notes"), QStringLiteral("unsavedNotesCopy")},
                    {QStringLiteral("Quit and lose them"), QStringLiteral("unsavedNotesQuit")}},
        .dismissedIndex = std::nullopt,
    });
    const UnsavedNotes& notes = dependencies_.unsavedNotes;
    switch (answer) {
    case 0:
        // The save ends later than this answer, so the quit is refused now and the coroutine
        // carries on once the result is known.
        retrySaveThenResume(QPointer<LaunchSequence>(this));
        return false;
    case 1:
        if (notes.copyNotes)
            notes.copyNotes();
        // Copying does not settle the notes, so the application stays open and the user can quit
        // again afterwards.
        return false;
    // The only answer that lets the quit go on. The notes are given up first, so they no longer
    // hold anything back.
    case 2:
        if (notes.continueWithoutUnsavedChanges)
            notes.continueWithoutUnsavedChanges();
        return true;
    default:
        // Closed without an answer: the notes are kept and the application keeps running.
        return false;
    }
}

QCoro::Task<void> LaunchSequence::retrySaveThenResume(QPointer<LaunchSequence> self) {
    LaunchSequence* sequence = self.data();
    // Without a retrySave callback there is nothing to wait for, and the recording coordinator is
    // left as it is.
    if (sequence == nullptr || !sequence->dependencies_.unsavedNotes.retrySave)
        co_return;
    auto saving = sequence->dependencies_.unsavedNotes.retrySave();
    const bool saved = co_await saving;
    sequence = self.data();
    // Resumes only after a successful save; after a failed one nothing is released here and the
    // user can choose again.
    if (saved && sequence != nullptr)
        sequence->dependencies_.environment.recordingCoordinator().resumeAfterNotesResolved();
}

} // namespace sorvel
