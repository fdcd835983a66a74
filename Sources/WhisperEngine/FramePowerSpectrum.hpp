#pragma once

#include <vector>

namespace sorvel::whisper {

// |DFT|² of real frames of one even length, bins 0…length/2, in double precision: a mixed-radix
// (2, 3, 4, 5) Stockham FFT that runs two real frames as one complex signal and several such
// signals side by side, so that its loops vectorise across frames.
//
// Immutable after construction; compute() may run on several threads at once.
class FramePowerSpectrum {
public:
    // `frameLength` must be even and have no prime factor above 5.
    explicit FramePowerSpectrum(int frameLength);

    int frameLength() const { return length_; }
    int binCount() const { return length_ / 2 + 1; }

    // frames: [frameCount][frameLength()], power: [frameCount][binCount()].
    void compute(const double* frames, int frameCount, double* power) const;

private:
    struct Stage {
        int radix;
        int span;                     // n / radix of the stage
        int stride;                   // s of the stage
        std::vector<double> twiddles; // [span][radix] as (re, im)
    };
    int length_;
    std::vector<Stage> stages_;
};

} // namespace sorvel::whisper
