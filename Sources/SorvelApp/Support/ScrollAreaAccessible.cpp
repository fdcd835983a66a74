/*
 * Describes a scroll area to assistive tools through the parts of it that are showing. The factory
 * set by install() creates the interface, and each query builds the list of parts anew in
 * shownChildren(), so counts and indexes hold for the moment of the call only and may change
 * before the next.
 */
#include "SorvelApp/Support/ScrollAreaAccessible.hpp"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace sorvel {

namespace {

// Qt asks with the object's own class name and then those of its base classes; null leaves the
// name to the other factories.
QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QScrollArea") &&
        className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area != nullptr ? new ScrollAreaAccessible(area) : nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area)
    : QAccessibleWidget(area, QAccessible::Client) {}

void ScrollAreaAccessible::install() {
    // Factories installed later are asked first, so this one comes before Qt's own.
    QAccessible::installFactory(&makeInterface);
}

// The order is fixed: viewport, horizontal bar, vertical bar, corner. A hidden part is left out,
// so the indexes behind it move down by one.
QWidgetList ScrollAreaAccessible::shownChildren() const {
    QWidgetList children;
    const auto* area = qobject_cast<const QAbstractScrollArea*>(object());
    if (area == nullptr)
        return children;
    if (QWidget* viewport = area->viewport())
        children.append(viewport);
    // A scroll bar lives in a container of its own; the container is the child.
    for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr)
            children.append(bar->parentWidget());
    if (QWidget* corner = area->cornerWidget(); corner != nullptr && corner->isVisible())
        children.append(corner);
    return children;
}

int ScrollAreaAccessible::childCount() const {
    return static_cast<int>(shownChildren().size());
}

QAccessibleInterface* ScrollAreaAccessible::child(int index) const {
    const QWidgetList children = shownChildren();
    // An index from an earlier, longer list ends here.
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr)
        return -1;
    // An interface without a widget casts to null, which is not in the list, and gives -1.
    return static_cast<int>(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
}

// Takes screen coordinates, so each part's rectangle is moved to its global position before the
// test.
QAccessibleInterface* ScrollAreaAccessible::childAt(int x, int y) const {
    for (QWidget* widget : shownChildren())
        if (widget->isVisible() &&
            QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(widget);
    return nullptr;
}

} // namespace sorvel
