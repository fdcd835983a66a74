#pragma once

#include <QAccessibleWidget>
#include <QWidgetList>

class QAbstractScrollArea;

namespace sorvel {

// What an assistive tool sees of a scroll area: its viewport, then the scroll bars and the
// corner widget that are showing. A tool asks for the number of children and then for each
// child in turn; when a scroll bar hides in between (a page change that makes the content fit),
// Qt's own interface for scroll areas reads past the end of its list and the program crashes.
// This one answers such a request with no child.
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area);

    // Takes the place of Qt's interface for QScrollArea and QAbstractScrollArea (their
    // subclasses with an interface of their own, such as text edits and item views, keep it).
    // Called once the application object exists; calling it again changes nothing.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QWidgetList shownChildren() const;
};

} // namespace sorvel
