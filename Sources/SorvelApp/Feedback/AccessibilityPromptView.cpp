/*
 * Builds a card that asks for the accessibility permission and keeps it visible only while the
 * preflight reports needsGrant. The preflight holds the state and the view keeps no copy: the
 * constructor, each stateChanged signal and each show event lead to follow(), which reads the
 * state again. The button hands the request to the preflight, and its outcome comes back through
 * the same signal.
 */
#include "SorvelApp/Feedback/AccessibilityPromptView.hpp"

#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"
#include "SorvelApp/Feedback/LegalTypography.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

// The preflight is not owned. It must not be null and must outlive the view, since clicks and show
// events use the plain pointer unchecked.
AccessibilityPromptView::AccessibilityPromptView(AccessibilityPreflight* preflight, QWidget* parent)
    : QWidget(parent), preflight_(preflight) {
    setObjectName(QStringLiteral("accessibilityPromptView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("accessibilityPromptCard"));
    outer->addWidget(card_);

    auto* column = new QVBoxLayout(card_);
    column->setSpacing(16);
    auto* headingRow = new QHBoxLayout();
    auto* icon = new QLabel(card_);
    icon->setObjectName(QStringLiteral("accessibilityPromptIcon"));
    QPixmap symbol = LegalTypography::symbol(QStringLiteral("dialog-warning"), style(), 18);
    {
        // Tinted in the accent text colour, whatever colours the theme's icon has.
        QPainter painter(&symbol);
        // SourceIn keeps the pixmap's alpha and replaces its colour, so the fill tints the drawn
        // shape and not the whole rectangle. The painter's block closes before setPixmap, so
        // painting has ended when the label takes the pixmap.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(symbol.rect(), Theme::accentText().resolved(palette()));
    }
    icon->setPixmap(symbol);
    auto* heading = new QLabel(QStringLiteral("Accessibility access needed"), card_);
    heading->setObjectName(QStringLiteral("accessibilityPromptHeading"));
    heading->setFont(LegalTypography::headline(font()));
    headingRow->addWidget(icon);
    headingRow->addWidget(heading, 1);
    column->addLayout(headingRow);

    auto* explanation = new QLabel(
        QStringLiteral("Sorvel Flow types your dictated text into the focused app, which needs "
                       "Accessibility access. Grant it in the system settings, then come back to "
                       "Sorvel -- it checks again automatically."),
        card_);
    explanation->setObjectName(QStringLiteral("accessibilityPromptText"));
    LegalTypography::makeSecondary(explanation, LegalTypography::callout(font()));
    column->addWidget(explanation);

    auto* open = new QPushButton(QStringLiteral("Open Accessibility Settings"), card_);
    open->setObjectName(QStringLiteral("openAccessibilitySettingsButton"));
    open->setDefault(true);
    column->addWidget(open, 0, Qt::AlignLeft);
    connect(open, &QPushButton::clicked, this, [this] { preflight_->requestAccessAndDeepLink(); });
    connect(preflight_, &AccessibilityPreflight::stateChanged, this, [this] { follow(); });
    // The signal reports later changes only, so the first visibility has to be set here.
    follow();
}

void AccessibilityPromptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    preflight_->refresh();
    follow();
}

void AccessibilityPromptView::follow() {
    // Only the inner card is hidden; the view itself stays shown and simply has nothing in it.
    card_->setVisible(preflight_->state() == AccessibilityPreflightState::needsGrant);
}

} // namespace sorvel
