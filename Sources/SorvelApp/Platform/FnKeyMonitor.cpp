/*
 * Opens the event nodes that have KEY_FN, reads their records when Qt reports a descriptor
 * readable, and passes them through the decoder and then the detector, whose edges run the
 * handlers. An inotify watch on the same folder brings in nodes that appear later. The device map
 * is the shared state: handlers run from inside the read loop and may call stop(), so code that
 * continues after a callback has to look at the map or the state again.
 */
#include "SorvelApp/Platform/FnKeyMonitor.hpp"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace sorvel {

struct FnKeyMonitor::Device {
    QString path;
    std::unique_ptr<QSocketNotifier> notifier;
};

FnKeyMonitor::FnKeyMonitor(QString inputFolder, QObject* parent)
    : QObject(parent), m_inputFolder(std::move(inputFolder)) {}

FnKeyMonitor::~FnKeyMonitor() {
    // No callbacks while the owner is being torn down.
    m_onCancelled = [] {};
    // Of the three handlers stop() calls only the cancelled one, a no-op by now; an empty
    // std::function in its place would throw if Fn were held.
    stop();
}

void FnKeyMonitor::setHandlers(Callback onKeyDown, Callback onKeyUp, Callback onCancelled) {
    m_onKeyDown = std::move(onKeyDown);
    m_onKeyUp = std::move(onKeyUp);
    m_onCancelled = std::move(onCancelled);
}

bool FnKeyMonitor::start() {
    if (m_state == FnKeyMonitorState::monitoring)
        return true;
    // A failed monitor still holds its inotify descriptor and notifier, so they are released
    // before new ones are made.
    stop();
    const QByteArray folder = QFile::encodeName(m_inputFolder);
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0 &&
        inotify_add_watch(m_inotify, folder.constData(), IN_CREATE | IN_ATTRIB) >= 0) {
        m_folderNotifier = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
        connect(m_folderNotifier.get(), &QSocketNotifier::activated, this,
                [this] { readFolderChanges(); });
    }
    // Listed after the watch is set, so a node appearing in between is not missed; addDevice()
    // skips one seen twice. QDir::System is needed because device nodes are not regular files.
    const QStringList names =
        QDir(m_inputFolder).entryList({QStringLiteral("event*")}, QDir::System, QDir::Name);
    for (const QString& name : names)
        addDevice(QDir(m_inputFolder).filePath(name));
    setState(m_devices.empty() ? FnKeyMonitorState::failed : FnKeyMonitorState::monitoring);
    return m_state == FnKeyMonitorState::monitoring;
}

void FnKeyMonitor::stop() {
    const bool wasDown = m_detector.reset();
    // The ids in it are descriptor numbers, which the system reuses: a stale one would make Fn
    // look held after the next start.
    m_decoder = {};
    for (auto& [fd, device] : m_devices) {
        // The notifier goes before the descriptor, so Qt never polls a closed or reused number.
        device->notifier.reset();
        close(fd);
    }
    m_devices.clear();
    m_folderNotifier.reset();
    if (m_inotify >= 0)
        close(m_inotify);
    m_inotify = -1;
    setState(FnKeyMonitorState::stopped);
    // Called last, when everything is closed and the state has changed, so the handler sees a
    // finished stop.
    if (wasDown)
        m_onCancelled();
}

void FnKeyMonitor::setState(FnKeyMonitorState state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void FnKeyMonitor::addDevice(const QString& path) {
    // The folder watch can name a node repeatedly, on creation and on attribute changes; it must
    // not be opened twice.
    for (const auto& [fd, device] : m_devices) {
        if (device->path == path)
            return;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // not readable by us: not watched
    // Stays null when the query fails, which libevdev_free() accepts. That call leaves fd open, so
    // the raw reads can use it.
    libevdev* evdev = nullptr;
    const bool hasFn = libevdev_new_from_fd(fd, &evdev) == 0 &&
                       libevdev_has_event_code(evdev, EV_KEY, KEY_FN) == 1;
    // Only the capability question goes through libevdev; records are read raw, and the
    // device is never grabbed.
    libevdev_free(evdev);
    if (!hasFn) {
        close(fd);
        return;
    }
    auto device = std::make_unique<Device>();
    device->path = path;
    device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(device->notifier.get(), &QSocketNotifier::activated, this,
            [this, fd] { readDevice(fd); });
    m_devices.emplace(fd, std::move(device));
}

void FnKeyMonitor::readDevice(int fd) {
    std::array<input_event, 64> events{};
    for (;;) {
        const ssize_t got = read(fd, events.data(), sizeof(events));
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            dropDevice(fd); // ENODEV when unplugged, or another error
            return;
        }
        // evdev returns whole records: with records of 24 bytes, 72 bytes read are three.
        const auto count = static_cast<std::size_t>(got) / sizeof(input_event);
        for (std::size_t index = 0; index < count; ++index) {
            if (const auto signal = m_decoder.consume(fd, events[index]))
                apply(*signal);
            if (m_devices.find(fd) == m_devices.end())
                return; // a callback stopped the monitor
        }
    }
}

void FnKeyMonitor::dropDevice(int fd) {
    const auto found = m_devices.find(fd);
    if (found == m_devices.end())
        return;
    found->second->notifier.reset();
    // Removed and closed before apply() can run the cancel handler, so a stop() from there does
    // not close the descriptor again.
    m_devices.erase(found);
    close(fd);
    apply(m_decoder.deviceLost(fd));
    // The cancel handler may have stopped the monitor; a stopped one must not turn into a failed
    // one.
    if (m_devices.empty() && m_state == FnKeyMonitorState::monitoring)
        setState(FnKeyMonitorState::failed);
}

void FnKeyMonitor::readFolderChanges() {
    std::array<char, 4096> buffer{};
    std::vector<QString> created;
    for (;;) {
        const ssize_t got = read(m_inotify, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // A zero length means the event concerns the folder itself, not a node in it.
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (name.startsWith(QStringLiteral("event")))
                created.push_back(QDir(m_inputFolder).filePath(name));
            // Records vary in size: a 16-byte header followed by a padded name of 16 bytes moves
            // the offset by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A new node may become readable only when udev has set its permissions (IN_ATTRIB).
    for (const QString& path : created)
        addDevice(path);
    // A monitor that found no device, or lost its last one, recovers here without another start().
    if (!m_devices.empty() && m_state == FnKeyMonitorState::failed)
        setState(FnKeyMonitorState::monitoring);
}

void FnKeyMonitor::apply(FnKeySignal signal) {
    switch (signal) {
    case FnKeySignal::lostTrack:
        if (m_detector.reset())
            m_onCancelled();
        return;
    case FnKeySignal::fnDown:
    case FnKeySignal::fnUp:
        if (m_state != FnKeyMonitorState::monitoring)
            return;
        // After a cancel the detector absorbs the leftover release: with Fn held on devices 3 and
        // 5 and 3 unplugged, the later fnUp from 5 finds the detector already up and calls
        // nothing.
        const auto transition = m_detector.consume(signal == FnKeySignal::fnDown);
        if (transition == FnKeyTransition::pressed)
            m_onKeyDown();
        else if (transition == FnKeyTransition::released)
            m_onKeyUp();
        return;
    }
}

} // namespace sorvel
