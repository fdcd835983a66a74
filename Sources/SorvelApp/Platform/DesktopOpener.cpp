/*
 * Default bodies for the reporting calls: each runs the plain virtual call that a subclass
 * supplies, then invokes the callback before returning, if one was given.
 */
#include "SorvelApp/Platform/DesktopOpener.hpp"

namespace sorvel {

DesktopOpener::~DesktopOpener() = default;

void DesktopOpener::openApplicationLink(const QUrl& url, std::function<void(bool opened)> done) {
    const bool opened = openUrl(url);
    if (done)
        done(opened);
}

void DesktopOpener::revealFileAndReport(const QString& absolutePath,
                                        std::function<void(bool shown)> done) {
    revealFile(absolutePath);
    if (done)
        done(true);
}

} // namespace sorvel
