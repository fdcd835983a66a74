/*
 * Derives the information views' fonts from a base font by a size factor and a weight, recolours
 * labels as secondary text and looks up themed symbols. Nothing is kept between calls, so a result
 * does not follow later changes to the base font or palette.
 */
#include "SorvelApp/Feedback/LegalTypography.hpp"

#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace sorvel::LegalTypography {

namespace {

// The base must be sized in points, since pointSizeF() is -1 for a pixel-sized font. With a 10 pt
// base, title2 gives 15 and caption 8.5.
QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

} // namespace

QFont title2(const QFont& base) {
    return scaled(base, 1.5, QFont::Bold);
}
QFont headline(const QFont& base) {
    return scaled(base, 1.1, QFont::DemiBold);
}
QFont callout(const QFont& base) {
    return scaled(base, 1.0, QFont::Normal);
}
QFont caption(const QFont& base) {
    return scaled(base, 0.85, QFont::Normal);
}

QFont monospacedCaption(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

void makeSecondary(QLabel* label, const QFont& font) {
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

QPixmap symbol(const QString& name, QStyle* style, int size) {
    // Only the exact name "dialog-warning" falls back to the warning icon; every other name gets
    // the computer icon.
    const QStyle::StandardPixmap fallback = name == QStringLiteral("dialog-warning")
                                                ? QStyle::SP_MessageBoxWarning
                                                : QStyle::SP_ComputerIcon;
    const QIcon icon = QIcon::fromTheme(name, style->standardIcon(fallback));
    return icon.pixmap(size, size);
}

} // namespace sorvel::LegalTypography
