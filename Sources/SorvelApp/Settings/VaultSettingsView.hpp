#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/MountChangeSource.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <QString>
#include <QWidget>

#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QShowEvent;

namespace sorvel {

class AppSettingsStore;
class DesktopOpener;
class PathFieldCommitter;

// The Vault tab: the vault folder, the output folder inside it, the note template, and the
// watch folder (whether it is watched, and its path, which follows the vault while it is still
// the vault's default). The watch folder's own follower hears every stored change of its switch
// or path from the store, then creates, re-monitors and scans it.
//
// The two paths and the output folder are committed, not written per keystroke: Return,
// moving to another control of the window, the tab hidden or destroyed (PathFieldCommitter
// decides), or what a folder chooser returns commits a path, and only then is it stored and are
// its follow-ups run (the watch path re-derived); "old" is the last committed value. Otherwise
// every prefix typed would become the live watch folder for a moment (created, watched, and
// its audio imported), or the folder queued notes are filed into ("Mee/" on the way to
// "Meetings"); another window taking the focus, or pressing "Choose…", commits nothing, and a
// chooser cancelled puts the committed path back in its field. The "Default location" line
// follows the committed vault. The template is written at every change.
//
// A vault path the vault place refuses (the bare folder of a drive or share that is away, a
// folder below such a drive) is told under the field once it is judged after the tab opens; a
// typed path refused stays in the field with a line that says it was not taken and where notes
// go. "Choose…" never opens the dialog inside such a folder, and choosing one asks first; "Keep
// Waiting", the default, changes nothing. Whenever a drive or share is mounted or unmounted, the
// line under the field is judged again: the stored vault's, and a refused typed path's (taken
// once it is the vault). Only while notes wait for the stored vault does its line promise to
// add them once its drive is back; a typed path has none waiting for it.
// The line under the output folder tells when that folder is a drive or share of its own
// that is away while the vault is there; it is judged when the tab opens, when either path is
// committed and whenever a drive comes or goes.
//
// Every judging of a path runs off the GUI thread (a share that does not answer must not hold
// the window): a committed or chosen path shows "Checking this folder…" until its answer, and
// only then is it stored, or refused. An answer for a path the user has moved on from (a newer
// path committed, the chooser opened again) is dropped. A path committed as the tab closes is
// still stored once its answer comes, unless the vault changed meanwhile.
//
// GUI thread only. The folder chooser is modal; revealing never blocks.
class VaultSettingsView final : public QWidget {
    Q_OBJECT
public:
    // Asks the user for one folder; nothing when cancelled.
    struct FolderChoice {
        QString acceptLabel; // "Choose Vault", "Choose Watch Folder"
        QString startFolder; // the current path, possibly empty
    };
    using FolderChooser = std::function<std::optional<QString>(const FolderChoice&)>;
    using ExistsPredicate = std::function<bool(const QString& path)>;

    struct Request {
        AppSettingsStore* store = nullptr;
        DesktopOpener* opener = nullptr; // outlives the tab; shows the watch folder
        FolderChooser chooseFolder;      // default: a folder-only QFileDialog over this tab
        // Asks before a folder standing in for a vault is chosen; default ModalAlert::run.
        ModalAlert::Runner ask = {};
        // Tells when a drive or share was mounted or unmounted; null: this process's own mount
        // table.
        std::unique_ptr<MountChangeSource> mountChanges = nullptr;
        // How many notes wait for the vault now; empty: none.
        std::function<int()> waitingNotes = {};
    };

    explicit VaultSettingsView(Request request, QWidget* parent = nullptr);
    ~VaultSettingsView() override;

    // The vault path with "_inbox/audio" appended (one separator, whatever the vault path ends
    // with); nothing for no or an empty vault path.
    static std::optional<QString> defaultWatchFolderPath(const std::optional<QString>& vaultPath);
    // The watch path after the vault moved: nothing when the current watch path is the user's
    // own (not empty and not the old vault's default); otherwise the new vault's default, or ""
    // for no new vault.
    static std::optional<QString>
    rederivedWatchFolderPath(const std::optional<QString>& oldVaultPath,
                             const std::optional<QString>& newVaultPath,
                             const QString& currentWatchPath);
    // The path itself when something exists there, else its nearest existing ancestor; "/" for
    // an empty path, the top of the path when nothing on it exists. Relative paths are taken
    // from the current folder.
    static QString nearestExistingParent(const QString& path, const ExistsPredicate& exists = {});
    // Where a folder dialog for `current` opens: the nearest existing folder on that absolute
    // path, else the home folder (never the folder Sorvel happened to be started from).
    static QString dialogStartFolder(const QString& current);
    // The folder-only dialog of normal operation, opened at dialogStartFolder(startFolder).
    static std::optional<QString> runFolderDialog(QWidget* parent, const FolderChoice& choice);

    // Moves a watch path that was the old vault's default along with the vault (stored, and
    // the callback called twice: for the move and for the watch path's own change).
    void vaultPathDidChange(const QString& from, const QString& to);
    void chooseVaultFolder();
    void chooseWatchFolder();
    void revealWatchFolder();

    static constexpr const char* missingVaultText = "This folder doesn't exist";
    static constexpr const char* checkingVaultText = "Checking this folder\u2026";
    // A committed or chosen vault path is being judged; the stored vault changes, if at all,
    // once the answer comes.
    bool isJudgingVault() const { return pendingVault_.has_value(); }
    // What the user can do about a refused vault from this tab.
    static constexpr const char* chooseAgainHere =
        " If this folder is your vault now, choose it again with the Choose… button.";

    // The committed values.
    const QString& vaultPath() const { return vaultPath_; }
    const QString& watchFolderPath() const { return watchFolderPath_; }
    const QString& outputFolder() const { return outputFolder_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Why the path is not taken as the vault, for the line under the field; empty when it is. A
    // vault path that names no folder on disk is refused: taken, it would turn the watch
    // folder's set-up into creating a stand-in vault.
    static QString refusal(const QString& path, const std::optional<VaultPlace::Judgement>& judged);
    // A committed path judged on a worker, then taken or refused; with the tab gone meanwhile,
    // stored unless the vault changed. Only an answer still current is chosen (the user's word,
    // learned on a worker): one the user moved on from teaches nothing.
    static QCoro::Task<> judgeCommittedVault(QPointer<VaultSettingsView> self,
                                             AppSettingsStore* store,
                                             std::shared_ptr<VaultPlace> place,
                                             std::shared_ptr<std::uint64_t> latestAsk,
                                             BackgroundWorkers* workers, QString path,
                                             std::filesystem::path folder, QString old);
    QCoro::Task<> runVaultChooser();
    // Starts judging `path` for the user: the line under the field says so. The ask's number.
    std::uint64_t startJudging(const QString& path);
    // Nothing is judged for the user any more: a later ask's answer is the one that counts.
    void stopJudging();
    // The answer for a committed or chosen path: stored when it is the vault, else refused.
    // None: a path with nothing on disk to ask about.
    void takeJudgedVault(const QString& path, const std::optional<VaultPlace::Judgement>& judged);
    void showProblem(const QString& path, QString problem);
    // A drive or share came or went: what the line under the field says is judged again.
    void mountsChanged();
    // The row of the two lines under the vault field, shown while either line is.
    void showVaultLines();
    // The stored vault judged on a worker (a share that does not answer must not hold the
    // window), told once the answer comes while the field still shows it.
    QCoro::Task<> tellStoredVault();
    // The output folder's line, judged on a worker: told while its own drive or share is away
    // (the vault being there); an answer a newer one overtook is dropped.
    QCoro::Task<> tellOutputFolder();
    // The committed vault in the field, and its line.
    void showStoredVault();
    void commitVaultPath(const QString& path);
    void commitWatchPath(const QString& path);
    void commitOutputFolder(const QString& folder);
    void vaultPathChanged(const QString& old, const QString& path);
    void watchPathChanged();
    void storeWatchPath();
    void showWatchPath();
    void showDefaultLocation(const QString& vaultPath);

    Request request_;
    BackgroundWorkers workers_;
    bool destroying_ = false; // no judging started for a tab on its way out
    QString vaultPath_;
    QString watchFolderPath_;
    QString outputFolder_;

    QLineEdit* vaultField_ = nullptr;
    QLabel* vaultProblem_ = nullptr;
    QLabel* vaultChecking_ = nullptr;
    QWidget* vaultLines_ = nullptr; // holds the two lines above
    // The path judged for the user now, and the number of the latest ask (shared with the asks,
    // which may outlive the tab).
    std::optional<QString> pendingVault_;
    // A typed path that was judged and not taken, while the field still shows it.
    std::optional<QString> refusedTyped_;
    std::shared_ptr<std::uint64_t> latestAsk_ = std::make_shared<std::uint64_t>(0);
    QLineEdit* outputField_ = nullptr;
    QLabel* outputProblem_ = nullptr;
    QWidget* outputLines_ = nullptr; // holds the line above
    std::shared_ptr<std::uint64_t> latestOutputAsk_ = std::make_shared<std::uint64_t>(0);
    QComboBox* templatePicker_ = nullptr;
    QCheckBox* watchToggle_ = nullptr;
    QLineEdit* watchField_ = nullptr;
    QLabel* defaultLocation_ = nullptr;
    // Gone before the fields they watch.
    std::unique_ptr<PathFieldCommitter> vaultCommitter_;
    std::unique_ptr<PathFieldCommitter> outputCommitter_;
    std::unique_ptr<PathFieldCommitter> watchCommitter_;
};

} // namespace sorvel
