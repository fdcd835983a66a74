/*
 * Watches the application's events through one filter object and turns close events of top-level
 * widgets into a signal.
 */
#include "SorvelApp/WindowCloseObserver.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace sorvel {

namespace {
WindowCloseObserver* installedObserver = nullptr;
}

WindowCloseObserver::WindowCloseObserver(std::function<bool()> isRecording)
    : QObject(QCoreApplication::instance()), isRecording_(std::move(isRecording)) {}

WindowCloseObserver& WindowCloseObserver::installOnce(std::function<bool()> isRecording) {
    if (installedObserver == nullptr) {
        installedObserver = new WindowCloseObserver(std::move(isRecording));
        QCoreApplication::instance()->installEventFilter(installedObserver);
        // The application owns the observer as its child. Clearing the pointer on destruction
        // keeps installed() from returning a dangling one.
        QObject::connect(installedObserver, &QObject::destroyed,
                         [] { installedObserver = nullptr; });
    }
    return *installedObserver;
}

WindowCloseObserver* WindowCloseObserver::installed() {
    return installedObserver;
}

bool WindowCloseObserver::eventFilter(QObject* watched, QEvent* event) {
    // The signal goes out before the window handles the event, so the window may still refuse to
    // close.
    if (event->type() == QEvent::Close) {
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
            Q_EMIT windowClosing(widget);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace sorvel
