#pragma once

#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Pipeline/TrackPreflight.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Support/ProcessStart.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvel {

// Finishes sessions that a crash, a quit or a failed run left unfinished, the cheapest safe
// way: cleanup only when the note already exists (never transcribing again), failed/ when no
// track is usable, otherwise the pipeline again under the planned note name, so one session
// never becomes two notes and no audio is lost.
//
// Sessions are handled strictly one after another on the caller's thread; every operation
// blocks. recover and recoverMostRecent fail with SorvelError::recoveryFailed carrying the
// complete message (with the system's error number where a store write failed); the other
// operations never fail. Log lines reach `log` as "[RecoveryCoordinator] " + message (the
// default sink: stderr); every session a pass could not recover is logged with its cause.
//
// Each session is handled while holding its folder's FolderLock, across processes. A session
// whose lock another holder has (it is being recorded or processed there) is skipped with a log
// line and left for later (recover fails with recoveryFailed saying so); a session folder that is a
// symbolic link is never entered.
class RecoveryCoordinator {
public:
    using TrashMove = PipelineRunner::TrashMove;
    // Whether the application's offline queue holds a note of this file name.
    using QueueLookup = std::function<bool(const std::string& filename)>;

    RecoveryCoordinator(SessionStore sessionStore, PipelineRunner runner,
                        LogSink log = standardErrorLogSink(),
                        TrashMove moveToTrash = PipelineRunner::defaultTrashMove());

    struct AllViableResult {
        std::vector<std::filesystem::path> recovered; // note URLs, in candidate order
        std::vector<std::string> failed;              // "{sessionID}: {error}"
        // How many of the failures were the recordings' disk having no room left.
        int outOfSpace = 0;
    };
    struct CleanupPassResult {
        int cleaned = 0;
        int stillPending = 0;
        friend bool operator==(const CleanupPassResult&, const CleanupPassResult&) = default;
    };

    // The same title, hint and callback serve every session of one call; they and the stop
    // token reach the pipeline run unchanged.
    struct RecoverRequest {
        std::filesystem::path sessionDir;
        std::filesystem::path vaultFolder;
        std::optional<std::string> title = std::nullopt;
        std::optional<std::string> languageHint = std::nullopt;
        PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
        // A planned note found here was delivered already: the session is only cleaned up.
        QueueLookup noteIsQueued = {};
        std::stop_token stop = {};
    };
    struct RecoverMostRecentRequest {
        std::filesystem::path vaultFolder;
        std::optional<std::string> title = std::nullopt;
        std::optional<std::string> languageHint = std::nullopt;
        PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
        // A planned note found here was delivered already: the session is only cleaned up.
        QueueLookup noteIsQueued = {};
        std::stop_token stop = {};
    };
    struct RecoverAllViableRequest {
        std::filesystem::path vaultFolder;
        std::optional<std::string> title = std::nullopt;
        std::optional<std::string> languageHint = std::nullopt;
        PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
        // A planned note found here was delivered already: the session is only cleaned up.
        QueueLookup noteIsQueued = {};
        // The folder names to consider; absent means every unfinished session.
        std::optional<std::set<std::string>> restrictTo = std::nullopt;
        std::stop_token stop = {};
    };

    std::filesystem::path recover(const RecoverRequest& request) const;
    std::filesystem::path recoverMostRecent(const RecoverMostRecentRequest& request) const;
    AllViableResult recoverAllViable(const RecoverAllViableRequest& request) const;

    struct CleanupPassRequest {
        // When given, the vault's own leftover temporary notes are removed too.
        std::optional<std::filesystem::path> vaultFolder = std::nullopt;
        // Only leftovers last changed before this are removed: a write of a process still
        // running is never cut short.
        std::filesystem::file_time_type leftoversOlderThan = processStartTime();
    };

    // Retries the Trash cleanup of every cleanupPending session. Before that it removes what
    // a kill inside a write left behind (LeftoverFiles): temporary manifests and sidecars in
    // every session folder it can lock, temporary notes in the vault, and Trash
    // info files of session files that never reached the Trash. Each removal is logged.
    CleanupPassResult runCleanupOnlyPass(const CleanupPassRequest& request) const;
    CleanupPassResult runCleanupOnlyPass() const; // the default request

    // A file that exists, opens as audio and holds at least one frame.
    static bool isUsableAudioTrack(const std::filesystem::path& track);
    static TrackPreflight preflightTracks(const SessionManifest& manifest,
                                          const std::filesystem::path& sessionDir);
    // Moves each file into failed/ beside it with its sidecar; gives the failure texts.
    std::vector<std::string>
    preserveUnusableTracks(const std::vector<std::filesystem::path>& files) const;
    // Moves the remaining tracks and notes files to the Trash and marks the session finished;
    // true only when every move and the status update succeeded (false, with a log line, when
    // another holder has the session folder's lock).
    bool retryCleanup(const std::filesystem::path& sessionDir,
                      const SessionManifest& manifest) const;

private:
    struct Candidate {
        std::filesystem::path dir;
        SessionManifest manifest;
    };
    std::vector<Candidate> sortedCandidates(const std::vector<std::filesystem::path>& folders,
                                            bool logUnreadable) const;
    // Each session is worked on under its folder's lock, across processes, so two copies of
    // the application never make two notes of one session. The *Held operations expect it held.
    std::optional<FolderLock> lockForPass(const std::filesystem::path& sessionDir) const;
    FolderLock lockOrFail(const std::filesystem::path& sessionDir) const;
    std::filesystem::path recoverHeld(const RecoverRequest& request) const;
    bool retryCleanupHeld(const std::filesystem::path& sessionDir,
                          const SessionManifest& manifest) const;
    enum class PlannedNote { absent, inVault, queued };
    // Where the note planned for the session was delivered before a kill, if anywhere.
    PlannedNote plannedNoteDelivery(const SessionManifest& manifest,
                                    const std::filesystem::path& vaultFolder,
                                    const QueueLookup& noteIsQueued) const;
    void log(const std::string& message) const { log_(message); }
    void logRemoved(const std::vector<std::filesystem::path>& files) const;

    SessionStore sessionStore_;
    PipelineRunner runner_;
    Logger log_;
    TrashMove moveToTrash_;
};

} // namespace sorvel
