#include "SorvelApp/Platform/SystemDesktopOpener.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace sorvel {

SystemDesktopOpener::SystemDesktopOpener() : SystemDesktopOpener(Dependencies{}) {}

SystemDesktopOpener::SystemDesktopOpener(Dependencies dependencies)
    : bus_(std::move(dependencies.bus)),
      openUrl_(dependencies.openUrl
                   ? std::move(dependencies.openUrl)
                   : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {}

SystemDesktopOpener::~SystemDesktopOpener() = default;

bool SystemDesktopOpener::openUrl(const QUrl& url) {
    return url.isValid() && openUrl_(url);
}

void SystemDesktopOpener::revealFile(const QString& absolutePath) {
    if (!bus_.isConnected()) {
        openFolderOf(absolutePath);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes URIs; the fully encoded form keeps spaces, '#' and non-ASCII letters
    // of file names intact.
    const QString uri = QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &pendingCalls_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &pendingCalls_,
                     [this, absolutePath](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             openFolderOf(absolutePath);
                     });
}

void SystemDesktopOpener::openFolderOf(const QString& absolutePath) {
    openUrl(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()));
}

} // namespace sorvel
