#pragma once

#include "SorvelApp/Platform/DesktopOpener.hpp"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace sorvel {

// The desktop opener of normal operation. URLs go to QDesktopServices (xdg-open or the
// desktop's handler). A file is revealed through org.freedesktop.FileManager1.ShowItems on the
// session bus; when that call fails (no bus, no file manager service, an error answer) the
// file's folder is opened instead. An application link is opened only after
// `xdg-mime query default x-scheme-handler/<scheme>` names a handler: xdg-open itself reports a
// missing one on its stderr alone, after it was started detached.
//
// GUI thread only. revealFile() and openApplicationLink() return at once; the bus answer and
// the handler query arrive through the event loop.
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
    void openApplicationLink(const QUrl& url, std::function<void(bool opened)> done) override;

private:
    void openFolderOf(const QString& absolutePath);

    QDBusConnection bus_;
    UrlOpener openUrl_;
    QString handlerQueryProgram_;
    // Parent of the pending bus calls: destroying the opener drops their answers.
    QObject pendingCalls_;
};

} // namespace sorvel
