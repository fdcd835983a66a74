#pragma once

#include <QLayout>
#include <QList>

namespace sorvel {

// Lays its items out left to right and starts a new row when the next item would not fit, so
// a row of buttons never makes its container wider than it is. Each item keeps its size hint
// and is centred vertically in its row; hidden widgets take no room. Its height depends on the
// width it gets (heightForWidth). GUI thread only.
class WrappingRowLayout : public QLayout {
public:
    explicit WrappingRowLayout(int horizontalSpacing, int verticalSpacing,
                               QWidget* parent = nullptr);
    ~WrappingRowLayout() override;
    WrappingRowLayout(const WrappingRowLayout&) = delete;
    WrappingRowLayout& operator=(const WrappingRowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest single item: the narrowest width at which nothing is cut.
    QSize minimumSize() const override;
    // Every item on one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items inside `rect` (only when `apply`) and returns the height they need.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
};

} // namespace sorvel
