/*
 * Builds a notes pane whose inputs are callbacks into the application environment. Values flow to
 * the pane when it calls them, and title edits and the resume flow back the same way. Coordinator
 * signals only tell the pane to refresh, apart from a session folder change, which hands it a new
 * identity.
 */
#include "SorvelApp/MainWindow/NotesPaneHost.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include <QPointer>
#include <QUrl>

namespace sorvel {
namespace {

// The coordinator while the environment lives (one read of the weak pointer, then a plain one).
RecordingCoordinator* coordinatorOf(const QPointer<AppEnvironment>& env) {
    AppEnvironment* environment = env.data();
    return environment != nullptr ? &environment->recordingCoordinator() : nullptr;
}

// The callbacks capture guarded pointers by value and look the object up at each call, so they can
// outlive the environment and the registry. The controller is passed as a plain pointer without
// that protection.
NotesPaneView::Inputs environmentInputs(AppEnvironment& environment,
                                        PersonalNotesController& controller,
                                        GlobalShortcutRegistry* shortcuts) {
    QPointer<AppEnvironment> env(&environment);
    QPointer<GlobalShortcutRegistry> registry(shortcuts);
    // Unlike the callbacks, sessionID is a value computed once here; later folder changes reach
    // the pane only through the connection made in build().
    return {
        .controller = &controller,
        .title =
            [env] {
                RecordingCoordinator* coordinator = coordinatorOf(env);
                return coordinator != nullptr ? coordinator->title() : QString();
            },
        .setTitle =
            [env](const QString& title) {
                if (RecordingCoordinator* coordinator = coordinatorOf(env))
                    coordinator->setTitle(title);
            },
        .displayedTitle =
            [env] {
                RecordingCoordinator* coordinator = coordinatorOf(env);
                return coordinator != nullptr ? coordinator->displayedMeetingTitle() : QString();
            },
        .titleSaveState =
            [env] {
                RecordingCoordinator* coordinator = coordinatorOf(env);
                // Without a coordinator the pane sees the idle save state, not a failure.
                return coordinator != nullptr ? coordinator->titleSaveState()
                                              : NotesSaveState::idle();
            },
        .sessionID =
            NotesPaneView::sessionIdentity(environment.recordingCoordinator().activeSessionDir()),
        .allowsDictationDuringMeeting =
            [env] {
                // Reads the guarded pointer once, so the null test and the settings call use the
                // same object. A missing environment answers false, which disallows dictation.
                AppEnvironment* current = env.data();
                return current != nullptr && current->settings().allowDictationDuringMeeting();
            },
        .resumeAfterNotesResolved =
            [env] {
                if (RecordingCoordinator* coordinator = coordinatorOf(env))
                    coordinator->resumeAfterNotesResolved();
            },
        .openDictationSettings =
            [env] {
                if (AppEnvironment* current = env.data())
                    current->routing().openSettings(SettingsTab::dictation);
            },
        .shortcutText = [registry](const GlobalShortcutName& name) -> std::optional<QString> {
            // A registry that was null from the start and one destroyed later give the same
            // answer: no value, which is distinct from an empty text.
            if (GlobalShortcutRegistry* current = registry.data())
                return current->displayText(name);
            return std::nullopt;
        },
    };
}

} // namespace

std::unique_ptr<NotesPaneView> NotesPaneHost::build(AppEnvironment& environment,
                                                    PersonalNotesController& controller,
                                                    GlobalShortcutRegistry* shortcuts,
                                                    QWidget* parent) {
    auto pane = std::make_unique<NotesPaneView>(
        environmentInputs(environment, controller, shortcuts), parent);
    // The raw pointer stays valid when the unique_ptr is returned, since moving ownership does not
    // move the pane.
    NotesPaneView* view = pane.get();
    // The signals listed below share one loop variable, so they must all have the same member
    // pointer type; one with other parameters needs its own connect call.
    RecordingCoordinator* coordinator = &environment.recordingCoordinator();
    // What the pane shows of the coordinator; none of it reaches the controller's signals.
    for (auto signal : {&RecordingCoordinator::stateChanged, &RecordingCoordinator::titleChanged,
                        &RecordingCoordinator::titleSaveStateChanged,
                        &RecordingCoordinator::displayedMeetingTitleChanged,
                        &RecordingCoordinator::elapsedSecondsChanged})
        QObject::connect(coordinator, signal, view, &NotesPaneView::refresh);
    // With the view as context object, Qt drops the connection when the pane is destroyed. The
    // lambda may hold the plain coordinator pointer because it runs only on that coordinator's own
    // signal. It reads the folder at that moment rather than from a signal argument.
    QObject::connect(
        coordinator, &RecordingCoordinator::activeSessionDirChanged, view, [view, coordinator] {
            view->setSessionID(NotesPaneView::sessionIdentity(coordinator->activeSessionDir()));
        });
    return pane;
}

} // namespace sorvel
