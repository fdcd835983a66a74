/*
 * Turns application-level events into calls on optional callbacks, testing that each is set before
 * calling it. The menu path reads the recording state once to choose its entries, then routes each
 * click through this object. The quit path passes its decision callback on uncalled, so the static
 * rule settles whether the user is asked.
 */
#include "SorvelApp/AppDelegate.hpp"

#include "SorvelApp/Support/DockMenu.hpp"

#include <QAction>
#include <QMenu>

namespace sorvel {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (openMainWindowAction)
        openMainWindowAction();
    return shouldHandleReopen(hasVisibleWindows);
}

bool AppDelegate::shouldHandleReopen(bool) {
    return false;
}

std::unique_ptr<QMenu> AppDelegate::dockMenu() {
    // One callback is enough for a menu: with only openSettingsAction set, recording is false and
    // the entries are those for an idle application.
    if (!isRecordingProvider && !stopRecordingAction && !openSettingsAction)
        return nullptr;
    const bool recording = isRecordingProvider && isRecordingProvider();
    // The menu has no parent, so the caller owns it; its actions belong to it and go with it,
    // ending their connections.
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("dockMenu"));
    for (const DockMenuEntry entry : DockMenu::dockMenuEntries(recording)) {
        QAction* action = menu->addAction(QString::fromStdString(DockMenu::title(entry)));
        switch (entry) {
        case DockMenuEntry::stopRecording:
            action->setObjectName(QStringLiteral("dockMenuStopRecording"));
            connect(action, &QAction::triggered, this, &AppDelegate::dockMenuStopRecording);
            break;
        case DockMenuEntry::openSettings:
            action->setObjectName(QStringLiteral("dockMenuOpenSettings"));
            connect(action, &QAction::triggered, this, &AppDelegate::dockMenuOpenSettings);
            break;
        }
    }
    return menu;
}

void AppDelegate::dockMenuStopRecording() {
    // The menu may outlive the recording it was built for, so the state read in dockMenu can be
    // stale by the click.
    const bool recordingNow = isRecordingProvider && isRecordingProvider();
    if (DockMenu::shouldExecuteStop(recordingNow) && stopRecordingAction)
        stopRecordingAction();
}

void AppDelegate::dockMenuOpenSettings() {
    if (openSettingsAction)
        openSettingsAction();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    const bool blocked = notesBlockedProvider && notesBlockedProvider();
    return shouldTerminate(blocked, notesUnsavedQuitDecision);
}

AppDelegate::TerminateReply
AppDelegate::shouldTerminate(bool notesBlocked, const std::function<bool()>& userConfirmedLoss) {
    if (!notesBlocked)
        return TerminateReply::terminateNow;
    // Calling an empty std::function would throw, so this test must precede the call below.
    if (!userConfirmedLoss)
        return TerminateReply::terminateCancel;
    return userConfirmedLoss() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

} // namespace sorvel
