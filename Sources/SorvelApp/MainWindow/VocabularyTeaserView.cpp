/*
 * Builds a fixed column of title, badge and description, then keeps its colours and the
 * description's size in step with the widget. The constructor creates the labels and applies the
 * first colours. Later palette changes go through restyle(), which works only when the light or
 * dark scheme differs from the one last applied. Each resize recomputes the description's width
 * and, from that, its minimum height.
 */
#include "SorvelApp/MainWindow/VocabularyTeaserView.hpp"

#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvel {

namespace {

// The font comes in by value, so the caller's family and other traits carry over while the
// widget's own font stays as it was.
QFont sized(QFont font, qreal points, QFont::Weight weight) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace

VocabularyTeaserView::VocabularyTeaserView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vocabularyTeaser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    // This stretch and the equal one after the description share the spare height, which centres
    // the column vertically.
    layout->addStretch(1);

    title_ = new QLabel(QStringLiteral("Vocabulary"), this);
    title_->setObjectName(QStringLiteral("vocabularyTitle"));
    title_->setFont(sized(font(), 24, QFont::Bold));
    layout->addWidget(title_, 0, Qt::AlignHCenter);

    badge_ = new CapsuleLabel(QStringLiteral("Soon"), this);
    badge_->setObjectName(QStringLiteral("vocabularySoonBadge"));
    badge_->setFont(sized(font(), 11, QFont::DemiBold));
    badge_->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(badge_, 0, Qt::AlignHCenter);

    description_ = new QLabel(QStringLiteral("Teach Sorvel the names, jargon, and spellings it "
                                             "keeps getting wrong. Coming in a future update."),
                              this);
    description_->setObjectName(QStringLiteral("vocabularyDescription"));
    description_->setFont(sized(font(), 13, QFont::Normal));
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Must come after all three labels exist, because restyle() uses them without a null check.
    restyle();
}

void VocabularyTeaserView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void VocabularyTeaserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As wide as the pane allows, never wider than the maximum, centred by the layout.
    const QMargins margins = layout()->contentsMargins();
    // May be negative in a very narrow pane. With the 40-point side margins, a width of 600 leaves
    // 520 and is capped at 360, 300 gives 220, and 50 gives -30, which is raised to 1.
    const int available = width() - margins.left() - margins.right();
    const int width = std::max(1, std::min(descriptionMaximumWidth, available));
    description_->setFixedWidth(width);
    // The column does not ask a wrapped label for its height at a width it fixed itself.
    description_->setMinimumHeight(description_->heightForWidth(width));
}

void VocabularyTeaserView::restyle() {
    const bool dark = Theme::isDark(palette());
    // An empty styledDark_ equals neither true nor false, so the constructor's call always gets
    // past this check. Later palette changes within the same scheme stop here and leave the style
    // sheets alone.
    if (styledDark_ == dark)
        return;
    styledDark_ = dark;
    // Resolves a themed colour for the current scheme at the moment of the call; the resulting
    // text is fixed, so a scheme change needs new sheets.
    auto sheet = [dark](const ThemedColor& color) {
        return QStringLiteral("color: %1; background: transparent;")
            .arg(Theme::styleSheetValue(color.resolved(dark)));
    };
    title_->setStyleSheet(sheet(Theme::textMain()));
    description_->setStyleSheet(sheet(Theme::textMuted()));
    badge_->setStyleSheet(sheet(Theme::cyanText()));
    badge_->setCapsuleColors(std::nullopt, Theme::cyanText().resolved(dark));
}

} // namespace sorvel
