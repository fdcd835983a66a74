/*
 * Builds the tray popup once, in the constructor, and afterwards only re-reads its owners: their
 * change signals lead to refreshBanners(), which sets the four banners again and lets the panel
 * fit the window, or to the panel's own refresh slots. Showing the popup refreshes the banners
 * first, then positions the window and activates it. That activation is what changeEvent() relies
 * on, since the popup closes itself when it stops being the active window.
 */
#include "SorvelApp/MenuBarContent.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/SoundServerDeviceMonitor.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvel {

namespace {

// The fallback for Dependencies::micDevices. The list is asked for anew on each call, so a device
// plugged in later appears at the next read.
std::vector<MicDevice> soundServerInputs() {
    std::vector<MicDevice> devices;
    for (const InputDevice& device : MicrophoneCapture::availableInputDevices())
        devices.push_back({.uid = device.uid, .name = device.name});
    return devices;
}

// Keeps "no text" apart from "empty text": showBanner() hides a banner for nullopt, but would show
// one for an empty string.
std::optional<QString> toQString(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

} // namespace

MenuBarContent::MenuBarContent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      dependencies_(std::move(dependencies)) {
    setObjectName(QStringLiteral("menuBarContent"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Sorvel"));
    // The fallbacks are filled in before the panel is built, because PanelView receives them from
    // dependencies_ below. The sound server's monitor is added only along with its device list; a
    // caller that brings its own list without a change source gets no change reports.
    if (!dependencies_.micDevices) {
        dependencies_.micDevices = soundServerInputs;
        if (!dependencies_.micDeviceChanges)
            dependencies_.micDeviceChanges = std::make_shared<SoundServerDeviceMonitor>();
    }
    if (!dependencies_.openURL) {
        // Shared rather than unique because std::function needs a copyable callable; the opener
        // lives as long as some copy of openURL does.
        auto opener = std::make_shared<SystemDesktopOpener>();
        dependencies_.openURL = [opener](const QUrl& url, std::function<void(bool)> done) {
            opener->openApplicationLink(url, std::move(done));
        };
    }

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Ties the window's size to the layout's size hint, so the popup grows and shrinks as banners
    // appear and go.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    AppEnvironment& environment = dependencies_.environment;
    auto* dismissRecovery = new QPushButton;
    dismissRecovery->setObjectName(QStringLiteral("recoveryBannerDismiss"));
    // Clearing the text is enough: confirmationTextChanged then hides the banner through
    // refreshBanners(). The capture is of a reference, so it names the environment itself, which
    // outlives the popup, and not a local of this constructor.
    connect(dismissRecovery, &QPushButton::clicked, this,
            [&environment] { environment.launchRecovery()->setConfirmationText(std::nullopt); });
    recovery_ = makeBanner(QStringLiteral("recoveryBanner"), dismissRecovery);

    auto* dismissWatch = new QPushButton;
    dismissWatch->setObjectName(QStringLiteral("watchFolderFailureBannerDismiss"));
    connect(dismissWatch, &QPushButton::clicked, this, [this] {
        if (dependencies_.watchFolder)
            dependencies_.watchFolder->dismissFailureBanner();
    });
    watchFailure_ = makeBanner(QStringLiteral("watchFolderFailureBanner"), dismissWatch);

    // Without a trailing button the user can't dismiss this one; it goes when the presenter's text
    // does.
    flush_ = makeBanner(QStringLiteral("flushConfirmationBanner"), nullptr);

    auto* chooseVault = new QPushButton(tr("Choose vault…"));
    chooseVault->setObjectName(QStringLiteral("chooseVaultButton"));
    chooseVault->setCursor(Qt::PointingHandCursor);
    chooseVault->setStyleSheet(
        QStringLiteral("QPushButton{background:transparent; border:none; color:%1;"
                       " font-size:12px; font-weight:600;}")
            .arg(Theme::styleSheetValue(Theme::accent().color())));
    connect(chooseVault, &QPushButton::clicked, this, [this] {
        if (dependencies_.vault)
            dependencies_.vault->chooseVault();
    });
    vaultError_ = makeBanner(QStringLiteral("vaultErrorBanner"), chooseVault);
    // Kept apart from the Banner because refreshBanners() changes this button's label and
    // visibility independently of the banner's text.
    vaultErrorButton_ = chooseVault;
    for (QPushButton* dismiss : {dismissRecovery, dismissWatch}) {
        dismiss->setIcon(SymbolPainter::icon(SymbolPainter::Symbol::xmarkCircle,
                                             Theme::panelTextMuted().color(), 14));
        dismiss->setAccessibleName(tr("Dismiss"));
        dismiss->setCursor(Qt::PointingHandCursor);
        dismiss->setStyleSheet(QStringLiteral("QPushButton{background:transparent; border:none;}"));
    }
    // The order of this list is the order on screen. The list holds copies of the Banner structs,
    // which is fine as they carry only widget pointers.
    for (const Banner& banner : {recovery_, watchFailure_, flush_, vaultError_})
        stack->addWidget(banner.frame);

    // Copied to locals so that the panel's callbacks capture the services themselves; either
    // pointer may be null, and each callback below checks for that.
    GlobalShortcutRegistry* shortcuts = dependencies_.shortcuts;
    WatchFolderPresenter* watchFolder = dependencies_.watchFolder;
    UpdaterController& updater = dependencies_.updater;
    panel_ = new PanelView({
        .vm = *environment.panelViewModel(),
        .onOpenSettings =
            [this] {
                WindowRouting::openSettingsFromAccessory(SettingsTab::general,
                                                         dependencies_.environment.routing(),
                                                         dependencies_.openSettingsAction);
            },
        .watchFolderStatusLine = [watchFolder]() -> std::optional<QString> {
            return watchFolder ? watchFolder->panelStatusLine() : std::nullopt;
        },
        .onCheckForUpdates = [&updater] { updater.checkForUpdates(); },
        .requestQuit = dependencies_.requestQuit,
        .hotkeyText = [shortcuts]() -> std::optional<QString> {
            if (!shortcuts)
                return std::nullopt;
            return shortcuts->displayText(GlobalShortcutName::toggleRecording());
        },
        .hotkeyAvailable =
            [shortcuts] {
                // With no registry the hotkey counts as available, in line with the default chord
                // being shown. With one, both conditions must hold: shortcuts work at all, and
                // this particular chord was not refused.
                return shortcuts == nullptr ||
                       (shortcuts->isAvailable() &&
                        !shortcuts->isRefused(GlobalShortcutName::toggleRecording()));
            },
        .micDevices = dependencies_.micDevices,
        .micDeviceChanges = dependencies_.micDeviceChanges,
        .openURL = dependencies_.openURL,
        .revealNote =
            [opener = environment.sharedDesktopOpener()](const std::filesystem::path& note,
                                                         std::function<void(bool)> done) {
                // The opener is captured by value, so the callback doesn't have to go back to the
                // environment for it.
                opener->revealFileAndReport(QString::fromStdString(note.string()), std::move(done));
            },
        .panelMark = dependencies_.panelMark,
        .animated = dependencies_.animated,
    });
    stack->addWidget(panel_);

    // Connected without a null check, unlike the services below: the recovery coordinator is
    // expected to exist whenever the popup does.
    connect(environment.launchRecovery(), &LaunchRecoveryCoordinator::confirmationTextChanged, this,
            &MenuBarContent::refreshBanners);
    if (watchFolder) {
        connect(watchFolder, &WatchFolderPresenter::failureBannerTextChanged, this,
                &MenuBarContent::refreshBanners);
        connect(watchFolder, &WatchFolderPresenter::batchTotalChanged, panel_,
                &PanelView::refreshWatchFolderLine);
        connect(watchFolder, &WatchFolderPresenter::waitingForVaultChanged, panel_,
                &PanelView::refreshWatchFolderLine);
    }
    // The line is read from the progress, which moves on without anyone reading it: each
    // change re-reads it, so a batch shows and advances while the panel is open.
    if (WatchFolderBridge* watch = environment.watchFolderCoordinator())
        connect(watch, &WatchFolderBridge::progressChanged, panel_,
                &PanelView::refreshWatchFolderLine);
    if (VaultErrorPresenter* vault = dependencies_.vault) {
        connect(vault, &VaultErrorPresenter::lastFlushConfirmationChanged, this,
                &MenuBarContent::refreshBanners);
        connect(vault, &VaultErrorPresenter::flushesFinished, this,
                &MenuBarContent::refreshBanners);
        // The banner counts the queue, which grows while the vault stays unreachable.
        connect(vault, &VaultErrorPresenter::queueChanged, this, &MenuBarContent::refreshBanners);
        connect(&vault->reachability(), &VaultReachability::stateChanged, this,
                &MenuBarContent::refreshBanners);
    }
    if (shortcuts) {
        connect(shortcuts, &GlobalShortcutRegistry::shortcutChanged, panel_,
                &PanelView::refreshOnAppearance);
        // A chord another application let go shows on the button again.
        connect(shortcuts, &GlobalShortcutRegistry::refusalChanged, panel_,
                &PanelView::refreshOnAppearance);
    }
    // Must come after panel_ is set, since refreshBanners() ends by calling into it. It gives the
    // banners their first state, as the signals above report only later changes.
    refreshBanners();
}

MenuBarContent::~MenuBarContent() = default;

// The name serves three ends: it identifies the frame, forms the names of the icon and text
// labels, and is the style sheet's selector. With the selector bound to that name, the background
// applies to the frame and not to the labels inside, which are QFrames too. The widgets get their
// parent when they are added to a layout.
MenuBarContent::Banner MenuBarContent::makeBanner(const QString& name, QPushButton* trailing) {
    Banner banner;
    banner.frame = new QFrame;
    banner.frame->setObjectName(name);
    banner.frame->setFixedWidth(PanelView::panelWidth);
    // Black at 0.3 over the opaque card: the popup has no desktop behind it to show through.
    const QColor card = Theme::panelCard().color();
    // Painting black at 0.3 over a colour leaves 0.7 of each channel, cut to a whole number: 255
    // becomes 178.
    const QColor shade(int(card.red() * 0.7), int(card.green() * 0.7), int(card.blue() * 0.7));
    banner.frame->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;}").arg(name, Theme::styleSheetValue(shade)));
    auto* row = new QHBoxLayout(banner.frame);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    banner.icon = new QLabel;
    banner.icon->setObjectName(name + QStringLiteral("Icon"));
    row->addWidget(banner.icon);
    banner.text = new QLabel;
    banner.text->setObjectName(name + QStringLiteral("Text"));
    banner.text->setWordWrap(true);
    banner.text->setStyleSheet(
        QStringLiteral("color:%1; font-size:12px; font-weight:500; background:transparent;")
            .arg(Theme::styleSheetValue(Theme::panelText().color())));
    // The text takes all spare width, which pushes the trailing button to the right edge.
    row->addWidget(banner.text, 1);
    if (trailing)
        row->addWidget(trailing);
    // An explicit hide() survives the parent being shown, so a banner stays away until
    // showBanner() gets a text for it.
    banner.frame->hide();
    return banner;
}

// Presence of the text decides visibility. When it is absent the old text and icon stay on the
// hidden widgets and are replaced before the next showing.
void MenuBarContent::showBanner(Banner& banner, const std::optional<QString>& text,
                                bool isFailure) {
    banner.frame->setVisible(text.has_value());
    if (!text)
        return;
    banner.text->setText(*text);
    const auto kind =
        isFailure ? SymbolPainter::Symbol::warningTriangle : SymbolPainter::Symbol::checkCircle;
    banner.icon->setPixmap(SymbolPainter::pixmap(
        kind, isFailure ? Theme::accent().color() : Theme::readyGreen().color(), 14, 2.0));
    // A pixmap can't tell which symbol it was drawn from, so the name is kept beside it as a
    // property.
    banner.icon->setProperty("symbol", SymbolPainter::name(kind));
}

// Sets all four banners from their owners whichever signal arrived, so it can run at any time and
// in any order. A null presenter gives nullopt and thereby a hidden banner.
void MenuBarContent::refreshBanners() {
    const std::optional<QString>& recovery =
        dependencies_.environment.launchRecovery()->confirmationText();
    // The coordinator hands over one text for success and failure alike, and the wording tells
    // them apart: a text that begins with "Couldn't" gets the warning triangle, another one the
    // check mark. Rewording or translating that text therefore affects the icon.
    showBanner(recovery_, recovery, recovery && recovery->startsWith(QStringLiteral("Couldn't")));
    showBanner(watchFailure_,
               dependencies_.watchFolder ? dependencies_.watchFolder->failureBannerText()
                                         : std::nullopt,
               true);
    const VaultErrorPresenter* vault = dependencies_.vault;
    showBanner(flush_, vault ? toQString(vault->lastFlushConfirmation()) : std::nullopt, false);
    showBanner(vaultError_,
               vault && vault->hasError() ? toQString(vault->bannerText()) : std::nullopt, true);
    // The button names what the banner is about; a banner about the vault's own files has none.
    const std::optional<std::string> button = vault ? vault->bannerButtonText() : std::nullopt;
    vaultErrorButton_->setVisible(button.has_value());
    if (button)
        vaultErrorButton_->setText(tr(button->c_str()));
    // Last, because the height depends on which banners are now visible.
    panel_->fitWindowToContents();
}

// The handler is stored in the routing object and may be called after the popup is gone, so it
// captures a copy of the action and a guarded pointer, never this.
void MenuBarContent::installOpenSettingsHandler() {
    WindowRouting* routing = &dependencies_.environment.routing();
    std::function<void()> action = dependencies_.openSettingsAction;
    QPointer<WindowRouting> guarded(routing);
    routing->setOpenSettingsHandler([guarded, action](SettingsTab tab) {
        if (guarded)
            WindowRouting::openSettingsFromAccessory(tab, *guarded, action);
    });
}

// QRect::right() and bottom() are the last pixel inside, hence the + 1 terms. Example: a 24x24
// icon at (1800, 0), a 300x400 popup and a 1920x1080 screen at the origin. The icon's centre is x
// 1811, so x starts at 1661 and is clamped to 1620; the icon is in the upper half, so y is 24.
QPoint MenuBarContent::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < screen.center().y() ? anchor.bottom() + 1
                                                      : anchor.top() - size.height();
    // The inner std::max keeps the upper bound from falling below the lower one, which std::clamp
    // doesn't allow. A popup wider or taller than the screen is pinned to the left or top edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarContent::placeBesideTray() {
    // Fitting comes first because placement() below works from the window's current size().
    panel_->fitWindowToContents();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect anchor = dependencies_.anchorGeometry ? dependencies_.anchorGeometry() : QRect();
    // The icon may sit on another screen than the primary one; the popup then belongs on the
    // icon's screen.
    if (!anchor.isEmpty())
        if (QScreen* at = QGuiApplication::screenAt(anchor.center()))
            screen = at;
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // No known tray position: a one-pixel anchor near the top-right corner stands in, and the
    // clamping in placement() moves the popup flush with the right edge.
    if (anchor.isEmpty())
        anchor = QRect(area.right() - 1, area.top(), 1, 1);
    move(placement(anchor, size(), area));
}

// The banners are refreshed before placing, since their visibility changes the size. The window is
// activated so that a later click elsewhere arrives as an ActivationChange.
void MenuBarContent::showEvent(QShowEvent* event) {
    installOpenSettingsHandler();
    refreshBanners();
    QWidget::showEvent(event);
    placeBesideTray();
    activateWindow();
}

void MenuBarContent::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Goes on only when a visible popup has just lost activation; gaining it, or losing it while
    // hiding, needs no action.
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible())
        return;
    // The activation moves on before a popup of ours is visible: decide once events settle.
    QTimer::singleShot(0, this, [this] {
        // Checked again because focus may have come back in the meantime, or gone to a menu or
        // dialog opened by the panel. With this as the timer's context, the callback is dropped if
        // the popup is destroyed first.
        if (isActiveWindow() || panel_->hasOpenChildWindow())
            return;
        const QWidget* active = QApplication::activeWindow();
        if (active && (active == this || isAncestorOf(active)))
            return;
        close();
    });
}

} // namespace sorvel
