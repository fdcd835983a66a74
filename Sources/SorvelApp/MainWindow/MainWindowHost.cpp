#include "SorvelApp/MainWindow/MainWindowHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QPointer>

namespace sorvel {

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
            .opener = nullptr,
            .modelCenter = nullptr,
            .dictationPreparation = nullptr,
            .retryDictationPreparation = {},
            .checklistCard = {},
            .notesPane = {},
            .dictationPane = {},
            .isModelReady = {},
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
