#pragma once

#include <QLayout>
#include <QWidget>

namespace sorvel::test {

// What `widget` needs in height now, measured with no size hint that its layouts kept from an
// earlier state: the height a view that follows its contents should have.
inline int heightMeasuredAfresh(QWidget& widget) {
    for (QWidget* child : widget.findChildren<QWidget*>())
        child->updateGeometry();
    if (QLayout* layout = widget.layout())
        layout->invalidate();
    return widget.hasHeightForWidth() ? widget.heightForWidth(widget.width())
                                      : widget.sizeHint().height();
}

} // namespace sorvel::test
