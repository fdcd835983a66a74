#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

namespace sorvel {

class AppDelegate;
class BrandAssets;
class WindowRouter;

// The application's place on the desktop: a tray icon (tooltip "Sorvel") showing the brand
// mark in the palette's text colour. Its menu, rebuilt each time it opens, lists the delegate's
// entries ("Stop Recording", "Open Settings…"), a separator, "Open Sorvel" and "Quit Sorvel".
// A single click opens the window "panel"; a double click is the application-icon click
// (AppDelegate::applicationShouldHandleReopen). Without a tray host, one line is logged and
// the window "main" opens instead.
//
// GUI thread only.
class TrayIconPresenter : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppDelegate& delegate;
        WindowRouter& windows;
        const BrandAssets& brand;
        std::function<void()> requestQuit;          // the quit gate's entry
        std::function<bool()> isTrayAvailable = {}; // empty: QSystemTrayIcon's answer
        LogSink log = standardErrorLogSink();
    };

    explicit TrayIconPresenter(Dependencies dependencies, QObject* parent = nullptr);
    ~TrayIconPresenter() override;

    // Shows the icon, or without a tray host logs once and opens "main".
    void start();

    QSystemTrayIcon& trayIcon() { return *trayIcon_; }
    // The tray menu (objectName "trayMenu"); rebuildMenu() runs whenever it is about to show.
    QMenu& menu() { return *menu_; }
    void rebuildMenu();
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

private:
    Dependencies dependencies_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> dockMenu_; // owns the delegate's entries while they are listed
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

} // namespace sorvel
