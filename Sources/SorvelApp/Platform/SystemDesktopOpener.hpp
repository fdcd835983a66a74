#pragma once

#include "SorvelApp/Platform/DesktopOpener.hpp"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace sorvel {

// The desktop opener of normal operation. URLs go to QDesktopServices (xdg-open or the
// desktop's handler). A file is revealed through org.freedesktop.FileManager1.ShowItems on the
// session bus; when that call fails (no bus, no file manager service, an error answer) the
// file's folder is opened instead.
//
// GUI thread only. revealFile() returns at once; the bus answer arrives through the event loop.
class SystemDesktopOpener final : public DesktopOpener {
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    struct Dependencies {
        QDBusConnection bus = QDBusConnection::sessionBus();
        UrlOpener openUrl = {}; // empty: QDesktopServices::openUrl
    };

    SystemDesktopOpener();
    explicit SystemDesktopOpener(Dependencies dependencies);
    ~SystemDesktopOpener() override;

    bool openUrl(const QUrl& url) override;
    void revealFile(const QString& absolutePath) override;

private:
    void openFolderOf(const QString& absolutePath);

    QDBusConnection bus_;
    UrlOpener openUrl_;
    // Parent of the pending bus calls: destroying the opener drops their answers.
    QObject pendingCalls_;
};

} // namespace sorvel
