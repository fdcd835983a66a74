#include "SorvelApp/TrayIconPresenter.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace sorvel {

TrayIconPresenter::TrayIconPresenter(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), menu_(std::make_unique<QMenu>()),
      trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIcon_->setToolTip(QStringLiteral("Sorvel"));
    trayIcon_->setIcon(dependencies_.brand.menubarIcon(QApplication::palette()));
    trayIcon_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIconPresenter::rebuildMenu);
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            &TrayIconPresenter::handleActivation);
    rebuildMenu();
}

TrayIconPresenter::~TrayIconPresenter() = default;

void TrayIconPresenter::start() {
    const bool available = dependencies_.isTrayAvailable ? dependencies_.isTrayAvailable()
                                                         : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available) {
        if (dependencies_.log)
            dependencies_.log("[TrayIconPresenter] No system tray on this desktop; opening the "
                              "main window instead");
        dependencies_.windows.open(QString::fromLatin1(WindowRouter::mainId));
        return;
    }
    trayIcon_->show();
}

void TrayIconPresenter::rebuildMenu() {
    menu_->clear();
    dockMenu_ = dependencies_.delegate.dockMenu();
    if (dockMenu_ && !dockMenu_->actions().isEmpty()) {
        menu_->addActions(dockMenu_->actions());
        menu_->addSeparator();
    }
    QAction* open = menu_->addAction(QStringLiteral("Open Sorvel"));
    open->setObjectName(QStringLiteral("trayOpenSorvel"));
    connect(open, &QAction::triggered, this,
            [this] { dependencies_.windows.open(QString::fromLatin1(WindowRouter::mainId)); });
    QAction* quit = menu_->addAction(QStringLiteral("Quit Sorvel"));
    quit->setObjectName(QStringLiteral("trayQuitSorvel"));
    connect(quit, &QAction::triggered, this, [this] {
        if (dependencies_.requestQuit)
            dependencies_.requestQuit();
    });
}

void TrayIconPresenter::handleActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        dependencies_.windows.open(QString::fromLatin1(WindowRouter::panelId));
        break;
    case QSystemTrayIcon::DoubleClick:
        dependencies_.delegate.applicationShouldHandleReopen(
            dependencies_.windows.hasVisibleWindows());
        break;
    default:
        break;
    }
}

} // namespace sorvel
