#include "SorvelApp/MainWindow/MainWindowHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/HomePaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QPointer>
#include <QUrl>

namespace sorvel {

namespace {

// Home's first-recording card over the environment's checklist; it redraws whenever the
// coordinator's state, level or elapsed time moves.
QWidget* buildChecklistCard(AppEnvironment& environment,
                            const HomePaneView::ChecklistInputs& inputs, QWidget* parent) {
    const auto current = [inputs] {
        return FirstRecordingChecklistView::Inputs{
            .recordingState =
                inputs.recordingState ? inputs.recordingState() : RecordingState::idle(),
            .levelDBFS = inputs.recordingLevel ? inputs.recordingLevel() : -160.0F,
            .elapsedSeconds = inputs.elapsedSeconds ? inputs.elapsedSeconds() : 0,
            .toggleRecording = inputs.toggleRecording,
            .openNote =
                [open = inputs.openNote](const std::filesystem::path& note) {
                    return open && open(QUrl::fromLocalFile(QString::fromStdString(note.string())));
                },
        };
    };
    auto* card =
        new FirstRecordingChecklistView(environment.firstRecordingChecklist(), current(), parent);
    const auto redraw = [card, current] { card->render(current()); };
    RecordingCoordinator* coordinator = &environment.recordingCoordinator();
    QObject::connect(coordinator, &RecordingCoordinator::stateChanged, card, redraw);
    QObject::connect(coordinator, &RecordingCoordinator::elapsedSecondsChanged, card, redraw);
    QObject::connect(coordinator, &RecordingCoordinator::currentLevelDBFSChanged, card, redraw);
    return card;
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
            .opener = nullptr,
            .modelCenter = nullptr,
            .dictationPreparation = nullptr,
            .retryDictationPreparation = {},
            .checklistCard =
                [&current](const HomePaneView::ChecklistInputs& inputs, QWidget* slot) {
                    return buildChecklistCard(current, inputs, slot);
                },
            .notesPane = [&current,
                          shortcuts = dependencies_.shortcuts](QWidget* slot) -> QWidget* {
                return new NotesPaneView(current, current.notesController(), shortcuts, slot);
            },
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
