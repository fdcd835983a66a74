/*
 * Builds desktop notifications from fixed or passed-in texts and hands them to a notification
 * center. The public posting coroutines differ in title, body and category, and all go through the
 * file-local post(), which asks for a server first and turns the returned id into a bool. A
 * category travels as a string: rawValue() makes it, failureCategory() reads it back, and
 * requestAuthorizationIfNeeded() registers the same string with its button, so registering and
 * posting must both go on using rawValue().
 */
#include "SorvelApp/Support/RecordingNotifier.hpp"

namespace sorvel::RecordingNotifier {

namespace {

const QString appTitle = QStringLiteral("Sorvel");

// A null pointer, the default in the header, selects the process-wide center; it is looked up on
// each call and not kept.
DesktopNotificationCenter& centerOr(DesktopNotificationCenter* center) {
    return center != nullptr ? *center : DesktopNotificationCenter::current();
}

// The strings are taken by value so that they live in the coroutine's own frame across the
// suspension at the server check. The center is held by pointer only and must outlive the task.
QCoro::Task<bool> post(DesktopNotificationCenter* center, QString title, QString body,
                       std::optional<QString> categoryIdentifier) {
    DesktopNotificationCenter& target = centerOr(center);
    // Without a server nothing is sent at all, so no desktop starts one on our behalf.
    if (!co_await target.isServerAvailable())
        co_return false;
    // A named value, not a braced temporary inside the co_await: GCC destroys such a temporary
    // argument of a coroutine call twice, freeing strings the D-Bus message still shares.
    DesktopNotificationCenter::Content content{.title = std::move(title),
                                               .body = std::move(body),
                                               .categoryIdentifier = std::move(categoryIdentifier)};
    const auto id = co_await target.post(std::move(content));
    // An empty id means the notification was not posted, and the caller gets false.
    co_return id.has_value();
}

} // namespace

QString rawValue(FailureCategory category) {
    switch (category) {
    case FailureCategory::grantAccess:
        return QStringLiteral("sorvel.grantAccess");
    case FailureCategory::chooseVault:
        return QStringLiteral("sorvel.chooseVault");
    case FailureCategory::openApp:
        break;
    }
    // openApp breaks out of the switch to this return, which also serves a value outside the
    // enumerators.
    return QStringLiteral("sorvel.openApp");
}

// Compares the text with rawValue() of each category instead of keeping a second table, so the two
// directions cannot disagree. A new category must also be added to allFailureCategories, or its
// string is not recognised here.
std::optional<FailureCategory> failureCategory(const QString& raw) {
    for (FailureCategory category : allFailureCategories) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

QString actionTitle(FailureCategory category) {
    switch (category) {
    case FailureCategory::grantAccess:
        return QStringLiteral("Grant Access\u2026");
    case FailureCategory::chooseVault:
        return QStringLiteral("Choose vault\u2026");
    case FailureCategory::openApp:
        break;
    }
    return QStringLiteral("Open Sorvel");
}

// Derived from the category's string, so grantAccess gives "sorvel.grantAccess.action" and no two
// categories share an action identifier.
QString actionIdentifier(FailureCategory category) {
    return rawValue(category) + QStringLiteral(".action");
}

FailureCategory categoryFor(std::optional<RecordingErrorAction> action) {
    if (!action)
        return FailureCategory::openApp;
    switch (*action) {
    case RecordingErrorAction::grantAccess:
        return FailureCategory::grantAccess;
    case RecordingErrorAction::chooseVault:
        return FailureCategory::chooseVault;
    case RecordingErrorAction::openSorvel:
    case RecordingErrorAction::openNotes:
    // The microphone is chosen in the application.
    case RecordingErrorAction::chooseMicrophone:
    // A start is tried again from the application, never from a notification the user may
    // read long after.
    case RecordingErrorAction::tryAgain:
        // The four actions above have no category of their own and leave the switch for openApp,
        // the same answer as for no action.
        break;
    }
    return FailureCategory::openApp;
}

QCoro::Task<bool> postRecordingStarted(DesktopNotificationCenter* center) {
    // With std::nullopt the notification carries no category, unlike the ones that name openApp.
    co_return co_await post(center, appTitle, recordingStartedMessage, std::nullopt);
}

QCoro::Task<bool> postMicrophoneLost(DesktopNotificationCenter* center) {
    co_return co_await post(center, microphoneLostTitle, microphoneLostBody,
                            rawValue(FailureCategory::openApp));
}

QCoro::Task<bool> postRecordingStopped(QString message, DesktopNotificationCenter* center) {
    co_return co_await post(center, appTitle, std::move(message),
                            rawValue(FailureCategory::openApp));
}

QCoro::Task<bool> postStartFailure(QString message, std::optional<RecordingErrorAction> action,
                                   DesktopNotificationCenter* center) {
    // Title and category are worked out from the action separately. tryAgain gives the title "Try
    // again" with "sorvel.openApp"; no action gives "Open Sorvel" with that same category.
    const QString shownTitle = QString::fromStdString(
        recordingErrorActionTitle(action.value_or(RecordingErrorAction::openSorvel)));
    co_return co_await post(center, shownTitle, std::move(message), rawValue(categoryFor(action)));
}

QCoro::Task<bool> postDictationFailure(DesktopNotificationCenter* center) {
    co_return co_await post(center, appTitle, dictationFailureBody, std::nullopt);
}

QCoro::Task<bool> postDictationBlockedDuringMeeting(DesktopNotificationCenter* center) {
    co_return co_await post(center, appTitle,
                            QStringLiteral("Dictation is off while you're recording a meeting"),
                            std::nullopt);
}

QCoro::Task<bool> postDictationClipboardFallback(DesktopNotificationCenter* center) {
    co_return co_await post(center, appTitle, QStringLiteral("Text copied - paste manually"),
                            std::nullopt);
}

QCoro::Task<bool> postWatchFolderFailure(QString failures, DesktopNotificationCenter* center) {
    co_return co_await post(center, QStringLiteral("Sorvel couldn't process a voice note"),
                            std::move(failures), rawValue(FailureCategory::openApp));
}

QCoro::Task<bool> postWatchFolderWholeNote(QString line, DesktopNotificationCenter* center) {
    co_return co_await post(center, QStringLiteral("Sorvel processed a voice note"),
                            std::move(line), rawValue(FailureCategory::openApp));
}

QCoro::Task<bool> postHiddenNotes(QString text, DesktopNotificationCenter* center) {
    co_return co_await post(center, appTitle, std::move(text), rawValue(FailureCategory::openApp));
}

QCoro::Task<bool> requestAuthorizationIfNeeded(DesktopNotificationCenter* center) {
    DesktopNotificationCenter& target = centerOr(center);
    QList<DesktopNotificationCenter::Category> categories;
    for (FailureCategory category : allFailureCategories) {
        categories.append({.identifier = rawValue(category),
                           .actionIdentifier = actionIdentifier(category),
                           .actionTitle = actionTitle(category)});
    }
    // Comes before the server is asked, so the categories are handed over even when the answer is
    // false.
    target.setCategories(std::move(categories));
    co_return co_await target.isServerAvailable();
}

QCoro::Task<bool> isAuthorized(DesktopNotificationCenter* center) {
    // Asks the center on every call; no earlier answer is remembered here.
    co_return co_await centerOr(center).isServerAvailable();
}

} // namespace sorvel::RecordingNotifier
