/*
 * Paints a round dot whose opacity a property animation fades while pulsing is on. The animation
 * writes dotOpacity, whose setter stores the value and schedules the repaint that uses it. When
 * one leg of the fade finishes, the handler reverses the direction and starts the next.
 */
#include "SorvelApp/Panel/PulsingDot.hpp"

#include <QPainter>
#include <QPropertyAnimation>

namespace sorvel {

PulsingDot::PulsingDot(bool animated, QWidget* parent)
    : QWidget(parent), animated_(animated),
      pulse_(new QPropertyAnimation(this, "dotOpacity", this)) {
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(8, 8);
    pulse_->setDuration(1000);
    pulse_->setEasingCurve(QEasingCurve::InOutSine);
    pulse_->setStartValue(1.0);
    pulse_->setEndValue(0.5);
    // Fading out and back in again, forever, is one loop run forwards and then backwards.
    connect(pulse_, &QPropertyAnimation::finished, this, [this] {
        if (!pulsing_)
            return;
        // A forward leg takes the opacity from 1.0 to 0.5; the backward leg that follows runs the
        // same values from 0.5 to 1.0.
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward
                                 ? QAbstractAnimation::Backward
                                 : QAbstractAnimation::Forward);
        pulse_->start();
    });
}

void PulsingDot::setColour(const QColor& colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

void PulsingDot::setPulsing(bool pulsing) {
    if (pulsing == pulsing_)
        return;
    // Changed before the stop, so a finished handler running from here on sees the new state and
    // starts no further leg once pulsing is off.
    pulsing_ = pulsing;
    pulse_->stop();
    // Stopping leaves the opacity wherever the fade had got to, so it is reset by hand.
    setDotOpacity(1.0);
    if (pulsing && animated_) {
        pulse_->setDirection(QAbstractAnimation::Forward);
        pulse_->start();
    }
}

void PulsingDot::setDotOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(rect());
}

} // namespace sorvel
