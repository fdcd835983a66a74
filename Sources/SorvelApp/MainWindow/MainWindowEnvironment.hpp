#pragma once

#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class VaultNoteIndex;

// What the main window reads of the running application and asks of it, beyond its request:
// the recording, the vault's reachability, the meeting model, the watch folder, the dictation
// trigger, the settings route and the waiting Notes-pane route. The application's side implements
// it over its services; the window holds no other way up.
//
// GUI thread only.
class MainWindowEnvironment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual RecordingState recordingState() const = 0;
    virtual float recordingLevelDBFS() const = 0;
    virtual int recordingElapsedSeconds() const = 0;
    virtual void toggleRecording() = 0;

    virtual bool vaultReachable() const = 0;
    // Why the vault is not reachable (meaningful only while it is not).
    virtual VaultReachabilityResult::Away vaultAway() const = 0;
    // The vault is there, but the output folder's own drive or share is away.
    virtual bool outputFolderAway() const = 0;
    // The current vault's folders (see NotesDestination::vaultFolders).
    virtual std::vector<std::filesystem::path> vaultFolders() const = 0;
    // Where a note recorded at that path is now: the same file in the current vault when it
    // lay in an earlier vault folder the user moved there; else the path as recorded.
    virtual std::filesystem::path notePathNow(const std::filesystem::path& note) const = 0;
    // Whether the offline note queue holds a note of that file name.
    virtual bool isNoteQueued(const std::string& filename) const = 0;
    virtual WhisperModel meetingModel() const = 0;
    // On only when the application would watch a folder for the current settings.
    virtual bool watchFolderOn() const = 0;
    // The folder lies in a vault that is not connected: it waits for it.
    virtual bool watchFolderWaitingForVault() const = 0;
    // Where the watch folder keeps its records of imported memos; none without one.
    virtual std::optional<std::filesystem::path> watchFolderLedgerDirectory() const = 0;
    // The index of the vault's notes that says where a listed note lies; none: not kept.
    virtual std::shared_ptr<VaultNoteIndex> noteIndex() const = 0;
    virtual void openGeneralSettings() = 0;

    // The dictation trigger chosen in Settings, and whether an Fn key can be read now (false
    // once dictation with the Fn trigger found no keyboard it may read or none with an Fn key).
    virtual DictationTriggerMode dictationTriggerMode() const = 0;
    virtual bool fnKeyReadable() const = 0;

    virtual bool pendingNotesPaneRoute() const = 0;
    virtual void setPendingNotesPaneRoute(bool value) = 0;

signals:
    // A new Notes-pane request; the waiting flag is set by the time it is handled queued.
    void notesPaneRequested();
    void recordingStateChanged();
    // The chosen trigger or whether the Fn key can be read may have changed.
    void dictationTriggerChanged();
};

} // namespace sorvel
