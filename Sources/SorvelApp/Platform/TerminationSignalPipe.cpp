/*
 * Carries SIGINT and SIGTERM from the signal handler to Qt's event loop through a socket pair. A
 * file-level descriptor links the handler to the active object: the constructor sets it before
 * installing the handlers, and the destructor puts the old handlers back before clearing it and
 * closing the sockets.
 */
#include "SorvelApp/Platform/TerminationSignalPipe.hpp"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvel {

namespace {

volatile std::sig_atomic_t writeDescriptor = -1;
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

void handleSignal(int signalNumber) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (writeDescriptor >= 0) [[maybe_unused]]
        const auto written = ::write(writeDescriptor, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignalPipe::TerminationSignalPipe(QObject* parent) : QObject(parent) {
    if (writeDescriptor >= 0)
        return; // another instance already owns the handlers
    // Both ends are non-blocking: a full socket cannot stall the handler, and the loop in
    // readPending ends once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        return;
    writeDescriptor = fds_[1];
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInterrupt);
    ::sigaction(SIGTERM, &action, &previousTerminate);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this,
            &TerminationSignalPipe::readPending);
    active_ = true;
}

TerminationSignalPipe::~TerminationSignalPipe() {
    if (!active_)
        return;
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
    writeDescriptor = -1;
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TerminationSignalPipe::readPending() {
    unsigned char byte = 0;
    while (::read(fds_[0], &byte, 1) == 1)
        Q_EMIT terminationRequested(static_cast<int>(byte));
}

} // namespace sorvel
