#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/HiddenNotesNotice.hpp"
#include "SorvelApp/Support/MountChangeSource.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/VaultReachability.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// Keeps the user informed about the vault and brings queued notes home: derives the menu-bar
// error flag and the "Vault unreachable - N notes queued" banner, flushes the offline queue
// whenever a probe finds the vault reachable (at construction, on the way back from
// unreachable, on a polling tick, after a note was queued) and keeps the confirmation of the
// last flush that wrote something ("2 notes saved") until the vault is lost again: a new outage
// clears it, so it never stands beside a banner about notes it did not save.
//
// GUI thread only. Flushes run one at a time on a worker; a request during a flush runs one
// more flush after it. The confirmation is set on the GUI thread. Flush errors are ignored: the
// notes stay queued.
class VaultErrorPresenter : public QObject {
    Q_OBJECT
public:
    using VaultFolder = std::function<std::optional<std::filesystem::path>()>;

    struct Dependencies {
        // Safe on any thread; the application's is NotesDestination::probeVault.
        VaultReachability::Probe probe;
        std::shared_ptr<const NoteQueue> queue;
        // The folder notes go to now; none when no vault is configured. Called on the GUI thread.
        VaultFolder vaultFolder;
        // Brings the settings window forward at its vault tab.
        std::function<void()> openVaultSettings;
        // Absent: the process's own /proc mount table.
        std::unique_ptr<MountChangeSource> mountChanges = nullptr;
        // The notice of notes a drive mounted over the vault folder hides: what the memory is
        // told once the user saw them, and how the user is notified.
        HiddenNotesNotice::Request hiddenNotes = {};
    };

    // Builds the reachability monitor (one synchronous probe) and, with the vault reachable
    // and notes waiting, starts a flush. Does not start polling.
    explicit VaultErrorPresenter(Dependencies dependencies, QObject* parent = nullptr);

    VaultReachability& reachability() { return *reachability_; }
    const VaultReachability& reachability() const { return *reachability_; }

    // Unreachable, or notes waiting. Reads the queue folder.
    bool hasError() const;
    // "Vault unreachable - <n> note(s) queued" while unreachable ("No vault chosen - …" while
    // there is no vault, "Vault folder changed - …" while its path leads to another folder);
    // "<reason> <n> note(s) queued." while the vault answers but its output folder cannot take
    // notes (or is away). While reachable: what keeps queued notes out when a different file
    // already has their name (as of the last flush); else none.
    std::optional<std::string> bannerText() const;
    // The banner's button, leading to what the banner names: "Choose vault…" while the vault is
    // away or not chosen, "Choose output folder…" while the vault answers and its output folder
    // does not (both open Settings → Vault); none while the vault and its folder are fine.
    std::optional<std::string> bannerButtonText() const;
    // The queued notes the last flush could not write because their name is taken.
    const std::vector<std::string>& blockedNotes() const { return blockedNotes_; }
    // "<n> note saved" / "<n> notes saved" after the last flush that wrote at least one note;
    // none again once the vault is unreachable.
    const std::optional<std::string>& lastFlushConfirmation() const {
        return lastFlushConfirmation_;
    }
    bool isFlushing() const { return flushing_; }
    // The notes a drive mounted over the vault folder hides, as every probe reports them (the
    // construction's included), until the user has seen them.
    HiddenNotesNotice& hiddenNotes() { return *hiddenNotes_; }

    // After a note was queued: probes off the GUI thread; a reachable vault then gets a flush.
    // Resolves when that probe was applied and no flush is running any more.
    QCoro::Task<> noteWasQueued();

    // The vault banner's button.
    void chooseVault();

Q_SIGNALS:
    void lastFlushConfirmationChanged();
    // A note was queued: the count of queued notes moved without the vault's state moving.
    void queueChanged();
    // Queued notes that are now in `vaultFolder` (written by a flush, or found there byte for
    // byte), possibly a folder other than the one they were planned for; those of them that
    // took the place of an earlier note, with that note.
    void notesLanded(const std::filesystem::path& vaultFolder,
                     const std::vector<std::string>& filenames,
                     const sorvel::NoteQueue::TookPlaces& tookPlaces);
    // A flush run ended and no further one is waiting.
    void flushesFinished();

private:
    void requestFlush();
    void setLastFlushConfirmation(const std::optional<std::string>& confirmation);
    QCoro::Task<> runFlushes();

    std::shared_ptr<const NoteQueue> queue_;
    VaultFolder vaultFolder_;
    std::function<void()> openVaultSettings_;
    std::optional<std::string> lastFlushConfirmation_;
    std::vector<std::string> blockedNotes_;
    BackgroundWorkers workers_;
    bool flushing_ = false;
    bool flushAgain_ = false;
    VaultReachability* reachability_ = nullptr; // a child of this object
    HiddenNotesNotice* hiddenNotes_ = nullptr;  // a child of this object
};

} // namespace sorvel
