#include "SorvelApp/WindowRouter.hpp"

#include "SorvelApp/WindowPlacement.hpp"

namespace sorvel {

namespace {

// A window that was closed (or hidden) is never shown again; it waits for its deletion.
bool isClosed(const QWidget& window) {
    return window.isHidden();
}

} // namespace

WindowRouter::WindowRouter(LogSink log, QObject* parent) : QObject(parent), log_(std::move(log)) {}

WindowRouter::~WindowRouter() {
    for (auto& [id, window] : windows_)
        delete window.data();
}

void WindowRouter::registerWindow(const QString& id, Factory factory) {
    factories_[id] = std::move(factory);
}

bool WindowRouter::hasFactory(const QString& id) const {
    return factories_.count(id) != 0;
}

bool WindowRouter::open(const QString& id) {
    QWidget* existing = window(id);
    if (existing != nullptr && isClosed(*existing)) {
        // A closed window waits for its deferred deletion; it is never shown again.
        windows_.erase(id);
        existing->deleteLater();
        existing = nullptr;
    }
    if (existing == nullptr) {
        const auto factory = factories_.find(id);
        if (factory == factories_.end() || !factory->second) {
            if (reportedMissing_.insert(id).second && log_)
                log_("[WindowRouter] No window is registered for \"" + id.toStdString() + "\"");
            return false;
        }
        std::unique_ptr<QWidget> built = factory->second();
        if (!built)
            return false;
        existing = built.release();
        // Closing destroys the window, so the next open starts from a fresh one.
        existing->setAttribute(Qt::WA_DeleteOnClose);
        windows_[id] = existing;
        Q_EMIT windowCreated(id, existing);
    }
    WindowPlacement::placeBeforeShowing(*existing);
    bringForward(*existing);
    return true;
}

void WindowRouter::bringForward(QWidget& window) {
    // Showing and raising an iconic window leaves it iconic: without a taskbar it would be
    // out of reach.
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    WindowPlacement::keepInsideScreen(window);
}

void WindowRouter::close(const QString& id) {
    if (QWidget* existing = window(id))
        existing->close();
}

QWidget* WindowRouter::window(const QString& id) const {
    const auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.data();
}

QWidget* WindowRouter::openWindow(const QString& id) const {
    QWidget* existing = window(id);
    return existing != nullptr && !isClosed(*existing) ? existing : nullptr;
}

bool WindowRouter::hasVisibleWindows() const {
    for (const auto& [id, window] : windows_)
        if (QWidget* shown = window.data(); shown != nullptr && !isClosed(*shown))
            return true;
    return false;
}

} // namespace sorvel
