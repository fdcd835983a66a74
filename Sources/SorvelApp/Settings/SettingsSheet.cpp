/*
 * Holds off reject() and closeEvent() until dismiss() sets a flag, which it does before done() so
 * that a close event sent during that call is let through.
 */
#include "SorvelApp/Settings/SettingsSheet.hpp"

#include <QCloseEvent>

namespace sorvel {

SettingsSheet::SettingsSheet(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
}

void SettingsSheet::dismiss() {
    dismissing_ = true;
    done(QDialog::Accepted);
}

void SettingsSheet::reject() {
    if (dismissing_)
        QDialog::reject();
}

void SettingsSheet::closeEvent(QCloseEvent* event) {
    if (!dismissing_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace sorvel
