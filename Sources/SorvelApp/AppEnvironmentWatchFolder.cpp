// The watch folder joined to the environment: its processor, ledger, monitor and presenter,
// the folder and pause rules, the folder check, the restart after a settings change, and the
// restart when the vault is reachable again.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <system_error>

namespace sorvel {

namespace {

constexpr double stabilityIntervalSeconds = 2.0;
constexpr double vaultPollingIntervalSeconds = 5.0;
constexpr const char* unnamedFolder = "watch folder";

// A folder path without trailing separators, as the user means it ("/a/b/" is "/a/b").
std::filesystem::path withoutTrailingSeparators(std::filesystem::path folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

QString pathText(const std::filesystem::path& folder) {
    return QString::fromStdString(folder.string());
}

} // namespace

std::optional<std::filesystem::path>
AppEnvironment::watchFolderURL(bool enabled, const std::optional<std::string>& path) {
    if (!enabled || !path || path->empty())
        return std::nullopt;
    // A relative path other than "~/…" would land below whatever folder the process started in.
    const auto folder = UserFolderPath::resolve(*path);
    if (!folder)
        return std::nullopt;
    return withoutTrailingSeparators(*folder);
}

bool AppEnvironment::watchFolderShouldPause(const RecordingState& state) {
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

bool AppEnvironment::watchFolderDidLeaveBusyState(const RecordingState& from,
                                                  const RecordingState& to) {
    return watchFolderShouldPause(from) && !watchFolderShouldPause(to);
}

std::optional<QString>
AppEnvironment::ensureWatchFolderDirectoryExists(bool enabled,
                                                 const std::optional<std::string>& path) {
    if (!enabled)
        return std::nullopt;
    const auto folder = watchFolderURL(enabled, path);
    if (!folder)
        return QString::fromUtf8(watchFolderNotConfiguredText);
    std::error_code error;
    const auto status = std::filesystem::status(*folder, error);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status))
            return std::nullopt;
        return QStringLiteral("The watch folder path %1 exists but is not a folder.")
            .arg(pathText(*folder));
    }
    error.clear();
    std::filesystem::create_directories(*folder, error);
    if (error)
        return QStringLiteral("Could not create the watch folder at %1: %2")
            .arg(pathText(*folder), QString::fromStdString(error.message()));
    return std::nullopt;
}

void AppEnvironment::ensureWatchFolderDirectoryOrReportFailure(
    bool enabled, const std::optional<std::string>& path, WatchFolderPresenter& presenter) {
    const auto failure = ensureWatchFolderDirectoryExists(enabled, path);
    if (!failure)
        return;
    QString fileName = QString::fromLatin1(unnamedFolder);
    if (const auto folder = watchFolderURL(enabled, path)) {
        if (const std::string name = folder->filename().string(); !name.empty())
            fileName = QString::fromStdString(name);
    }
    presenter.reportFailure(fileName, *failure);
}

void AppEnvironment::ensureWatchFolderDirectoryOrReportFailure() {
    if (watchFolderPresenter_ == nullptr)
        return;
    ensureWatchFolderDirectoryOrReportFailure(settings_->watchFolderEnabled(),
                                              settings_->watchFolderPath(), *watchFolderPresenter_);
}

QCoro::Task<void>
AppEnvironment::applyWatchFolderSettingsChange(QPointer<WatchFolderBridge> watch) {
    WatchFolderBridge* bridge = watch.data();
    if (bridge == nullptr)
        co_return;
    // Monitoring follows the folder of the settings now; a refused start is reported by the
    // coordinator itself.
    bridge->stopMonitoring();
    bridge->startMonitoring();
    auto scanning = bridge->scan();
    co_await scanning;
}

void AppEnvironment::watchFolderSettingsDidChange() {
    ensureWatchFolderDirectoryOrReportFailure();
    // Home's watch chip reads these settings.
    if (onChipSettingsChanged)
        onChipSettingsChanged();
    // Started, not awaited: the scan may process files for a long time.
    applyWatchFolderSettingsChange(QPointer<WatchFolderBridge>(watchFolder_));
}

QCoro::Task<void> AppEnvironment::handleVaultReconnect() {
    auto reconnecting =
        handleVaultReconnect(settings_->watchFolderEnabled(), settings_->watchFolderPath(),
                             QPointer<WatchFolderPresenter>(watchFolderPresenter_),
                             QPointer<WatchFolderBridge>(watchFolder_));
    co_await reconnecting;
}

QCoro::Task<void> AppEnvironment::handleVaultReconnect(bool enabled,
                                                       std::optional<std::string> path,
                                                       QPointer<WatchFolderPresenter> presenter,
                                                       QPointer<WatchFolderBridge> watch) {
    // The offline queue is the vault presenter's own business: it flushes on the same edge.
    if (WatchFolderPresenter* reporter = presenter.data())
        ensureWatchFolderDirectoryOrReportFailure(enabled, path, *reporter);
    auto restarting = applyWatchFolderSettingsChange(std::move(watch));
    co_await restarting;
}

QCoro::Task<void> AppEnvironment::prepareExclusiveProcessingWeakly(QPointer<AppEnvironment> self) {
    AppEnvironment* environment = self.data();
    if (environment == nullptr)
        co_return;
    auto preparing = environment->prepareExclusiveProcessing();
    co_await preparing;
}

void AppEnvironment::handleWatchFileOutcome(const WatchFileOutcome& outcome) {
    using Kind = WatchFileOutcome::Kind;
    switch (outcome.kind) {
    case Kind::processed:
    case Kind::cleanupPending:
        EnvironmentHolder::performLater(
            holder_, [note = outcome.noteURL](AppEnvironment& environment) {
                environment.recordNoteHistory(note, NoteHistoryKind::voiceNote);
            });
        break;
    case Kind::queued:
        EnvironmentHolder::performLater(
            holder_, [name = outcome.noteFilename](AppEnvironment& environment) {
                const auto destination = resolveNotesDestination(*environment.settings_);
                environment.recordNoteHistory(historyURLForQueued(destination, name),
                                              NoteHistoryKind::voiceNote);
            });
        break;
    case Kind::failedPreserved:
    case Kind::error:
    case Kind::skippedAlreadyProcessed:
        break;
    }
}

void AppEnvironment::buildWatchFolder(Dependencies&) {
    const auto ledgerFolder =
        storeDirectory([] { return WatchFolderLedger::defaultLedgerDirectory(); },
                       "Sorvel-watchfolder-state", log_);
    if (!ledgerFolder) {
        if (log_)
            log_("[AppEnvironment] No ledger folder: the watch folder is not watched");
        return;
    }
    const auto runners = processingRunners_;
    auto processor = std::make_shared<WatchFileProcessor>(WatchFileProcessor::Operations{
        .makeRunner =
            [runners](NoteKind kind, std::optional<double> duration,
                      std::optional<std::string> source) {
                return runners->watchRunner(kind, duration, std::move(source));
            },
        .notesDestination = [settings = settings_] { return resolveNotesDestination(*settings); },
        .onVaultUnwritable = queueHandOff(noteQueue_, holder_),
        .noteExistsInQueue =
            [queue = noteQueue_](const std::string& filename) {
                return queue != nullptr && queue->contains(filename);
            },
    });
    QPointer<AppEnvironment> weak(this);
    watchFolder_ = new WatchFolderBridge(
        WatchFolderCoordinator::Configuration{
            .processor = std::move(processor),
            .ledger = std::make_shared<const WatchFolderLedger>(*ledgerFolder),
            .monitor = std::make_shared<InotifyWatchFolderMonitor>(),
            .folder =
                [settings = settings_] {
                    return watchFolderURL(settings->watchFolderEnabled(),
                                          settings->watchFolderPath());
                },
            .isPaused = {},
            .stabilityIntervalSeconds = stabilityIntervalSeconds,
            // Says when another running copy holds the folder or a file.
            .log = log_,
        },
        WatchFolderBridge::Handlers{
            .beforeProcessing = [weak] { return prepareExclusiveProcessingWeakly(weak); },
            .onFailure =
                [weak](const WatchFolderFailure& failure) {
                    AppEnvironment* environment = weak.data();
                    if (environment == nullptr || environment->watchFolderPresenter_ == nullptr)
                        return;
                    environment->watchFolderPresenter_->reportFailure(
                        QString::fromStdString(failure.file.filename().string()),
                        QString::fromStdString(failure.reason));
                },
            .onNoteProcessed =
                [weak](const WatchFileOutcome& outcome) {
                    if (AppEnvironment* environment = weak.data())
                        environment->handleWatchFileOutcome(outcome);
                },
        },
        workers_, this);
    // The scan loop reads the pause from the bridge's copy, which follows the meeting here.
    const auto followMeeting = [this] {
        watchFolder_->setPaused(watchFolderShouldPause(recordingCoordinator_->state()));
    };
    connect(recordingCoordinator_.get(), &RecordingCoordinator::stateChanged, watchFolder_,
            followMeeting);
    followMeeting();

    watchFolderPresenter_ = new WatchFolderPresenter(
        [bridge = QPointer<WatchFolderBridge>(watchFolder_)] {
            const WatchFolderBridge* watch = bridge.data();
            return watch != nullptr ? watch->progress() : WatchFolderProgress::idle();
        },
        WatchFolderPresenter::productionNotifyFailure(), this);
}

void AppEnvironment::startVaultPolling() {
    if (vaultErrorPresenter_ != nullptr)
        vaultErrorPresenter_->reachability().startPolling(vaultPollingIntervalSeconds);
}

} // namespace sorvel
