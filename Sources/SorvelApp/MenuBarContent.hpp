#pragma once

#include "SorvelApp/Panel/PanelView.hpp"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace sorvel {

class AppEnvironment;
class GlobalShortcutRegistry;
class UpdaterController;
class VaultErrorPresenter;
class WatchFolderPresenter;

// The tray popup: a frameless window at the tray icon holding, from top to bottom, the
// recovery notice, the watch-folder failure, the flush confirmation, the vault error (each
// only while its text is set, in that fixed order) and the panel. It keeps no state of its own:
// each banner follows its owner's change signals. Each time it is shown it re-installs the
// environment's open-settings handler and places itself beside the tray icon, below it or
// above it depending on the screen edge. It closes when it loses the focus, except while one
// of its own menus, popups or dialogs is open.
//
// GUI thread only. The environment, updater and presenters must outlive it.
class MenuBarContent : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        AppEnvironment& environment;
        UpdaterController& updater;
        // Null until those services exist: their banners and line stay hidden.
        WatchFolderPresenter* watchFolder = nullptr;
        VaultErrorPresenter* vault = nullptr;
        // Null: the chip shows the default "Ctrl+Alt+R".
        GlobalShortcutRegistry* shortcuts = nullptr;
        // Shows the settings window (the environment records the tab first).
        std::function<void()> openSettingsAction = {};
        // The quit gate's entry.
        std::function<void()> requestQuit = {};
        // The tray icon's place on the screen; empty: the top-right corner of the screen.
        std::function<QRect()> anchorGeometry = {};
        // Empty: the sound server's input devices, followed as they change.
        std::function<std::vector<MicDevice>()> micDevices = {};
        // Tells when those devices change; null with the sound server's devices: the sound
        // server's reports, else none.
        std::shared_ptr<InputDeviceChangeSource> micDeviceChanges = nullptr;
        // Empty: the desktop's handler for the link's scheme, asked whether it took it.
        std::function<void(const QUrl&, std::function<void(bool opened)>)> openURL = {};
        QIcon panelMark = {};
        bool animated = true;
    };

    explicit MenuBarContent(Dependencies dependencies, QWidget* parent = nullptr);
    ~MenuBarContent() override;

    PanelView& panel() { return *panel_; }

    // The top-left corner of a popup of `size` beside `anchor` on `screen`: under the anchor
    // when it is in the upper half of the screen, else over it; kept inside the screen.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Banner {
        QFrame* frame = nullptr;
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
    };
    Banner makeBanner(const QString& name, QPushButton* trailing);
    static void showBanner(Banner& banner, const std::optional<QString>& text, bool isFailure);
    void refreshBanners();
    void installOpenSettingsHandler();
    void placeBesideTray();

    Dependencies dependencies_;
    Banner recovery_;
    Banner watchFailure_;
    Banner flush_;
    Banner vaultError_;
    QPushButton* vaultErrorButton_ = nullptr;
    PanelView* panel_ = nullptr;
};

} // namespace sorvel
