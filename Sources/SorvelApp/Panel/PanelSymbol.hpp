#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace sorvel {

// The small symbols of the tray panel and its banners, painted by us so that the panel looks
// the same under every icon theme (and under none).
//
// GUI thread only (QPixmap).
class PanelSymbol {
public:
    enum class Kind {
        circleFill,
        squareFill,
        chevronDown,
        microphone,
        display,
        syncArrows,
        gear,
        documentSearch,
        power,
        clockwise,
        warningTriangle,
        checkCircle,
        xmarkCircle,
    };

    // The symbol in the colour, `pointSize` logical pixels square, at the device pixel ratio.
    static QPixmap pixmap(Kind kind, const QColor& colour, int pointSize, qreal devicePixelRatio);
    static QIcon icon(Kind kind, const QColor& colour, int pointSize);
    // A stable name of the symbol ("warningTriangle"), for tests and accessibility.
    static QString name(Kind kind);
};

} // namespace sorvel
