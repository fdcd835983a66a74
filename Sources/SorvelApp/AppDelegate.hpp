#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QMenu;

namespace sorvel {

// Answers the desktop's application-level questions: a click on the application's icon
// (reopen), the tray ("Dock") menu entries and every quit request (the quit gate). It holds no
// service: six optional callbacks, empty at creation and filled by the launch sequence; until
// then the menu has no entries of its own, a reopen does nothing and a quit is never held up.
//
// GUI thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    explicit AppDelegate(QObject* parent = nullptr);

    // Activates the application and opens the window "main".
    std::function<void()> openMainWindowAction;
    // Whether a meeting is being recorded.
    std::function<bool()> isRecordingProvider;
    // Stops the running meeting.
    std::function<void()> stopRecordingAction;
    // Opens the settings window at its General tab.
    std::function<void()> openSettingsAction;
    // Whether a meeting's typed notes failed to save and block the next step.
    std::function<bool()> notesBlockedProvider;
    // Shows the unsaved-notes quit alert (modal) and answers whether the user chose to quit.
    std::function<bool()> notesUnsavedQuitDecision;

    // The user clicked the application's icon: calls openMainWindowAction when set and answers
    // shouldHandleReopen, so nothing else reacts to the click.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // False for both inputs.
    static bool shouldHandleReopen(bool hasVisibleWindows);

    // The menu, built afresh on each call: "Stop Recording" (while recording) and "Open
    // Settings…", each action's objectName "dockMenuStopRecording" / "dockMenuOpenSettings".
    // Null when isRecordingProvider, stopRecordingAction and openSettingsAction are all unset.
    std::unique_ptr<QMenu> dockMenu();
    // "Stop Recording": asks isRecordingProvider again and stops only while still recording.
    void dockMenuStopRecording();
    // "Open Settings…": calls openSettingsAction when set.
    void dockMenuOpenSettings();

    // The quit gate. Notes not blocked (or no provider): terminate now. Blocked: the decision
    // is asked (a modal alert) and a quit goes ahead only when it answers true; without a
    // decision callback the quit is cancelled.
    TerminateReply applicationShouldTerminate();
    static TerminateReply shouldTerminate(bool notesBlocked,
                                          const std::function<bool()>& userConfirmedLoss);
};

} // namespace sorvel
