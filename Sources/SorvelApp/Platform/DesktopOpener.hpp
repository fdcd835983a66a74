#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace sorvel {

// The application's one way of handing things to the desktop: opening a URL (files, web
// pages, obsidian:// links) and showing a file in the file manager. The composition root
// owns one and gives it to every caller, so review mode can swap in an opener that reaches
// nothing. GUI thread only; neither call blocks.
class DesktopOpener {
public:
    virtual ~DesktopOpener();

    // Opens the URL with the desktop's handler for its scheme; true when one was started.
    virtual bool openUrl(const QUrl& url) = 0;

    // Opens a link that belongs to another application (obsidian://…) and reports through
    // `done`, later on the GUI thread, whether an application took it: false when none handles
    // the scheme or none could be started, which the caller must tell the user. By default
    // openUrl's answer, reported at once.
    virtual void openApplicationLink(const QUrl& url, std::function<void(bool opened)> done);

    // Shows the file (an absolute path) selected in the file manager; when no file manager
    // answers, opens the folder holding it instead. Reports nothing.
    virtual void revealFile(const QString& absolutePath) = 0;

    // As revealFile, and reports through `done`, later on the GUI thread, whether anything
    // showed the folder: false when neither a file manager nor an application for folders
    // took it, which the caller must tell the user. By default revealFile, reported as shown
    // at once.
    virtual void revealFileAndReport(const QString& absolutePath,
                                     std::function<void(bool shown)> done);
};

} // namespace sorvel
