#include "SorvelApp/MainWindow/MainWindowHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/DictationPaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QPointer>

namespace sorvel {

namespace {

// The Dictation pane over the environment's history store and settings; none without a store
// (no folder could be had for it), and the section then shows an empty pane.
MainWindowView::PaneFactory dictationPaneFactory(AppEnvironment& environment,
                                                 MainWindowRefreshSignal& refreshSignal,
                                                 GlobalShortcutRegistry* shortcuts) {
    DictationHistoryStore* store = environment.dictationHistory().get();
    if (store == nullptr)
        return {};
    return [&environment, &refreshSignal, shortcuts, store](QWidget* parent) -> QWidget* {
        AppSettingsStore* settings = &environment.settings();
        return new DictationPaneView(
            DictationPaneView::Request{
                .store = store,
                .refreshSignal = &refreshSignal,
                .dictationEnabled = [settings] { return settings->dictationEnabled(); },
                .triggerBadgeLabel =
                    [settings, shortcuts] {
                        return DictationPaneView::triggerBadgeLabel(
                            settings->dictationTriggerMode(),
                            MainWindowView::shortcutLabel(shortcuts, false));
                    },
                .openDictationSettings =
                    [&environment] { environment.openSettings(SettingsTab::dictation); },
                .clearFailure = {},
                .schedule = {},
            },
            parent);
    };
}

} // namespace

MainWindowHost::MainWindowHost(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    AppEnvironment& environment = dependencies_.environment;
    QPointer<MainWindowRefreshSignal> signal(&refreshSignal_);
    environment.onChipSettingsChanged = [signal] {
        if (signal)
            signal->bump();
    };
    // Queued: the request sets its waiting flag after the counter, and the window that opens
    // looks at the flag.
    connect(
        &environment, &AppEnvironment::notesPaneRequestChanged, this,
        [this] { dependencies_.windows.open(QString::fromLatin1(WindowRouter::mainId)); },
        Qt::QueuedConnection);
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::mainId), [this] {
        AppEnvironment& current = dependencies_.environment;
        return std::make_unique<MainWindowView>(MainWindowView::Request{
            .environment = &current,
            .historyStore = current.noteHistory().get(),
            .refreshSignal = &refreshSignal_,
            .onCheckForUpdates = dependencies_.checkForUpdates,
            .shortcuts = dependencies_.shortcuts,
            .opener = current.sharedDesktopOpener(),
            .modelCenter = &current.modelCenter(),
            .dictationPreparation = nullptr,
            .retryDictationPreparation = {},
            .checklistCard = {},
            .notesPane = {},
            .dictationPane = dictationPaneFactory(current, refreshSignal_, dependencies_.shortcuts),
            // The same test the model center uses for its installed marks.
            .isModelReady = &ModelCenterViewModel::defaultIsInstalled,
        });
    });
}

MainWindowHost::~MainWindowHost() {
    dependencies_.environment.onChipSettingsChanged = nullptr;
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::mainId), {});
    // The window reaches the environment's services, which go before the router does.
    delete dependencies_.windows.window(QString::fromLatin1(WindowRouter::mainId));
}

} // namespace sorvel
