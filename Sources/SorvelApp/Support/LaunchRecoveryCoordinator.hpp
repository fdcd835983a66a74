#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FolderLock.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvel {

// The application's policy for session folders a previous run left unfinished: interrupted
// sessions with neither audio nor typed notes go to the Trash unasked; sessions that only lack
// their audio cleanup are finished silently by the core; every other recording or interrupted
// session is offered to the user, whose answer is carried out here (core recovery, or discard
// to the Trash with the typed notes preserved in the folder's failed/).
//
// Once per process it decides what the launch does with them (offer, silent tidy-up or
// nothing) and holds the observable state of that offer and of a recovery the user confirmed;
// every question about the sessions reads the manifests again. GUI thread only.
// Classification and discarding block on the file system there; the core recovery and cleanup
// passes run on a worker, so every closure must be safe on any thread; noteRecovered is emitted
// on the GUI thread. A folder whose manifest cannot be read is never offered, trashed or cleaned,
// unless it holds track files: then the default listing first gives it a manifest made from them.
//
// Another copy of the application may run beside this one. A session folder whose lock
// (FolderLock) another holder has is being recorded or processed there: it is neither offered
// nor counted nor discarded here, and a log line says it was left to that process. Discarding
// holds the folder's lock; the core recovery takes it per session itself.
class LaunchRecoveryCoordinator : public QObject {
    Q_OBJECT
public:
    enum class TrackReadability {
        confirmedEmpty, // no file, or a file that opens as audio and holds no frame
        usable,         // opens as audio and holds at least one frame
        unreadable      // exists but cannot be opened as audio, or is named unsafely
    };

    struct Outcome {
        enum class Kind { recovered, failed, nothingToRecover, cleanedUpOnly };
        Kind kind = Kind::nothingToRecover;
        std::filesystem::path noteURL = {}; // recovered
        std::string message = {};           // failed
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    struct Counts {
        int succeeded = 0;
        int failed = 0;
        // A failure was the recordings' disk having no room left.
        bool recordingsDiskFull = false;
        // Of those that succeeded, the notes that wait in the offline queue, and whether they
        // wait because no vault is chosen (else the vault cannot take them now).
        int queued = 0;
        bool noVault = false;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // The closures the application passes; the optional ones default as noted.
    struct Dependencies {
        SessionStore sessionStore;
        // A pipeline runner made from the settings and API key of the moment.
        std::function<PipelineRunner()> makeRunner;
        // The notes folder of the vault; none without a vault.
        std::function<std::optional<std::filesystem::path>()> notesDestination;
        // Default: the store's unfinished sessions, a listing error read as none; before the
        // first listing, folders holding tracks without a readable manifest get one made from
        // what is there (ManifestRebuild).
        std::function<std::vector<std::filesystem::path>()> findUnfinished = {};
        // Default: none (the core then fails the session with vaultUnwritable). With it, a
        // recording recovered while no vault is chosen is made into a note that waits here (the
        // runner's note writer refuses a note without a vault); without it, such a recording is
        // left untouched.
        PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
        // Whether the offline queue holds a note of this file name; default: never. A session
        // whose planned note is queued already is only cleaned up.
        std::function<bool(const std::string&)> noteIsQueued = {};
        // Default: FailedAudioFolder::moveToTrash.
        std::function<void(const std::filesystem::path&)> trashItem = {};
        // Default: defaultTrackReadability.
        std::function<TrackReadability(const std::filesystem::path&)> trackReadability = {};
        // Default: true when the notes load with text or fail to load.
        std::function<bool(const std::filesystem::path&)> hasRecoverableNotes = {};
        // Lines of the core recovery; default standard error.
        LogSink log = standardErrorLogSink();
        // Default: nothing to wait for. Awaited before a confirmed recovery starts (speech
        // models of other work settle first); must not throw.
        std::function<QCoro::Task<void>()> beforeRecovering = {};
        // The folders the note writer puts files in (the vault and its notes folder), swept of
        // its leftover temporary notes at launch. Default: the notes destination.
        std::function<std::vector<std::filesystem::path>()> noteFolders = {};
    };

    enum class LaunchCheckDecision { offerSessions, silentCleanup, nothingToDo };

    explicit LaunchRecoveryCoordinator(Dependencies dependencies, QObject* parent = nullptr);

    // First match: already ran → none; something promptable → offer; something cleanup-only →
    // silent tidy-up; else nothing to do.
    static std::optional<LaunchCheckDecision>
    launchCheckDecision(bool alreadyRan, int promptableSessionCount, int cleanupOnlySessionCount);
    // The result line of R recovered and F failed sessions; none when both are 0.
    static std::optional<QString> resultText(int recovered, int failed);
    // The result line of a confirmed recovery, with the cause when the disk was full.
    static std::optional<QString> resultText(const Counts& counts);

    // Once per process: starts the removal of leftover temporary notes (not awaited), then
    // raises the offer, or starts the silent tidy-up (not awaited), or does nothing. Every later
    // call does nothing. Blocks on reading the manifests.
    void runLaunchCheck();
    bool didRunLaunchCheck() const { return didRunLaunchCheck_; }
    // The alert's process answer: lowers the offer; unless the list is empty or a recovery
    // runs, sets isRecovering and starts processing the sessions (not awaited), which ends
    // with the result line in confirmationText and isRecovering false.
    void confirm(std::vector<std::filesystem::path> sessions);
    // Lowers the offer; nothing else.
    void declineOffer();

    // The observable state; each write of an equal value is stored silently.
    bool offer() const { return offer_; }
    void setOffer(bool value);
    bool isRecovering() const { return isRecovering_; }
    const std::optional<QString>& confirmationText() const { return confirmationText_; }
    void setConfirmationText(const std::optional<QString>& value);
    // Queued notes (file names) are in the vault now: a result line that says a recovered note
    // waits is told again without the notes that no longer wait. A line the user dismissed stays
    // dismissed.
    void notesLanded(const std::vector<std::string>& filenames);

    // Recording or interrupted sessions, in the order findUnfinished gave them.
    std::vector<std::filesystem::path> promptableSessions() const;
    int promptableSessionCount() const;
    int cleanupOnlySessionCount() const;

    // Removes the note writer's temporary files that a kill inside a write left in the note
    // folders: only its own temporary names, only in those folders themselves, and only files
    // last changed before this process started, so a write of another running copy is left
    // alone. Each removal is logged; gives the files removed.
    QCoro::Task<std::vector<std::filesystem::path>> removeLeftoverTemporaryNotes();

    // Discards every interrupted session without audio or notes; returns how many are gone.
    int autoTrashZeroAudioInterrupted() const;

    // With nothing promptable and something cleanup-only: the core's cleanup pass runs and the
    // outcome is cleanedUpOnly; otherwise nothingToRecover and nothing is touched.
    QCoro::Task<Outcome> runSilentCleanup();

    // Recovers exactly these sessions (by folder name) into the notes folder. An empty list
    // gives (0, 0) without asking anything; no notes folder gives (0, n) and touches nothing.
    QCoro::Task<Counts> recoverAll(std::vector<std::filesystem::path> sessions,
                                   std::optional<std::string> title,
                                   std::optional<std::string> languageHint);
    // Every viable unfinished session.
    QCoro::Task<Counts> recoverAll(std::optional<std::string> title,
                                   std::optional<std::string> languageHint);
    // The most recent viable session; failed "No vault configured" without a notes folder.
    QCoro::Task<Outcome> recover(std::optional<std::string> title,
                                 std::optional<std::string> languageHint);

    // Discards each folder in turn, never stopping early.
    Counts discardAll(const std::vector<std::filesystem::path>& sessions) const;

    // The production track test, over the core's audio file reader.
    static TrackReadability defaultTrackReadability(const std::filesystem::path& track);

    bool isZeroAudioInterrupted(const std::filesystem::path& sessionDir) const;
    // Moves the typed notes into failed/ with a sidecar, then the folder to the Trash; true
    // when the folder is gone (also when it already was); false, leaving it, when another
    // process holds its lock.
    bool discard(const std::filesystem::path& sessionDir) const;

Q_SIGNALS:
    void offerChanged();
    void isRecoveringChanged();
    void confirmationTextChanged();
    // Each note a recovery wrote.
    void noteRecovered(const std::filesystem::path& note);

private:
    void setIsRecovering(bool value);
    static QCoro::Task<void> recoverSessions(QPointer<LaunchRecoveryCoordinator> self,
                                             std::vector<std::filesystem::path> sessions);
    std::vector<std::filesystem::path> unfinished() const;
    // The folder's lock, or none: heldElsewhere tells a busy folder from one that cannot be
    // opened (whose manifest read then decides). Logs a busy folder.
    std::optional<FolderLock> lockUnlessHeldElsewhere(const std::filesystem::path& sessionDir,
                                                      bool& heldElsewhere) const;
    bool isHeldElsewhere(const std::filesystem::path& sessionDir) const;
    bool discardHeld(const std::filesystem::path& sessionDir) const;
    std::optional<SessionManifest> manifestOf(const std::filesystem::path& sessionDir) const;
    QCoro::Task<Counts> recoverRestricted(std::optional<std::set<std::string>> restrictTo,
                                          int requested, std::optional<std::string> title,
                                          std::optional<std::string> languageHint);

    Dependencies dependencies_;
    BackgroundWorkers workers_;
    bool didRunLaunchCheck_ = false;
    bool offer_ = false;
    bool isRecovering_ = false;
    std::optional<QString> confirmationText_;
    // The counts the result line tells, and the recovered notes still waiting in the queue.
    Counts told_;
    std::vector<std::string> waiting_;
};

} // namespace sorvel
