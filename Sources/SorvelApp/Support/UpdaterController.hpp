#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace sorvel {

// The application's answer to "Check for updates". Sorvel is installed and updated by the
// system's package manager, so a check shows the running version and says where updates come
// from; nothing is downloaded or run. One instance, owned by the application for its lifetime.
//
// GUI thread only.
class UpdaterController {
public:
    explicit UpdaterController(QString version);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Shows (or brings forward) the non-modal "Check for Updates" dialog; returns at once.
    void checkForUpdates();

    // The dialog while it is shown (objectName "updaterDialog"), else null.
    QMessageBox* dialog() const { return dialog_.data(); }

private:
    QString version_;
    QPointer<QMessageBox> dialog_;
};

} // namespace sorvel
