#pragma once

#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFolderFailure.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

class WatchFolderBridge;

// The rules and restarts of the watch folder: which folder the settings name, when a meeting
// holds the folder back, the folder check with its failure report, the restart after a
// change of its settings in the store or when the vault is reachable again, and the history
// follow-up of the notes the bridge produced. Works over the bridge and presenter its owner
// attaches; without them (no ledger folder) every operation does nothing but what the settings
// alone decide.
//
// Its own checks of the folder and the vault run on a worker (a share that does not answer must
// not hold the window); the presenter hears only the answer of the latest one.
//
// GUI thread only, except the static rules (any thread).
class WatchFolderSupervisor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* notConfiguredText =
        "The watch folder is enabled but no folder is configured. Choose a folder in Settings, "
        "or turn the watch folder off.";

    // The watch folder of the settings: enabled with a path that names a folder (absolute, or
    // "~"-relative below HOME); none otherwise.
    static std::optional<std::filesystem::path> folderURL(bool enabled,
                                                          const std::optional<std::string>& path);
    // Whether the watch folder of the settings lies in the vault of vaultPath (or is the vault)
    // while that folder is not the vault (nothing there, an unplugged drive, a share not mounted
    // yet, a bare folder standing in its place: as `place` judges it, the settings' vault place;
    // none: a place with nothing learned), or whether setting it up would make a missing level
    // at or above the vault. "In the vault" follows links, so a folder named through a link's
    // target is in it as well. Such a folder waits for the vault: nothing is created or watched.
    static bool waitsForVault(bool enabled, const std::optional<std::string>& path,
                              const std::optional<std::string>& vaultPath,
                              VaultPlace* place = nullptr);
    // The same, with what the folder waits for: the vault's drive or share, or the vault folder
    // missing on a disk that is there (VaultPlace::Judgement::folderMissing).
    static WatchFolderPresenter::Waiting waitingFor(bool enabled,
                                                    const std::optional<std::string>& path,
                                                    const std::optional<std::string>& vaultPath,
                                                    VaultPlace* place = nullptr);
    // The folder to monitor and scan now: folderURL, or none while it waits for the vault.
    static std::optional<std::filesystem::path>
    monitoredFolder(bool enabled, const std::optional<std::string>& path,
                    const std::optional<std::string>& vaultPath, VaultPlace* place = nullptr);
    // Recording, transcribing and summarizing hold the watch folder back.
    static bool shouldPause(const RecordingState& state);
    // From one of the pausing states to one outside them.
    static bool didLeaveBusyState(const RecordingState& from, const RecordingState& to);
    // Disabled: none, nothing touched. Else the folder must exist as a folder or be created
    // with its missing parents; answers the user text of the failure, none when usable. Inside
    // the vault of vaultPath only the levels below the vault are created, and only while the
    // vault is there: a folder that waits for the vault answers none and creates nothing.
    static std::optional<QString>
    ensureDirectoryExists(bool enabled, const std::optional<std::string>& path,
                          const std::optional<std::string>& vaultPath = std::nullopt,
                          VaultPlace* place = nullptr);
    // Stops and starts monitoring (the folder of the settings now), then scans once.
    static QCoro::Task<void> applySettingsChange(QPointer<WatchFolderBridge> watch);

    // Follows the store from here on: a change of the watch folder's switch or path checks the
    // folder, then restarts monitoring and scans (started, not awaited).
    explicit WatchFolderSupervisor(std::shared_ptr<AppSettingsStore> settings,
                                   QObject* parent = nullptr);
    ~WatchFolderSupervisor() override;

    // The bridge and presenter it works over; either may be null. Held weakly.
    void attach(WatchFolderBridge* bridge, WatchFolderPresenter* presenter);
    WatchFolderBridge* bridge() const;
    WatchFolderPresenter* presenter() const;

    // The folder check (ensureDirectoryExists) with the settings of this moment, on a worker;
    // the attached presenter hears its answer unless a later check or vault follow-up came
    // first: whether the folder waits for the vault, and a failure (banner and notification)
    // under the folder's name, or "watch folder" without a usable path. Ends with the check.
    QCoro::Task<void> ensureDirectoryOrReportFailure();
    // The vault is reachable again: checks the folder, restarts monitoring, scans.
    QCoro::Task<void> handleVaultReconnect();
    // The vault's state moved: the presenter hears whether the folder waits for the vault now
    // (a vault unplugged while the folder was watched, say), once judged on a worker. Nothing
    // is created or restarted.
    QCoro::Task<void> followVault();
    // The scan loop's pause follows the meeting's state.
    void followMeeting(const RecordingState& state);
    // The bridge's failure goes to the presenter's banner under the file's name.
    void reportFailure(const WatchFolderFailure& failure);
    // A processed or queued note emits voiceNoteProduced, later on the GUI thread, with the
    // place it has (or will have) in the vault and the earlier note it took the place of, if
    // any; other outcomes produce nothing. A note of a
    // memo whose first part was told as failed tells the presenter it is now one whole note.
    void handleOutcome(const WatchFileOutcome& outcome);

Q_SIGNALS:
    void voiceNoteProduced(const std::filesystem::path& url,
                           const std::optional<WatchFileOutcome::ReplacedNote>& replaced);

private:
    QCoro::Task<void> restartForSettings();

    std::shared_ptr<AppSettingsStore> settings_;
    BackgroundWorkers workers_;
    // The number of the latest check or follow-up; only its answer reaches the presenter.
    std::uint64_t latestAsk_ = 0;
    QPointer<WatchFolderBridge> bridge_;
    QPointer<WatchFolderPresenter> presenter_;
};

} // namespace sorvel
