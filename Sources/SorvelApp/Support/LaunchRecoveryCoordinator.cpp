/*
 * Finds recordings that ended without a note and takes them to recovery, silent cleanup or the
 * Trash. runLaunchCheck sorts the sessions by manifest status and either raises the offer or
 * starts the cleanup. confirm answers the offer: it runs recoverSessions, which goes through
 * recoverAll to a worker and ends by publishing the result text. Note names kept in the queue stay
 * in waiting_ until notesLanded takes them out and shortens that text. A session folder locked by
 * another process is passed over.
 */
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"

#include "SorvelApp/Support/NotesDestination.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Pipeline/LeftoverFiles.hpp"
#include "SorvelCore/Pipeline/ManifestRebuild.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/ProcessStart.hpp"

#include <QPointer>

#include <algorithm>
#include <atomic>

#include <memory>
#include <mutex>
#include <system_error>

namespace sorvel {
namespace {

// Owns the started task until it ends and drops its result, so the caller need not wait.
QCoro::Task<void> ignoreOutcome(QCoro::Task<LaunchRecoveryCoordinator::Outcome> cleaning) {
    co_await std::move(cleaning);
}

QCoro::Task<void> ignoreRemoved(QCoro::Task<std::vector<std::filesystem::path>> removing) {
    try {
        co_await std::move(removing);
    } catch (const std::exception&) {
        // Stopped: the application is quitting; the next launch sweeps again.
    }
}

constexpr const char* declinedMessage = "Recovery declined by the user; meeting notes preserved.";

} // namespace

// Has three results: a lock; nothing with the flag set, when another process holds the folder; and
// nothing with the flag clear, when the folder could not be opened. Callers must therefore test
// the flag and not the returned value.
std::optional<FolderLock>
LaunchRecoveryCoordinator::lockUnlessHeldElsewhere(const std::filesystem::path& sessionDir,
                                                   bool& heldElsewhere) const {
    heldElsewhere = false;
    try {
        if (auto lock = FolderLock::tryLock(sessionDir))
            return lock;
    } catch (const std::exception&) {
        return std::nullopt; // not a folder that can be opened: the manifest read decides
    }
    heldElsewhere = true;
    if (dependencies_.log)
        dependencies_.log("[LaunchRecoveryCoordinator] Session folder " + sessionDir.string() +
                          " is being processed by another process; it is left to that process.");
    return std::nullopt;
}

// The lock, if gained, is released at once with the discarded return value. The answer holds only
// for that moment, so code that goes on to move a folder takes the lock itself and keeps it.
bool LaunchRecoveryCoordinator::isHeldElsewhere(const std::filesystem::path& sessionDir) const {
    bool held = false;
    lockUnlessHeldElsewhere(sessionDir, held);
    return held;
}

// Fills in the dependencies left empty and keeps those that were given. The default functions
// capture copies of what they need and never this, so they can be copied into work that runs on a
// worker.
LaunchRecoveryCoordinator::LaunchRecoveryCoordinator(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    auto& d = dependencies_;
    if (!d.findUnfinished) {
        // A once_flag cannot be copied. Sharing it by pointer keeps the lambda copyable, and its
        // copies still rebuild only once between them.
        d.findUnfinished = [store = d.sessionStore, log = d.log,
                            rebuilt = std::make_shared<std::once_flag>()] {
            // Once, at the first question: audio whose manifest was lost gets one made from its
            // tracks, so it is offered like any unfinished recording instead of passed over.
            std::call_once(*rebuilt, [&] { ManifestRebuild::rebuildLost(store, log); });
            try {
                return store.findUnfinishedSessions();
            } catch (const std::exception&) {
                // A scan that fails counts as no sessions, so the launch check goes on without an
                // offer.
                return std::vector<std::filesystem::path>{};
            }
        };
    }
    if (!d.trashItem)
        d.trashItem = &FailedAudioFolder::moveToTrash;
    if (!d.trackReadability)
        d.trackReadability = &LaunchRecoveryCoordinator::defaultTrackReadability;
    if (!d.noteFolders) {
        // Asked at each call, so a vault chosen later is seen. Without a destination the list is
        // empty and the sweep has nothing to do.
        d.noteFolders = [destination = d.notesDestination] {
            std::vector<std::filesystem::path> folders;
            if (const auto folder = destination ? destination() : std::nullopt)
                folders.push_back(*folder);
            return folders;
        };
    }
    if (!d.hasRecoverableNotes) {
        d.hasRecoverableNotes = [log = d.log](const std::filesystem::path& sessionDir) {
            // Notes that cannot be read count as notes: such a session is never trashed unasked.
            try {
                return SessionNotes::loadOrThrow(sessionDir, log).has_value();
            } catch (const std::exception&) {
                return true;
            }
        };
    }
}

// Keeps "nothing recorded" apart from "cannot tell". A track that is not there or has no frames is
// confirmedEmpty, while a reader that throws gives unreadable, which stops isZeroAudioInterrupted
// from judging the session empty.
LaunchRecoveryCoordinator::TrackReadability
LaunchRecoveryCoordinator::defaultTrackReadability(const std::filesystem::path& track) {
    std::error_code error;
    // Looks at the name itself without following a link: a dangling link counts as present and is
    // left to the reader, which decides below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(track, error)))
        return TrackReadability::confirmedEmpty;
    try {
        const AudioFileReader reader(track);
        return reader.frameCount() < 1 ? TrackReadability::confirmedEmpty
                                       : TrackReadability::usable;
    } catch (const std::exception&) {
        return TrackReadability::unreadable;
    }
}

std::vector<std::filesystem::path> LaunchRecoveryCoordinator::unfinished() const {
    return dependencies_.findUnfinished();
}

// A manifest that cannot be loaded becomes nothing, and the callers here then pass the session
// over: it is neither offered, counted nor trashed automatically.
std::optional<SessionManifest>
LaunchRecoveryCoordinator::manifestOf(const std::filesystem::path& sessionDir) const {
    try {
        return dependencies_.sessionStore.loadManifest(sessionDir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Collects the sessions whose manifest says recording or interrupted. The status alone does not
// show whether another process is still at work on the folder, so the lock is tried too.
std::vector<std::filesystem::path> LaunchRecoveryCoordinator::promptableSessions() const {
    std::vector<std::filesystem::path> promptable;
    for (const auto& dir : unfinished()) {
        const auto manifest = manifestOf(dir);
        // The lock is tried last because a held one writes a log line; sessions that would not be
        // offered anyway cause none.
        if (manifest &&
            (manifest->status == SessionStatus::recording ||
             manifest->status == SessionStatus::interrupted) &&
            !isHeldElsewhere(dir))
            promptable.push_back(dir);
    }
    return promptable;
}

int LaunchRecoveryCoordinator::promptableSessionCount() const {
    return static_cast<int>(promptableSessions().size());
}

// Counts a status that promptableSessions does not accept, so one manifest state never puts a
// session in both groups.
int LaunchRecoveryCoordinator::cleanupOnlySessionCount() const {
    int count = 0;
    for (const auto& dir : unfinished()) {
        const auto manifest = manifestOf(dir);
        if (manifest && manifest->status == SessionStatus::cleanupPending && !isHeldElsewhere(dir))
            ++count;
    }
    return count;
}

// Decides whether a session may be trashed without asking, and answers false at the first doubt:
// another status, notes to recover, an odd track name, or a track not confirmed empty. A track the
// manifest does not name is skipped, so an interrupted session naming neither track and without
// notes is judged empty.
bool LaunchRecoveryCoordinator::isZeroAudioInterrupted(const std::filesystem::path& dir) const {
    const auto manifest = manifestOf(dir);
    if (!manifest || manifest->status != SessionStatus::interrupted)
        return false;
    if (dependencies_.hasRecoverableNotes(dir))
        return false;
    for (const auto& track : {manifest->micTrackPath, manifest->systemTrackPath}) {
        if (!track)
            continue;
        // A name that could point outside the folder is never judged empty: such a session is
        // offered to the user rather than trashed on a guess.
        if (!isPlainPathComponent(*track))
            return false;
        if (dependencies_.trackReadability(dir / *track) != TrackReadability::confirmedEmpty)
            return false;
    }
    return true;
}

// Trashes one session under its lock. A folder that is already gone counts as success, so
// discarding the same session twice returns true both times.
bool LaunchRecoveryCoordinator::discard(const std::filesystem::path& sessionDir) const {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(sessionDir, error)))
        return true;
    bool heldElsewhere = false;
    // Held through the move: the lock travels with the folder into the Trash.
    const auto lock = lockUnlessHeldElsewhere(sessionDir, heldElsewhere);
    // Only a lock held elsewhere stops the discard. A folder that could not be opened for locking
    // still goes on, and the move itself decides.
    if (heldElsewhere)
        return false;
    return discardHeld(sessionDir);
}

// Expects the caller to have dealt with the lock. The notes are preserved before the folder is
// moved, because afterwards their paths below sessionDir no longer lead anywhere. A note that
// cannot be preserved does not hold up the move.
bool LaunchRecoveryCoordinator::discardHeld(const std::filesystem::path& sessionDir) const {
    const SorvelError reason = SorvelError::captureFailed(declinedMessage);
    for (const auto& artifact : SessionNotes::existingArtifacts(sessionDir)) {
        try {
            FailedAudioFolder::preserveFailed(artifact, sessionDir, reason);
        } catch (const std::exception&) {
            // The notes still travel to the Trash inside the folder.
        }
    }
    try {
        dependencies_.trashItem(sessionDir);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Goes on after a failure, so succeeded and failed together equal the number of folders passed in.
LaunchRecoveryCoordinator::Counts
LaunchRecoveryCoordinator::discardAll(const std::vector<std::filesystem::path>& sessions) const {
    Counts counts;
    for (const auto& dir : sessions) {
        if (discard(dir))
            ++counts.succeeded;
        else
            ++counts.failed;
    }
    return counts;
}

// Trashes interrupted sessions without audio or notes and returns how many went. Sessions judged
// otherwise, or whose move failed, stay where they are and are not counted.
int LaunchRecoveryCoordinator::autoTrashZeroAudioInterrupted() const {
    int discarded = 0;
    for (const auto& dir : unfinished()) {
        bool heldElsewhere = false;
        // Lives for one turn of the loop, so each folder is released before the next is tried.
        const auto lock = lockUnlessHeldElsewhere(dir, heldElsewhere);
        if (heldElsewhere)
            continue;
        // Judged and trashed under the lock, so no other process picks the session up between.
        if (isZeroAudioInterrupted(dir) && discardHeld(dir))
            ++discarded;
    }
    return discarded;
}

// Sweeps the note folders on a worker and returns the files removed. The folder list and the
// process's start time, passed on as the age limit, are taken before the work starts.
QCoro::Task<std::vector<std::filesystem::path>>
LaunchRecoveryCoordinator::removeLeftoverTemporaryNotes() {
    // Copied into the coroutine, so the code after the await needs no member of a coordinator that
    // may be gone by then.
    const LogSink log = dependencies_.log;
    auto work = [folders = dependencies_.noteFolders(),
                 olderThan = processStartTime()](std::stop_token stop) {
        std::vector<std::filesystem::path> removed;
        std::set<std::filesystem::path> swept;
        for (const auto& folder : folders) {
            // A folder listed twice is swept once: "/v/a/../b" and "/v/b" have the same normal
            // form. After a stop request the remaining folders are passed over, and what was
            // removed so far is still returned.
            if (stop.stop_requested() || !swept.insert(folder.lexically_normal()).second)
                continue;
            const auto here = LeftoverFiles::removeFromVault(folder, olderThan);
            removed.insert(removed.end(), here.begin(), here.end());
        }
        return removed;
    };
    auto removing = workers_.run(std::move(work));
    auto removed = co_await removing;
    // Logged here, on the GUI thread, once the work is done.
    for (const auto& file : removed)
        if (log)
            log("[LaunchRecoveryCoordinator] Removed leftover temporary file " + file.string() +
                ".");
    co_return removed;
}

// Finishes the sessions that only need cleanup, on a worker. It does nothing as long as a session
// waits for the user's answer, even when others are ready for cleanup.
QCoro::Task<LaunchRecoveryCoordinator::Outcome> LaunchRecoveryCoordinator::runSilentCleanup() {
    if (!promptableSessions().empty() || cleanupOnlySessionCount() == 0)
        co_return Outcome{.kind = Outcome::Kind::nothingToRecover};
    const auto& d = dependencies_;
    // Work and task are named locals: GCC 12 mishandles temporaries that live across a co_await.
    auto work = [store = d.sessionStore, makeRunner = d.makeRunner, log = d.log,
                 trash = d.trashItem](std::stop_token) {
        RecoveryCoordinator(store, makeRunner(), log, trash).runCleanupOnlyPass();
    };
    auto cleaning = workers_.run(std::move(work));
    co_await cleaning;
    co_return Outcome{.kind = Outcome::Kind::cleanedUpOnly};
}

// The shared body of both recoverAll forms. restrictTo holds session folder names, and no value
// means no restriction. requested serves only as the failed count when there is neither a vault
// nor a queue; otherwise the counts come from the run itself.
QCoro::Task<LaunchRecoveryCoordinator::Counts>
LaunchRecoveryCoordinator::recoverRestricted(std::optional<std::set<std::string>> restrictTo,
                                             int requested, std::optional<std::string> title,
                                             std::optional<std::string> languageHint) {
    // Becomes null if the coordinator is destroyed while the worker runs. After the await, members
    // are reached only through it, and the reference d is no longer used.
    QPointer<LaunchRecoveryCoordinator> self(this);
    const auto& d = dependencies_;
    const auto destination = d.notesDestination();
    // Without a vault the note can only wait in the queue, as a meeting stopped then does;
    // with nothing to keep it, the recording stays to be offered again.
    if (!destination && !d.onVaultUnwritable)
        co_return Counts{.succeeded = 0, .failed = requested};
    // Named on the worker: each note the vault could not take and the queue kept.
    struct Queued {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    // Shared by the handler on the worker and by this coroutine, so the list lives as long as
    // either needs it.
    auto queued = std::make_shared<Queued>();
    PipelineRunner::VaultUnwritableHandler queueing;
    if (d.onVaultUnwritable)
        queueing = [handOff = d.onVaultUnwritable, queued](const std::string& text,
                                                           const std::string& filename) {
            // Handed off first: if that throws, the name is not recorded, and a note the queue did
            // not take is never reported as waiting.
            handOff(text, filename);
            std::lock_guard lock(queued->mutex);
            queued->names.push_back(filename);
        };
    // Everything the worker needs is copied or moved in, so it does not touch the coordinator.
    // Without a vault the request carries an empty folder; the early return above makes sure that
    // a queue handler is then present.
    auto work = [store = d.sessionStore, makeRunner = d.makeRunner, log = d.log,
                 trash = d.trashItem,
                 request = RecoveryCoordinator::RecoverAllViableRequest{
                     .vaultFolder = destination.value_or(std::filesystem::path()),
                     .title = std::move(title),
                     .languageHint = std::move(languageHint),
                     .onVaultUnwritable = std::move(queueing),
                     .noteIsQueued = d.noteIsQueued,
                     .restrictTo = std::move(restrictTo)}](std::stop_token stop) mutable {
        // The stop token exists only once the worker calls, which is why the lambda is mutable and
        // completes its request here.
        request.stop = stop;
        return RecoveryCoordinator(store, makeRunner(), log, trash).recoverAllViable(request);
    };
    auto recovering = workers_.run(std::move(work));
    const auto result = co_await recovering;
    if (self) {
        // Without a vault the returned path leads to no file in one, so the signal carries a
        // history URL built from the file name instead.
        for (const auto& note : result.recovered)
            Q_EMIT noteRecovered(destination ? note
                                             : NotesDestination::historyURLForQueued(
                                                   std::nullopt, note.filename().string()));
    }
    const int succeeded = static_cast<int>(result.recovered.size());
    std::vector<std::string> names;
    {
        std::lock_guard lock(queued->mutex);
        names = queued->names;
    }
    // Kept by name, because notesLanded is later told names only.
    if (self)
        self->waiting_.insert(self->waiting_.end(), names.begin(), names.end());
    // The cap keeps queued from exceeding succeeded, which resultText compares with it: 3 recorded
    // names with 2 recovered sessions give 2.
    co_return Counts{.succeeded = succeeded,
                     .failed = static_cast<int>(result.failed.size()),
                     .recordingsDiskFull = result.outOfSpace > 0,
                     .queued = std::min(static_cast<int>(names.size()), succeeded),
                     .noVault = !destination};
}

// Recovers the sessions the user chose. They are handed on by folder name, which the store's
// sessions are then restricted to, and not by full path.
QCoro::Task<LaunchRecoveryCoordinator::Counts>
LaunchRecoveryCoordinator::recoverAll(std::vector<std::filesystem::path> sessions,
                                      std::optional<std::string> title,
                                      std::optional<std::string> languageHint) {
    if (sessions.empty())
        co_return Counts{};
    std::set<std::string> identifiers;
    for (const auto& dir : sessions)
        identifiers.insert(dir.filename().string());
    auto recovering = recoverRestricted(std::move(identifiers), static_cast<int>(sessions.size()),
                                        std::move(title), std::move(languageHint));
    co_return co_await recovering;
}

// Recovers without naming sessions. The count taken here only guards against an empty run and
// supplies the failed number if the recovery cannot start.
QCoro::Task<LaunchRecoveryCoordinator::Counts>
LaunchRecoveryCoordinator::recoverAll(std::optional<std::string> title,
                                      std::optional<std::string> languageHint) {
    const int promptable = promptableSessionCount();
    if (promptable == 0)
        co_return Counts{};
    auto recovering =
        recoverRestricted(std::nullopt, promptable, std::move(title), std::move(languageHint));
    co_return co_await recovering;
}

// Recovers the most recent session alone. Unlike recoverAll it needs a vault and fails without one
// even when a queue handler is set. An error in the run comes back as a failed outcome with its
// text and is not thrown on.
QCoro::Task<LaunchRecoveryCoordinator::Outcome>
LaunchRecoveryCoordinator::recover(std::optional<std::string> title,
                                   std::optional<std::string> languageHint) {
    QPointer<LaunchRecoveryCoordinator> self(this);
    if (promptableSessions().empty())
        co_return Outcome{.kind = Outcome::Kind::nothingToRecover};
    const auto& d = dependencies_;
    const auto destination = d.notesDestination();
    if (!destination)
        co_return Outcome{.kind = Outcome::Kind::failed, .message = "No vault configured"};
    auto work = [store = d.sessionStore, makeRunner = d.makeRunner, log = d.log,
                 trash = d.trashItem,
                 request = RecoveryCoordinator::RecoverMostRecentRequest{
                     .vaultFolder = *destination,
                     .title = std::move(title),
                     .languageHint = std::move(languageHint),
                     .onVaultUnwritable = d.onVaultUnwritable,
                     .noteIsQueued = d.noteIsQueued}](std::stop_token stop) mutable {
        request.stop = stop;
        return RecoveryCoordinator(store, makeRunner(), log, trash).recoverMostRecent(request);
    };
    auto recovering = workers_.run(std::move(work));
    // An exception thrown on the worker surfaces at the await, so the await has to stand inside
    // the try.
    try {
        const auto note = co_await recovering;
        if (self)
            Q_EMIT noteRecovered(note);
        co_return Outcome{.kind = Outcome::Kind::recovered, .noteURL = note};
    } catch (const std::exception& error) {
        co_return Outcome{.kind = Outcome::Kind::failed, .message = errorTextForm(error)};
    }
}

// The order of the tests is the rule: an offer goes before cleanup. For a first run, 2 promptable
// and 3 cleanup sessions give offerSessions, 0 and 3 give silentCleanup, 0 and 0 give nothingToDo.
// A repeated run gives no decision at all.
std::optional<LaunchRecoveryCoordinator::LaunchCheckDecision>
LaunchRecoveryCoordinator::launchCheckDecision(bool alreadyRan, int promptableSessionCount,
                                               int cleanupOnlySessionCount) {
    if (alreadyRan)
        return std::nullopt;
    if (promptableSessionCount > 0)
        return LaunchCheckDecision::offerSessions;
    if (cleanupOnlySessionCount > 0)
        return LaunchCheckDecision::silentCleanup;
    return LaunchCheckDecision::nothingToDo;
}

// Acts once in the object's life; later calls return at the flag. The sweep for leftover files
// starts whatever the decision, while the offer and the silent cleanup exclude each other.
void LaunchRecoveryCoordinator::runLaunchCheck() {
    if (didRunLaunchCheck_)
        return;
    const int promptable = promptableSessionCount();
    // Each count reads every manifest; the second matters only when nothing is offered.
    const int cleanupOnly = promptable == 0 ? cleanupOnlySessionCount() : 0;
    const auto decision = launchCheckDecision(false, promptable, cleanupOnly);
    if (!decision)
        return;
    // Set before the tasks start and the offer is signalled, so a call made from one of their
    // handlers returns at once.
    didRunLaunchCheck_ = true;
    // Started, not awaited: a kill inside a note write left a hidden copy in the vault.
    ignoreRemoved(removeLeftoverTemporaryNotes());
    switch (*decision) {
    case LaunchCheckDecision::offerSessions:
        setOffer(true);
        break;
    case LaunchCheckDecision::silentCleanup:
        // Started, not awaited; nothing is shown whatever it finds.
        ignoreOutcome(runSilentCleanup());
        break;
    case LaunchCheckDecision::nothingToDo:
        break;
    }
}

// Only takes the offer down. The sessions are not touched, so they remain unfinished on disk.
void LaunchRecoveryCoordinator::declineOffer() {
    setOffer(false);
}

// Picks the sentence by counts: 1 and 0 speak of the last recording, 3 and 0 of "3 unfinished
// recordings", and 2 and 1 give "Recovered 2 recording(s); 1 couldn't be processed."
std::optional<QString> LaunchRecoveryCoordinator::resultText(int recovered, int failed) {
    if (recovered == 1 && failed == 0)
        return QStringLiteral("Recovered your last unfinished recording into a note.");
    if (recovered >= 2 && failed == 0)
        return QStringLiteral("Recovered %1 unfinished recordings into notes.").arg(recovered);
    if (recovered == 0 && failed == 1)
        return QStringLiteral("Couldn't recover the previous recording.");
    if (recovered == 0 && failed >= 2)
        return QStringLiteral("Couldn't recover the unfinished recordings.");
    if (recovered >= 1 && failed >= 1)
        return QStringLiteral("Recovered %1 recording(s); %2 couldn't be processed.")
            .arg(recovered)
            .arg(failed);
    // Reached with 0 and 0: nothing was attempted, so nothing is said.
    return std::nullopt;
}

// Starts from the plain sentence and changes it for notes still in the queue. If every recovered
// note waits and nothing failed, the sentence is replaced; otherwise the number waiting is added.
// With 5 succeeded, 0 failed and 2 queued, "Recovered 5 unfinished recordings into notes." is
// followed by "2 of the notes wait in Sorvel" and the reason.
std::optional<QString> LaunchRecoveryCoordinator::resultText(const Counts& counts) {
    std::optional<QString> text = resultText(counts.succeeded, counts.failed);
    // A note that waits in the queue is not in the vault yet: said so, and what it waits for.
    if (counts.queued > 0) {
        const QString until = counts.noVault ? QStringLiteral("until you choose a vault.")
                                             : QStringLiteral("until your vault can take it.");
        if (counts.queued == 1 && counts.succeeded == 1 && counts.failed == 0)
            text = QStringLiteral("Processed your last unfinished recording into a note. It is "
                                  "saved in Sorvel and waits ") +
                   until;
        else if (counts.queued == counts.succeeded && counts.failed == 0)
            text = QStringLiteral("Processed %1 unfinished recordings into notes. They are saved "
                                  "in Sorvel and wait ")
                       .arg(counts.succeeded) +
                   (counts.noVault ? until : QStringLiteral("until your vault can take them."));
        else if (text)
            *text += QStringLiteral(" %1 of the notes wait in Sorvel ").arg(counts.queued) +
                     (counts.noVault ? until : QStringLiteral("until your vault can take them."));
    }
    // The sessions stay unfinished, so the next start offers them again.
    if (text && counts.failed > 0 && counts.recordingsDiskFull)
        *text += QStringLiteral(" The disk holding your recordings is full. Free some space, and "
                                "Sorvel offers what it couldn't process again at its next start.");
    return text;
}

void LaunchRecoveryCoordinator::setOffer(bool value) {
    assignAndNotify(this, offer_, value, &LaunchRecoveryCoordinator::offerChanged);
}

// Takes landed notes off the waiting list and restates the confirmation. After 3 recovered and 3
// queued, one landing leaves 2 queued, so the text changes from all waiting to "2 of the notes
// wait"; when the last one lands, the plain sentence remains.
void LaunchRecoveryCoordinator::notesLanded(const std::vector<std::string>& filenames) {
    const auto before = waiting_.size();
    std::erase_if(waiting_, [&filenames](const std::string& name) {
        return std::find(filenames.begin(), filenames.end(), name) != filenames.end();
    });
    // Nothing to restate when no name matched or the last result mentioned no queue.
    if (waiting_.size() == before || told_.queued == 0)
        return;
    Counts now = told_;
    // waiting_ may also hold names from an earlier recovery, so the number is only ever lowered
    // from what was told.
    now.queued = std::min(now.queued, static_cast<int>(waiting_.size()));
    // Said only while the line of those counts is still up.
    if (confirmationText_ && confirmationText_ == resultText(told_)) {
        // told_ moves together with the text; otherwise the comparison above would fail at the
        // next landing and the line would stay outdated.
        told_ = now;
        setConfirmationText(resultText(now));
    }
}

void LaunchRecoveryCoordinator::setConfirmationText(const std::optional<QString>& value) {
    assignAndNotify(this, confirmationText_, value,
                    &LaunchRecoveryCoordinator::confirmationTextChanged);
}

void LaunchRecoveryCoordinator::setIsRecovering(bool value) {
    // Dictation gating and the model center follow this signal.
    assignAndNotify(this, isRecovering_, value, &LaunchRecoveryCoordinator::isRecoveringChanged);
}

// Closes the offer even when no session was chosen or a recovery is already running. The flag is
// raised here, before the coroutine starts, so a second confirm cannot begin another run beside
// it.
void LaunchRecoveryCoordinator::confirm(std::vector<std::filesystem::path> sessions) {
    setOffer(false);
    if (sessions.empty() || isRecovering_)
        return;
    setIsRecovering(true);
    recoverSessions(QPointer<LaunchRecoveryCoordinator>(this), std::move(sessions));
}

// Runs one confirmed recovery from preparation to result text. self is looked up again after each
// await, because the coordinator may be destroyed while the coroutine is suspended; in that case
// it ends without publishing anything.
QCoro::Task<void>
LaunchRecoveryCoordinator::recoverSessions(QPointer<LaunchRecoveryCoordinator> self,
                                           std::vector<std::filesystem::path> sessions) {
    const int requested = static_cast<int>(sessions.size());
    if (LaunchRecoveryCoordinator* recovery = self.data()) {
        // Copied to a local, so the function object outlives the await even if the coordinator
        // does not.
        if (const auto before = recovery->dependencies_.beforeRecovering) {
            auto preparing = before();
            co_await preparing;
        }
    }
    // Replaced only when recoverAll returns, so these numbers stand if it throws.
    Counts counts{.succeeded = 0, .failed = requested};
    LaunchRecoveryCoordinator* recovery = self.data();
    if (recovery == nullptr)
        co_return;
    // Copied before the await, like the function above.
    const LogSink log = recovery->dependencies_.log;
    try {
        auto recovering = recovery->recoverAll(std::move(sessions), std::nullopt, std::nullopt);
        counts = co_await recovering;
    } catch (const std::exception& error) {
        // A stopped or broken run counts every session as failed; they stay offered.
        if (self && log)
            log(std::string("[AppEnvironment] Launch recovery ended early: ") + error.what());
    }
    recovery = self.data();
    if (recovery == nullptr)
        co_return;
    if (const auto text = resultText(counts)) {
        // Stored before the text is published, since notesLanded rebuilds the shown line from it
        // and may be called from a handler of that change.
        recovery->told_ = counts;
        recovery->setConfirmationText(text);
    }
    // Lowered last, so whoever reacts to the end of the recovery finds the result text already in
    // place.
    recovery->setIsRecovering(false);
}

} // namespace sorvel
