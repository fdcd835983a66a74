#pragma once

#include "SorvelApp/Platform/FnKeyEventDecoder.hpp"
#include "SorvelApp/Platform/FnKeyTransitionDetector.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace sorvel {

enum class FnKeyMonitorState { stopped, monitoring, failed };

// Watches the Fn key on every readable evdev keyboard that has one, without grabbing it (other
// programs keep seeing every key), and turns it into press, release and cancel callbacks.
// Devices plugged in later are added; dropped events, a device error or a removed device cancel
// a hold in progress; with no device left the monitor has failed.
//
// GUI thread only; callbacks run there. Opening devices does blocking file-system calls.
class FnKeyMonitor : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    // inputFolder is where the event devices live (/dev/input on a real system).
    explicit FnKeyMonitor(QString inputFolder = QStringLiteral("/dev/input"),
                          QObject* parent = nullptr);
    ~FnKeyMonitor() override;

    void setHandlers(Callback onKeyDown, Callback onKeyUp, Callback onCancelled);

    // Opens every event device with KEY_FN; true when at least one is watched afterwards.
    bool start();
    // Closes every device; a hold in progress is cancelled. Safe in any state.
    void stop();

    FnKeyMonitorState state() const { return m_state; }

signals:
    void stateChanged(sorvel::FnKeyMonitorState state);

private:
    struct Device;

    void setState(FnKeyMonitorState state);
    void addDevice(const QString& path);
    void readDevice(int fd);
    void dropDevice(int fd);
    void readFolderChanges();
    void apply(FnKeySignal signal);

    QString m_inputFolder;
    FnKeyMonitorState m_state = FnKeyMonitorState::stopped;
    FnKeyEventDecoder m_decoder;
    FnKeyTransitionDetector m_detector;
    std::map<int, std::unique_ptr<Device>> m_devices; // by file descriptor
    int m_inotify = -1;
    std::unique_ptr<QSocketNotifier> m_folderNotifier;
    Callback m_onKeyDown = [] {};
    Callback m_onKeyUp = [] {};
    Callback m_onCancelled = [] {};
};

} // namespace sorvel
