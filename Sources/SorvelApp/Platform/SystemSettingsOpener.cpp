/*
 * Maps a settings place to an ordered list of programs, resolves each name on PATH and starts the
 * first one that works; input monitoring branches off to a help dialog instead. open() drives
 * this, while programs() and findOnPath() are static and keep no state. The only state that
 * changes between calls is dialog_, a QPointer that becomes null when the dialog is deleted.
 */
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"

#include "SorvelApp/Platform/InputMonitoringHelpDialog.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

bool startWithQProcess(const QString& executable, const QStringList& arguments) {
    return QProcess::startDetached(executable, arguments);
}

// Folders can pass the X_OK test too, hence the regular-file check. stat() follows symbolic links,
// so a link to a program counts.
bool isExecutableFile(const QString& path) {
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(encoded.constData(), X_OK) == 0;
}

} // namespace

SystemSettingsOpener::SystemSettingsOpener() : SystemSettingsOpener(Dependencies{}) {}

SystemSettingsOpener::SystemSettingsOpener(Dependencies dependencies)
    : startDetached_(dependencies.startDetached ? std::move(dependencies.startDetached)
                                                : ProgramStarter(startWithQProcess)),
      showInputMonitoringHelp_(std::move(dependencies.showInputMonitoringHelp)) {}

// The dialog has no parent to delete it. If it was already closed and deleted, the pointer is null
// and the delete does nothing.
SystemSettingsOpener::~SystemSettingsOpener() {
    delete dialog_.data();
}

std::vector<SystemSettingsOpener::SettingsProgram>
SystemSettingsOpener::programs(SystemSettingsPlace place) {
    const QString gnome = QStringLiteral("gnome-control-center");
    const QString plasma = QStringLiteral("systemsettings");
    switch (place) {
    case SystemSettingsPlace::soundInput:
    case SystemSettingsPlace::soundOutput: {
        // pavucontrol numbers its tabs: 3 is output devices, 4 input devices.
        const bool input = place == SystemSettingsPlace::soundInput;
        return {{gnome, {QStringLiteral("sound")}},
                {plasma, {QStringLiteral("kcm_pulseaudio")}},
                {QStringLiteral("pavucontrol"),
                 {input ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3")}}};
    }
    case SystemSettingsPlace::accessibility:
        return {{gnome, {QStringLiteral("universal-access")}},
                {plasma, {QStringLiteral("kcm_access")}}};
    case SystemSettingsPlace::notifications:
        return {{gnome, {QStringLiteral("notifications")}},
                {plasma, {QStringLiteral("kcm_notifications")}}};
    case SystemSettingsPlace::inputMonitoring:
        return {};
    }
    // A place without a case above has no programs, so open() returns false for it.
    return {};
}

QString SystemSettingsOpener::findOnPath(const QString& name) {
    const char* path = std::getenv("PATH");
    // A name with a slash is refused because QDir::filePath() returns an absolute name unchanged,
    // which would bypass PATH.
    if (path == nullptr || name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QStringList folders =
        QString::fromLocal8Bit(path).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // With PATH "/x::bin:/y", the empty entry is dropped by the split and "bin" is skipped, so /x
    // is tried before /y.
    for (const QString& folder : folders) {
        // A relative PATH entry would make the outcome depend on the current folder.
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString candidate = QDir(folder).filePath(name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

bool SystemSettingsOpener::open(SystemSettingsPlace place) {
    if (place == SystemSettingsPlace::inputMonitoring) {
        if (showInputMonitoringHelp_)
            showInputMonitoringHelp_();
        else
            showInputMonitoringDialog();
        return true;
    }
    for (const SettingsProgram& candidate : programs(place)) {
        const QString executable = findOnPath(candidate.program);
        // A program that is found but fails to start does not end the search; the next candidate
        // is tried.
        if (!executable.isEmpty() && startDetached_(executable, candidate.arguments))
            return true;
    }
    return false;
}

void SystemSettingsOpener::showInputMonitoringDialog() {
    // One dialog at a time: a second request brings the open one forward.
    if (dialog_.isNull()) {
        dialog_ = new InputMonitoringHelpDialog();
        // Closing deletes the dialog and so clears dialog_, and the next request builds a new one.
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // show() does nothing for a dialog already visible; raise() and activateWindow() are what
    // bring that one forward.
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

} // namespace sorvel
