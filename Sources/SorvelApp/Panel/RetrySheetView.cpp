/*
 * Lays out the form for regenerating a summary and keeps it in step with a PanelViewModel. Edits
 * and button presses go from the widgets to the view model, and its change signals all lead to
 * refreshFromModel, which copies the state back. That refresh rewrites the picker and the editor
 * only where they differ from the model, which keeps the two directions from chasing each other.
 * The build methods create the widgets, so they have to run before the constructor connects
 * signals and refreshes.
 */
#include "SorvelApp/Panel/RetrySheetView.hpp"

#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace sorvel {

namespace {

// This order is the order of the picker's entries. A format left out cannot be chosen, and the
// picker goes blank if the model holds it, so a new format needs an entry here as well as a label
// in summaryFormatLabel.
constexpr std::array<SummaryFormat, 5> allFormats = {
    SummaryFormat::meeting, SummaryFormat::standUp, SummaryFormat::oneOnOne,
    SummaryFormat::salesCall, SummaryFormat::voiceNote};

// The label is returned without a parent; it gets one through the layout the caller adds it to.
QLabel* sectionLabel(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color:%1; font-size:12px; font-weight:500;")
                             .arg(Theme::styleSheetValue(Theme::panelTextMuted().color())));
    return label;
}

// Disabling changes only the text colour; the fill stays the same.
QString buttonStyle(const QColor& fill, const QColor& text) {
    return QStringLiteral("QPushButton{background:%1; color:%2; border:none; border-radius:8px;"
                          " padding:8px 4px; font-size:12px;}"
                          "QPushButton:disabled{color:%3;}")
        .arg(Theme::styleSheetValue(fill), Theme::styleSheetValue(text),
             Theme::styleSheetValue(Theme::panelTextSub().color()));
}

} // namespace

// The view model is kept by reference and used by every handler below, so it has to outlive the
// sheet.
RetrySheetView::RetrySheetView(PanelViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("retrySheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* title = new QLabel(tr("Regenerate summary"));
    title->setObjectName(QStringLiteral("retrySheetTitle"));
    title->setStyleSheet(QStringLiteral("color:%1; font-size:16px; font-weight:600;")
                             .arg(Theme::styleSheetValue(Theme::panelText().color())));
    column->addWidget(title);

    column->addLayout(buildFormatSection());

    column->addLayout(buildInstructionsSection());

    statusLabel_ = new QLabel;
    statusLabel_->setObjectName(QStringLiteral("retryStatusLabel"));
    statusLabel_->setWordWrap(true);
    statusLabel_->setStyleSheet(QStringLiteral("color:%1; font-size:12px;")
                                    .arg(Theme::styleSheetValue(Theme::panelTextMuted().color())));
    column->addWidget(statusLabel_);

    column->addLayout(buildButtons());
    column->addStretch(1);

    // The activated signal fires for a user's choice only, not for setCurrentIndex, so a refresh
    // does not write the format back to the model.
    connect(formatPicker_, &QComboBox::activated, this, [this](int index) {
        vm_.setRetryFormat(SummaryFormat(formatPicker_->itemData(index).toInt()));
    });
    // Unlike activated, textChanged also fires when refreshFromModel sets the text. The model then
    // receives its own instructions back, and the comparison in the refresh prevents another
    // rewrite while the two are equal.
    connect(instructionsEditor_, &QPlainTextEdit::textChanged, this,
            [this] { vm_.setRetryInstructions(instructionsEditor_->toPlainText()); });
    // The result is not kept past this handler; the sheet follows the run through the status and
    // running signals connected below.
    connect(confirmButton_, &QPushButton::clicked, this,
            [this] { Completion<void> started(vm_.confirmRetry()); });

    // One slot rereads the whole state, so it does not matter which signal comes first. The list
    // deduces a single pointer type, so a signal added here must have the same signature as the
    // others.
    for (auto signal :
         {&PanelViewModel::retryFormatChanged, &PanelViewModel::retryInstructionsChanged,
          &PanelViewModel::retryStatusChanged, &PanelViewModel::isRetryRunningChanged,
          &PanelViewModel::isRetrySheetPresentedChanged})
        connect(&vm_, signal, this, &RetrySheetView::refreshFromModel);
    // The signals report later changes only, so the initial state has to be fetched once here.
    refreshFromModel();
}

// The widgets made here have no parent until the constructor adds the returned layout to the
// sheet's column, which makes them children of the sheet.
QVBoxLayout* RetrySheetView::buildFormatSection() {
    auto* formatSection = new QVBoxLayout;
    formatSection->setSpacing(6);
    formatSection->addWidget(sectionLabel(tr("Format"), QStringLiteral("retryFormatLabel")));
    formatPicker_ = new QComboBox;
    formatPicker_->setObjectName(QStringLiteral("retryFormatPicker"));
    formatPicker_->setAccessibleName(tr("Format"));
    formatPicker_->setStyleSheet(
        QStringLiteral("QComboBox{background:%1; color:%2; border:none; border-radius:8px;"
                       " padding:6px 10px; font-size:13px;}"
                       "QComboBox::drop-down{border:none;}"
                       "QComboBox QAbstractItemView{background:%3; color:%2;}")
            .arg(Theme::styleSheetValue(Theme::panelControl().color()),
                 Theme::styleSheetValue(Theme::panelText().color()),
                 Theme::styleSheetValue(Theme::panelCard().color())));
    // Each entry carries its format as an int, so the activated handler can cast it back and
    // findData can match it without relying on the position in the list.
    for (const SummaryFormat format : allFormats)
        formatPicker_->addItem(summaryFormatLabel(format), int(format));
    formatSection->addWidget(formatPicker_);
    return formatSection;
}

QVBoxLayout* RetrySheetView::buildInstructionsSection() {
    auto* instructionsSection = new QVBoxLayout;
    instructionsSection->setSpacing(6);
    instructionsSection->addWidget(
        sectionLabel(tr("Custom instructions"), QStringLiteral("retryInstructionsLabel")));
    instructionsEditor_ = new QPlainTextEdit;
    instructionsEditor_->setObjectName(QStringLiteral("retryInstructionsEditor"));
    instructionsEditor_->setFixedHeight(80);
    instructionsEditor_->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:%1; color:%2; border:none; border-radius:8px;"
                       " padding:6px; font-size:13px;}")
            .arg(Theme::styleSheetValue(Theme::panelControl().color()),
                 Theme::styleSheetValue(Theme::panelText().color())));
    instructionsSection->addWidget(instructionsEditor_);
    return instructionsSection;
}

// Cancel and the confirming button, side by side.
QHBoxLayout* RetrySheetView::buildButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("retryCancelButton"));
    cancel->setStyleSheet(buttonStyle(Theme::panelControl().color(), Theme::panelText().color()));
    confirmButton_ = new QPushButton(tr("Regenerate summary"));
    confirmButton_->setObjectName(QStringLiteral("retryConfirmButton"));
    confirmButton_->setStyleSheet(
        buttonStyle(Theme::accent().color(), Theme::accentForeground().color()));
    // Equal stretch gives both buttons the same share of the width, whatever the length of their
    // text.
    for (QPushButton* button : {cancel, confirmButton_}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button, 1);
    }
    // Cancelling only tells the view model; the sheet does not hide itself here.
    connect(cancel, &QPushButton::clicked, this, [this] { vm_.setRetrySheetPresented(false); });
    return buttons;
}

// With no default case, compilers that check enum switches can warn when a format has no label. A
// value outside the enum's cases gets an empty string.
QString RetrySheetView::summaryFormatLabel(SummaryFormat format) {
    switch (format) {
    case SummaryFormat::meeting:
        return QStringLiteral("Meeting");
    case SummaryFormat::standUp:
        return QStringLiteral("Stand-up");
    case SummaryFormat::oneOnOne:
        return QStringLiteral("1:1");
    case SummaryFormat::salesCall:
        return QStringLiteral("Sales call");
    case SummaryFormat::voiceNote:
        return QStringLiteral("Voice note");
    }
    return {};
}

void RetrySheetView::refreshFromModel() {
    // Looks the format up by its stored int: salesCall, fourth in allFormats, gives index 3. A
    // format not in the list gives -1, which clears the selection.
    const int index = formatPicker_->findData(int(vm_.retryFormat()));
    if (index != formatPicker_->currentIndex())
        formatPicker_->setCurrentIndex(index);
    // Rewriting the editor while the user types would move the cursor.
    if (instructionsEditor_->toPlainText() != vm_.retryInstructions())
        instructionsEditor_->setPlainText(vm_.retryInstructions());
    // No status empties the label and hides it, so it takes no room in the column. Visibility
    // depends on a status being present, not on its text.
    statusLabel_->setText(vm_.retryStatus().value_or(QString()));
    statusLabel_->setVisible(vm_.retryStatus().has_value());
    // Two presses would make two paid requests and two writes of one note.
    confirmButton_->setEnabled(!vm_.isRetryRunning());
}

} // namespace sorvel
