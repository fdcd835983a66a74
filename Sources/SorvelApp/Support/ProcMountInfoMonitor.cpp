/*
 * Watches a mountinfo descriptor through a socket notifier and calls back on each change. start()
 * opens, drains and then watches the file; each activation drains it again before the callback
 * runs, and stop() undoes it all.
 */
#include "SorvelApp/Support/ProcMountInfoMonitor.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace sorvel {
namespace {

// The kernel clears the pending POLLPRI only when the file is read again from its start.
void acknowledge(int fd) {
    char buffer[4096];
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return;
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

ProcMountInfoMonitor::ProcMountInfoMonitor(std::filesystem::path mountInfo)
    : mountInfo_(std::move(mountInfo)) {}

ProcMountInfoMonitor::~ProcMountInfoMonitor() {
    stop();
}

void ProcMountInfoMonitor::start(std::function<void()> onChange) {
    // A second start() replaces the first watch instead of leaking its descriptor.
    stop();
    fd_ = ::open(mountInfo_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    acknowledge(fd_);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [fd = fd_, onChange = std::move(onChange)] {
                         // Draining before the callback lets a mount change that happens during
                         // onChange raise a new event.
                         acknowledge(fd);
                         if (onChange)
                             onChange();
                     });
}

void ProcMountInfoMonitor::stop() {
    // The notifier goes first, so it never watches a closed descriptor number that another open
    // could reuse.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace sorvel
