/*
 * Centres windows before they are shown and pulls visible ones back into the usable area of their
 * screen. Both paths share the arithmetic in fitted(): placeBeforeShowing() feeds it an expected
 * size, fitNow() the actual frame. keepInsideScreen() fits at once and, while the native window is
 * not yet exposed, again on its first exposure.
 */
#include "SorvelApp/WindowPlacement.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace sorvel {

namespace {

// Fits the window once its native window is first exposed, then goes away.
class FitWhenExposed final : public QObject {
public:
    // The native window is the parent, so the filter is deleted with it if no exposure ever comes.
    FitWhenExposed(QWidget& widget, QWindow& window, void (*fit)(QWidget&))
        : QObject(&window), widget_(&widget), fit_(fit) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        // Expose events also arrive when a window stops being exposed, hence the second check.
        if (event->type() == QEvent::Expose && window != nullptr && window->isExposed()) {
            window->removeEventFilter(this);
            if (QWidget* widget = widget_.data())
                fit_(*widget);
            // Deleting directly would destroy the object inside its own event handler.
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> widget_;
    void (*fit_)(QWidget&);
};

int clampedStart(int start, int length, int areaStart, int areaLength) {
    // Also keeps the bounds of the clamp below in order, which std::clamp requires.
    if (length >= areaLength)
        return areaStart;
    // In an area from 0 to 1920, a length of 400 starting at 1700 moves to 1520.
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

} // namespace

QRect WindowPlacement::fitted(const QRect& frame, const QRect& available) {
    if (!available.isValid())
        return frame;
    return QRect(QPoint(clampedStart(frame.x(), frame.width(), available.x(), available.width()),
                        clampedStart(frame.y(), frame.height(), available.y(), available.height())),
                 frame.size());
}

QScreen* WindowPlacement::screenFor(const QWidget& window) {
    if (window.isVisible())
        return window.screen();
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos()))
        return underPointer;
    return QGuiApplication::primaryScreen();
}

void WindowPlacement::placeBeforeShowing(QWidget& window) {
    // move() sets WA_Moved, so a window already positioned, by an earlier call here too, keeps its
    // place.
    if (window.isVisible() || window.testAttribute(Qt::WA_Moved))
        return;
    QScreen* screen = screenFor(window);
    if (screen == nullptr)
        return;
    // Showing lays out a window that was never resized at its size hint.
    const QSize size = window.testAttribute(Qt::WA_Resized)
                           ? window.size()
                           : window.sizeHint().expandedTo(window.minimumSize());
    const QRect available = screen->availableGeometry();
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    window.move(fitted(frame, available).topLeft());
}

void WindowPlacement::keepInsideScreen(QWidget& window) {
    fitNow(window);
    QWindow* native = window.windowHandle();
    if (native != nullptr && !native->isExposed())
        new FitWhenExposed(window, *native, &WindowPlacement::fitNow);
}

void WindowPlacement::fitNow(QWidget& window) {
    QScreen* screen = window.screen();
    if (screen == nullptr || !window.isVisible())
        return;
    const QRect frame = window.frameGeometry();
    const QRect inside = fitted(frame, screen->availableGeometry());
    // Both frameGeometry() and move() count the window's decoration, so the corners match.
    if (inside != frame)
        window.move(inside.topLeft());
}

} // namespace sorvel
