/*
 * Lays items out from left to right and starts a new row when the next one does not fit. Measuring
 * and placing share arrange(): heightForWidth() runs it without touching the items, setGeometry()
 * runs it with placement on, so both break rows at the same points. Empty items, such as hidden
 * widgets, take neither room nor spacing.
 */
#include "SorvelApp/MainWindow/WrappingRowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace sorvel {

WrappingRowLayout::WrappingRowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt() returns null once the list is empty, which ends the
// loop. Deleting an item leaves its widget to the widget's parent.
WrappingRowLayout::~WrappingRowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int WrappingRowLayout::count() const {
    return static_cast<int>(items_.size());
}

// Qt walks a layout by raising the index until it gets null, so an index out of range is a normal
// call here.
QLayoutItem* WrappingRowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const {
    return {};
}

bool WrappingRowLayout::hasHeightForWidth() const {
    return true;
}

int WrappingRowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowLayout::minimumSize() const {
    QSize size;
    // The widest and the tallest item set the minimum, since each may end up alone in a row: 80x20
    // and 50x30 give 80x30 before margins.
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize()).expandedTo(item->sizeHint());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The preferred size is one unbroken row: widths 80, 50 and 30 with spacing 8 ask for 176, plus
// margins.
QSize WrappingRowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int placed = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (placed++ > 0 ? horizontalSpacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the full height including margins, whether or not the items are moved.
int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    std::vector<std::pair<QLayoutItem*, QSize>> row;
    int rowWidth = 0;
    int rowHeight = 0;
    // Rows are placed once complete, so that each item can be centred in its row's height.
    auto finishRow = [&] {
        if (row.empty())
            return;
        if (apply) {
            int x = area.left();
            for (const auto& [item, size] : row) {
                // Centres within the row: an item 20 high in a row of 30 starts 5 lower.
                item->setGeometry(QRect(QPoint(x, y + (rowHeight - size.height()) / 2), size));
                x += size.width() + horizontalSpacing_;
            }
        }
        y += rowHeight + verticalSpacing_;
        row.clear();
        rowWidth = 0;
        rowHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint();
        // An item wider than the area is narrowed to it, and an area that margins made negative
        // counts as zero.
        size.setWidth(std::min(size.width(), std::max(area.width(), 0)));
        const int needed =
            row.empty() ? size.width() : rowWidth + horizontalSpacing_ + size.width();
        // The first item of a row is never pushed on, so no blank row arises. In a width of 150
        // with spacing 8, items of 80 and 50 need 138 and stay together; a third of 30 would need
        // 176 and wraps.
        if (!row.empty() && needed > area.width())
            finishRow();
        // Computed again because finishRow() may just have emptied the row.
        rowWidth = row.empty() ? size.width() : rowWidth + horizontalSpacing_ + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.emplace_back(item, size);
    }
    // Must be read before the last finishRow(), which clears the row.
    const bool placedAny = !row.empty() || y > area.top();
    finishRow();
    // Each finished row added a spacing below itself, so the last one is taken off: rows of 30 and
    // 20 with spacing 6 move y by 62 and use 56.
    const int used = placedAny ? y - verticalSpacing_ - area.top() : 0;
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

} // namespace sorvel
