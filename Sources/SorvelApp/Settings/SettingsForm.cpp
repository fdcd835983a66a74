#include "SorvelApp/Settings/SettingsForm.hpp"

#include "SorvelApp/Support/Theme.hpp"

#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvel {

namespace {

constexpr const char* toneProperty = "captionTone";

} // namespace

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("settingsForm"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsFormContent"));
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(14);
    sections_->addStretch(1);
    setWidget(content);
    // Clear backgrounds, so the settings window's tint shows through as on its other tabs
    // (setWidget turned the content's filling on).
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

QFormLayout* SettingsForm::addSection(const QString& objectName, const QString& title) {
    auto* group = new QGroupBox(title);
    group->setObjectName(objectName);
    // Style-sheet fonts do not pass to the rows inside: only the title is bold.
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(8);
    // Before the stretch that keeps the sections at the top.
    sections_->insertWidget(sections_->count() - 1, group);
    return form;
}

QLabel* SettingsForm::caption(const QString& objectName, const QString& text, CaptionTone tone) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(false);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    setCaptionTone(label, tone);
    return label;
}

void SettingsForm::setCaptionTone(QLabel* label, CaptionTone tone) {
    label->setProperty(toneProperty, static_cast<int>(tone));
    // From the application's palette, not the label's: the label's own palette already carries
    // the colour of an earlier call.
    QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
    if (tone == CaptionTone::error)
        colour = Theme::errorText().color();
    else
        colour.setAlphaF(0.62F);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

SettingsForm::CaptionTone SettingsForm::captionTone(const QLabel* label) {
    return static_cast<CaptionTone>(label->property(toneProperty).toInt());
}

} // namespace sorvel
