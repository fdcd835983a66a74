/*
 * Drives a terminal process and observes what reaches it through a file. start() passes three
 * stages in order: the file exists, a window is visible, the window takes the focus. The window id
 * found in the second stage is what focus() needs, so focus() fails before that point. The process
 * is controlled through QProcess, the window through xdotool.
 */
#include "AppSupport/XtermTarget.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sorvel::test {

XtermTarget::XtermTarget(std::filesystem::path typedFile) : m_typedFile(std::move(typedFile)) {}

XtermTarget::~XtermTarget() {
    stop();
}

bool XtermTarget::start() {
    // $0 carries the file name, so no quoting of it is needed inside the script.
    m_process.start("xterm", {"-geometry", "60x10+0+0", "-e", "sh", "-c",
                              "stty -icanon -echo && exec cat > \"$0\"",
                              QString::fromStdString(m_typedFile.string())});
    // The redirection creates the file after stty has run.
    if (!waitFor([&] {
            // Also ends the wait when xterm exits early, so a failed launch is reported at once
            // and not after the full time limit.
            return std::filesystem::exists(m_typedFile) ||
                   m_process.state() == QProcess::NotRunning;
        }) ||
        m_process.state() != QProcess::Running) {
        m_error =
            "xterm did not start its program: " + m_process.readAllStandardError().toStdString();
        return false;
    }
    std::string window;
    if (!waitFor([&] {
            window = runCommand("xdotool search --onlyvisible --class XTerm").output;
            return !window.empty();
        })) {
        m_error = "xterm showed no window";
        return false;
    }
    // xdotool prints one window id per line; the first is kept.
    m_window = window.substr(0, window.find('\n'));
    if (!focus()) {
        m_error = "xterm's window could not be focused";
        return false;
    }
    return true;
}

bool XtermTarget::focus() {
    return !m_window.empty() && runCommand("xdotool windowfocus --sync " + m_window).exitCode == 0;
}

void XtermTarget::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished();
}

std::string XtermTarget::typed() const {
    // If the file was never created, nothing was received, and the result is empty.
    return std::filesystem::exists(m_typedFile) ? readTextFile(m_typedFile) : std::string();
}

} // namespace sorvel::test
