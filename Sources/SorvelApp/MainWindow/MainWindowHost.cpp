/*
 * Registers the main window with the router as a factory and supplies what that window needs from
 * the application's services. Two things feed a window once it is open: the environment adapter,
 * which it queries, and the refresh signal, which is bumped when a setting it shows changes. A
 * Notes-pane request opens the window through the router. The host owns both the adapter and the
 * signal and lends them by pointer or reference, so the window has to be gone before the host's
 * members are.
 */
#include "SorvelApp/MainWindow/MainWindowHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/MainWindow/DictationPaneView.hpp"
#include "SorvelApp/MainWindow/HomePaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowEnvironmentHost.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MainWindow/NotesPaneHost.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include <QPointer>
#include <QUrl>

namespace sorvel {

namespace {

// Home's first-recording card over the environment's checklist; it redraws whenever the
// coordinator's state, level or elapsed time moves.
QWidget* buildChecklistCard(AppEnvironment& environment,
                            const HomePaneView::ChecklistInputs& inputs, QWidget* parent) {
    // Copies the inputs, because the card goes on calling this after the function has returned and
    // the reference would be dead by then. Each missing callback gets a resting value: idle, zero
    // seconds, and -160 dBFS, which is in effect silence.
    const auto current = [inputs] {
        return FirstRecordingChecklistView::Inputs{
            .recordingState =
                inputs.recordingState ? inputs.recordingState() : RecordingState::idle(),
            .levelDBFS = inputs.recordingLevel ? inputs.recordingLevel() : -160.0F,
            .elapsedSeconds = inputs.elapsedSeconds ? inputs.elapsedSeconds() : 0,
            .toggleRecording = inputs.toggleRecording,
            .openNote =
                [open = inputs.openNote](const std::filesystem::path& note) {
                    // An empty opener yields false, the same answer as for a note that did not
                    // open.
                    return open && open(QUrl::fromLocalFile(QString::fromStdString(note.string())));
                },
        };
    };
    // The first inputs are taken at once, so the card is right before the coordinator reports any
    // change.
    auto* card =
        new FirstRecordingChecklistView(environment.firstRecordingChecklist(), current(), parent);
    card->follow(environment.recordingCoordinator(), current);
    return card;
}

// The Dictation pane over the environment's history store and settings; none without a store
// (no folder could be had for it), and the section then shows an empty pane.
MainWindowView::PaneFactory dictationPaneFactory(AppEnvironment& environment,
                                                 MainWindowRefreshSignal& refreshSignal,
                                                 GlobalShortcutRegistry* shortcuts) {
    // The raw pointer is kept by the factory below and by the panes it makes, so the store must
    // stay alive as long as they do.
    DictationHistoryStore* store = environment.dictationHistory().get();
    if (store == nullptr)
        return {};
    // Runs later, when a pane is wanted, so everything captured has to outlive this call: the
    // environment, the host's refresh signal and the store are held by reference or pointer, not
    // copied.
    return [&environment, &refreshSignal, shortcuts, store](QWidget* parent) -> QWidget* {
        AppSettingsStore* settings = &environment.settings();
        return new DictationPaneView(
            DictationPaneView::Request{
                .store = store,
                .refreshSignal = &refreshSignal,
                .dictationEnabled = [settings] { return settings->dictationEnabled(); },
                .triggerBadgeLabel =
                    [settings, shortcuts] {
                        // Worked out anew on each call from the current trigger mode and shortcut,
                        // so the badge follows a change without the pane being rebuilt.
                        return DictationPaneView::triggerBadgeLabel(
                            settings->dictationTriggerMode(),
                            MainWindowView::shortcutLabel(shortcuts, false));
                    },
                .openDictationSettings =
                    [&environment] { environment.routing().openSettings(SettingsTab::dictation); },
                .clearFailure =
                    [&environment] { environment.dictation().failurePresenter().clear(); },
                .schedule = {},
            },
            parent);
    };
}

} // namespace

// The adapter is built from the member dependencies_, not from the parameter, which has been moved
// from by then. That relies on dependencies_ being declared before windowEnvironment_, since
// members are initialised in order of declaration.
MainWindowHost::MainWindowHost(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)),
      windowEnvironment_(std::make_unique<MainWindowEnvironmentHost>(dependencies_.environment)) {
    AppEnvironment& environment = dependencies_.environment;
    // Home's chips and the Dictation pane read these settings; a change reaches them from the
    // store itself, whoever wrote it.
    connect(&environment.settings().changes(), &AppSettingsChangeNotifier::changed, this,
            [this](AppSettingKey key) {
                // Only the listed settings cause a reload; a new setting shown in the window needs
                // its key added here. The dictation keys also reach the window through the
                // adapter's dictationTriggerChanged().
                switch (key) {
                case AppSettingKey::watchFolderEnabled:
                case AppSettingKey::watchFolderPath:
                case AppSettingKey::whisperModel:
                case AppSettingKey::dictationEnabled:
                case AppSettingKey::dictationTriggerMode:
                    refreshSignal_.bump();
                    return;
                default:
                    return;
                }
            });
    // Queued: the request sets its waiting flag after the counter, and the window that opens
    // looks at the flag.
    connect(
        &environment.routing(), &WindowRouting::notesPaneRequestChanged, this,
        [this] { dependencies_.windows.open(QString::fromLatin1(WindowRouter::mainId)); },
        Qt::QueuedConnection);
    // The factory captures this and reads the services when it runs, not when it is registered. A
    // window made later thus gets the history store and vault presenter as they are then,
    // including a null for hidden notes when there is no presenter.
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::mainId), [this] {
        AppEnvironment& current = dependencies_.environment;
        return std::make_unique<MainWindowView>(MainWindowView::Request{
            .environment = windowEnvironment_.get(),
            .historyStore = current.noteHistory().get(),
            .refreshSignal = &refreshSignal_,
            .onCheckForUpdates = dependencies_.checkForUpdates,
            .shortcuts = dependencies_.shortcuts,
            .opener = current.sharedDesktopOpener(),
            .modelCenter = &current.modelCenter(),
            .dictationPreparation = &current.dictation().modelPreparation(),
            .hiddenNotes = current.vaultErrorPresenter() != nullptr
                               ? &current.vaultErrorPresenter()->hiddenNotes()
                               : nullptr,
            .retryDictationPreparation =
                [&current] { current.dictation().retryDictationPreparation(); },
            .checklistCard =
                [&current](const HomePaneView::ChecklistInputs& inputs, QWidget* slot) {
                    return buildChecklistCard(current, inputs, slot);
                },
            .notesPane = [&current,
                          shortcuts = dependencies_.shortcuts](QWidget* slot) -> QWidget* {
                // The builder returns an owning pointer but the pane factory a plain one, so
                // ownership is released here; otherwise the pane would be destroyed on return.
                return NotesPaneHost::build(current, current.notesController(), shortcuts, slot)
                    .release();
            },
            .dictationPane = dictationPaneFactory(current, refreshSignal_, dependencies_.shortcuts),
            // The same test the model center uses for its installed marks.
            .isModelReady = &ModelCenterViewModel::defaultIsInstalled,
        });
    });
}

MainWindowHost::~MainWindowHost() {
    // The factory goes first because it captures this: an open request after the host is gone
    // would call into a dead object. Deleting the window in the destructor's body, before any
    // member is destroyed, keeps the adapter and refresh signal valid while it is torn down. If no
    // window exists and the router gives null, the delete does nothing.
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::mainId), {});
    // The window reaches the environment's services, which go before the router does.
    delete dependencies_.windows.window(QString::fromLatin1(WindowRouter::mainId));
}

} // namespace sorvel
