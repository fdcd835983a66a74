#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace sorvel {

// Turns SIGINT and SIGTERM into a Qt signal on the GUI thread: the handlers only write the
// signal's number to a pipe (async-signal-safe), and a socket notifier reads it in the event
// loop, so a quit from the terminal or the session goes through the application's quit gate.
// At most one exists at a time (the handlers need one process-wide descriptor); the previous
// handlers are restored when it is destroyed.
//
// GUI thread only.
class TerminationSignalPipe : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalPipe(QObject* parent = nullptr);
    ~TerminationSignalPipe() override;

    // False when the pipe or the handlers could not be set up (then nothing is delivered).
    bool isActive() const { return active_; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    int fds_[2] = {-1, -1};
    bool active_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sorvel
