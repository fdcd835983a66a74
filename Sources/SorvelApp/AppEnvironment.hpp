#pragma once

#include "SorvelApp/EnvironmentHolder.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Settings/SettingsRouteRequest.hpp"
#include "SorvelApp/Settings/SettingsTab.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QObject>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class MeetingRetry;
class PanelViewModel;
class RecordingCoordinator;
class WindowRouter;

// The composition root of the normal application: builds, owns and connects every long-lived
// service, and holds the small observable state the windows follow (launch-recovery offer,
// settings and notes-pane routing). One per process, created by SorvelApp before any window
// exists and never rebuilt; settings changes reach the services through their callbacks and
// recordingSettingsDidChange() / dictationSettingsDidChange().
//
// Construction runs fixed steps in order, one private build function each (see the
// constructor). Callbacks handed to services before construction ends reach the environment
// through the shared EnvironmentHolder and answer their fallback while it is empty; callbacks
// attached after it hold the environment weakly (QPointer). Operations that reach a service
// not built yet treat it as idle with no work.
//
// GUI thread only. The constructor never fails: folders that cannot be resolved fall back (see
// storeDirectory) and construction goes on.
class AppEnvironment : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchRecoveryOffer READ launchRecoveryOffer WRITE setLaunchRecoveryOffer NOTIFY
                   launchRecoveryOfferChanged)
    Q_PROPERTY(int notesPaneRequest READ notesPaneRequest WRITE setNotesPaneRequest NOTIFY
                   notesPaneRequestChanged)
    Q_PROPERTY(bool pendingNotesPaneRoute READ pendingNotesPaneRoute WRITE setPendingNotesPaneRoute
                   NOTIFY pendingNotesPaneRouteChanged)
public:
    // Shows the settings window at a tab (installed by a view that can open it).
    using OpenSettingsHandler = std::function<void(SettingsTab)>;

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        std::shared_ptr<APIKeyStoring> keychain;
        WindowRouter* windows = nullptr; // opens "settings" on the fallback path; may be null
        LogSink log = standardErrorLogSink();
    };

    explicit AppEnvironment(Dependencies dependencies, QObject* parent = nullptr);
    ~AppEnvironment() override;
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    AppSettingsStore& settings() const { return *settings_; }
    APIKeyStoring& keychain() const { return *keychain_; }
    const std::shared_ptr<EnvironmentHolder>& holder() const { return holder_; }

    // --- Notes destination and vault ------------------------------------------------------
    // The folder notes are written to: nothing without a vault path (absent, empty, or relative
    // other than a leading "~", which stands for HOME); the vault itself without an output
    // folder; an output folder starting with "/" as it is; any other output folder inside the
    // vault. Strings are used as they are (no trimming); nothing is checked on disk. Any thread.
    static std::optional<std::filesystem::path>
    resolveNotesDestination(const AppSettingsStore& settings);
    // The vault error presenter's probe: the destination's reachability, or unreachable with
    // noVaultReason when there is no destination. Blocks on the file system; any thread.
    static VaultReachabilityResult probeVault(const AppSettingsStore& settings);
    static constexpr const char* noVaultReason =
        "No vault folder configured yet -- finish onboarding or choose one in Settings.";

    // --- Store folders -----------------------------------------------------------------------
    // The folder of a store: the store's default when its resolver succeeds, else
    // $XDG_CACHE_HOME/Sorvel/tmp/<fallbackName> (created mode 0700, links refused), never the
    // shared /tmp. Without a usable cache folder it logs one line and answers nothing, and the
    // store's writes then fail. Fallback names: "Sorvel-queue", "Sorvel-history",
    // "Sorvel-dictation-history", "Sorvel-watchfolder-state".
    static std::optional<std::filesystem::path>
    storeDirectory(const std::function<std::filesystem::path()>& resolveDefault,
                   const std::string& fallbackName, const LogSink& log);

    // --- Settings changes --------------------------------------------------------------------
    // After a recording setting or a meeting model changed: refreshes the model center, then
    // calls onChipSettingsChanged when set.
    void recordingSettingsDidChange();
    // After a dictation setting or model changed (and once at the end of construction):
    // re-arms the dictation trigger and its availability, then calls onChipSettingsChanged.
    void dictationSettingsDidChange();
    // Bumps the main window's refresh signal; set by the launch sequence, not observed.
    std::function<void()> onChipSettingsChanged;

    // --- Settings and notes-pane routing ----------------------------------------------------
    // Shows the settings window at the tab: through openSettingsHandler when one is installed,
    // else through openSettingsFallback of this environment (held weakly).
    void openSettings(SettingsTab tab);
    // Calls the handler with the tab when given, else the fallback.
    static void dispatchOpenSettings(SettingsTab tab, const OpenSettingsHandler& handler,
                                     const OpenSettingsHandler& fallback);
    // Records a fresh request for the tab, installs the window-close observer once and opens
    // the router's "settings" window (which selects the request's tab).
    void openSettingsFallback(SettingsTab tab);
    // The handler path of a view holding its own open-settings action: records a fresh request
    // for the tab, installs the window-close observer once and calls the action 150 ms later
    // on the GUI thread (unless the environment is gone by then); returns at once.
    static void openSettingsFromAccessory(SettingsTab targetTab, AppEnvironment& environment,
                                          std::function<void()> openSettingsAction);
    // Adds 1 to notesPaneRequest, then sets pendingNotesPaneRoute.
    void requestNotesPane();

    // Callbacks for services built before construction ends: through the holder; with it empty
    // they do nothing.
    OpenSettingsHandler openSettingsThroughHolder() const;
    std::function<void()> requestNotesPaneThroughHolder() const;

    // --- Tray panel --------------------------------------------------------------------------
    // The user text of a failed re-summarize: the retrier's and summarizer's cases worded for
    // the user, anything else "Couldn't regenerate the summary: " and its description.
    static QString retryFailureMessage(const std::exception_ptr& error);
    // The panel's model, built right after the recording coordinator; null before that.
    PanelViewModel* panelViewModel() const { return panelViewModel_; }

    // --- Observable state ----------------------------------------------------------------------
    bool launchRecoveryOffer() const { return launchRecoveryOffer_; }
    void setLaunchRecoveryOffer(bool value);
    const std::optional<QString>& launchRecoveryConfirmationText() const {
        return launchRecoveryConfirmationText_;
    }
    void setLaunchRecoveryConfirmationText(const std::optional<QString>& value);
    const SettingsRouteRequest& settingsRouteRequest() const { return settingsRouteRequest_; }
    void setSettingsRouteRequest(const SettingsRouteRequest& value);
    int notesPaneRequest() const { return notesPaneRequest_; }
    void setNotesPaneRequest(int value);
    bool pendingNotesPaneRoute() const { return pendingNotesPaneRoute_; }
    void setPendingNotesPaneRoute(bool value);
    const OpenSettingsHandler& openSettingsHandler() const { return openSettingsHandler_; }
    // A callback has no equality: every write notifies.
    void setOpenSettingsHandler(OpenSettingsHandler handler);

Q_SIGNALS:
    void launchRecoveryOfferChanged();
    void launchRecoveryConfirmationTextChanged();
    void settingsRouteRequestChanged();
    void notesPaneRequestChanged();
    void pendingNotesPaneRouteChanged();
    void openSettingsHandlerChanged();

private:
    // Construction steps, in the order the constructor runs them.
    void buildInitialState(Dependencies& dependencies);
    void buildEnvironmentHolder();
    void fillEnvironmentHolder();
    void attachWeakCallbacks();
    // Start-up actions, right after construction.
    void runStartUpActions();

    void installWindowCloseObserver();

    // Builds the panel's model over the coordinator, with the re-summarize, check, scan and
    // unsaved-notes functions; runs right after the coordinator is built.
    void buildPanelViewModel(RecordingCoordinator& coordinator);

    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> keychain_;
    WindowRouter* windows_ = nullptr;
    LogSink log_;
    std::shared_ptr<EnvironmentHolder> holder_;

    bool launchRecoveryOffer_ = false;
    std::optional<QString> launchRecoveryConfirmationText_;
    SettingsRouteRequest settingsRouteRequest_;
    int notesPaneRequest_ = 0;
    bool pendingNotesPaneRoute_ = false;
    OpenSettingsHandler openSettingsHandler_;

    std::shared_ptr<MeetingRetry> meetingRetry_;
    PanelViewModel* panelViewModel_ = nullptr; // child of this environment
};

} // namespace sorvel
