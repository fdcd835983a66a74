#pragma once

#include <QProcess>

#include <filesystem>
#include <string>

namespace sorvel::test {

// A real xterm on the test's display whose program writes every byte typed into it to a file
// (no line editing, no echo), so a test can see exactly what a paste delivered. Started and
// given the keyboard focus by start(); killed with the object.
class XtermTarget {
public:
    explicit XtermTarget(std::filesystem::path typedFile);
    ~XtermTarget();
    XtermTarget(const XtermTarget&) = delete;
    XtermTarget& operator=(const XtermTarget&) = delete;

    // Starts xterm, waits until its program runs and focuses its window; false (with the
    // reason in error()) when any step fails.
    bool start();
    // Gives the terminal's window the keyboard focus again (a window shown later may have
    // taken it); false when the window is gone.
    bool focus();
    // Ends xterm; the X server's focus falls back to the root window.
    void stop();

    // What was typed into the terminal so far.
    std::string typed() const;
    const std::string& error() const { return m_error; }

private:
    std::filesystem::path m_typedFile;
    QProcess m_process;
    std::string m_window;
    std::string m_error;
};

} // namespace sorvel::test
