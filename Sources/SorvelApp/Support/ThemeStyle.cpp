/*
 * Derives fonts and palettes from a base the caller passes in, builds labels and restyles push
 * buttons in place. The font functions share one scaling helper; colours come from Theme roles or
 * from the caller. The button functions write colours into a style sheet as text, fixed at the
 * time of the call, so a later change of colour needs another call.
 */
#include "SorvelApp/Support/ThemeStyle.hpp"

#include "SorvelApp/Support/Theme.hpp"

#include <QLabel>
#include <QPushButton>

namespace sorvel {

namespace {

QFont scaled(const QFont& base, double factor, bool bold) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

QFont ThemeStyle::title(const QFont& base) {
    return scaled(base, 1.7, true);
}
QFont ThemeStyle::title2(const QFont& base) {
    return scaled(base, 1.4, true);
}
QFont ThemeStyle::headline(const QFont& base) {
    return scaled(base, 1.05, true);
}
QFont ThemeStyle::callout(const QFont& base) {
    return scaled(base, 0.95, false);
}
QFont ThemeStyle::caption(const QFont& base) {
    return scaled(base, 0.85, false);
}

// Roles not set here keep the base's colours. Active and Inactive get the same values, so the
// wizard looks the same when its window loses focus; Disabled is filled separately because its
// text colour differs.
QPalette ThemeStyle::wizardPalette(const QPalette& base) {
    QPalette palette = base;
    const QColor ground = Theme::panelGlassTint().color();
    const QColor text = Theme::wizardText().color();
    const QColor field = Theme::wizardField().color();
    const QColor control = Theme::wizardControl().color();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, ground);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::AlternateBase, control);
        palette.setColor(group, QPalette::Button, control);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::PlaceholderText, Theme::wizardTextMuted().color());
        palette.setColor(group, QPalette::Highlight, Theme::accent().color());
        palette.setColor(group, QPalette::HighlightedText, Theme::accentForeground().color());
        palette.setColor(group, QPalette::Link, Theme::accent().color());
        palette.setColor(group, QPalette::ToolTipBase, control);
        palette.setColor(group, QPalette::ToolTipText, text);
    }
    const QColor disabledText = Theme::wizardTextDisabled().color();
    palette.setColor(QPalette::Disabled, QPalette::Window, ground);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, field);
    palette.setColor(QPalette::Disabled, QPalette::Button, control);
    return palette;
}

// Without a group, setColor writes Active, Inactive and Disabled alike. HighlightedText stays as
// it was, so the tint has to contrast with it.
void ThemeStyle::applyTint(QPalette& palette, const QColor& tint) {
    palette.setColor(QPalette::Highlight, tint);
    palette.setColor(QPalette::Link, tint);
}

// A given parent owns the label; with a null parent the caller does.
QLabel* ThemeStyle::label(const QString& text, const QString& objectName, const QColor& colour,
                          const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // The default format guesses rich text from the content; this one shows a "<b>" in the string
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel draws its text in WindowText; set for all groups, the colour also holds while
    // disabled.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

namespace {

// Opacity as a fraction with two decimals, as these style sheets were tuned with.
QString fractionRgba(const QColor& colour, double opacity) {
    // The opacity replaces the colour's own alpha, which is not read: pure red at 0.3 gives
    // "rgba(255, 0, 0, 0.30)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(opacity, 0, 'f', 2);
}

} // namespace

void ThemeStyle::makeProminent(QPushButton& button) {
    const QColor accent = Theme::accent().color();
    // Push buttons in a dialog are auto-default, so Enter could press them; this turns that off.
    button.setAutoDefault(false);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 6px 16px; font-weight: 600; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(accent.name(), Theme::accentForeground().color().name(),
                 fractionRgba(accent, 0.30), fractionRgba(Theme::wizardText().color(), 0.55)));
}

// Makes the button checkable but not exclusive: unchecking the other segments is up to the caller.
// The checked rule changes only colours, so the size stays the same.
void ThemeStyle::makeSegment(QPushButton& button) {
    button.setAutoDefault(false);
    button.setCheckable(true);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " padding: 4px 14px; }"
                       "QPushButton:checked { background: %4; color: %5; border-color: %4; }")
            .arg(Theme::wizardControl().color().name(), Theme::wizardText().color().name(),
                 Theme::wizardControlBorder().color().name(), Theme::accent().color().name(),
                 Theme::accentForeground().color().name()));
}

void ThemeStyle::makePlain(QPushButton& button, const QColor& colour) {
    button.setAutoDefault(false);
    button.setFlat(true);
    button.setCursor(Qt::PointingHandCursor);
    // Passing the colour's own alpha keeps a translucent colour translucent, which name() would
    // drop.
    button.setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none;"
                                        " color: %1; padding: 4px 6px; }")
                             .arg(fractionRgba(colour, colour.alphaF())));
}

} // namespace sorvel
