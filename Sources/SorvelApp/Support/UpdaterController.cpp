/*
 * Shows a single message box with the version and update instructions, built on first demand and
 * reused while it exists. The box deletes itself on closing, which clears the QPointer, so the
 * next check builds a new one.
 */
#include "SorvelApp/Support/UpdaterController.hpp"

#include <QAbstractButton>
#include <QMessageBox>

namespace sorvel {

UpdaterController::UpdaterController(QString version, std::filesystem::path checkout)
    : version_(std::move(version)), checkout_(std::move(checkout)) {}

UpdaterController::~UpdaterController() {
    // The box has no parent, so one still open is deleted here; after it has closed the pointer is
    // null and delete does nothing.
    delete dialog_.data();
}

void UpdaterController::checkForUpdates() {
    if (dialog_ == nullptr) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                    QStringLiteral("You are running Sorvel %1.").arg(version_),
                                    QMessageBox::Ok);
        box->setObjectName(QStringLiteral("updaterDialog"));
        box->setInformativeText(
            QStringLiteral("This copy was built from the sources in %1 by scripts/run.sh. To "
                           "update it, bring the sources in that folder up to date, quit Sorvel "
                           "and run scripts/run.sh there again.")
                .arg(QString::fromStdString(checkout_.string())));
        box->button(QMessageBox::Ok)->setObjectName(QStringLiteral("updaterDialogOkButton"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        dialog_ = box;
    }
    // Also reached with an existing box, which is then brought to the front.
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

} // namespace sorvel
