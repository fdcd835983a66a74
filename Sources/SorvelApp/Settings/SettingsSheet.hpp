#pragma once

#include <QDialog>

namespace sorvel {

// A window-modal sheet of the settings window that only its own button closes: Escape and the
// window manager's close do nothing, so the window's record of the open sheet stays true.
//
// GUI thread only.
class SettingsSheet : public QDialog {
    Q_OBJECT
public:
    explicit SettingsSheet(QWidget* parent);

    // Closes the sheet for good (it is deleted later).
    void dismiss();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool dismissing_ = false;
};

} // namespace sorvel
