#pragma once

#include <QColor>
#include <QLabel>

#include <optional>

namespace sorvel {

// A text on a capsule (a rounded rectangle whose ends are half circles): an optional fill and
// a 1-point outline drawn just inside the edge. The padding is the label's contents margins.
// Used for the status chips, shortcut badges and "Soon" badges of the main window.
// GUI thread only.
class CapsuleLabel final : public QLabel {
    Q_OBJECT
public:
    explicit CapsuleLabel(const QString& text, QWidget* parent = nullptr);

    // Applied at once; the text colour is the label's own (style sheet or palette).
    void setCapsuleColors(std::optional<QColor> fill, QColor stroke);
    // A 6-point filled circle before the text, `inset` points from the left edge, 6 points from
    // the text; the left contents margin grows to make room. None removes it.
    void setLeadingDot(std::optional<QColor> color, int inset);
    std::optional<QColor> leadingDot() const { return dot_; }
    std::optional<QColor> fill() const { return fill_; }
    QColor stroke() const { return stroke_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> fill_;
    QColor stroke_;
    std::optional<QColor> dot_;
    int dotInset_ = 0;
};

} // namespace sorvel
