#include "SorvelApp/Support/SoundServerDeviceMonitor.hpp"

#include "SorvelCore/CaptureEngine/InputDeviceWatch.hpp"

#include <QObject>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvel {

struct SoundServerDeviceMonitor::Connection {
    // Lives on the GUI thread: reports are queued to it, and dropped once it is gone.
    QObject receiver;
    std::function<void()> onChange;
    std::mutex mutex;
    std::condition_variable_any released;
    std::jthread thread;
};

SoundServerDeviceMonitor::SoundServerDeviceMonitor() = default;

SoundServerDeviceMonitor::~SoundServerDeviceMonitor() {
    stop();
}

void SoundServerDeviceMonitor::start(std::function<void()> onChange) {
    stop();
    connection_ = std::make_unique<Connection>();
    connection_->onChange = std::move(onChange);
    Connection* connection = connection_.get();
    connection_->thread = std::jthread([connection](std::stop_token stop) {
        std::optional<InputDeviceWatch> watch;
        try {
            watch.emplace([connection] {
                // On the server connection's thread: only posted from here. A report still
                // queued when the receiver goes is dropped with it.
                QMetaObject::invokeMethod(
                    &connection->receiver,
                    [connection] {
                        if (connection->onChange)
                            connection->onChange();
                    },
                    Qt::QueuedConnection);
            });
        } catch (const std::exception&) {
            return; // no server: nothing to report
        }
        std::unique_lock lock(connection->mutex);
        connection->released.wait(lock, stop, [] { return false; });
    });
}

void SoundServerDeviceMonitor::stop() {
    if (!connection_)
        return;
    // The thread ends its watch before it ends; a report already queued finds no receiver.
    connection_->thread.request_stop();
    connection_->thread.join();
    connection_.reset();
}

} // namespace sorvel
