#pragma once

#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <filesystem>

namespace sorvel {

// The application's answer to "Check for updates". Sorvel is built from its sources by
// scripts/run.sh, and that is also how it is updated, so a check shows the running version and
// the checkout it was built from, and says how to update it there; nothing is downloaded or run.
// One instance, owned by the application for its lifetime.
//
// GUI thread only.
class UpdaterController {
public:
    // `checkout` is the source folder this copy was built from.
    explicit UpdaterController(QString version, std::filesystem::path checkout =
                                                    AppRuntimeConfiguration::sourceRepository());
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Shows (or brings forward) the non-modal "Check for Updates" dialog; returns at once.
    void checkForUpdates();

    // The dialog while it is shown (objectName "updaterDialog"), else null.
    QMessageBox* dialog() const { return dialog_.data(); }

private:
    QString version_;
    std::filesystem::path checkout_;
    QPointer<QMessageBox> dialog_;
};

} // namespace sorvel
