#pragma once

#include "SorvelCore/Summarizer/SummaryFormat.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class PanelViewModel;

// The regenerate-summary sheet, shown as a page over the panel's card: the format and custom
// instructions of the next summary (bound to the model's retry fields), the latest outcome and
// "Cancel" / "Regenerate summary". It stores nothing; "Cancel" tells the model the sheet is
// dismissed, and the model closes it after a success.
//
// GUI thread only. The model must outlive the sheet.
class RetrySheetView : public QWidget {
    Q_OBJECT
public:
    explicit RetrySheetView(PanelViewModel& vm, QWidget* parent = nullptr);

    // The label of a format: "Meeting", "Stand-up", "1:1", "Sales call", "Voice note".
    static QString summaryFormatLabel(SummaryFormat format);

private:
    QVBoxLayout* buildFormatSection();
    QVBoxLayout* buildInstructionsSection();
    QHBoxLayout* buildButtons();
    void refreshFromModel();

    PanelViewModel& vm_;
    QComboBox* formatPicker_ = nullptr;
    QPlainTextEdit* instructionsEditor_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

} // namespace sorvel
