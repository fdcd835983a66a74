#pragma once

#include <QRect>

class QScreen;
class QWidget;

namespace sorvel {

// Keeps the application's windows inside the available area of their screen (the screen less
// panels and docks). Left to itself a window manager may map a tall window partly below the
// screen's edge, out of reach of the pointer.
//
// GUI thread only.
class WindowPlacement {
public:
    WindowPlacement() = delete;

    // The frame moved as little as possible to lie inside the area. A frame larger than the
    // area keeps the area's top-left corner, so its title bar stays in reach.
    static QRect fitted(const QRect& frame, const QRect& available);

    // Before a window is shown for the first time: unless its position was set already, centres
    // it on the available area of the screen under the pointer (else the primary screen), so
    // that the window manager maps it there rather than where it finds room.
    static void placeBeforeShowing(QWidget& window);

    // For a window that is being shown: moves its frame inside its screen's available area now
    // and again once the window is on screen, when the window manager has put its frame
    // around it and the frame's size is known.
    static void keepInsideScreen(QWidget& window);

private:
    static QScreen* screenFor(const QWidget& window);
    static void fitNow(QWidget& window);
};

} // namespace sorvel
