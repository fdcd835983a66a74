#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/CaptureEngine/InputDevice.hpp"
#include "SorvelCore/Contracts/CaptureScope.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace sorvel {

class AppSettingsStore;

// The Recording tab: the microphone, the default system-audio scope kind, the two speaker
// labels, the audio-retention choice (shown, only "Immediately" can be picked) and the way to
// the Models tab. Each control keeps one state, seeded from the store when the tab is built;
// every later change of a state writes its setting at once. The device list is asked once, when
// the tab is built, on a worker thread (the query blocks); the picker offers "System Default"
// until the answer arrives and then the devices, selecting the stored one. GUI thread only.
class RecordingSettingsView final : public QWidget {
    Q_OBJECT
public:
    // The kind of scope the picker selects; the list of applications is chosen in the panel.
    enum class CaptureScopeKind { allSystemAudio, includingApps };
    static CaptureScopeKind captureScopeKind(const CaptureScope& scope);

    struct Request {
        AppSettingsStore* store = nullptr;
        std::function<void()> onOpenModels; // the window selects the Models tab
        // default: MicrophoneCapture::availableInputDevices; called on a worker thread
        std::function<std::vector<InputDevice>()> inputDevices;
    };

    explicit RecordingSettingsView(Request request, QWidget* parent = nullptr);
    ~RecordingSettingsView() override;

    // "Immediately", "1 day", "N days".
    static QString retentionLabel(int days);

    const std::optional<std::string>& micDeviceUID() const { return micDeviceUID_; }
    CaptureScopeKind scopeKind() const { return scopeKind_; }
    int retentionDelayDays() const { return retentionDelayDays_; }
    const std::vector<InputDevice>& inputDevices() const { return inputDevices_; }
    // Whether the device query has answered.
    bool hasListedDevices() const { return hasListedDevices_; }

Q_SIGNALS:
    void devicesListed();

private:
    QCoro::Task<> listDevices();
    void micPicked(int index);
    void scopePicked(int index);
    void retentionPicked(int index);
    void showMicSelection();
    void showScopeKind();
    void showRetention();

    Request request_;
    std::vector<InputDevice> inputDevices_;
    bool hasListedDevices_ = false;
    BackgroundWorkers workers_;
    std::optional<std::string> micDeviceUID_;
    CaptureScopeKind scopeKind_ = CaptureScopeKind::allSystemAudio;
    int retentionDelayDays_ = 0;

    QComboBox* micPicker_ = nullptr;
    QComboBox* scopePicker_ = nullptr;
    QLineEdit* meField_ = nullptr;
    QLineEdit* participantsField_ = nullptr;
    QComboBox* retentionPicker_ = nullptr;
};

} // namespace sorvel
