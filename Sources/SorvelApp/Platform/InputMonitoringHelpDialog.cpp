/*
 * Lays out a small dialog that shows one shell command in a text field, beside a button that
 * copies it and one that closes the dialog. The constructor makes every widget a descendant of the
 * dialog, so Qt deletes them with it, and wires both buttons; after that, button clicks drive the
 * rest. One static string feeds the field, its width and the clipboard, so the three stay in step.
 */
#include "SorvelApp/Platform/InputMonitoringHelpDialog.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

// $USER is kept literally; the user's shell expands it when the command is run.
const QString InputMonitoringHelpDialog::command = QStringLiteral("sudo usermod -aG input $USER");

InputMonitoringHelpDialog::InputMonitoringHelpDialog(QWidget* parent)
    : QDialog(parent),
      explanation_(new QLabel(
          tr("Sorvel reads the Fn key from your keyboard's input device. Add yourself to the "
             "input group, then log out and back in:"),
          this)),
      commandField_(new QLineEdit(command, this)),
      copyButton_(new QPushButton(tr("Copy command"), this)),
      closeButton_(new QPushButton(tr("Close"), this)) {
    setObjectName(QStringLiteral("inputMonitoringHelpDialog"));
    setWindowTitle(tr("Input Monitoring"));

    explanation_->setObjectName(QStringLiteral("inputMonitoringExplanation"));
    explanation_->setWordWrap(true);

    commandField_->setObjectName(QStringLiteral("inputMonitoringCommand"));
    // Read-only but still selectable, so the command can be copied by hand as well.
    commandField_->setReadOnly(true);
    commandField_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Measured after the fixed-width font is set, because the width depends on the font; the 24
    // pixels add room around the text.
    commandField_->setMinimumWidth(commandField_->fontMetrics().horizontalAdvance(command) + 24);

    copyButton_->setObjectName(QStringLiteral("copyCommandButton"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    // Return closes the dialog unless another button has the focus.
    closeButton_->setDefault(true);
    connect(copyButton_, &QPushButton::clicked, this, &InputMonitoringHelpDialog::copyCommand);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(copyButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(explanation_);
    layout->addWidget(commandField_);
    layout->addLayout(buttons);

    setMinimumWidth(440);
}

void InputMonitoringHelpDialog::copyCommand() {
    QGuiApplication::clipboard()->setText(command);
}

} // namespace sorvel
