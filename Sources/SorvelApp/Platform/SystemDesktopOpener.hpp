#pragma once

#include "SorvelApp/Platform/DesktopOpener.hpp"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace sorvel {

// The desktop opener of normal operation. URLs go to QDesktopServices (xdg-open or the
// desktop's handler). A file is revealed through org.freedesktop.FileManager1.ShowItems on the
// session bus; when that call fails (no bus, no file manager service, an error answer) the
// file's folder is opened instead, once `xdg-mime query default inode/directory` names an
// application for folders. Likewise an application link is opened only after
// `xdg-mime query default x-scheme-handler/<scheme>` names a handler: xdg-open itself reports a
// missing one on its stderr alone, after it was started detached. Without the query program
// the opener's own answer counts.
//
// GUI thread only. revealFile(), revealFileAndReport() and openApplicationLink() return at
// once; the bus answer and the handler query arrive through the event loop.
class SystemDesktopOpener final : public DesktopOpener {
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    struct Dependencies {
        QDBusConnection bus = QDBusConnection::sessionBus();
        UrlOpener openUrl = {}; // empty: QDesktopServices::openUrl
        // The program asked for a scheme's handler, found on PATH.
        QString handlerQueryProgram = QStringLiteral("xdg-mime");
    };

    SystemDesktopOpener();
    explicit SystemDesktopOpener(Dependencies dependencies);
    ~SystemDesktopOpener() override;

    bool openUrl(const QUrl& url) override;
    void revealFile(const QString& absolutePath) override;
    void revealFileAndReport(const QString& absolutePath,
                             std::function<void(bool shown)> done) override;
    void openApplicationLink(const QUrl& url, std::function<void(bool opened)> done) override;

private:
    // Opens the URL when the desktop names a handler for the MIME type (a scheme handler or
    // the folder type), and reports whether it did.
    void openWhenHandled(const QUrl& url, const QString& mimeType,
                         std::function<void(bool opened)> report);
    void openFolderOf(const QString& absolutePath, std::function<void(bool opened)> report);

    QDBusConnection bus_;
    UrlOpener openUrl_;
    QString handlerQueryProgram_;
    // Parent of the pending bus calls: destroying the opener drops their answers.
    QObject pendingCalls_;
};

} // namespace sorvel
