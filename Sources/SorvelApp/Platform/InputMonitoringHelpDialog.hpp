#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvel {

// Explains how to let the application read the Fn key: Linux grants reading keyboard input
// devices through the input group, which only the user can join. Shows the command to copy.
// GUI thread only.
class InputMonitoringHelpDialog : public QDialog {
    Q_OBJECT
public:
    static const QString command; // "sudo usermod -aG input $USER"

    explicit InputMonitoringHelpDialog(QWidget* parent = nullptr);

    // Puts exactly the command on the clipboard ("Copy command").
    void copyCommand();

private:
    QLabel* explanation_;
    QLineEdit* commandField_;
    QPushButton* copyButton_;
    QPushButton* closeButton_;
};

} // namespace sorvel
