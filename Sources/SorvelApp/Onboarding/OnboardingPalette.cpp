/*
 * Supplies the wizard's dark colours, its text sizes and the styling of its labels and buttons.
 * The accessors are the base layer: the palette, the label helper and the button helpers take most
 * of their colours from them, while a few greys and translucent shades are written in place.
 * Labels and ordinary controls are coloured through QPalette, and the button helpers use style
 * sheets. Fonts are derived from whatever base font the caller passes, so they scale with it.
 */
#include "SorvelApp/Onboarding/OnboardingPalette.hpp"

#include <QLabel>
#include <QPushButton>

namespace sorvel::OnboardingPalette {

const QColor& background() {
    static const QColor colour(0x1C, 0x1C, 0x1E);
    return colour;
}

const QColor& accent() {
    static const QColor colour(0xFF, 0x7A, 0x1A);
    return colour;
}

const QColor& accentForeground() {
    static const QColor colour(0x1A, 0x1A, 0x1A);
    return colour;
}

const QColor& textMain() {
    static const QColor colour(0xF5, 0xF1, 0xE8);
    return colour;
}

const QColor& textMuted() {
    // Reuses textMain's red, green and blue, so a change there carries over. The function-local
    // static calls textMain() on first use, which avoids any dependence on static initialisation
    // order.
    static const QColor colour = [] {
        QColor muted = textMain();
        muted.setAlphaF(0.68F);
        return muted;
    }();
    return colour;
}

const QColor& border() {
    static const QColor colour = QColor::fromRgbF(1, 1, 1, 0.12F);
    return colour;
}

// Starts from a copy of base, so a role or group not set below keeps the colour it had there.
QPalette widgetPalette(const QPalette& base) {
    QPalette palette = base;
    const QColor field(0x2C, 0x2C, 0x2E);
    const QColor control(0x3A, 0x3A, 0x3C);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background());
        palette.setColor(group, QPalette::WindowText, textMain());
        palette.setColor(group, QPalette::Text, textMain());
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::AlternateBase, control);
        palette.setColor(group, QPalette::Button, control);
        palette.setColor(group, QPalette::ButtonText, textMain());
        palette.setColor(group, QPalette::PlaceholderText, textMuted());
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, accentForeground());
        palette.setColor(group, QPalette::Link, accent());
        palette.setColor(group, QPalette::ToolTipBase, control);
        palette.setColor(group, QPalette::ToolTipText, textMain());
    }
    // Disabled controls stay readable on the dark ground.
    const QColor disabledText = QColor::fromRgbF(0.96F, 0.95F, 0.91F, 0.38F);
    palette.setColor(QPalette::Disabled, QPalette::Window, background());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, field);
    palette.setColor(QPalette::Disabled, QPalette::Button, control);
    return palette;
}

namespace {
// The base must be sized in points, because pointSizeF() is -1 for a font sized in pixels. With a
// 10 pt base, title gives 17 pt and caption 8.5 pt.
QFont scaled(const QFont& base, double factor, bool bold) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}
} // namespace

QFont title(const QFont& base) {
    return scaled(base, 1.7, true);
}
QFont title2(const QFont& base) {
    return scaled(base, 1.4, true);
}
QFont headline(const QFont& base) {
    return scaled(base, 1.05, true);
}
QFont callout(const QFont& base) {
    return scaled(base, 0.95, false);
}
QFont caption(const QFont& base) {
    return scaled(base, 0.85, false);
}

QLabel* label(const QString& text, const QString& objectName, const QColor& colour,
              const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Plain text keeps Qt from detecting markup, so angle brackets in a message are shown as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The disabled colours repeat accent and textMain as decimal numbers with their own alpha: 255,
// 122, 26 is #FF7A1A and 245, 241, 232 is #F5F1E8. A change to either accessor has to be repeated
// here by hand.
void makeProminent(QPushButton& button) {
    button.setAutoDefault(false);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 6px 16px; font-weight: 600; }"
                       "QPushButton:disabled { background: rgba(255, 122, 26, 0.30);"
                       " color: rgba(245, 241, 232, 0.55); }")
            .arg(accent().name(), accentForeground().name()));
}

// Checkable alone does not make the choice exclusive; the caller must put the segments in an
// exclusive button group.
void makeSegment(QPushButton& button) {
    button.setAutoDefault(false);
    button.setCheckable(true);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: #3A3A3C; color: %1; border: 1px solid #48484A;"
                       " padding: 4px 14px; }"
                       "QPushButton:checked { background: %2; color: %3; border-color: %2; }")
            .arg(textMain().name(), accent().name(), accentForeground().name()));
}

void makePlain(QPushButton& button, const QColor& colour) {
    button.setAutoDefault(false);
    button.setFlat(true);
    button.setCursor(Qt::PointingHandCursor);
    // The colour is spelled out as rgba because QColor::name() drops the alpha by default.
    // textMuted, for example, becomes rgba(245, 241, 232, 0.68).
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                       " padding: 4px 6px; }")
            .arg(QStringLiteral("rgba(%1, %2, %3, %4)")
                     .arg(colour.red())
                     .arg(colour.green())
                     .arg(colour.blue())
                     .arg(colour.alphaF(), 0, 'f', 2)));
}

} // namespace sorvel::OnboardingPalette
