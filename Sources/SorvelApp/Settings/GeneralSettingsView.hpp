#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace sorvel {

class AppSettingsStore;
class GlobalShortcutRegistry;
class ShortcutRecorder;

// The General tab: the way back into the setup help (two buttons that ask the settings window
// for its sheets), the recorder of the "toggleRecording" shortcut, refused while it equals the
// stored "dictate" chord, and the launch-at-login switch, which always shows what the login
// item reads after each change. The store is held for the window's sake; this tab reads and
// writes none of its settings. GUI thread only; the login-item calls block briefly on the file
// system.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    struct LoginItem {
        std::function<bool()> isEnabled;      // default: LaunchAtLogin::isEnabled
        std::function<void(bool)> setEnabled; // default: LaunchAtLogin::set; throws on failure
    };

    struct Request {
        AppSettingsStore* store = nullptr;
        GlobalShortcutRegistry* registry = nullptr; // outlives the tab
        std::function<void()> onShowSetup;          // the permissions sheet
        std::function<void()> onShowPrivacy;        // the privacy sheet
        LoginItem loginItem;
    };

    static constexpr const char* loginItemErrorPrefix = "Could not update login item: ";

    explicit GeneralSettingsView(Request request, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
    const std::optional<QString>& launchAtLoginError() const { return launchAtLoginError_; }
    const std::optional<QString>& hotkeyCollisionMessage() const { return hotkeyCollisionMessage_; }

    // What the recorder asks before it stores a proposed recording shortcut: the refusal text
    // (also kept as the collision message) or nothing.
    std::optional<QString> validateRecordingShortcut(const GlobalShortcut& proposed);
    // The switch's write: set the login item, keep the failure text, then read it back.
    void setLaunchAtLogin(bool enabled);

private:
    void render();

    Request request_;
    bool launchAtLoginEnabled_ = false;
    std::optional<QString> launchAtLoginError_;
    std::optional<QString> hotkeyCollisionMessage_;

    ShortcutRecorder* recorder_ = nullptr;
    QLabel* collisionLabel_ = nullptr;
    QCheckBox* launchToggle_ = nullptr;
    QLabel* launchErrorLabel_ = nullptr;
};

} // namespace sorvel
