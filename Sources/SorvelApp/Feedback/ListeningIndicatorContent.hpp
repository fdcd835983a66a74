#pragma once

#include <QWidget>

namespace sorvel {

// What the listening indicator draws: the pill (an accent dot and "Listening…") or a notice's
// text, on the tinted rounded shape with its thin border. Paints only; takes no input.
class ListeningIndicatorContent : public QWidget {
    Q_OBJECT
public:
    ListeningIndicatorContent(bool isPill, const QString& noticeText, QWidget* parent = nullptr);

    QString text() const { return text_; }
    bool isPill() const { return isPill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isPill_;
    QString text_;
};

} // namespace sorvel
