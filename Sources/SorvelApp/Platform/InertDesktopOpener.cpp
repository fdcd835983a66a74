/*
 * Appends each request to a list instead of acting on it; URLs are kept fully encoded, paths
 * unchanged.
 */
#include "SorvelApp/Platform/InertDesktopOpener.hpp"

namespace sorvel {

bool InertDesktopOpener::openUrl(const QUrl& url) {
    requests_.append({Request::Kind::openUrl, url.toString(QUrl::FullyEncoded)});
    return true;
}

void InertDesktopOpener::revealFile(const QString& absolutePath) {
    requests_.append({Request::Kind::revealFile, absolutePath});
}

} // namespace sorvel
