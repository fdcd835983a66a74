/*
 * Hands URLs, files and application links to the desktop and reports the outcome through
 * callbacks. A reveal goes to the file manager over D-Bus first and falls back to opening the
 * folder; that fallback and application links share openWhenHandled(), which runs a query process
 * and then calls the opener. Pending watchers and processes are children of pendingCalls_, which
 * is also the context of their connections, so once the opener is destroyed a pending callback
 * never runs.
 */
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace sorvel {

SystemDesktopOpener::SystemDesktopOpener() : SystemDesktopOpener(Dependencies{}) {}

SystemDesktopOpener::SystemDesktopOpener(Dependencies dependencies)
    : bus_(std::move(dependencies.bus)),
      openUrl_(dependencies.openUrl
                   ? std::move(dependencies.openUrl)
                   : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })),
      handlerQueryProgram_(std::move(dependencies.handlerQueryProgram)) {}

SystemDesktopOpener::~SystemDesktopOpener() = default;

bool SystemDesktopOpener::openUrl(const QUrl& url) {
    return url.isValid() && openUrl_(url);
}

void SystemDesktopOpener::revealFile(const QString& absolutePath) {
    revealFileAndReport(absolutePath, {});
}

void SystemDesktopOpener::revealFileAndReport(const QString& absolutePath,
                                              std::function<void(bool shown)> done) {
    // revealFile() passes an empty function, and calling an empty std::function throws; the
    // wrapper lets later steps report without checking.
    auto report = [done = std::move(done)](bool shown) {
        if (done)
            done(shown);
    };
    if (!bus_.isConnected()) {
        openFolderOf(absolutePath, std::move(report));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes URIs; the fully encoded form keeps spaces, '#' and non-ASCII letters
    // of file names intact.
    const QString uri = QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded);
    // The second argument is the startup notification ID, left empty here.
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &pendingCalls_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &pendingCalls_,
                     [this, absolutePath, report](QDBusPendingCallWatcher* finished) {
                         // The watcher is still emitting its signal here, so it is deleted later
                         // from the event loop.
                         finished->deleteLater();
                         // An error of any kind leads to the folder. Success means the file
                         // manager answered the call without an error, which is what shown = true
                         // stands for.
                         if (finished->isError())
                             openFolderOf(absolutePath, report);
                         else
                             report(true);
                     });
}

void SystemDesktopOpener::openApplicationLink(const QUrl& url,
                                              std::function<void(bool opened)> done) {
    auto report = [done = std::move(done)](bool opened) {
        if (done)
            done(opened);
    };
    // Such a URL is answered before this function returns, so done must tolerate running inside
    // the call. Without a scheme there would be no handler type to ask for; foo:bar, for instance,
    // asks for x-scheme-handler/foo.
    if (!url.isValid() || url.scheme().isEmpty()) {
        report(false);
        return;
    }
    openWhenHandled(url, QStringLiteral("x-scheme-handler/") + url.scheme(), std::move(report));
}

void SystemDesktopOpener::openWhenHandled(const QUrl& url, const QString& mimeType,
                                          std::function<void(bool opened)> report) {
    auto* query = new QProcess(&pendingCalls_);
    query->setProgram(handlerQueryProgram_);
    query->setArguments({QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // The query cannot wait for input or write to our stderr; its stdout stays piped because the
    // finished handler reads it.
    query->setStandardInputFile(QProcess::nullDevice());
    query->setStandardErrorFile(QProcess::nullDevice());
    // Exactly one of the two handlers below answers: a process that never started reports no
    // finish, one that ran reports no start failure.
    QObject::connect(query, &QProcess::finished, &pendingCalls_,
                     [this, query, url, report](int exitCode, QProcess::ExitStatus status) {
                         query->deleteLater();
                         // Exit code 0 alone is not enough: output "files.desktop\n" names a
                         // handler, while a bare "\n" trims to nothing and reports false without
                         // opening the URL.
                         const bool named = status == QProcess::NormalExit && exitCode == 0 &&
                                            !query->readAllStandardOutput().trimmed().isEmpty();
                         report(named && openUrl(url));
                     });
    QObject::connect(query, &QProcess::errorOccurred, &pendingCalls_,
                     [this, query, url, report](QProcess::ProcessError error) {
                         // A crash is also followed by finished, which reports it; answering here
                         // too would call report twice.
                         if (error != QProcess::FailedToStart)
                             return;
                         query->deleteLater();
                         // Nothing to ask: the opener's own answer is all there is.
                         report(openUrl(url));
                     });
    // Started only after both handlers are connected, so an early failure is not missed.
    query->start();
}

// For /a/b.txt this opens /a. A reveal that ends here reports shown = true once the folder is
// opened, even though the file is not selected in it.
void SystemDesktopOpener::openFolderOf(const QString& absolutePath,
                                       std::function<void(bool opened)> report) {
    // xdg-open starts detached and tells a missing handler only on its stderr, so the desktop
    // is asked first whether anything opens folders.
    openWhenHandled(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()),
                    QStringLiteral("inode/directory"), std::move(report));
}

} // namespace sorvel
