/*
 * Registers itself for each listed scheme and records the URLs it is handed.
 */
#include "SorvelApp/Review/ReviewUrlSink.hpp"

#include <QDesktopServices>

namespace sorvel {

ReviewUrlSink::ReviewUrlSink(QObject* parent) : QObject(parent) {
    // Qt finds the slot by this name, so renaming openUrl means changing the string.
    for (const char* scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

ReviewUrlSink::~ReviewUrlSink() {
    for (const char* scheme : schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void ReviewUrlSink::openUrl(const QUrl& url) {
    swallowed_.append(url);
}

} // namespace sorvel
