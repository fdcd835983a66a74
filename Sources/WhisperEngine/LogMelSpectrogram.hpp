#pragma once

#include "WhisperEngine/FramePowerSpectrum.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace sorvel::whisper {

// Whisper's audio constants.
inline constexpr int audioSampleRateHz = 16000;
inline constexpr int fftSampleCount = 400;       // 25 ms analysis window
inline constexpr int hopSampleCount = 160;       // 10 ms between frames
inline constexpr int windowSampleCount = 480000; // one 30 s window
inline constexpr int windowFrameCount = 3000;    // mel frames in one window

// Log-mel features, [melBinCount][frameCount] row-major.
struct MelSpectrogram {
    int melBinCount = 0;
    int frameCount = 0;
    std::vector<float> values;

    float at(int melBin, int frame) const {
        return values[static_cast<std::size_t>(melBin) * static_cast<std::size_t>(frameCount) +
                      static_cast<std::size_t>(frame)];
    }
    // Frames [firstFrame, firstFrame + frameCount) of this spectrogram, padded with zeros past
    // its end (the reference's pad_or_trim of a mel segment).
    MelSpectrogram frames(int firstFrame, int count = windowFrameCount) const;
};

// The log-mel front end exactly as Whisper's log_mel_spectrogram computes it: 16 kHz mono
// samples, a periodic 400-sample Hann window every 160 samples with reflection padding of 200
// samples at both ends, the power spectrum, a Slaney-style mel filter bank (computed here, as
// librosa.filters.mel(sr=16000, n_fft=400, n_mels)), log10 clamped at 1e-10 and at 8 below the
// maximum, then (x + 4) / 4. Sums are taken in double precision.
//
// Immutable after construction; compute() may run on several threads at once.
class LogMelSpectrogram {
public:
    explicit LogMelSpectrogram(int melBinCount);

    int melBinCount() const { return melBinCount_; }
    // [melBinCount][201] filter weights.
    const std::vector<double>& filterBank() const { return filters_; }

    // Features of all samples: samples / 160 frames (the reference drops the last STFT frame),
    // with the dynamic-range clamp taken over the whole input.
    MelSpectrogram compute(std::span<const float> samples) const;

    // Features of one 30 s window: the samples padded with zeros or cut to 480000 first
    // (pad_or_trim of the audio), giving exactly 3000 frames.
    MelSpectrogram computeWindow(std::span<const float> samples) const;

private:
    // The features of `samples` followed by zeros up to `length` samples.
    MelSpectrogram computePadded(std::span<const float> samples, std::size_t length) const;

    int melBinCount_;
    std::vector<double> filters_; // [mel][bin]
    std::vector<double> hann_;    // [fftSampleCount]
    // Each filter's first and one-past-last nonzero bin: the triangles are narrow.
    std::vector<int> filterBegin_, filterEnd_;
    FramePowerSpectrum spectrum_{fftSampleCount};
};

} // namespace sorvel::whisper
