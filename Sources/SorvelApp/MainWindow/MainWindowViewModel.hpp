#pragma once

#include "SorvelApp/MainWindow/DictateTrigger.hpp"
#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/NoteHistoryEntry.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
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
class NoteHistoryStore;

// What the Home pane shows and does: the newest notes (each with where it is: in the vault
// wherever its user renamed, filed or wrote into it, queued for it, still looked for, or not in
// it), the sentence about this week's notes in the vault,
// the vault, model and watch-folder chips, the two shortcut labels and the recording
// coordinator's state and toggle. The five observed members change only in refresh(); the
// record shortcut's label and the dictation trigger are set by the window as they change; the
// rest is fixed at construction.
//
// GUI thread only. refresh() blocks on the history folder (two listings) and on the three
// chip callbacks; the recording callbacks must be called on the GUI thread too.
class MainWindowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString weekLine READ weekLine NOTIFY weekLineChanged)
    Q_PROPERTY(bool vaultChipReady READ vaultChipReady NOTIFY vaultChipReadyChanged)
    Q_PROPERTY(bool modelChipReady READ modelChipReady NOTIFY modelChipReadyChanged)
    Q_PROPERTY(bool watchChipEnabled READ watchChipEnabled NOTIFY watchChipEnabledChanged)
    Q_PROPERTY(bool watchChipWaiting READ watchChipWaiting NOTIFY watchChipWaitingChanged)

public:
    static constexpr int recentLimit = 8;

    // Where a listed note is at the last refresh.
    enum class NotePlace {
        inVault,   // its file is in the current vault: counted and offered in Obsidian
        queued,    // waiting in the offline queue for the vault
        elsewhere, // neither: another vault's note, or moved or deleted since
        // its place is in the current vault, which is not connected now (an unplugged drive):
        // not found, but not gone either
        vaultNotConnected,
        // not where it was last seen, and the search through the vault has not finished
        stillLooking,
    };

    static constexpr const char* stillLookingText = "Still looking in your vault";

    struct Request {
        // Outlives the model; null reads as an empty history.
        const NoteHistoryStore* historyStore = nullptr;
        // Read at every refresh; empty reads as false.
        std::function<bool()> vaultReachable;
        // Why the vault is not reachable: its drive or share away, its folder missing on a disk
        // that is there, a folder that takes no file, or no vault at all. Empty reads as the
        // drive.
        std::function<VaultReachabilityResult::Away()> vaultAway = {};
        // The vault is there but the output folder's own drive or share is away. Empty reads as
        // false.
        std::function<bool()> outputFolderAway = {};
        std::function<bool()> modelReady;
        std::function<bool()> watchEnabled;
        // The watch folder lies in the vault, which is not there: it waits for it (for what
        // vaultAway tells). Empty reads as false.
        std::function<bool()> watchWaiting = {};
        // The folders of the current vault (the vault and the folder notes go to, which may lie
        // outside it); read at every refresh. Empty: notes are not checked against a vault and
        // all count as in it.
        std::function<std::vector<std::filesystem::path>()> vaultFolders = {};
        // Where a recorded note is now (the vault folder moved and its new path set); empty:
        // where it was recorded.
        std::function<std::filesystem::path(const std::filesystem::path&)> notePathNow = {};
        // Whether the offline queue holds a note of that file name; empty answers false.
        std::function<bool(const std::string& filename)> isQueued = {};
        // The watch folder's records, which give the digest of a memo recorded by an older
        // version; none: not asked.
        std::optional<std::filesystem::path> ledgerDirectory = std::nullopt;
        // Whether a listed note is looked for wherever its user keeps it (renamed, filed,
        // written into): where it was last seen at every refresh, and through the vault on a
        // worker thread when it is not there. False: it is where it was recorded.
        bool searchNotes = false;
        // The index of the vault's notes a search answers from; none: each search makes its own.
        std::shared_ptr<VaultNoteIndex> noteIndex = nullptr;
        // Empty: the shortcut does not work here and is not shown.
        QString recordShortcutLabel;
        DictateTrigger dictateTrigger;
        // The coordinator's state and toggle; empty: idle, nothing happens.
        std::function<bool()> isRecording;
        std::function<void()> toggleRecording;
        std::function<RecordingState()> recordingState;
        // Empty: the opener below and its file-manager reveal. A handler counts as opened.
        std::function<void(const QUrl&)> openHandler;
        std::function<void(const QUrl&)> revealHandler;
        // Null: a SystemDesktopOpener, made when a default handler is first used.
        std::shared_ptr<DesktopOpener> opener;
    };

    explicit MainWindowViewModel(Request request, QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    // Reloads, in order: the recent notes (announced at every call), the week line and the
    // three chips (each announced only when it changed). A note of the week not where it was
    // last seen in the connected vault is looked for meanwhile; once found it is remembered in
    // the history and the notes are announced again with it in the vault.
    void refresh();
    // Opens the note's Obsidian link where the note is now (looked for first when it is not
    // where it was last seen), or shows its file in the file manager when no link can be
    // formed. `done` hears, possibly later, whether an application took the link (false: the
    // caller tells the user and offers the file instead); a reveal counts as opened.
    void openInObsidian(const NoteHistoryEntry& entry, std::function<void(bool opened)> done = {});
    // Shows the note's file where it is now in the file manager. `done` hears, possibly later,
    // whether anything showed the folder (false: the caller tells the user); a handler counts as
    // shown.
    void revealInFolder(const NoteHistoryEntry& entry, std::function<void(bool shown)> done = {});

    const std::vector<NoteHistoryEntry>& recentNotes() const { return recentNotes_; }
    // Where a listed note was at the last refresh; elsewhere for one not listed.
    NotePlace placeOf(const NoteHistoryEntry& entry) const;
    const QString& weekLine() const { return weekLine_; }
    bool vaultChipReady() const { return vaultChipReady_; }
    // While the vault is not reachable: its folder is missing, rather than its drive away.
    // As of the last refresh; meaningful only while the chip is not ready.
    VaultReachabilityResult::Away vaultAway() const { return vaultAway_; }
    // While the vault is reachable: the output folder's own drive or share is away. As of the
    // last refresh, announced with vaultAwayChanged.
    bool outputFolderAway() const { return outputFolderAway_; }
    bool modelChipReady() const { return modelChipReady_; }
    bool watchChipEnabled() const { return watchChipEnabled_; }
    // The watch folder is on but waits for the vault (its drive, or its folder when that is
    // missing).
    bool watchChipWaiting() const { return watchChipWaiting_; }
    const QString& recordShortcutLabel() const { return request_.recordShortcutLabel; }
    // The record shortcut as it works now: another application may take its chord or let it go.
    void setRecordShortcutLabel(const QString& label);
    const DictateTrigger& dictateTrigger() const { return request_.dictateTrigger; }
    // How dictation starts now: the trigger may be switched, the Fn key found or lost, and the
    // chord taken or let go by another application while the window is open.
    void setDictateTrigger(const DictateTrigger& trigger);
    bool isRecording() const;
    void toggleRecording();
    RecordingState recordingState() const;

    // "This week: 1 meeting and 2 voice notes became 3 notes in your vault"; while the vault is
    // not connected, the notes made (also those waiting for it) and that it is away, or that its
    // folder is missing.
    static QString
    weekLine(int meetings, int voiceNotes, bool vaultConnected = true,
             VaultReachabilityResult::Away away = VaultReachabilityResult::Away::drive);
    // What the vault chip says, and a note's place line while its vault cannot be reached.
    static QString vaultStateText(bool vaultConnected, VaultReachabilityResult::Away away);
    // True while a meeting is transcribed or summarized (not while it is recorded).
    static bool isBusy(const RecordingState& state);
    // The message of an error state (its action title left out); none for the other states.
    static std::optional<QString> errorMessage(const RecordingState& state);

Q_SIGNALS:
    void recentNotesChanged();
    void weekLineChanged();
    void vaultChipReadyChanged();
    void vaultAwayChanged();
    void modelChipReadyChanged();
    void watchChipEnabledChanged();
    void watchChipWaitingChanged();
    void recordShortcutLabelChanged();
    void dictateTriggerChanged();

private:
    DesktopOpener& opener();
    // Reloads; a refresh that follows a finished search starts none.
    void update(bool startSearches);
    // What a search for the entry's note needs, read now.
    NoteHistoryWhereabouts::Places placesOf(const NoteHistoryEntry& entry,
                                            const std::vector<std::filesystem::path>& vaultFolders,
                                            bool vaultConnected) const;
    // Where the entry's note is now, as far as is known without a walk of the vault; none: not
    // known yet.
    std::optional<std::filesystem::path> knownPlace(const NoteHistoryEntry& entry) const;
    // Where the entry's note is now, looked for through the vault on a worker when needed; the
    // recorded place (in a vault folder that moved, where it is now) when it is not found.
    static QCoro::Task<std::filesystem::path> placeNow(QPointer<MainWindowViewModel> self,
                                                       NoteHistoryEntry entry);
    static QCoro::Task<void> lookForNote(QPointer<MainWindowViewModel> self, NoteHistoryEntry entry,
                                         NoteHistoryWhereabouts::Places places);
    // Keeps in the history where the note was seen and what it was found by.
    void remember(const NoteHistoryEntry& entry, const NoteHistoryWhereabouts::Result& result);
    NotePlace findPlace(const NoteHistoryEntry& entry,
                        const std::vector<std::filesystem::path>& vaultFolders, bool vaultConnected,
                        bool startSearches);
    void open(const NoteHistoryEntry& entry, const std::filesystem::path& note,
              std::function<void(bool opened)> done);
    void reveal(const NoteHistoryEntry& entry, const std::filesystem::path& note,
                std::function<void(bool shown)> done);

    Request request_;
    std::vector<NoteHistoryEntry> recentNotes_;
    // The digests every record of the history knows its note by, read at each refresh: another
    // record's note never answers for a record.
    std::shared_ptr<const std::multimap<std::string, std::uint64_t>> knownNotes_;
    std::map<std::uint64_t, NotePlace> recentPlaces_;
    // Where this session found notes, and what the last finished search said, by entry; and
    // the entries looked for now.
    std::map<std::uint64_t, std::filesystem::path> seenNotes_;
    std::map<std::uint64_t, NoteLocator::Where> searched_;
    std::set<std::uint64_t> lookingFor_;
    std::shared_ptr<BackgroundWorkers> workers_;
    QString weekLine_;
    bool vaultChipReady_ = false;
    VaultReachabilityResult::Away vaultAway_ = VaultReachabilityResult::Away::drive;
    bool outputFolderAway_ = false;
    bool modelChipReady_ = false;
    bool watchChipEnabled_ = false;
    bool watchChipWaiting_ = false;
};

} // namespace sorvel
