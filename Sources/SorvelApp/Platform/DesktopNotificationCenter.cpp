/*
 * Talks to the notification server over D-Bus: calls go out from coroutines that await a reply,
 * and the user's answers come back as signals. Posting first learns whether bodies are read as
 * markup, escapes the body if so, adds the category's action and sends Notify. The id in the reply
 * is stored with the category in delivered_, which the action signal looks up and the close signal
 * erases. Categories must be registered before the post that needs their action, and the response
 * handler before the click.
 */
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace sorvel {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
// The action key servers use for a click on the notification itself.
const QString defaultActionKey = QStringLiteral("default");

} // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QObject* parent)
    : DesktopNotificationCenter(Configuration{}, parent) {}

DesktopNotificationCenter::DesktopNotificationCenter(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
    // The string-based SLOT signatures have to match the slots' declarations, and their argument
    // types the signal's D-Bus signature.
    configuration_.bus.connect(serviceName, objectPath, interfaceName,
                               QStringLiteral("ActionInvoked"), this,
                               SLOT(onActionInvoked(uint, QString)));
    configuration_.bus.connect(serviceName, objectPath, interfaceName,
                               QStringLiteral("NotificationClosed"), this,
                               SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotificationCenter& DesktopNotificationCenter::current() {
    // Lives until exit: the response routing must reach it for the whole life of the process.
    static auto* center = new DesktopNotificationCenter();
    return *center;
}

QCoro::Task<bool> DesktopNotificationCenter::isServerAvailable() {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, interfaceName, QStringLiteral("GetServerInformation"));
    const QDBusMessage reply = co_await configuration_.bus.asyncCall(
        call, static_cast<int>(configuration_.callTimeout.count()));
    // The notification specification defines four return values here; an error, a timeout or
    // another count reads as no server.
    co_return reply.type() == QDBusMessage::ReplyMessage&& reply.arguments().size() == 4;
}

void DesktopNotificationCenter::setCategories(QList<Category> categories) {
    categories_ = std::move(categories);
}

QCoro::Task<std::optional<bool>> DesktopNotificationCenter::readsBodyMarkup() {
    // Only a definite answer is cached. After a timeout or another error the value stays empty, so
    // the next post asks again.
    if (readsBodyMarkup_)
        co_return readsBodyMarkup_;
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                             QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await configuration_.bus.asyncCall(
        call, static_cast<int>(configuration_.callTimeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
        readsBodyMarkup_ =
            reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
    } else if (reply.type() == QDBusMessage::ErrorMessage &&
               reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
        readsBodyMarkup_ = false; // a server without the call offers no markup either
    }
    co_return readsBodyMarkup_;
}

QCoro::Task<std::optional<std::uint32_t>> DesktopNotificationCenter::post(Content content) {
    const std::optional<bool> markup = co_await readsBodyMarkup();
    if (!markup)
        co_return std::nullopt; // no server answers: a Notify would only wait as long again
    // The ampersand is replaced first; done last, it would turn a new &lt; into &amp;lt;. With
    // this order a<b is sent as a&lt;b.
    if (*markup) {
        // The markup's own entities; quotes stay as they are, which every such server reads.
        content.body.replace(u'&', QStringLiteral("&amp;"))
            .replace(u'<', QStringLiteral("&lt;"))
            .replace(u'>', QStringLiteral("&gt;"));
    }
    QStringList actions;
    QString category;
    if (content.categoryIdentifier) {
        category = *content.categoryIdentifier;
        for (const Category& registered : categories_) {
            if (registered.identifier != category)
                continue;
            // The action list alternates key and label. For identifier sorvel.openApp it holds
            // default, the title, sorvel.openApp.action and the title again, so body click and
            // button carry the same label.
            actions << defaultActionKey << registered.actionTitle << registered.actionIdentifier
                    << registered.actionTitle;
            break;
        }
    }
    if (actions.isEmpty()) {
        // A click on any notification still brings the response back to us.
        actions << defaultActionKey << configuration_.applicationName;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), configuration_.desktopEntry);

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("Notify"));
    // Notify has a fixed D-Bus signature, so the casts pin the integer types. The 0 replaces no
    // earlier notification, the empty string names no icon, and -1 leaves the expiry time to the
    // server.
    call << configuration_.applicationName << uint(0) << QString() << content.title << content.body
         << actions << hints << int(-1);
    const QDBusMessage reply = co_await configuration_.bus.asyncCall(
        call, static_cast<int>(configuration_.callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        co_return std::nullopt;
    bool isNumber = false;
    const uint id = reply.arguments().front().toUInt(&isNumber);
    // The specification rules out 0 as an id, so it counts as a failure, like a reply that is not
    // a number.
    if (!isNumber || id == 0)
        co_return std::nullopt;
    // An unregistered category is stored too, so a click still reports it although no button was
    // shown; without a category the stored text is empty.
    delivered_[id] = category;
    co_return id;
}

// An empty string means posted without a category, while no value means the id is unknown or
// already closed.
std::optional<QString> DesktopNotificationCenter::categoryOf(std::uint32_t notificationId) const {
    const auto found = delivered_.find(notificationId);
    if (found == delivered_.end())
        return std::nullopt;
    return found->second;
}

void DesktopNotificationCenter::onActionInvoked(uint notificationId, const QString& actionKey) {
    Q_UNUSED(actionKey) // the notification and its action button lead to the same place
    const auto category = categoryOf(notificationId);
    if (!category || !responseHandler_)
        return;
    responseHandler_(*category);
}

void DesktopNotificationCenter::onNotificationClosed(uint notificationId, uint reason) {
    Q_UNUSED(reason)
    // A closed notification can no longer be answered; forgetting it keeps the table small.
    delivered_.erase(notificationId);
}

} // namespace sorvel
