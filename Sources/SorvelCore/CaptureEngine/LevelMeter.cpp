/*
 * Reduces a block of samples to one decibel reading; the vector form only forwards to the pointer
 * form.
 */
#include "SorvelCore/CaptureEngine/LevelMeter.hpp"

#include <cmath>

namespace sorvel {

float LevelMeter::decibels(const std::vector<float>& frames) {
    return decibels(frames.data(), static_cast<std::ptrdiff_t>(frames.size()));
}

float LevelMeter::decibels(const float* frames, std::ptrdiff_t count) {
    // Without this return an empty block would divide 0 by 0 and give NaN.
    if (count <= 0)
        return floorDecibels;
    float sumOfSquares = 0;
    for (std::ptrdiff_t i = 0; i < count; ++i)
        sumOfSquares += frames[i] * frames[i];
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(count));
    constexpr float floorAmplitude = 1e-7f;
    // log10(0) is minus infinity; clamped, silence gives 20 * -7 = -140, which matches
    // floorDecibels.
    return 20.0f * std::log10(rms <= floorAmplitude ? floorAmplitude : rms);
}

} // namespace sorvel
