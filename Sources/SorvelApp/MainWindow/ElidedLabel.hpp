#pragma once

#include <QLabel>

namespace sorvel {

// One line of plain text that never asks for more width than an ellipsis: when its room is
// narrower than the text, it draws the text cut at the end with "…". text() stays the whole
// text, so readers and accessibility get all of it; the label's tooltip shows it too.
// GUI thread only.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // What is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sorvel
