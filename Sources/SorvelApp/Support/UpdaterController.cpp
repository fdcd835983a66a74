#include "SorvelApp/Support/UpdaterController.hpp"

#include <QAbstractButton>
#include <QMessageBox>

namespace sorvel {

UpdaterController::UpdaterController(QString version) : version_(std::move(version)) {}

UpdaterController::~UpdaterController() {
    delete dialog_.data();
}

void UpdaterController::checkForUpdates() {
    if (dialog_ == nullptr) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                    QStringLiteral("You are running Sorvel %1.").arg(version_),
                                    QMessageBox::Ok);
        box->setObjectName(QStringLiteral("updaterDialog"));
        box->setInformativeText(
            QStringLiteral("Updates to Sorvel come through your system's package manager."));
        box->button(QMessageBox::Ok)->setObjectName(QStringLiteral("updaterDialogOkButton"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        dialog_ = box;
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

} // namespace sorvel
