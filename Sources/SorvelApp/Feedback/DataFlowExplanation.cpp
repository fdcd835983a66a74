/*
 * Shows a rounded box with fixed explanations, a checkbox for including the user's notes and a
 * caption that spells out what the current choice means. The checkbox itself holds the value, so
 * the getter and the caption both read it from there. A user's toggle updates the caption and then
 * calls the writer, while a change from the host updates checkbox and caption without calling the
 * writer.
 */
#include "SorvelApp/Feedback/DataFlowExplanation.hpp"

#include "SorvelApp/Feedback/LegalTypography.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvel {

// An empty writer is allowed: the switch and its caption still work, and the change is just not
// reported.
DataFlowExplanation::DataFlowExplanation(bool includePersonalNotes,
                                         Writer writeIncludePersonalNotes, QWidget* parent)
    : QWidget(parent), write_(std::move(writeIncludePersonalNotes)) {
    setObjectName(QStringLiteral("dataFlowExplanation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("dataFlowIcon"));
    icon->setPixmap(LegalTypography::symbol(QStringLiteral("computer"), style(), 20));
    auto* title = new QLabel(QStringLiteral("Audio is processed on this computer"), this);
    title->setObjectName(QStringLiteral("dataFlowTitle"));
    title->setFont(LegalTypography::headline(font()));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto* explanation = new QLabel(
        QStringLiteral("Sorvel never uploads audio. When you use Claude summaries, your "
                       "transcript, summary format and custom instructions are sent to Anthropic "
                       "under your own API key."),
        this);
    explanation->setObjectName(QStringLiteral("dataFlowExplanationText"));
    LegalTypography::makeSecondary(explanation, LegalTypography::callout(font()));
    layout->addWidget(explanation);

    notesSwitch_ = new QCheckBox(QStringLiteral("Include my notes in the summary"), this);
    notesSwitch_->setObjectName(QStringLiteral("includePersonalNotesSwitch"));
    // Set before toggled is connected, so the starting value is not written back to the host as if
    // the user had chosen it.
    notesSwitch_->setChecked(includePersonalNotes);
    layout->addWidget(notesSwitch_);

    switchCaption_ = new QLabel(this);
    switchCaption_->setObjectName(QStringLiteral("includePersonalNotesCaption"));
    LegalTypography::makeSecondary(switchCaption_, LegalTypography::caption(font()));
    layout->addWidget(switchCaption_);

    auto* offlineNote = new QLabel(
        QStringLiteral("Without an API key, local transcription works and the note keeps its "
                       "summary pending. Audio cleanup uses the recoverable Trash, not secure "
                       "erasure."),
        this);
    offlineNote->setObjectName(QStringLiteral("dataFlowOfflineNote"));
    LegalTypography::makeSecondary(offlineNote, LegalTypography::caption(font()));
    layout->addWidget(offlineNote);

    // Needed once by hand, because the connection below does not exist yet when the checkbox gets
    // its starting value.
    showCaption();
    connect(notesSwitch_, &QCheckBox::toggled, this, [this](bool include) {
        // The caption changes first, so it already matches the switch when the host's writer runs.
        showCaption();
        if (write_)
            write_(include);
    });
}

bool DataFlowExplanation::includePersonalNotes() const {
    return notesSwitch_->isChecked();
}

void DataFlowExplanation::setIncludePersonalNotes(bool include) {
    // Without the blocker, setChecked would emit toggled and the writer would send the host's own
    // change back to it. Blocking also silences the caption update, hence the direct showCaption()
    // call below.
    const QSignalBlocker quiet(notesSwitch_);
    notesSwitch_->setChecked(include);
    showCaption();
}

void DataFlowExplanation::showCaption() {
    switchCaption_->setText(
        notesSwitch_->isChecked()
            ? QStringLiteral("Your typed or dictated meeting notes are also sent to Claude. They "
                             "are included in your saved Markdown note.")
            : QStringLiteral("Your personal meeting notes stay local and are still included in "
                             "your saved Markdown note. The transcript and summary instructions "
                             "are still sent when you use Claude."));
}

void DataFlowExplanation::paintEvent(QPaintEvent*) {
    // The box: the text colour at 4 % on a rounded rectangle.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Taken from the palette at each paint, so the tint follows a change between light and dark: a
    // faint dark veil for dark text, a faint light one for light text.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.04F);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(box, fill);
}

} // namespace sorvel
