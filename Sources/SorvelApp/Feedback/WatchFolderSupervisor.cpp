// The watch folder's rules and restarts. The bridge does the work; this decides when.
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"

#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <QMetaObject>

#include <system_error>

namespace sorvel {

namespace {

// Stands in for the folder's name in a failure report when the settings give no usable path or the
// path has no last component.
constexpr const char* unnamedFolder = "watch folder";

// Text for messages to the user.
QString pathText(const std::filesystem::path& folder) {
    return QString::fromStdString(folder.string());
}

// The vault folder of the settings' vault path, as the notes destination reads it.
std::optional<std::filesystem::path> vaultFolder(const std::optional<std::string>& vaultPath) {
    // An unset path and an empty one both mean that there is no vault.
    if (!vaultPath || vaultPath->empty())
        return std::nullopt;
    const auto vault = UserFolderPath::resolve(*vaultPath);
    if (!vault)
        return std::nullopt;
    return std::filesystem::path(withoutTrailingSeparators(*vault));
}

} // namespace

std::optional<std::filesystem::path>
WatchFolderSupervisor::folderURL(bool enabled, const std::optional<std::string>& path) {
    // Switched off, unset and empty all give the same answer, so a caller that must tell "off"
    // from "no usable path" has to test the switch itself, as ensureDirectoryExists does.
    if (!enabled || !path || path->empty())
        return std::nullopt;
    // A relative path other than "~/…" would land below whatever folder the process started in.
    const auto folder = UserFolderPath::resolve(*path);
    if (!folder)
        return std::nullopt;
    // filename() of a path that ends in a separator is empty. With "/home/a/Inbox/" cut to
    // "/home/a/Inbox", the failure report can name the folder "Inbox".
    return std::filesystem::path(withoutTrailingSeparators(*folder));
}

WatchFolderPresenter::Waiting
WatchFolderSupervisor::waitingFor(bool enabled, const std::optional<std::string>& path,
                                  const std::optional<std::string>& vaultPath, VaultPlace* place) {
    using Waiting = WatchFolderPresenter::Waiting;
    const auto folder = folderURL(enabled, path);
    const auto vault = vaultFolder(vaultPath);
    // Without a usable watch folder or without a vault there is nothing to wait for.
    if (!folder || !vault)
        return Waiting::no;
    // Judging is put off until a branch below needs it, because it may block on a share. A watch
    // folder that has nothing to do with the vault never causes it.
    const auto judged = [&] {
        if (place != nullptr)
            return place->judge(*vault);
        VaultPlace nothingLearned({});
        return nothingLearned.judge(*vault);
    };
    // A path that leads to another folder waits for the user's word, not for a folder to appear.
    const auto waitingOn = [](const VaultPlace::Judgement& judgement) {
        // Tested before folderMissing(), so a path that leads elsewhere is never reported as a
        // missing folder or drive.
        if (judgement.standIn == VaultPlace::StandIn::otherFolder)
            return Waiting::forChosenFolder;
        return judgement.folderMissing() ? Waiting::forFolder : Waiting::forDrive;
    };
    // At or below the vault, the folder is usable only while the vault itself is there.
    if (VaultPaths::isAtOrBelow(*folder, *vault)) {
        const VaultPlace::Judgement judgement = judged();
        if (judgement.isVault())
            return Waiting::no;
        return waitingOn(judgement);
    }
    // The folder lies outside the vault here, but creating it could still make a level the vault's
    // path needs. With the vault at /media/d/Notes and /media/d missing, setting up /media/d/Inbox
    // would make /media/d.
    if (!VaultPaths::setUpWouldMakeVault(*folder, *vault))
        return Waiting::no;
    // There is no isVault() test in this branch: the answer is one of the three waiting values,
    // never "no".
    return waitingOn(judged());
}

bool WatchFolderSupervisor::waitsForVault(bool enabled, const std::optional<std::string>& path,
                                          const std::optional<std::string>& vaultPath,
                                          VaultPlace* place) {
    return waitingFor(enabled, path, vaultPath, place) != WatchFolderPresenter::Waiting::no;
}

std::optional<std::filesystem::path>
WatchFolderSupervisor::monitoredFolder(bool enabled, const std::optional<std::string>& path,
                                       const std::optional<std::string>& vaultPath,
                                       VaultPlace* place) {
    // A folder that waits gives the same answer as one switched off, so the caller watches nothing
    // in both cases.
    if (waitsForVault(enabled, path, vaultPath, place))
        return std::nullopt;
    return folderURL(enabled, path);
}

bool WatchFolderSupervisor::shouldPause(const RecordingState& state) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a state is added. The return after the switch covers values outside the enumeration.
    switch (state.stateCase()) {
    case RecordingState::Case::recording:
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
        return true;
    case RecordingState::Case::idle:
    case RecordingState::Case::done:
    case RecordingState::Case::queued:
    case RecordingState::Case::error:
        return false;
    }
    return false;
}

bool WatchFolderSupervisor::didLeaveBusyState(const RecordingState& from,
                                              const RecordingState& to) {
    // Summarizing to done is such a step. Recording to transcribing is not, since both pause, and
    // neither is error to idle, since neither does.
    return shouldPause(from) && !shouldPause(to);
}

std::optional<QString>
WatchFolderSupervisor::ensureDirectoryExists(bool enabled, const std::optional<std::string>& path,
                                             const std::optional<std::string>& vaultPath,
                                             VaultPlace* place) {
    // Tested before folderURL, which answers none for a switched-off folder too; only an enabled
    // folder without a usable path is a failure.
    if (!enabled)
        return std::nullopt;
    const auto folder = folderURL(enabled, path);
    if (!folder)
        return QString::fromUtf8(notConfiguredText);
    // A vault that is away must stay away: a stand-in folder at its place would take its notes
    // and be hidden by the drive mounted over it later.
    if (waitsForVault(enabled, path, vaultPath, place))
        return std::nullopt;
    std::error_code error;
    // Follows links, so a link to a folder passes as a folder. A status that cannot be read counts
    // as not existing: creation is then tried, and its error becomes the reported reason.
    const auto status = std::filesystem::status(*folder, error);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status))
            return std::nullopt;
        return QStringLiteral("The watch folder path %1 exists but is not a folder.")
            .arg(pathText(*folder));
    }
    // Looking up a missing path may leave an error code behind; the test after the creation must
    // see only the creation's own result.
    error.clear();
    // Inside the vault only the levels below it are made, so the vault folder is not recreated
    // should it vanish after the check above. For the vault /mnt/n/Vault and the folder
    // /mnt/n/Vault/Inbox/Memos these are Inbox and Memos.
    const auto vault = vaultFolder(vaultPath);
    if (const auto levels = vault ? VaultPaths::levelsBelow(*folder, *vault) : std::nullopt)
        error = VaultPaths::makeLevelsBelow(*vault, *levels);
    else
        std::filesystem::create_directories(*folder, error);
    if (error)
        return QStringLiteral("Could not create the watch folder at %1: %2")
            .arg(pathText(*folder), QString::fromStdString(error.message()));
    return std::nullopt;
}

// The weak pointer is taken by value, so it lives in the coroutine's frame. The bridge may be
// destroyed during each wait and is looked up again before it is used.
QCoro::Task<void> WatchFolderSupervisor::applySettingsChange(QPointer<WatchFolderBridge> watch) {
    WatchFolderBridge* bridge = watch.data();
    if (bridge == nullptr)
        co_return;
    // Monitoring follows the folder of the settings now; a refused start is reported by the
    // coordinator itself.
    bridge->stopMonitoring();
    auto starting = bridge->startMonitoring();
    co_await starting;
    bridge = watch.data();
    if (bridge == nullptr)
        co_return;
    // The scan comes after the start, so files already lying in the folder are picked up as well.
    auto scanning = bridge->scan();
    co_await scanning;
}

WatchFolderSupervisor::WatchFolderSupervisor(std::shared_ptr<AppSettingsStore> settings,
                                             QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    // Uses settings_ because the parameter has been moved from by now. The store must not be null.
    connect(&settings_->changes(), &AppSettingsChangeNotifier::changed, this,
            [this](AppSettingKey key) {
                // Other keys, the vault path among them, restart nothing here.
                if (key == AppSettingKey::watchFolderEnabled ||
                    key == AppSettingKey::watchFolderPath)
                    restartForSettings();
            });
}

void WatchFolderSupervisor::attach(WatchFolderBridge* bridge, WatchFolderPresenter* presenter) {
    // Both pointers turn null by themselves when their objects go, so every use tests them first.
    bridge_ = bridge;
    presenter_ = presenter;
}

WatchFolderBridge* WatchFolderSupervisor::bridge() const {
    return bridge_.data();
}

WatchFolderPresenter* WatchFolderSupervisor::presenter() const {
    return presenter_.data();
}

WatchFolderSupervisor::~WatchFolderSupervisor() {
    // The checks started here do not look at their stop token, so one already running goes on to
    // its end. It works on copies of the settings and a shared vault place, not on this object.
    workers_.requestStop();
}

QCoro::Task<void> WatchFolderSupervisor::ensureDirectoryOrReportFailure() {
    // Without a presenter nobody would hear the answer, so no check runs and no folder is created.
    if (presenter_.isNull())
        co_return;
    QPointer<WatchFolderSupervisor> self(this);
    // followVault counts on the same number. If this check is 5 and a follow-up takes 6 before it
    // ends, 5 no longer matches and its answer is dropped.
    const std::uint64_t ask = ++latestAsk_;
    struct Checked {
        WatchFolderPresenter::Waiting waiting;
        std::optional<QString> failure;
        QString fileName;
    };
    // The check looks at the disk and asks the vault place: both may block on a share.
    auto checking =
        workers_.run([enabled = settings_->watchFolderEnabled(),
                      path = settings_->watchFolderPath(), vaultPath = settings_->vaultPath(),
                      place = settings_->sharedVaultPlace()](std::stop_token) {
            // Both calls judge the vault through the same place, one after the other. The waiting
            // state has to come along separately, because ensureDirectoryExists answers none for a
            // waiting folder just as for a usable one.
            Checked checked{.waiting = waitingFor(enabled, path, vaultPath, place.get()),
                            .failure = ensureDirectoryExists(enabled, path, vaultPath, place.get()),
                            .fileName = QString::fromLatin1(unnamedFolder)};
            if (const auto folder = folderURL(enabled, path)) {
                if (const std::string name = folder->filename().string(); !name.empty())
                    checked.fileName = QString::fromStdString(name);
            }
            return checked;
        });
    const Checked checked = co_await checking;
    // The pointer is tested before latestAsk_ is read through it. An outdated answer is only not
    // reported: a folder the check created stays.
    if (!self || self->latestAsk_ != ask)
        co_return;
    WatchFolderPresenter* presenter = self->presenter_.data();
    if (presenter == nullptr)
        co_return;
    // Told for "no" as well, which ends an earlier wait.
    presenter->setWaitingForVault(checked.waiting);
    if (checked.failure)
        presenter->reportFailure(checked.fileName, *checked.failure);
}

QCoro::Task<void> WatchFolderSupervisor::restartForSettings() {
    QPointer<WatchFolderSupervisor> self(this);
    // Awaited first, so the folder has been made, where it can be, before the bridge starts to
    // watch it. A failed or outdated check does not stop the restart.
    auto checking = ensureDirectoryOrReportFailure();
    co_await checking;
    if (!self)
        co_return;
    // The scan may process files for a long time.
    auto restarting = applySettingsChange(self->bridge_);
    // The bridge's weak pointer was passed as a copy, so this object may go during the wait.
    co_await restarting;
}

QCoro::Task<void> WatchFolderSupervisor::handleVaultReconnect() {
    // The offline queue is the vault presenter's own business: it flushes on the same edge.
    auto restarting = restartForSettings();
    co_await restarting;
}

QCoro::Task<void> WatchFolderSupervisor::followVault() {
    if (presenter_.isNull())
        co_return;
    QPointer<WatchFolderSupervisor> self(this);
    // Taking a number also silences an older folder check still running, including a failure it
    // would have reported.
    const std::uint64_t ask = ++latestAsk_;
    auto judging = workers_.run(
        [enabled = settings_->watchFolderEnabled(), path = settings_->watchFolderPath(),
         vaultPath = settings_->vaultPath(), place = settings_->sharedVaultPlace()](
            std::stop_token) { return waitingFor(enabled, path, vaultPath, place.get()); });
    // The settings were copied on the GUI thread before the worker started, so the answer belongs
    // to that moment even if they change meanwhile.
    const WatchFolderPresenter::Waiting waiting = co_await judging;
    if (!self || self->latestAsk_ != ask)
        co_return;
    if (WatchFolderPresenter* presenter = self->presenter_.data())
        presenter->setWaitingForVault(waiting);
}

void WatchFolderSupervisor::followMeeting(const RecordingState& state) {
    if (WatchFolderBridge* bridge = bridge_.data())
        bridge->setPaused(shouldPause(state));
}

void WatchFolderSupervisor::reportFailure(const WatchFolderFailure& failure) {
    if (WatchFolderPresenter* presenter = presenter_.data())
        presenter->reportFailure(QString::fromStdString(failure.file.filename().string()),
                                 QString::fromStdString(failure.reason));
}

void WatchFolderSupervisor::handleOutcome(const WatchFileOutcome& outcome) {
    using Kind = WatchFileOutcome::Kind;
    // The failure of a memo's first part was told under its name in failed/.
    if (!outcome.joinedPart.empty())
        if (WatchFolderPresenter* presenter = presenter_.data())
            presenter->reportWholeNote(
                QString::fromStdString(outcome.joinedPart.filename().string()));
    switch (outcome.kind) {
    case Kind::processed:
    case Kind::cleanupPending:
        // Queued, so listeners run after the caller has finished with the outcome; the lambda
        // therefore holds copies. With this object as context, the call is dropped if the
        // supervisor goes first.
        QMetaObject::invokeMethod(
            this,
            [this, note = outcome.noteURL, replaced = outcome.replaced] {
                Q_EMIT voiceNoteProduced(note, replaced);
            },
            Qt::QueuedConnection);
        break;
    case Kind::queued:
        QMetaObject::invokeMethod(
            this,
            [this, name = outcome.noteFilename] {
                // The destination is worked out when the queued call runs, so it follows the
                // settings of that moment. The file is not in the vault yet, hence a URL made from
                // its name.
                const auto destination = NotesDestination::resolve(*settings_);
                Q_EMIT voiceNoteProduced(NotesDestination::historyURLForQueued(destination, name),
                                         std::nullopt);
            },
            Qt::QueuedConnection);
        break;
    // No new note came of these, so the history has nothing to follow.
    case Kind::failedPreserved:
    case Kind::error:
    case Kind::waitingForVault:
    case Kind::skippedAlreadyProcessed:
        break;
    }
}

} // namespace sorvel
