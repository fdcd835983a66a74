#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace sorvel {

// The symbols of the settings window (tab icons, permission rows), by their design names
// ("gearshape", "mic", "folder", "sparkles", "waveform", "cpu", "exclamationmark.circle.fill",
// "exclamationmark.triangle.fill", "checkmark.circle.fill", "lock.open", "arrow.clockwise").
// Painted by us so the window looks the same under every icon theme and under none; a name not
// listed gives an empty pixmap.
//
// GUI thread only (QPixmap).
class SettingsSymbol {
public:
    static QPixmap pixmap(const QString& name, const QColor& colour, int pointSize,
                          qreal devicePixelRatio = 2.0);
    static QIcon icon(const QString& name, const QColor& colour, int pointSize);
    static bool isKnown(const QString& name);
};

} // namespace sorvel
