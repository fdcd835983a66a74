#pragma once

#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Support/RecordingErrorAction.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <optional>

namespace sorvel {

// Every user notification of the application goes through here: fixed texts, one immediate
// notification per call, posted only while a notification server answers (nothing ever asks
// the user for permission). Each posting function answers whether the notification was handed
// to the server.
//
// GUI thread; the coroutines never block. Each function takes the center to use and defaults to
// the process-wide one. Nothing throws.
namespace RecordingNotifier {

inline const QString recordingStartedMessage =
    QStringLiteral("Recording started - everything you hear is recorded");
inline const QString dictationFailureBody =
    QStringLiteral("Sorvel Flow couldn't complete that dictation. Open Sorvel for details.");
inline const QString microphoneLostTitle = QStringLiteral("Microphone lost");
inline const QString microphoneLostBody =
    QStringLiteral("The recording goes on with system audio only; what your microphone recorded "
                   "before is kept.");

enum class FailureCategory { grantAccess, chooseVault, openApp };

inline constexpr std::array<FailureCategory, 3> allFailureCategories = {
    FailureCategory::grantAccess, FailureCategory::chooseVault, FailureCategory::openApp};

// "sorvel.grantAccess", "sorvel.chooseVault", "sorvel.openApp".
QString rawValue(FailureCategory category);
// Exactly the three raw values; anything else gives none.
std::optional<FailureCategory> failureCategory(const QString& rawValue);
QString actionTitle(FailureCategory category);
// The raw value with ".action" appended.
QString actionIdentifier(FailureCategory category);
// The category for an error's action: granting access and choosing the vault have their own;
// any other action, and none, opens the application.
FailureCategory categoryFor(std::optional<RecordingErrorAction> action);

QCoro::Task<bool> postRecordingStarted(DesktopNotificationCenter* center = nullptr);
// The recording's microphone was lost: microphoneLostTitle, microphoneLostBody.
QCoro::Task<bool> postMicrophoneLost(DesktopNotificationCenter* center = nullptr);
// The recording stopped before the user stopped it: "Sorvel" and the message; clicking opens
// the application.
QCoro::Task<bool> postRecordingStopped(QString message,
                                       DesktopNotificationCenter* center = nullptr);
// Titled with the action's title ("Open Sorvel" without one).
QCoro::Task<bool> postStartFailure(QString message, std::optional<RecordingErrorAction> action,
                                   DesktopNotificationCenter* center = nullptr);
QCoro::Task<bool> postDictationFailure(DesktopNotificationCenter* center = nullptr);
QCoro::Task<bool> postDictationBlockedDuringMeeting(DesktopNotificationCenter* center = nullptr);
QCoro::Task<bool> postDictationClipboardFallback(DesktopNotificationCenter* center = nullptr);
// "Sorvel couldn't process a voice note", the failures told as the panel tells them (one line per
// file) as its body; clicking opens the application.
QCoro::Task<bool> postWatchFolderFailure(QString failures,
                                         DesktopNotificationCenter* center = nullptr);
// "Sorvel processed a voice note", the line saying a file told as failed became one whole note
// after all as its body; clicking opens the application.
QCoro::Task<bool> postWatchFolderWholeNote(QString line,
                                           DesktopNotificationCenter* center = nullptr);

// Notes hidden under a drive mounted over the vault folder: "Sorvel" and the notice's text;
// clicking opens the application, whose Home tells the same.
QCoro::Task<bool> postHiddenNotes(QString text, DesktopNotificationCenter* center = nullptr);

// Registers the three categories (on every call) and answers whether notifications can be shown.
QCoro::Task<bool> requestAuthorizationIfNeeded(DesktopNotificationCenter* center = nullptr);
// True while a notification server answers.
QCoro::Task<bool> isAuthorized(DesktopNotificationCenter* center = nullptr);

} // namespace RecordingNotifier

} // namespace sorvel
