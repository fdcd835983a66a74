#pragma once

#include "SorvelApp/Platform/SystemSettingsPlace.hpp"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace sorvel {

class InputMonitoringHelpDialog;

// The one way into the system settings: every place the application sends the user to opens
// the running desktop's matching page. A place is a list of settings programs tried in order;
// the first one found on PATH is started detached, with a fixed argument list and no shell.
// Input monitoring has no settings page on Linux and shows our input-group dialog instead.
//
// GUI thread only. Never blocks: programs are started, not waited for.
class SystemSettingsOpener {
public:
    struct SettingsProgram {
        QString program; // a bare name looked up on PATH
        QStringList arguments;
        bool operator==(const SettingsProgram&) const = default;
    };

    // Starts an absolute program path detached with exactly these arguments; true when it
    // started.
    using ProgramStarter =
        std::function<bool(const QString& executable, const QStringList& arguments)>;
    // Shows the input-monitoring help.
    using HelpPresenter = std::function<void()>;

    struct Dependencies {
        ProgramStarter startDetached = {};          // empty: QProcess::startDetached
        HelpPresenter showInputMonitoringHelp = {}; // empty: our InputMonitoringHelpDialog
    };

    SystemSettingsOpener();
    explicit SystemSettingsOpener(Dependencies dependencies);
    ~SystemSettingsOpener();
    SystemSettingsOpener(const SystemSettingsOpener&) = delete;
    SystemSettingsOpener& operator=(const SystemSettingsOpener&) = delete;

    // Opens the place. True when a settings program started (or, for input monitoring, the
    // dialog is shown); false when no program of the place is on PATH or none could start.
    bool open(SystemSettingsPlace place);

    // The programs tried for a place, in order (empty for input monitoring).
    static std::vector<SettingsProgram> programs(SystemSettingsPlace place);

    // The first executable regular file called `name` in the PATH folders (read now); empty
    // PATH components are skipped, so the current folder is never searched. Empty when none.
    static QString findOnPath(const QString& name);

private:
    void showInputMonitoringDialog();

    ProgramStarter startDetached_;
    HelpPresenter showInputMonitoringHelp_;
    QPointer<InputMonitoringHelpDialog> dialog_;
};

} // namespace sorvel
