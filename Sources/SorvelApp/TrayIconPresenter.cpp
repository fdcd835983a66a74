/*
 * Keeps a tray icon, its tooltip and its menu in step with the recording coordinator and the vault
 * error flag. Coordinator signals and setVaultError() both end in refresh(), which reads the
 * current state and sets only what differs from what was last set. The menu is filled separately,
 * just before it opens, and clicks go on to the window router or the delegate. The icon stays
 * hidden until start() finds a tray to show it in.
 */
#include "SorvelApp/TrayIconPresenter.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/Support/ElapsedTime.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPainter>

namespace sorvel {

TrayIconPresenter::TrayIconPresenter(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), menu_(std::make_unique<QMenu>()),
      trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    // Read the coordinator through this QPointer, not through the raw pointer in dependencies_:
    // once the coordinator is destroyed it turns null, and refresh() then falls back to the idle
    // look.
    coordinator_ = dependencies_.coordinator;
    brandMark_ =
        dependencies_.brand.menubarIcon(QApplication::palette()).pixmap(iconSize, iconSize);
    if (RecordingCoordinator* coordinator = coordinator_.data()) {
        connect(coordinator, &RecordingCoordinator::stateChanged, this,
                &TrayIconPresenter::refresh);
        connect(coordinator, &RecordingCoordinator::elapsedSecondsChanged, this,
                &TrayIconPresenter::refresh);
    }
    refresh();
    // The tray icon does not take ownership of the menu; menu_ keeps it.
    trayIcon_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIconPresenter::rebuildMenu);
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            &TrayIconPresenter::handleActivation);
    // Gives the menu its entries before its first aboutToShow.
    rebuildMenu();
}

// Defined here, where QMenu is a complete type, as the unique_ptr members need to delete it.
// Members are destroyed in reverse order of declaration, so the tray icon goes before the menu it
// points to.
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
    // Deletes the "Open" and "Quit" actions, which this menu owns, but only takes the delegate's
    // entries off the list. It comes before the assignment below, which destroys the menu owning
    // those entries.
    menu_->clear();
    dockMenu_ = dependencies_.delegate.dockMenu();
    if (dockMenu_ && !dockMenu_->actions().isEmpty()) {
        // The actions are shared, not copied, so dockMenu_ has to live as long as they are listed
        // here.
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

void TrayIconPresenter::setVaultError(bool hasError) {
    vaultError_ = hasError;
    refresh();
}

void TrayIconPresenter::refresh() {
    const RecordingCoordinator* coordinator = coordinator_.data();
    const bool recording = coordinator != nullptr &&
                           coordinator->state().stateCase() == RecordingState::Case::recording;
    const Look look{.recording = recording, .vaultError = vaultError_};
    // A default look_ equals the idle look, so without lookShown_ an idle first refresh would
    // leave the tray without an icon.
    if (!lookShown_ || look != look_) {
        look_ = look;
        lookShown_ = true;
        trayIcon_->setIcon(QIcon(composeIcon(brandMark_, look)));
        ++iconUpdates_;
    }
    const QString toolTip =
        toolTipText(recording, coordinator != nullptr ? coordinator->elapsedSeconds() : 0);
    // While recording, a new second changes this text but not the look, so such a refresh sets the
    // tooltip without composing the icon again.
    if (toolTip != toolTip_ || toolTipUpdates_ == 0) {
        toolTip_ = toolTip;
        trayIcon_->setToolTip(toolTip);
        ++toolTipUpdates_;
    }
}

QString TrayIconPresenter::toolTipText(bool recording, int elapsedSeconds) {
    if (!recording)
        return QStringLiteral("Sorvel");
    return QStringLiteral("Sorvel — Recording ") +
           QString::fromStdString(ElapsedTime::string(elapsedSeconds));
}

QPixmap TrayIconPresenter::composeIcon(const QPixmap& brandMark, const Look& look) {
    QPixmap canvas(iconSize, iconSize);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!brandMark.isNull())
        painter.drawPixmap(QRect(0, 0, iconSize, iconSize), brandMark);
    // With an icon size of 22 the pill spans 0.5 to 21.5 across and 12.5 to 21.5 down, half a
    // pixel inside the edges.
    if (look.recording) {
        // A pill across the lower edge, wide enough for the three letters at this size.
        const QRectF pill(0.5, iconSize - 9.5, iconSize - 1.0, 9.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent().color());
        // The radius is half the pill's height of 9, which makes both ends half circles.
        painter.drawRoundedRect(pill, 4.5, 4.5);
        QFont font = QApplication::font();
        // Set in pixels, so the letters keep to the 9-pixel pill whatever the application font's
        // point size.
        font.setPixelSize(7);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, QStringLiteral("REC"));
    }
    if (look.vaultError) {
        // The recording branch leaves a white pen behind, which would outline the dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(errorColour));
        // Covers 14 to 22 across and 0 to 8 down, clear of the pill that starts at 12.5, so both
        // marks can show together.
        painter.drawEllipse(QRectF(iconSize - 8.0, 0.0, 8.0, 8.0));
    }
    // Painting has to end before the pixmap is returned, because the painter is still in scope at
    // that point.
    painter.end();
    return canvas;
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
    // Context requests land here too, since the tray icon opens its context menu by itself.
    default:
        break;
    }
}

} // namespace sorvel
