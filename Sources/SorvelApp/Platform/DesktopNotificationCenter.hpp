#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace sorvel {

// The desktop's notification server (org.freedesktop.Notifications on the session bus), the
// application's one user-notification center. It posts notifications with a category's single
// action, remembers which category each delivered id belongs to, and hands the user's response
// (the notification itself or its action button) for one of those ids to the response handler.
// Responses for other ids (another program's notifications) are ignored.
//
// GUI thread only. Every call is asynchronous: the coroutines never block the event loop, and
// each D-Bus call gives up after the call timeout (a server that never answers counts as none).
// Nothing here throws.
class DesktopNotificationCenter : public QObject {
    Q_OBJECT
public:
    struct Category {
        QString identifier;       // e.g. "sorvel.openApp"
        QString actionIdentifier; // the identifier with ".action" appended
        QString actionTitle;
        bool operator==(const Category&) const = default;
    };

    struct Content {
        QString title;
        QString body;
        std::optional<QString> categoryIdentifier = std::nullopt;
    };

    // Called with the category identifier of the notification the user responded to (empty for
    // one posted without a category).
    using ResponseHandler = std::function<void(const QString& categoryIdentifier)>;

    struct Configuration {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString applicationName = QStringLiteral("Sorvel");
        QString desktopEntry = QStringLiteral("com.sorvel.app");
        std::chrono::milliseconds callTimeout = std::chrono::seconds(5);
    };

    // On the session bus, with the application's name and desktop entry.
    explicit DesktopNotificationCenter(QObject* parent = nullptr);
    explicit DesktopNotificationCenter(Configuration configuration, QObject* parent = nullptr);

    // The process-wide center on the session bus, built at the first call (GUI thread).
    static DesktopNotificationCenter& current();

    // True when a notification server answers GetServerInformation now.
    QCoro::Task<bool> isServerAvailable();

    // Replaces the registered categories; a later post with one of them carries its action.
    void setCategories(QList<Category> categories);
    QList<Category> categories() const { return categories_; }

    // Posts the notification; the id the server gave, or none when no server answered or the
    // server refused. A category that is not registered posts without an action button. The body
    // is plain text: where the server reads markup in bodies, it is escaped first, so a file
    // name such as "a<b>.ogg" shows as it is.
    QCoro::Task<std::optional<std::uint32_t>> post(Content content);

    void setResponseHandler(ResponseHandler handler) { responseHandler_ = std::move(handler); }

    // The category a delivered id belongs to; none for ids not posted here.
    std::optional<QString> categoryOf(std::uint32_t notificationId) const;

private Q_SLOTS:
    void onActionInvoked(uint notificationId, const QString& actionKey);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    // Whether the server reads markup in bodies, asked once; none while no server has answered.
    QCoro::Task<std::optional<bool>> readsBodyMarkup();

    Configuration configuration_;
    std::optional<bool> readsBodyMarkup_;
    QList<Category> categories_;
    std::map<std::uint32_t, QString> delivered_;
    ResponseHandler responseHandler_;
};

} // namespace sorvel
