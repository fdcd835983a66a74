#pragma once

#include "SorvelApp/Panel/RetryUIResult.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Settings/SettingsTab.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelCore/CaptureEngine/SystemAudioCapture.hpp"
#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvel {

class BackgroundWorkers;
class DesktopOpener;
class SystemSettingsOpener;

// The state and behaviour behind the tray panel: the coordinator's state as the panel's texts
// and flags, starting and stopping meetings, the regenerate-summary sheet for one note, the
// batch re-summarizing of notes whose summary is still pending, the error button's action and
// the quit confirmations. It owns no service: everything outside the panel arrives as
// functions, so it runs alone in tests.
//
// GUI thread only. Every stored value has its own change signal, emitted only on a real change;
// the values derived from the coordinator change with displayChanged(). The asynchronous
// operations (toggle's follow-up, confirmRetry, summarizePending, retryUnsavedNotesSave) hold
// the model weakly and do nothing more once it is gone. Persists nothing of its own.
class PanelViewModel : public QObject {
    Q_OBJECT

public:
    enum class ErrorAction {
        openVaultSettings,
        openSystemPrivacySettings,
        openNotes,
        dismiss,
        tryAgain,
        chooseMicrophone
    };
    enum class SummaryHint { retry, addAPIKey, none };
    enum class QuitConfirmationKind { none, recording, notesUnsaved };
    // What a queued note waits for: the vault to be reachable again, an output folder that can
    // take notes in a vault that is there, a vault folder that takes files, or a vault at all.
    enum class QueuedNoteWait {
        vault,
        outputFolder,
        writableVault,
        chosenVault,
        changedVault,
        coveredVault,   // another drive or share is mounted over the vault folder
        vaultElsewhere, // the vault's drive is mounted at another folder
    };

    using AvailableApplication = SystemAudioCapture::AvailableApplication;
    using RevealHandler = std::function<void(const std::filesystem::path&)>;
    using OpenSettingsFunction = std::function<void(SettingsTab)>;
    using OpenURLHandler = std::function<void(const QUrl&)>;
    // May throw; a failure counts as no applications.
    using AvailableAppsProvider = std::function<QCoro::Task<std::vector<AvailableApplication>>()>;
    // True when something opened where the user can act.
    using PermissionRequester = std::function<QCoro::Task<bool>()>;
    using APIKeyProvider = std::function<std::optional<std::string>()>;
    // Re-summarizes one note in place: note, format, custom instructions (none: no
    // instructions), API key. Never throws: a failure is a RetryUIResult.
    using RetryAction = std::function<QCoro::Task<RetryUIResult>(
        std::filesystem::path, SummaryFormat, std::optional<std::string>, std::string)>;
    using CanSummarizeCheck = std::function<bool(const std::filesystem::path&)>;
    using PendingScan = std::function<std::vector<std::filesystem::path>()>;

    // Functions left empty where a default is named use that default; the other empty
    // functions do nothing and answer false, none or an empty list.
    using NoteLookup = NoteHistoryWhereabouts::Lookup;

    struct Collaborators {
        RecordingCoordinator* coordinator = nullptr;     // required; outlives the model
        std::shared_ptr<AppSettingsStore> settings = {}; // required
        // Default: a SystemDesktopOpener shows the file in the file manager.
        RevealHandler revealInFinderHandler = {};
        OpenSettingsFunction openSettings = {};
        // Default: a SystemDesktopOpener opens the URL.
        OpenURLHandler openURLHandler = {};
        // Default: SystemAudioCapture::liveAvailableApplications() on a worker.
        AvailableAppsProvider availableAppsProvider = {};
        // Default: Linux asks nothing (the microphone counts as authorized); opens the sound
        // input page of the system settings.
        PermissionRequester permissionRequester = {};
        APIKeyProvider apiKeyProvider = {};
        RetryAction retry = {};
        CanSummarizeCheck canSummarize = {};
        PendingScan pendingScan = {};
        std::function<bool()> notesBlockedProvider = {};
        std::function<QCoro::Task<bool>()> notesRetrySaveAction = {};
        std::function<void()> notesCopyAction = {};
        std::function<void()> notesConfirmLossAction = {};
        std::function<void()> requestNotesPaneAction = {};
        // The newest note in the note history, of any kind; empty or none: the footer names
        // the note of the latest transition into done.
        std::function<std::optional<std::filesystem::path>()> newestNote = {};
        // Whether the offline queue holds a note of that file name; empty answers false.
        std::function<bool(const std::string& filename)> isQueued = {};
        // Whether a note is in the vault now (its drive may be away); empty: its file is there.
        std::function<bool(const std::filesystem::path&)> noteInVault = {};
        // Where a note written at that path is now, wherever its user renamed, filed or wrote
        // into it (GUI thread); empty: where it was written.
        std::function<NoteLookup(const std::filesystem::path& note)> lookUpNote = {};
    };

    static constexpr const char* noSummarySectionText =
        "This note has no Sorvel summary section to update.";
    static constexpr const char* noNoteText = "No note to retry yet.";
    static constexpr const char* missingKeyText = "Add your Anthropic API key in Settings first.";
    static constexpr const char* summaryUpdatedText = "Summary updated.";
    static constexpr const char* queuedForVaultText =
        "Saved locally - Sorvel will add it to your vault when it's reachable again.";
    static constexpr const char* queuedForOutputFolderText =
        "Saved locally - Sorvel will add it to your output folder once that folder can take "
        "notes.";
    static constexpr const char* queuedForWritableVaultText =
        "Saved locally - Sorvel will add it to your vault once its folder can be written to.";
    static constexpr const char* queuedForChosenVaultText =
        "Saved locally - Sorvel will add it to your vault once you choose one.";
    static constexpr const char* queuedForChangedVaultText =
        "Saved locally - Sorvel will add it to your vault once you choose its folder again.";
    static constexpr const char* queuedForCoveredVaultText =
        "Saved locally - Sorvel will add it to your vault once its own drive is back, or once "
        "you choose the drive now there.";
    static constexpr const char* queuedForVaultElsewhereText =
        "Saved locally - Sorvel will add it to your vault once you choose it where its drive is "
        "mounted now.";
    static constexpr const char* startingText = "Starting recording…";
    static constexpr const char* soundSettingsUnavailableText =
        "Sorvel couldn't open the sound settings: no sound settings program was found on this "
        "computer.";
    static constexpr const char* summarizingText =
        "Summarizing via Claude — transcript text and, if enabled, your meeting notes are sent. "
        "No audio.";

    // Picks up a note the coordinator already shows as done.
    explicit PanelViewModel(Collaborators collaborators, QObject* parent = nullptr);
    ~PanelViewModel() override;
    PanelViewModel(const PanelViewModel&) = delete;
    PanelViewModel& operator=(const PanelViewModel&) = delete;

    // --- Stored values --------------------------------------------------------------------
    // The note of the latest transition into done; never cleared.
    const std::optional<std::filesystem::path>& lastNoteURL() const { return lastNoteURL_; }
    // The note the footer names and shows in its folder: the newest in the note history (read
    // at construction, on refreshNewestNote() and when lastNoteURL changes), else lastNoteURL;
    // where it is now (placeNow).
    std::optional<std::filesystem::path> newestNoteURL() const;
    // The note the sheet works on when chosen by the user; else lastNoteURL.
    const std::optional<std::filesystem::path>& retryTargetURL() const { return retryTargetURL_; }
    bool isRetrySheetPresented() const { return isRetrySheetPresented_; }
    // The sheet's dismissal writes false here.
    void setRetrySheetPresented(bool presented);
    SummaryFormat retryFormat() const { return retryFormat_; }
    void setRetryFormat(SummaryFormat format);
    const QString& retryInstructions() const { return retryInstructions_; }
    void setRetryInstructions(const QString& instructions);
    const std::optional<QString>& retryStatus() const { return retryStatus_; }
    // True while confirmRetry's call runs; the sheet disables its button.
    bool isRetryRunning() const { return isRetryRunning_; }
    int pendingCount() const { return pendingCount_; }
    const std::optional<QString>& backfillProgress() const { return backfillProgress_; }
    // A message for the panel's banner: a note that cannot be re-summarized, a backfill without
    // a key, the first failure of a backfill, a start refused while the last meeting is
    // processed (cleared again when that processing ends), or a recording stopped because its
    // audio could not be written, or that the sound settings could not be opened. Cleared by
    // the next toggle, backfill or sheet opening.
    const std::optional<QString>& panelNotice() const { return panelNotice_; }
    // Set by whoever follows the vault's reachability; a change re-derives statusText
    // (displayChanged).
    QueuedNoteWait queuedNoteWait() const { return queuedNoteWait_; }
    void setQueuedNoteWait(QueuedNoteWait wait);

    // --- Pass-through values --------------------------------------------------------------
    QString title() const;
    void setTitle(const QString& title);
    SummaryFormat summaryFormatDraft() const;
    void setSummaryFormatDraft(SummaryFormat format);
    float currentLevelDBFS() const;
    CaptureScope captureScope() const;
    void setCaptureScope(const CaptureScope& scope);
    // Writing none removes the stored key.
    std::optional<std::string> micDeviceUID() const;
    void setMicDeviceUID(const std::optional<std::string>& uid);

    // --- Derived from the coordinator -----------------------------------------------------
    // While a start is under way: startingText and the badge "Starting…", and no earlier error
    // with its action.
    std::optional<QString> statusText() const;
    QString badgeText() const;
    QString buttonTitle() const;
    bool isDone() const;
    bool isRecording() const;
    bool showsNotice() const { return isRecording(); }
    // The recording notice's text: that everything heard is recorded, or that the microphone
    // was lost and only system audio goes on.
    QString noticeText() const;
    bool isTranscribing() const;
    bool isSummarizing() const;
    // A start would be refused now (the last meeting is being processed): the start button is
    // not offered.
    bool startBlocked() const;
    // A start was asked for and has not yet succeeded or failed (the sound server may take its
    // time): the start button is not offered again meanwhile.
    bool isStarting() const;
    std::optional<QString> errorMessage() const;
    std::optional<QString> errorActionTitle() const;
    std::optional<ErrorAction> errorAction() const;
    SummaryHint summaryHint() const;
    QuitConfirmationKind quitConfirmationKind() const;
    bool notesBlocked() const;
    // The footer's note (newestNoteURL) as its file name without its extension.
    std::optional<QString> lastNoteTitle() const;
    // The note of the outcome the after-recording area shows (a done meeting's, or the newest
    // voice memo's while it is shown), where it is now (placeNow); none for any other outcome.
    std::optional<std::filesystem::path> shownNoteURL() const;
    // "Open in Obsidian" and "Show in Folder" are offered: a note is shown and it is in the
    // vault now.
    bool offersNoteActions() const;
    // Where the note written at that path is now, as last learned: renamed, filed or written
    // into by its user. Reads only what was learned; the events below learn (a walk of the vault
    // runs on a worker, one at a time, and its result is announced from the event loop).
    std::filesystem::path placeNow(const std::filesystem::path& note) const;

    // The same values for any state, so each can be checked without driving a meeting.
    static std::optional<QString> statusTextFor(const RecordingState& state,
                                                QueuedNoteWait wait = QueuedNoteWait::vault);
    // What a note queued now waits for, as the vault's state says.
    static QueuedNoteWait queuedNoteWaitFor(const VaultReachabilityResult& vault);
    static QString badgeTextFor(const RecordingState& state, long long elapsedSeconds);
    static QString buttonTitleFor(const RecordingState& state);
    static std::optional<QString> errorActionTitleFor(const RecordingState& state);
    static std::optional<ErrorAction> errorActionFor(const RecordingState& state);
    static SummaryHint summaryHintFor(const RecordingState& state, SummaryOutcome outcome);

    // --- Operations -----------------------------------------------------------------------
    // Starts or stops through the coordinator; afterwards picks up the finished note.
    void toggle();
    void refreshPendingCount();
    // The note history changed: the footer's note is read again.
    void refreshNewestNote();
    // A voice memo's note was made: written at `note`, or queued to be written there. The
    // after-recording area tells that outcome instead of the last meeting's until the
    // meeting's state next changes.
    void voiceNoteProduced(const std::filesystem::path& note);
    // The vault came or went, or the queue wrote its notes: the shown note's place may differ.
    void noteWhereaboutsChanged();
    // The panel appears: the notes it names are looked for again where they were last seen (a
    // note a walk did not find is walked for again only after one of the other events).
    void panelShown();
    // The running applications, or an empty list when they cannot be listed.
    QCoro::Task<std::vector<AvailableApplication>> loadAvailableApps();
    // Re-summarizes every pending note in turn with the stored format and instructions.
    QCoro::Task<void> summarizePending();
    // Opens the sheet for the last note.
    void beginRetry();
    // Opens the sheet for a chosen note when it can be re-summarized; else shows why not.
    void summarizeExistingNote(const std::filesystem::path& noteURL);
    // Runs the sheet's call; a press while one runs is ignored.
    QCoro::Task<void> confirmRetry();
    void performErrorAction();
    void addAPIKey();
    void revealInFinder(const std::filesystem::path& noteURL);
    // obsidian://open?path=<encoded absolute path>; none for a relative or empty path.
    std::optional<QUrl> openInObsidianURL(const std::filesystem::path& noteURL) const;
    QCoro::Task<void> retryUnsavedNotesSave();
    void copyUnsavedNotes();
    void confirmUnsavedNotesLossForQuit();

    // The latest task started by toggle() or the privacy action, and the latest backfill
    // (started when set); for tests and views that want to await them.
    const std::optional<Completion<void>>& pendingUpdate() const { return pendingUpdate_; }
    const std::optional<Completion<void>>& backfillTask() const { return backfillTask_; }

Q_SIGNALS:
    void lastNoteURLChanged();
    void newestNoteURLChanged();
    void retryTargetURLChanged();
    void isRetrySheetPresentedChanged();
    void retryFormatChanged();
    void retryInstructionsChanged();
    void retryStatusChanged();
    void isRetryRunningChanged();
    void pendingCountChanged();
    void backfillProgressChanged();
    void panelNoticeChanged();
    // A value derived from the coordinator's state, elapsed time or summary outcome may differ.
    void displayChanged();
    void titleChanged();
    void summaryFormatDraftChanged();
    void currentLevelDBFSChanged();
    void captureScopeChanged();
    void micDeviceUIDChanged();
    // "Choose microphone…": the view offers its microphone menu.
    void microphoneChoiceRequested();

private:
    static QCoro::Task<void> followToggle(QPointer<PanelViewModel> self);
    static QCoro::Task<void> runBackfill(QPointer<PanelViewModel> self);
    static QCoro::Task<void> requestPermissions(QPointer<PanelViewModel> self);
    static QCoro::Task<void> runRetry(QPointer<PanelViewModel> self, std::filesystem::path target,
                                      SummaryFormat format, std::optional<std::string> instructions,
                                      std::string key);

    void captureNoteIfDone();
    // The outcome the after-recording area shows: the newest voice memo's (done, or queued
    // under its file name) while it is newer than the meeting's finished state; else the
    // coordinator's state.
    RecordingState shownOutcome() const;
    bool showsVoiceNote() const;
    // A note's summary was written after its meeting ended: the done state's hint no longer
    // applies to it.
    void noteWasResummarized(const std::filesystem::path& noteURL);
    std::vector<std::filesystem::path> scanPending() const;
    void setLastNoteURL(const std::filesystem::path& url);
    // Reads the history's newest note; announces a change of the footer's note from `before`.
    void readNewestNote(const std::optional<std::filesystem::path>& before);
    // The notes the panel names: the footer's and the shown outcome's.
    std::vector<std::filesystem::path> namedNotes() const;
    // An event: looks where the named notes are (forgetting which notes a walk did not find
    // when `again`); true when a place learned differs.
    bool learnWhereabouts(bool again);
    // Glances at each named note, keeps what is learned and starts a walk for the first one
    // that needs it unless one runs.
    bool learn();
    bool keepPlace(const std::filesystem::path& note, const std::filesystem::path& now);
    static QCoro::Task<void>
    runSearch(QPointer<PanelViewModel> self, std::shared_ptr<BackgroundWorkers> workers,
              std::filesystem::path note,
              std::function<std::function<std::optional<std::filesystem::path>()>()> walk);
    // On the event loop: the walk for `note` ended (`finish` keeps what it found).
    void searchEnded(const std::filesystem::path& note,
                     const std::function<std::optional<std::filesystem::path>()>& finish);
    void setRetryTargetURL(const std::optional<std::filesystem::path>& url);
    void setRetryStatus(const std::optional<QString>& status);
    void setRetryRunning(bool running);
    void setPendingCount(int count);
    void setBackfillProgress(const std::optional<QString>& progress);
    void setPanelNotice(const std::optional<QString>& notice);
    DesktopOpener& desktopOpener();

    RecordingCoordinator* coordinator_;
    std::shared_ptr<AppSettingsStore> settings_;
    RevealHandler revealInFinderHandler_;
    OpenSettingsFunction openSettings_;
    OpenURLHandler openURLHandler_;
    AvailableAppsProvider availableAppsProvider_;
    PermissionRequester permissionRequester_;
    APIKeyProvider apiKeyProvider_;
    RetryAction retryAction_;
    CanSummarizeCheck canSummarizeCheck_;
    PendingScan pendingScan_;
    std::function<bool()> notesBlockedProvider_;
    std::function<QCoro::Task<bool>()> notesRetrySaveAction_;
    std::function<void()> notesCopyAction_;
    std::function<void()> notesConfirmLossAction_;
    std::function<void()> requestNotesPaneAction_;
    std::function<std::optional<std::filesystem::path>()> newestNote_;
    std::function<bool(const std::string&)> isQueued_;
    std::function<bool(const std::filesystem::path&)> noteInVault_;
    std::function<NoteLookup(const std::filesystem::path& note)> lookUpNote_;
    // Where each named note was last learned to be, by the path it was written at.
    std::map<std::filesystem::path, std::filesystem::path> places_;
    // Walked for and not found: not walked for again until the history, the last note or the
    // vault changes.
    std::set<std::filesystem::path> notFound_;
    // Walked for since the latest event: a chain of walks ends after each named note.
    std::set<std::filesystem::path> walkedSinceEvent_;
    bool searching_ = false;
    // An event came while a walk ran: its note may have moved again.
    bool eventDuringSearch_ = false;

    // The defaults' services, made on first use.
    std::shared_ptr<DesktopOpener> desktopOpener_;
    std::shared_ptr<SystemSettingsOpener> settingsOpener_;
    std::shared_ptr<BackgroundWorkers> workers_;

    std::optional<std::filesystem::path> lastNoteURL_;
    std::optional<std::filesystem::path> newestHistoryNote_;
    // The newest voice memo's note, until the meeting's state next changes.
    std::optional<std::filesystem::path> voiceNote_;
    std::optional<std::filesystem::path> retryTargetURL_;
    // The last note re-summarized successfully; it hides the hint while the coordinator still
    // shows that note as done.
    std::optional<std::filesystem::path> resummarizedNoteURL_;
    std::optional<Completion<void>> pendingUpdate_;
    std::optional<Completion<void>> backfillTask_;
    bool isRetrySheetPresented_ = false;
    SummaryFormat retryFormat_ = SummaryFormat::meeting;
    QString retryInstructions_;
    std::optional<QString> retryStatus_;
    bool isRetryRunning_ = false;
    int pendingCount_ = 0;
    QueuedNoteWait queuedNoteWait_ = QueuedNoteWait::vault;
    std::optional<QString> backfillProgress_;
    std::optional<QString> panelNotice_;
    // The notice of the latest refused start, while it is shown.
    std::optional<QString> refusedStartNotice_;
    // The notice of the last recording's failed write, until the next recording starts.
    std::optional<QString> writeFailureNotice_;
};

} // namespace sorvel
