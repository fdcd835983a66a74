#pragma once

#include <QColor>
#include <QWidget>

class QPropertyAnimation;

namespace sorvel {

// The panel's 8 × 8 status dot. While pulsing it fades between full opacity and 0.5, one
// second each way with ease-in-out, for as long as it pulses; stopping puts it back at full
// opacity at once. With animations off it never fades (screenshots stay stable).
//
// GUI thread only.
class PulsingDot : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal dotOpacity READ dotOpacity WRITE setDotOpacity)
public:
    explicit PulsingDot(bool animated = true, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    void setPulsing(bool pulsing);
    bool isPulsing() const { return pulsing_; }
    qreal dotOpacity() const { return opacity_; }
    void setDotOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool animated_;
    bool pulsing_ = false;
    qreal opacity_ = 1.0;
    QColor colour_;
    QPropertyAnimation* pulse_ = nullptr;
};

} // namespace sorvel
