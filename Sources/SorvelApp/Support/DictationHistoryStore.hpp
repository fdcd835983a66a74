#pragma once

#include "SorvelApp/Support/DictationHistoryEntry.hpp"
#include "SorvelApp/Support/DictationHistoryMode.hpp"
#include "SorvelApp/Support/DictationHistoryPendingSweep.hpp"
#include "SorvelApp/Support/DictationHistoryRecording.hpp"
#include "SorvelApp/Support/DictationHistorySweepGoal.hpp"
#include "SorvelApp/Support/DictationHistorySweepOutcome.hpp"
#include "SorvelCore/Contracts/Clock.hpp"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// The recent dictations, one JSON file each ("entry-<sequence>-<UUID>.json") in one folder,
// beside the mode file "history-mode.json" and the unfinished-clear marker
// "pending-sweep.json". Keeps at most the 50 newest entries and none 7 days old; everything it
// removes goes to the Trash, nothing is deleted. Nothing is cached: every query reads the
// folder, so files changed by anyone else are seen at the next call.
//
// GUI thread only; every operation is synchronous file work and none throws (except
// defaultHistoryDirectory). Dates are seconds since 1970; in the files they are seconds since
// 2001-01-01 00:00:00 UTC. Construction already runs one retention pass (finishes unfinished
// sweeps, prunes, arms the expiry timer).
class DictationHistoryStore final : public QObject, public DictationHistoryRecording {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool showsPruneRetryWarning READ showsPruneRetryWarning NOTIFY
                   showsPruneRetryWarningChanged)
    Q_PROPERTY(bool pendingClearMarkerIOFailed READ pendingClearMarkerIOFailed NOTIFY
                   pendingClearMarkerIOFailedChanged)

public:
    static constexpr std::size_t maxEntries = 50;
    static constexpr double maxAge = 604800; // seconds
    static constexpr const char* modeFileName = "history-mode.json";
    static constexpr const char* markerFileName = "pending-sweep.json";
    static constexpr const char* saveFailedMessage = "Couldn't save to dictation history.";
    static constexpr const char* unreadableStateMessage =
        "Dictation history state is unreadable \u2014 nothing is being saved";

    // Moves one file to the Trash; throws when it could not.
    using TrashMove = std::function<void(const std::filesystem::path&)>;
    // Replaces a whole file so that readers see the old or the new one; throws on failure.
    using FileWrite = std::function<void(std::string_view bytes, const std::filesystem::path&)>;
    // Starts a wait of the seconds and calls `fired` on the GUI thread when it is over.
    // Destroying the returned object cancels the wait (`fired` is then never called).
    using ExpirySleep =
        std::function<std::unique_ptr<QObject>(double seconds, std::function<void()> fired)>;

    struct Operations {
        TrashMove trashMove;          // default: the desktop Trash (GIO)
        FileWrite fileWrite;          // default: an atomic replace
        std::shared_ptr<Clock> clock; // default: the system clock
        ExpirySleep expirySleep;      // default: a single-shot QTimer
    };

    // Empty operations take their defaults.
    explicit DictationHistoryStore(std::filesystem::path historyDirectory,
                                   Operations operations = {}, QObject* parent = nullptr);
    ~DictationHistoryStore() override;

    // $XDG_DATA_HOME/Sorvel/dictation/history, created with its parents; throws
    // std::filesystem::filesystem_error when it cannot be created.
    static std::filesystem::path defaultHistoryDirectory();

    const std::filesystem::path& historyDirectory() const { return historyDirectory_; }

    // From now on every activation of the application runs a retention pass (queued on the
    // GUI thread). A second call does nothing; there is no way back.
    void startMonitoring();

    // Unfinished sweeps, then the prune pass, then the expiry timer is re-armed.
    void runRetentionPass();

    // Saves the text verbatim while the mode is on; "historyOff" while off or turning off;
    // failed with unreadableStateMessage when the mode is invalid, with saveFailedMessage when
    // the entry cannot be encoded or written (a clock before 1970 included). Always raises the
    // revision and runs a retention pass.
    DictationHistoryRecordResult record(const std::string& text, DictationOutcome outcome) override;

    DictationHistoryMode currentMode() const;

    // Readable entries, by their inner sequence, newest first (equal ones in listing order);
    // unreadable files are skipped.
    std::vector<DictationHistoryEntry> recent(std::size_t limit) const;

    // Mode changes. Each answers whether the mode file was written; enabling works from any
    // mode; requestDisable refuses an invalid mode, recoverFromInvalidModeByDisabling does not.
    // Turning off writes "turningOff", moves every entry to the Trash and writes "off" once
    // nothing is left; otherwise later retention passes finish it.
    bool enableHistory();
    bool requestDisable();
    bool recoverFromInvalidModeByDisabling();

    // Moves every entry recorded up to now to the Trash. When some move fails the moment is
    // kept in the marker file, so later passes remove exactly those entries and keep newer
    // ones. Refused while the mode is invalid.
    DictationHistorySweepOutcome clearAll();
    // Re-runs the clear of the marker; none when there is no marker.
    std::optional<DictationHistorySweepOutcome> retryPendingClear();
    // Finishes an unfinished turn-off, then an unfinished clear. Nothing while invalid.
    void retryPendingSweeps();
    // The unfinished sweep and how many entry files it would still move.
    std::optional<DictationHistoryPendingSweep> pendingSweep() const;

    qint64 revision() const { return revision_; }
    bool showsPruneRetryWarning() const { return showsPruneRetryWarning_; }
    bool pendingClearMarkerIOFailed() const { return pendingClearMarkerIOFailed_; }

    // "entry-<sequence>-<uuid>.json".
    static std::string entryFileName(std::uint64_t sequence, std::string_view uuid);
    // The decimal between "entry-" and the next "-", when it fits 64 bits.
    static std::optional<std::uint64_t> entrySequence(std::string_view fileName);
    // Begins with "entry-" and ends with ".json" (case-sensitive).
    static bool isEntryFileName(std::string_view fileName);
    // Whether a sweep with the goal moves this file.
    static bool isTargeted(std::string_view fileName, const DictationHistorySweepGoal& goal);
    // Whole microseconds since 1970, or none before 1970, past 64 bits or not a number.
    static std::optional<std::uint64_t> sequenceOf(double secondsSince1970);

signals:
    void revisionChanged();
    void showsPruneRetryWarningChanged();
    void pendingClearMarkerIOFailedChanged();

private:
    struct EntryFile {
        std::filesystem::path path;
        std::string name;
    };

    std::vector<EntryFile> listEntryFiles() const;
    std::optional<DictationHistoryEntry> readEntry(const std::filesystem::path& file) const;
    std::optional<double> readPendingSweepMarker() const;
    bool writeFile(const std::string& fileName, const std::string& bytes);
    bool writeMode(const DictationHistoryMode& mode);
    bool writePendingSweepMarker(double requestedAt);
    bool clearPendingMarker();
    bool moveToTrash(const std::filesystem::path& file);
    DictationHistorySweepResult performSweep(const DictationHistorySweepGoal& goal);
    bool beginDisableSweep();
    void performDisableSweep();
    DictationHistorySweepOutcome settleConvergedClear(const DictationHistorySweepResult& result);
    void prune();
    void rearmExpiryTimer();
    void bumpRevision();
    void setShowsPruneRetryWarning(bool value);
    void setPendingClearMarkerIOFailed(bool value);

    std::filesystem::path historyDirectory_;
    TrashMove trashMove_;
    FileWrite fileWrite_;
    std::shared_ptr<Clock> clock_;
    ExpirySleep expirySleep_;
    qint64 revision_ = 0;
    bool showsPruneRetryWarning_ = false;
    bool pendingClearMarkerIOFailed_ = false;
    bool monitoring_ = false;
    std::unique_ptr<QObject> expiryWait_;
};

} // namespace sorvel
