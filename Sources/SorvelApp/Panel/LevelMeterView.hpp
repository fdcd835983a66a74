#pragma once

#include <QWidget>

#include <array>

class QVariantAnimation;

namespace sorvel {

// The five-bar microphone meter of the panel: grey base shapes while idle; while recording
// each bar rises by the same fraction of its way to the full height as the level between
// -50 dBFS (silent) and -6 dBFS (full), sliding there in 0.1 s unless animations are off.
//
// GUI thread only.
class LevelMeterView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<double, 5> baseHeights = {4, 8, 12, 6, 4};
    static constexpr double maximumHeight = 14;
    static constexpr int barWidth = 3;
    static constexpr int barSpacing = 2;

    explicit LevelMeterView(bool animated = true, QWidget* parent = nullptr);

    void setState(bool isRecording, float levelDBFS);
    bool isRecording() const { return isRecording_; }

    // The level in 0…1. A non-finite level (NaN) counts as silence.
    static double normalizedLevel(float levelDBFS);
    static double barHeight(int index, bool isRecording, float levelDBFS);
    // The heights the bars are heading for (after any running slide).
    std::array<double, 5> barHeights() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool animated_;
    bool isRecording_ = false;
    float levelDBFS_ = -160.0F;
    double shownLevel_ = 0.0;
    QVariantAnimation* slide_ = nullptr;
};

} // namespace sorvel
