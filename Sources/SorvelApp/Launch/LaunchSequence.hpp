#pragma once

#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace sorvel {

class AppDelegate;
class AppEnvironment;
class MainWindowRefreshSignal;
class WindowRouter;

// Where the running application is connected together once the event loop runs (the place of
// an invisible launch window on other desktops). Its launch task fills the delegate's
// callbacks, installs the settings handler and the main-window action, then after a short
// delay opens the first-run window when one is needed and runs the launch maintenance: empty
// interrupted sessions to the Trash, the launch-recovery check, the conversion scratch sweep,
// and the watch folder checked, monitored and scanned once.
//
// For the rest of the process it follows four values: a raised recovery offer shows the
// recovery alert (queued, outside the change), the vault coming back restarts the watch
// folder, a meeting leaving its busy states resumes the watch folder, and every notes-pane
// request brings the main window forward. (The tray presenter follows recording itself.)
// Handlers see changes only, never the values present at start().
//
// It owns the two modal alerts of the shell: the launch-recovery offer and the unsaved-notes
// question the quit gate asks.
//
// GUI thread only. The environment, delegate, refresh signal and router must outlive it.
class LaunchSequence : public QObject {
    Q_OBJECT
public:
    // The typed notes of a finished meeting that could not be saved. Empty members: never
    // blocked, nothing to retry (not saved), nothing to copy or give up.
    struct UnsavedNotes {
        std::function<bool()> isBlocked = {};
        std::function<QCoro::Task<bool>()> retrySave = {};
        std::function<void()> copyNotes = {};
        std::function<void()> continueWithoutUnsavedChanges = {};
    };

    struct Dependencies {
        AppEnvironment& environment;
        AppDelegate& delegate;
        MainWindowRefreshSignal& refreshSignal;
        WindowRouter& windows;
        // Whether the first-run wizard has been completed. Empty: the settings' record.
        std::function<bool()> onboardingIsComplete = {};
        UnsavedNotes unsavedNotes = {};
        ModalAlert::Runner runAlert = &ModalAlert::run;
        // Between the wiring and the first-run window.
        std::chrono::milliseconds firstWindowsDelay = std::chrono::milliseconds(500);
        // Empties the conversion scratch folder; empty: the default folder is emptied.
        // Runs on a worker thread.
        std::function<void()> sweepScratch = {};
    };

    static constexpr const char* discardButtonText = "Discard (Move to Trash)";
    static constexpr const char* notNowButtonText = "Not Now";

    explicit LaunchSequence(Dependencies dependencies, QObject* parent = nullptr);
    ~LaunchSequence() override;

    // Attaches the change handlers and starts the launch task; later calls do nothing.
    void start();
    bool launchTaskFinished() const { return launchTaskFinished_; }

    // The recovery alert over the promptable sessions read now: none → the offer is lowered
    // and nothing is shown. Blocks in the alert's event loop.
    void presentLaunchRecoveryOffer();
    // The quit gate's question while notes are blocked: answers whether to quit. A retry is
    // started, not awaited. Blocks in the alert's event loop.
    bool notesUnsavedQuitDecision();
    // Opens "main" (activated).
    void openMainWindow();

    struct OfferTexts {
        QString messageText;
        QString informativeText;
        QString firstButton;
        friend bool operator==(const OfferTexts&, const OfferTexts&) = default;
    };
    // The alert's texts for n ≥ 1 sessions.
    static OfferTexts offerTexts(int sessionCount);
    // The line after discarding n sessions of which `succeeded` went to the Trash.
    static QString discardResultText(int succeeded, int failed, int sessionCount);

Q_SIGNALS:
    // The launch task ran its last step (the first scan ended).
    void launchTaskEnded();

private:
    static QCoro::Task<void> runLaunchTask(QPointer<LaunchSequence> self);
    static QCoro::Task<void> retrySaveThenResume(QPointer<LaunchSequence> self);
    void fillDelegate();
    void attachChangeHandlers();
    void openFirstRunWindow();
    void handleVaultStateChange();
    void handleRecordingStateChange();

    Dependencies dependencies_;
    bool started_ = false;
    bool launchTaskFinished_ = false;
    RecordingState lastRecordingState_;
    std::optional<VaultReachabilityResult> lastVaultState_;
};

} // namespace sorvel
