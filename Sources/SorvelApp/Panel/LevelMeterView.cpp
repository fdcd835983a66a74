/*
 * Paints a five-bar level meter whose bars rise from their base heights with the recording level.
 * setState() turns the level into a target from 0 to 1 and either slides shownLevel_ towards it or
 * sets it at once. Painting follows shownLevel_, whereas barHeights() works from the last level
 * given, so during a slide the two can differ.
 */
#include "SorvelApp/Panel/LevelMeterView.hpp"

#include "SorvelApp/Support/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace sorvel {

LevelMeterView::LevelMeterView(bool animated, QWidget* parent)
    : QWidget(parent), animated_(animated), slide_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("levelMeter"));
    setFixedSize(sizeHint());
    slide_->setDuration(100);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownLevel_ = value.toDouble();
        update();
    });
}

void LevelMeterView::setState(bool isRecording, float levelDBFS) {
    // NaN never equals itself, so without the extra test a repeated NaN would count as a change
    // each time.
    if (isRecording == isRecording_ &&
        (levelDBFS == levelDBFS_ || (std::isnan(levelDBFS) && std::isnan(levelDBFS_))))
        return;
    isRecording_ = isRecording;
    levelDBFS_ = levelDBFS;
    const double target = isRecording ? normalizedLevel(levelDBFS) : 0.0;
    slide_->stop();
    // Idle bars change at once; only a recording's level slides.
    if (animated_ && isRecording && isVisible()) {
        // Starts from the level now on screen, so a slide interrupted at 0.3 goes on from 0.3
        // without a jump.
        slide_->setStartValue(shownLevel_);
        slide_->setEndValue(target);
        slide_->start();
    } else {
        shownLevel_ = target;
    }
    update();
}

double LevelMeterView::normalizedLevel(float levelDBFS) {
    // NaN fails every comparison and would give NaN heights: it counts as silence.
    if (std::isnan(levelDBFS) || levelDBFS <= -50.0F)
        return 0.0;
    // Maps -50 to -6 dBFS linearly onto 0 to 1, with louder levels held at 1: -28 gives 22 / 44 =
    // 0.5.
    const float t = (std::min(levelDBFS, -6.0F) + 50.0F) / 44.0F;
    return double(t);
}

double LevelMeterView::barHeight(int index, bool isRecording, float levelDBFS) {
    const double base = baseHeights.at(std::size_t(index));
    if (!isRecording)
        return base;
    return base + (maximumHeight - base) * normalizedLevel(levelDBFS);
}

std::array<double, 5> LevelMeterView::barHeights() const {
    std::array<double, 5> heights{};
    for (int i = 0; i < 5; ++i)
        heights[std::size_t(i)] = barHeight(i, isRecording_, levelDBFS_);
    return heights;
}

QSize LevelMeterView::sizeHint() const {
    // Five bars have only four gaps between them.
    return {5 * barWidth + 4 * barSpacing, int(maximumHeight)};
}

void LevelMeterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isRecording_ ? Theme::accent().color() : Theme::white(0.3));
    for (int i = 0; i < 5; ++i) {
        const double base = baseHeights.at(std::size_t(i));
        // The same interpolation as barHeight(), but with the sliding level: 0.5 puts a bar
        // halfway between its base and the maximum.
        const double h = isRecording_ ? base + (maximumHeight - base) * shownLevel_ : base;
        // Centred vertically, so a bar grows up and down equally.
        const QRectF bar(i * (barWidth + barSpacing), (height() - h) / 2.0, barWidth, h);
        painter.drawRoundedRect(bar, 1.5, 1.5);
    }
}

} // namespace sorvel
