#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

namespace sorvel {

class AppDelegate;
class BrandAssets;
class RecordingCoordinator;
class WindowRouter;

// The application's place on the desktop: a tray icon (tooltip "Sorvel") showing the brand
// mark in the palette's text colour. Its menu, rebuilt each time it opens, lists the delegate's
// entries ("Stop Recording", "Open Settings…"), a separator, "Open Sorvel" and "Quit Sorvel".
// A single click opens the window "panel"; a double click is the application-icon click
// (AppDelegate::applicationShouldHandleReopen). Without a tray host, one line is logged and
// the window "main" opens instead.
//
// The icon carries the application's state: an accent "REC" pill on its lower edge while the
// coordinator is recording, a red dot in its top-right corner while the vault presenter reports
// an error. The elapsed time of a recording does not fit a tray icon and is in the tooltip
// ("Sorvel — Recording 1:05"). Icon and tooltip are set only when they change.
//
// GUI thread only.
class TrayIconPresenter : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppDelegate& delegate;
        WindowRouter& windows;
        const BrandAssets& brand;
        std::function<void()> requestQuit;          // a quit the user chose
        std::function<bool()> isTrayAvailable = {}; // empty: QSystemTrayIcon's answer
        LogSink log = standardErrorLogSink();
        // Followed for the REC look and the tooltip; null: always idle.
        RecordingCoordinator* coordinator = nullptr;
    };

    // What the icon shows besides the brand mark.
    struct Look {
        bool recording = false;
        bool vaultError = false;
        friend bool operator==(const Look&, const Look&) = default;
    };

    static constexpr int iconSize = 22;
    static constexpr QRgb errorColour = 0xFFE5322D;

    explicit TrayIconPresenter(Dependencies dependencies, QObject* parent = nullptr);
    ~TrayIconPresenter() override;

    // Shows the icon, or without a tray host logs once and opens "main".
    void start();

    QSystemTrayIcon& trayIcon() { return *trayIcon_; }
    // The tray menu (objectName "trayMenu"); rebuildMenu() runs whenever it is about to show.
    QMenu& menu() { return *menu_; }
    void rebuildMenu();
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    // The vault presenter's error flag (wired where that presenter is built).
    void setVaultError(bool hasError);
    const Look& look() const { return look_; }
    // How often the icon was set; the tooltip likewise.
    int iconUpdateCount() const { return iconUpdates_; }
    int toolTipUpdateCount() const { return toolTipUpdates_; }

    // The brand mark with the look's marks drawn over it, iconSize square.
    static QPixmap composeIcon(const QPixmap& brandMark, const Look& look);
    static QString toolTipText(bool recording, int elapsedSeconds);

private:
    void refresh();

    Dependencies dependencies_;
    QPointer<RecordingCoordinator> coordinator_;
    QPixmap brandMark_;
    Look look_;
    bool lookShown_ = false;
    bool vaultError_ = false;
    QString toolTip_;
    int iconUpdates_ = 0;
    int toolTipUpdates_ = 0;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> dockMenu_; // owns the delegate's entries while they are listed
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

} // namespace sorvel
