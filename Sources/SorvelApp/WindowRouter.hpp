#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace sorvel {

// The application's windows, one per id. Each area that builds a window registers a factory
// for its id (usually from SorvelApp, where the services exist); opening an id builds its
// window on first use, or shows and raises the one that exists. A window the user closes is
// destroyed, and the next open builds a new one from the factory. Every window opened here is
// kept inside its screen's available area (WindowPlacement).
//
// GUI thread only. The router owns its windows.
class WindowRouter : public QObject {
    Q_OBJECT
public:
    // The ids the application uses.
    static constexpr const char* mainId = "main";
    static constexpr const char* settingsId = "settings";
    static constexpr const char* onboardingId = "onboarding";
    static constexpr const char* privacyInformationId = "privacy-information";
    static constexpr const char* panelId = "panel";

    // Builds a fresh window for an id; the router takes ownership.
    using Factory = std::function<std::unique_ptr<QWidget>()>;

    explicit WindowRouter(LogSink log = standardErrorLogSink(), QObject* parent = nullptr);
    ~WindowRouter() override;

    // Registers (or replaces) the factory of an id; a window already built stays until closed.
    void registerWindow(const QString& id, Factory factory);
    bool hasFactory(const QString& id) const;

    // Builds the window if needed, then shows it (restored when it was minimized), raises and
    // activates it. False when no factory is registered for the id (logged once per id) or the
    // factory built nothing.
    bool open(const QString& id);

    // Shows a window of the application as the user asked for it: out of minimized, in front,
    // with the focus and inside its screen. Any other state (maximized, full screen) stays.
    static void bringForward(QWidget& window);

    // Closes the window of the id, if one exists (it is then destroyed).
    void close(const QString& id);

    // The window of the id while it exists (a closed one until its deferred deletion), else
    // null.
    QWidget* window(const QString& id) const;
    // The window of the id while it is open (built and not closed or hidden), else null.
    QWidget* openWindow(const QString& id) const;

    // Whether any window of the router is visible.
    bool hasVisibleWindows() const;

Q_SIGNALS:
    // A window was built for the id (not emitted when an existing one is raised).
    void windowCreated(const QString& id, QWidget* window);

private:
    LogSink log_;
    std::map<QString, Factory> factories_;
    std::map<QString, QPointer<QWidget>> windows_;
    std::set<QString> reportedMissing_;
};

} // namespace sorvel
