/*
 * Answers the main window's questions by asking the application's services at the moment of each
 * call, and relays their changes as the window's own signals. It caches nothing, so a getter
 * called after a signal sees the service's current state. Services that may be absent are tested
 * for null and answered with a neutral value. The recording toggle, the settings route and the
 * waiting flag go the other way, from the window to the service that owns them.
 */
#include "SorvelApp/MainWindow/MainWindowEnvironmentHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

namespace sorvel {

MainWindowEnvironmentHost::MainWindowEnvironmentHost(AppEnvironment& environment, QObject* parent)
    : MainWindowEnvironment(parent), environment_(environment) {
    // Relayed within the emitting call, which can be before the waiting flag is set. A receiver
    // that reads pendingNotesPaneRoute() therefore needs a queued connection.
    connect(&environment_.routing(), &WindowRouting::notesPaneRequestChanged, this,
            &MainWindowEnvironment::notesPaneRequested);
    connect(&environment_.recordingCoordinator(), &RecordingCoordinator::stateChanged, this,
            &MainWindowEnvironment::recordingStateChanged);
    connect(&environment_.settings().changes(), &AppSettingsChangeNotifier::changed, this,
            [this](AppSettingKey key) {
                // Switching dictation on or off counts too, because fnKeyReadable() depends on it
                // as well as on the chosen trigger. Other settings are dropped here, so they cause
                // no redraw of the trigger.
                if (key == AppSettingKey::dictationTriggerMode ||
                    key == AppSettingKey::dictationEnabled)
                    Q_EMIT dictationTriggerChanged();
            });
    // The key monitor's state and the trigger in force are the other two inputs of
    // fnKeyReadable(). Without both connections its answer could change with nothing telling the
    // window.
    DictationServices& dictation = environment_.dictation();
    connect(&dictation.fnKeyMonitor(), &FnKeyMonitor::stateChanged, this,
            &MainWindowEnvironment::dictationTriggerChanged);
    connect(&dictation, &DictationServices::activeDictationTriggerModeChanged, this,
            &MainWindowEnvironment::dictationTriggerChanged);
}

RecordingState MainWindowEnvironmentHost::recordingState() const {
    return environment_.recordingCoordinator().state();
}

float MainWindowEnvironmentHost::recordingLevelDBFS() const {
    return environment_.recordingCoordinator().currentLevelDBFS();
}

int MainWindowEnvironmentHost::recordingElapsedSeconds() const {
    return environment_.recordingCoordinator().elapsedSeconds();
}

void MainWindowEnvironmentHost::toggleRecording() {
    environment_.recordingCoordinator().toggle();
}

bool MainWindowEnvironmentHost::vaultReachable() const {
    // Without a presenter nothing vouches for the vault, so it reads as not reachable.
    const VaultErrorPresenter* vault = environment_.vaultErrorPresenter();
    // The chip is about the vault: a missing output folder is the panel banner's to name.
    return vault != nullptr && vault->reachability().state().isVaultConnected();
}

VaultReachabilityResult::Away MainWindowEnvironmentHost::vaultAway() const {
    const VaultErrorPresenter* vault = environment_.vaultErrorPresenter();
    // vaultReachable() is false without a presenter, so a caller may well ask for the reason; a
    // plain absent drive is the answer then.
    return vault != nullptr ? vault->reachability().state().away
                            : VaultReachabilityResult::Away::drive;
}

bool MainWindowEnvironmentHost::outputFolderAway() const {
    const VaultErrorPresenter* vault = environment_.vaultErrorPresenter();
    // This is its own kind of result, not a form of vaultAway(). Without a presenter it is false,
    // which leaves the vault itself as the thing reported missing.
    return vault != nullptr &&
           vault->reachability().state().kind == VaultReachabilityResult::Kind::outputFolderAway;
}

std::vector<std::filesystem::path> MainWindowEnvironmentHost::vaultFolders() const {
    return NotesDestination::vaultFolders(environment_.settings());
}

std::filesystem::path
MainWindowEnvironmentHost::notePathNow(const std::filesystem::path& note) const {
    return NotesDestination::notePathNow(environment_.settings(), note);
}

bool MainWindowEnvironmentHost::isNoteQueued(const std::string& filename) const {
    const auto& queue = environment_.noteQueue();
    // With no queue nothing can be waiting, so the answer is false for every name.
    return queue != nullptr && queue->contains(filename);
}

WhisperModel MainWindowEnvironmentHost::meetingModel() const {
    return environment_.settings().whisperModel();
}

bool MainWindowEnvironmentHost::watchFolderOn() const {
    const AppSettingsStore& settings = environment_.settings();
    // The supervisor's own rule is applied to the switch and the path together, so the window does
    // not decide by itself what counts as a folder to watch. The switch alone is not the answer.
    return WatchFolderSupervisor::folderURL(settings.watchFolderEnabled(),
                                            settings.watchFolderPath())
        .has_value();
}

bool MainWindowEnvironmentHost::watchFolderWaitingForVault() const {
    const WatchFolderPresenter* presenter = environment_.watchFolderPresenter();
    // Without a presenter no watch folder is being reported on, so none is waiting.
    return presenter != nullptr && presenter->isWaitingForVault();
}

std::optional<std::filesystem::path> MainWindowEnvironmentHost::watchFolderLedgerDirectory() const {
    return StoreFolder::resolve([] { return WatchFolderLedger::defaultLedgerDirectory(); },
                                "Sorvel-watchfolder-state", {});
}

std::shared_ptr<VaultNoteIndex> MainWindowEnvironmentHost::noteIndex() const {
    return environment_.noteIndex();
}

void MainWindowEnvironmentHost::openGeneralSettings() {
    environment_.routing().openSettings(SettingsTab::general);
}

DictationTriggerMode MainWindowEnvironmentHost::dictationTriggerMode() const {
    return environment_.settings().dictationTriggerMode();
}

bool MainWindowEnvironmentHost::fnKeyReadable() const {
    const DictationServices& dictation = environment_.dictation();
    // A failed monitor settles it, whatever the settings say, so this comes before they are read.
    if (dictation.fnKeyMonitor().state() == FnKeyMonitorState::failed)
        return false;
    // Dictation on with Fn chosen and no trigger in force: no keyboard could be read, or none
    // has an Fn key. A listener that was never started (dictation off) has found nothing out.
    const AppSettingsStore& settings = environment_.settings();
    // All three conditions must hold for a false. Dictation on, Fn chosen and no active trigger
    // gives false; the same with dictation off gives true, and so does dictation on with another
    // trigger chosen.
    return !(settings.dictationEnabled() &&
             settings.dictationTriggerMode() == DictationTriggerMode::fnKey &&
             !dictation.activeDictationTriggerMode());
}

bool MainWindowEnvironmentHost::pendingNotesPaneRoute() const {
    // The flag lives in the routing object and not here, so whoever sets or clears it through
    // either side sees the same value.
    return environment_.routing().pendingNotesPaneRoute();
}

void MainWindowEnvironmentHost::setPendingNotesPaneRoute(bool value) {
    environment_.routing().setPendingNotesPaneRoute(value);
}

} // namespace sorvel
