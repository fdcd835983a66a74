#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QWidget>

#include <stdexcept>

namespace sorvel::test {

// Thrown when a named object is missing, of another type, or not unique.
class WidgetLookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one object of type T named `objectName` below `root` (at any depth).
template <typename T> T& findByName(const QObject& root, const QString& objectName) {
    const auto found = root.findChildren<T*>(objectName);
    if (found.size() != 1)
        throw WidgetLookupError(
            QStringLiteral("expected one %1 named \"%2\" below \"%3\", found %4")
                .arg(QString::fromLatin1(T::staticMetaObject.className()), objectName,
                     root.objectName())
                .arg(found.size())
                .toStdString());
    return *found.front();
}

// The one widget of type T named `objectName` among all top-level widgets (themselves
// included) and their descendants.
template <typename T> T& findWidgetByName(const QString& objectName) {
    QList<T*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* self = qobject_cast<T*>(top); self && top->objectName() == objectName)
            found.append(self);
        found.append(top->findChildren<T*>(objectName));
    }
    if (found.size() != 1)
        throw WidgetLookupError(
            QStringLiteral("expected one %1 named \"%2\", found %3")
                .arg(QString::fromLatin1(T::staticMetaObject.className()), objectName)
                .arg(found.size())
                .toStdString());
    return *found.front();
}

} // namespace sorvel::test
