#pragma once

#include "SorvelApp/Platform/DesktopOpener.hpp"

#include <QList>

namespace sorvel {

// The desktop opener of review mode: reaches nothing outside the process, answers every URL
// as opened, and keeps what it was asked in order. GUI thread only.
class InertDesktopOpener final : public DesktopOpener {
public:
    struct Request {
        enum class Kind { openUrl, revealFile };
        Kind kind;
        QString target; // the URL's text or the file's path
        bool operator==(const Request&) const = default;
    };

    bool openUrl(const QUrl& url) override;
    void revealFile(const QString& absolutePath) override;

    const QList<Request>& requests() const { return requests_; }

private:
    QList<Request> requests_;
};

} // namespace sorvel
