#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

class QLabel;

namespace sorvel {

// Every symbol the windows show, painted by us so they look the same under every icon theme and
// under none. Three sets share the painter, each with its own drawing of a design name:
// - line: thin strokes on a 16-unit grid (the tray panel, its banners, the settings window);
// - sidebar: bolder, partly filled shapes on a 24-unit grid that a selected row recolours;
// - card: the wizard's cards and lists, drawn in pixels of their size, taken from the desktop's
//   icon theme first where it has a matching icon.
// A design name the set has no drawing of its own for takes another set's drawing of it (line
// first, then sidebar, then card); "1.circle", "2.circle"... are a ring around their number.
// A name no set draws is an empty picture in the line set and a ring with the name's initial in
// the others: every name a window asks for must have a drawing (isDrawn). GUI thread only.
class SymbolPainter {
public:
    enum class Symbol {
        // The line set.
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
        folder,
        sparkles,
        waveform,
        cpu,
        exclamationCircle,
        lockOpen,
        // The sidebar set.
        house,
        noteText,
        microphoneFill,
        chip,
        letters,
        gearTeeth,
        // The card set.
        tickedCircle,
        ring,
        toggle,
        checklist,
        waveformCircle,
        shieldLock,
        exclamationRing,
        testTubes,
        speaker,
        accessibilityFigure,
        keyboard,
        bell,
    };
    enum class Set { line, sidebar, card };

    // The property of a label that keeps the design name of the symbol it shows, for tests and
    // accessibility.
    static constexpr const char* nameProperty = "symbolName";

    // The symbol in the colour, `pointSize` logical pixels square, at the device pixel ratio.
    static QPixmap pixmap(Symbol symbol, const QColor& colour, int pointSize,
                          qreal devicePixelRatio);
    // The symbol at one and at two device pixels per point.
    static QIcon icon(Symbol symbol, const QColor& colour, int pointSize);
    // A stable name of the symbol ("warningTriangle").
    static QString name(Symbol symbol);

    // The drawing a design name ("gearshape", "mic.fill") has in the set, or else in another
    // set, if any.
    static std::optional<Symbol> named(const QString& designName, Set set);
    // Whether the design name is drawn (in some set, or as a numbered ring) rather than left
    // to the fallback.
    static bool isDrawn(const QString& designName);
    static QPixmap pixmap(const QString& designName, Set set, const QColor& colour, int pointSize,
                          qreal devicePixelRatio);
    static QIcon icon(const QString& designName, Set set, const QColor& colour, int pointSize);
    // A label showing the card symbol at its size; calling it again on the same label switches
    // the symbol.
    static void apply(QLabel& label, const QString& designName, int size, const QColor& tint);
};

} // namespace sorvel
