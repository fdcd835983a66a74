/*
 * Shows the pill or a notice in one reused top-level window, swapping its content widget, sizing
 * it and placing it on each show. A notice also starts a coroutine that hides the window after a
 * wait. Every show or hide raises a shared generation number, and the coroutine acts only if its
 * own number is still current.
 */
#include "SorvelApp/Feedback/ListeningIndicatorPanel.hpp"

#include "SorvelApp/Feedback/ListeningIndicatorContent.hpp"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace sorvel {

// A free function holding a guarded pointer, so the wait can outlast the indicator.
QCoro::Task<> hideNoticeLater(QPointer<ListeningIndicatorPanel> self, std::uint64_t generation) {
    ListeningIndicatorPanel* indicator = self.data();
    if (indicator == nullptr)
        co_return;
    // Copied into the coroutine, so the function stays alive during the wait even if the indicator
    // is destroyed.
    PreflightSleep sleep = indicator->noticeSleep_;
    co_await sleep(ListeningIndicatorPanel::noticeDuration);
    indicator = self.data(); // the indicator may be gone after the wait
    // For example, a notice numbered 5 followed by showListening, which makes it 6, leaves the
    // pill visible when the notice's wait ends.
    if (indicator == nullptr || indicator->noticeGeneration_ != generation)
        co_return;
    if (indicator->panel_)
        indicator->panel_->hide();
}

ListeningIndicatorPanel::ListeningIndicatorPanel(PreflightSleep noticeSleep, QObject* parent)
    : QObject(parent),
      noticeSleep_(noticeSleep ? std::move(noticeSleep) : defaultPreflightSleep(this)) {}

ListeningIndicatorPanel::~ListeningIndicatorPanel() {
    // The window has no parent to delete it; the guarded pointer is null if it was never made or
    // is already gone.
    delete panel_.data();
}

void ListeningIndicatorPanel::makePanelIfNeeded() {
    if (panel_)
        return;
    auto* panel =
        new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                 Qt::X11BypassWindowManagerHint);
    panel->setObjectName(QStringLiteral("listeningIndicatorPanel"));
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    panel->resize(pillSize);
    panel_ = panel;
}

void ListeningIndicatorPanel::showContent(QSize size, const QString& noticeText, bool isPill) {
    makePanelIfNeeded();
    QLayout* layout = panel_->layout();
    // takeAt hands over the layout item but not its widget, so both are deleted here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QSize contentSize = size;
    if (!isPill) {
        // A long notice wraps onto more lines instead of being cut: grow to the text's height.
        QFont textFont = panel_->font();
        textFont.setPixelSize(12);
        textFont.setWeight(QFont::Medium);
        // Measures at 268 pixels (300 - 32), narrower than the 288 painted in a 320-wide notice. A
        // text 45 high gives 45 + 24 = 69; one 15 high stays at the minimum of 56.
        const QRect needed = QFontMetrics(textFont).boundingRect(
            QRect(0, 0, std::min(size.width(), 300) - 32, 10000),
            Qt::AlignCenter | Qt::TextWordWrap, noticeText);
        contentSize.setHeight(std::max(size.height(), needed.height() + 24));
    }
    auto* content = new ListeningIndicatorContent(isPill, noticeText, panel_);
    layout->addWidget(content);
    content->show(); // a child added to a visible panel would otherwise appear one event later
    panel_->setFixedSize(contentSize);
    // Lay the new content out now, so it is drawn at its size from the first frame.
    layout->activate();
    // Must follow the resize, because the position is computed from the panel's current size.
    positionNearActiveScreen();
    panel_->show();
    panel_->raise();
}

void ListeningIndicatorPanel::showListening() {
    cancelPendingNoticeHide();
    showContent(pillSize, QString(), true);
}

void ListeningIndicatorPanel::showNotice(const QString& text) {
    const std::uint64_t generation = ++noticeGeneration_;
    showContent(noticeSize, text, false);
    // The returned task is dropped; the coroutine carries on by itself.
    hideNoticeLater(QPointer<ListeningIndicatorPanel>(this), generation);
}

void ListeningIndicatorPanel::hide() {
    cancelPendingNoticeHide();
    makePanelIfNeeded();
    panel_->hide();
}

void ListeningIndicatorPanel::cancelPendingNoticeHide() {
    ++noticeGeneration_;
}

void ListeningIndicatorPanel::positionNearActiveScreen() {
    QList<Screen> screens;
    // The primary screen goes first because position() falls back to index 0.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr)
        screens.append({.frame = primary->geometry(), .available = primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append({.frame = screen->geometry(), .available = screen->availableGeometry()});
    }
    if (const auto topLeft = position(QCursor::pos(), screens, panel_->size()))
        panel_->move(*topLeft);
}

std::optional<QPoint> ListeningIndicatorPanel::position(QPoint cursor, const QList<Screen>& screens,
                                                        QSize panel) {
    if (screens.isEmpty())
        return std::nullopt;
    const Screen* chosen = &screens.front();
    for (const Screen& screen : screens) {
        const QRect& f = screen.frame;
        if (cursor.x() >= f.x() && cursor.x() < f.x() + f.width() && cursor.y() >= f.y() &&
            cursor.y() < f.y() + f.height()) {
            chosen = &screen;
            break;
        }
    }
    const QRect& area = chosen->available;
    const double left = area.x() + area.width() / 2.0 - panel.width() / 2.0;
    // With an available area of 1920 by 1080 at the origin and the 160 by 44 pill, left is 880 and
    // bottom 885.6, so the top rounds to 842.
    const double bottom = area.y() + area.height() - 0.18 * area.height();
    return QPoint(static_cast<int>(std::lround(left)),
                  static_cast<int>(std::lround(bottom - panel.height())));
}

} // namespace sorvel
