#include "WhisperEngine/LogMelSpectrogram.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvel::whisper {

namespace {

constexpr int binCount = fftSampleCount / 2 + 1; // 201
constexpr int framesPerBlock = 2048;             // bounds the scratch memory of long inputs

// The Slaney mel scale (librosa's default, htk=False): linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    if (hertz < logStart)
        return hertz / linearStep;
    return logStart / linearStep + std::log(hertz / logStart) / logStep;
}

double melToHertz(double mel) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const double logStartMel = logStart / linearStep;
    if (mel < logStartMel)
        return mel * linearStep;
    return logStart * std::exp(logStep * (mel - logStartMel));
}

// librosa.filters.mel(sr=16000, n_fft=400, n_mels, fmin=0, fmax=8000, htk=False,
// norm="slaney"): triangles between mel-spaced edges, each scaled to unit area.
std::vector<double> melFilterBank(int melBinCount) {
    const double maximumMel = hertzToMel(audioSampleRateHz / 2.0);
    std::vector<double> edges(static_cast<std::size_t>(melBinCount) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(maximumMel * static_cast<double>(i) / (melBinCount + 1));
    std::vector<double> filters(static_cast<std::size_t>(melBinCount) * binCount, 0.0);
    for (int m = 0; m < melBinCount; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        const double area = 2.0 / (upper - lower);
        for (int k = 0; k < binCount; ++k) {
            const double hertz = static_cast<double>(k) * audioSampleRateHz / fftSampleCount;
            const double rising = (hertz - lower) / (centre - lower);
            const double falling = (upper - hertz) / (upper - centre);
            filters[static_cast<std::size_t>(m) * binCount + static_cast<std::size_t>(k)] =
                std::max(0.0, std::min(rising, falling)) * area;
        }
    }
    return filters;
}

// torch.stft(center=True) pads with the signal reflected about its first and last sample.
float reflectedSample(std::span<const float> samples, long long index) {
    const auto count = static_cast<long long>(samples.size());
    if (count == 1)
        return samples[0];
    const long long period = 2 * (count - 1);
    long long folded = index % period;
    if (folded < 0)
        folded += period;
    if (folded >= count)
        folded = period - folded;
    return samples[static_cast<std::size_t>(folded)];
}

} // namespace

MelSpectrogram MelSpectrogram::frames(int firstFrame, int count) const {
    MelSpectrogram window;
    window.melBinCount = melBinCount;
    window.frameCount = count;
    window.values.assign(static_cast<std::size_t>(melBinCount) * static_cast<std::size_t>(count),
                         0.0f);
    for (int m = 0; m < melBinCount; ++m)
        for (int f = 0; f < count; ++f) {
            const int source = firstFrame + f;
            if (source >= 0 && source < frameCount)
                window.values[static_cast<std::size_t>(m) * static_cast<std::size_t>(count) +
                              static_cast<std::size_t>(f)] = at(m, source);
        }
    return window;
}

LogMelSpectrogram::LogMelSpectrogram(int melBinCount)
    : melBinCount_(melBinCount), filters_(melFilterBank(melBinCount)),
      hann_(static_cast<std::size_t>(fftSampleCount)),
      dftBasis_(static_cast<std::size_t>(fftSampleCount) * 2 * binCount) {
    if (melBinCount < 1 || melBinCount > 1000)
        throw WhisperError(WhisperError::Kind::invalidInput, "Invalid mel bin count");
    for (int n = 0; n < fftSampleCount; ++n) {
        // torch.hann_window(400), periodic.
        hann_[static_cast<std::size_t>(n)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / fftSampleCount);
        for (int k = 0; k < binCount; ++k) {
            const double angle = 2.0 * std::numbers::pi *
                                 static_cast<double>((k * n) % fftSampleCount) / fftSampleCount;
            const std::size_t row = static_cast<std::size_t>(n) * 2 * binCount;
            dftBasis_[row + static_cast<std::size_t>(k)] = std::cos(angle);
            dftBasis_[row + binCount + static_cast<std::size_t>(k)] = -std::sin(angle);
        }
    }
}

MelSpectrogram LogMelSpectrogram::compute(std::span<const float> samples) const {
    MelSpectrogram result;
    result.melBinCount = melBinCount_;
    // stft gives 1 + samples/160 frames; the reference drops the last one.
    result.frameCount = static_cast<int>(samples.size() / hopSampleCount);
    const auto frames = static_cast<std::size_t>(result.frameCount);
    result.values.assign(static_cast<std::size_t>(melBinCount_) * frames, 0.0f);
    if (frames == 0)
        return result;

    std::vector<double> logMel(static_cast<std::size_t>(melBinCount_) * frames);
    std::vector<double> windowed(static_cast<std::size_t>(framesPerBlock) * fftSampleCount);
    std::vector<double> spectrum(static_cast<std::size_t>(framesPerBlock) * 2 * binCount);
    std::vector<double> power(static_cast<std::size_t>(framesPerBlock) * binCount);
    std::vector<double> mel(static_cast<std::size_t>(framesPerBlock) *
                            static_cast<std::size_t>(melBinCount_));
    for (std::size_t first = 0; first < frames; first += framesPerBlock) {
        const int block = static_cast<int>(std::min<std::size_t>(framesPerBlock, frames - first));
        for (int f = 0; f < block; ++f) {
            const long long start =
                static_cast<long long>(first + static_cast<std::size_t>(f)) * hopSampleCount -
                fftSampleCount / 2;
            for (int n = 0; n < fftSampleCount; ++n)
                windowed[static_cast<std::size_t>(f) * fftSampleCount +
                         static_cast<std::size_t>(n)] =
                    static_cast<double>(reflectedSample(samples, start + n)) *
                    hann_[static_cast<std::size_t>(n)];
        }
        // The DFT of each frame as one matrix product with the cos/−sin basis.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, block, 2 * binCount, fftSampleCount,
                    1.0, windowed.data(), fftSampleCount, dftBasis_.data(), 2 * binCount, 0.0,
                    spectrum.data(), 2 * binCount);
        // magnitudes = stft.abs() ** 2
        for (int f = 0; f < block; ++f)
            for (int k = 0; k < binCount; ++k) {
                const double re = spectrum[static_cast<std::size_t>(f) * 2 * binCount +
                                           static_cast<std::size_t>(k)];
                const double im = spectrum[static_cast<std::size_t>(f) * 2 * binCount + binCount +
                                           static_cast<std::size_t>(k)];
                power[static_cast<std::size_t>(f) * binCount + static_cast<std::size_t>(k)] =
                    re * re + im * im;
            }
        // mel_spec = filters @ magnitudes
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, block, melBinCount_, binCount, 1.0,
                    power.data(), binCount, filters_.data(), binCount, 0.0, mel.data(),
                    melBinCount_);
        // log_spec = torch.clamp(mel_spec, min=1e-10).log10()
        for (int f = 0; f < block; ++f)
            for (int m = 0; m < melBinCount_; ++m)
                logMel[static_cast<std::size_t>(m) * frames + first + static_cast<std::size_t>(f)] =
                    std::log10(std::max(
                        mel[static_cast<std::size_t>(f) * static_cast<std::size_t>(melBinCount_) +
                            static_cast<std::size_t>(m)],
                        1e-10));
    }
    // log_spec = max(log_spec, log_spec.max() - 8.0); log_spec = (log_spec + 4.0) / 4.0
    const double maximum = *std::max_element(logMel.begin(), logMel.end());
    for (std::size_t i = 0; i < logMel.size(); ++i)
        result.values[i] = static_cast<float>((std::max(logMel[i], maximum - 8.0) + 4.0) / 4.0);
    return result;
}

MelSpectrogram LogMelSpectrogram::computeWindow(std::span<const float> samples) const {
    // pad_or_trim(audio, N_SAMPLES)
    std::vector<float> window(static_cast<std::size_t>(windowSampleCount), 0.0f);
    std::copy_n(samples.begin(), std::min(samples.size(), window.size()), window.begin());
    return compute(window);
}

} // namespace sorvel::whisper
