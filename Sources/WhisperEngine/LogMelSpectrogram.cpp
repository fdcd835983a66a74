/*
 * Turns audio samples into a normalised log-mel spectrogram. The constructor prepares the window,
 * the filter rows and the nonzero range of each row. compute() and computeWindow() differ only in
 * the samples and padded length they hand to computePadded(), which takes blocks of frames through
 * windowing, power spectrum and filters, tracks the largest logarithm and rescales everything in a
 * final pass. MelSpectrogram::frames() cuts a stretch out of such a result.
 */
#include "WhisperEngine/LogMelSpectrogram.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sorvel::whisper {

namespace {

constexpr int binCount = fftSampleCount / 2 + 1; // 201
constexpr int framesPerBlock = 64;               // keeps the scratch of a block in the cache

// The Slaney mel scale (librosa's default, htk=False): linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    if (hertz < logStart)
        return hertz / linearStep;
    // The branches meet at 1 kHz, which is mel 15. Above it, a factor of 6.4 in frequency spans 27
    // mels, so 6400 Hz maps to 42.
    return logStart / linearStep + std::log(hertz / logStart) / logStep;
}

// Exact inverse of hertzToMel, so its constants must change together with those there: mel 42
// gives 1000 · 6.4 = 6400 Hz.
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
    // Filter m spans edges m to m + 2 and peaks at m + 1, so neighbours overlap and the bank needs
    // two more edges than filters.
    std::vector<double> edges(static_cast<std::size_t>(melBinCount) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(maximumMel * static_cast<double>(i) / (melBinCount + 1));
    std::vector<double> filters(static_cast<std::size_t>(melBinCount) * binCount, 0.0);
    for (int m = 0; m < melBinCount; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        // A triangle of base upper − lower has area 1 at this height: edges 100, 200 and 300 Hz
        // give 0.01.
        const double area = 2.0 / (upper - lower);
        for (int k = 0; k < binCount; ++k) {
            const double hertz = static_cast<double>(k) * audioSampleRateHz / fftSampleCount;
            // The smaller slope forms the triangle and the clamp at 0 cuts it off outside its
            // edges. With edges 100, 200, 300, bin 4 (160 Hz) has slopes 0.6 and 1.4, so its
            // weight is 0.6 · 0.01 = 0.006.
            const double rising = (hertz - lower) / (centre - lower);
            const double falling = (upper - hertz) / (upper - centre);
            filters[static_cast<std::size_t>(m) * binCount + static_cast<std::size_t>(k)] =
                std::max(0.0, std::min(rising, falling)) * area;
        }
    }
    return filters;
}

// Sample `index` of the signal `samples` followed by zeros up to `length`, extended as
// torch.stft(center=True) pads: reflected about its first and last sample.
float reflectedSample(std::span<const float> samples, long long length, long long index) {
    // The period would be 0 for a single sample, and the remainder below undefined.
    if (length == 1)
        return samples.empty() ? 0.0f : samples[0];
    const long long period = 2 * (length - 1);
    // One period runs forward and back without repeating the end samples. For length 5 the period
    // is 8: index −2 becomes 6 and folds to 2, index 5 folds to 3.
    long long folded = index % period;
    // The C++ remainder takes the sign of the dividend, so indices before the start come out
    // negative.
    if (folded < 0)
        folded += period;
    if (folded >= length)
        folded = period - folded;
    return folded < static_cast<long long>(samples.size())
               ? samples[static_cast<std::size_t>(folded)]
               : 0.0f;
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
            // The requested range may start before the first frame or run past the last; those
            // columns keep their zeros. From 100 frames, firstFrame 90 and count 20 copy 10
            // columns.
            const int source = firstFrame + f;
            if (source >= 0 && source < frameCount)
                window.values[static_cast<std::size_t>(m) * static_cast<std::size_t>(count) +
                              static_cast<std::size_t>(f)] = at(m, source);
        }
    return window;
}

LogMelSpectrogram::LogMelSpectrogram(int melBinCount)
    : melBinCount_(melBinCount), hann_(static_cast<std::size_t>(fftSampleCount)) {
    if (melBinCount < 1 || melBinCount > 1000)
        throw WhisperError(WhisperError::Kind::invalidInput, "Invalid mel bin count");
    filters_ = melFilterBank(melBinCount);
    // torch.hann_window(400), periodic.
    for (int n = 0; n < fftSampleCount; ++n)
        hann_[static_cast<std::size_t>(n)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / fftSampleCount);
    for (int m = 0; m < melBinCount; ++m) {
        const double* filter = filters_.data() + static_cast<std::size_t>(m) * binCount;
        // A row without a nonzero weight ends with begin == end == binCount, an empty range whose
        // sum is 0.
        int begin = 0;
        while (begin < binCount && filter[begin] == 0.0)
            ++begin;
        int end = binCount;
        while (end > begin && filter[end - 1] == 0.0)
            --end;
        filterBegin_.push_back(begin);
        filterEnd_.push_back(end);
    }
}

MelSpectrogram LogMelSpectrogram::compute(std::span<const float> samples) const {
    // With no padding beyond the samples, the reflection happens at the real end of the audio.
    return computePadded(samples, samples.size());
}

MelSpectrogram LogMelSpectrogram::computeWindow(std::span<const float> samples) const {
    // pad_or_trim(audio, N_SAMPLES), without copying the samples
    return computePadded(samples.first(std::min(samples.size(), std::size_t{windowSampleCount})),
                         windowSampleCount);
}

MelSpectrogram LogMelSpectrogram::computePadded(std::span<const float> samples,
                                                std::size_t length) const {
    MelSpectrogram result;
    result.melBinCount = melBinCount_;
    // stft gives 1 + length/160 frames; the reference drops the last one.
    result.frameCount = static_cast<int>(length / hopSampleCount);
    const auto frames = static_cast<std::size_t>(result.frameCount);
    // The logarithms go straight into the result, which is the only large buffer (fresh pages
    // cost more than the transform here).
    result.values.resize(static_cast<std::size_t>(melBinCount_) * frames);
    if (frames == 0)
        return result;

    // The scratch holds one block, so its size does not grow with the audio.
    std::vector<double> windowed(static_cast<std::size_t>(framesPerBlock) * fftSampleCount);
    std::vector<double> power(static_cast<std::size_t>(framesPerBlock) * binCount);
    const auto sampleCount = static_cast<long long>(samples.size());
    double maximum = -std::numeric_limits<double>::infinity();
    for (std::size_t first = 0; first < frames; first += framesPerBlock) {
        const int block = static_cast<int>(std::min<std::size_t>(framesPerBlock, frames - first));
        for (int f = 0; f < block; ++f) {
            // Each frame is centred on a multiple of the hop, so it starts half a transform
            // earlier: frames 0, 1 and 2 start at −200, −40 and 120.
            const long long start =
                static_cast<long long>(first + static_cast<std::size_t>(f)) * hopSampleCount -
                fftSampleCount / 2;
            double* frame = windowed.data() + static_cast<std::size_t>(f) * fftSampleCount;
            // The direct path compares with the real sample count, not `length`, so it cannot read
            // into the padding, which has no storage.
            if (start >= 0 && start + fftSampleCount <= sampleCount) {
                const float* source = samples.data() + start;
                for (int n = 0; n < fftSampleCount; ++n)
                    frame[n] = static_cast<double>(source[n]) * hann_[static_cast<std::size_t>(n)];
            } else {
                for (int n = 0; n < fftSampleCount; ++n)
                    frame[n] = static_cast<double>(reflectedSample(
                                   samples, static_cast<long long>(length), start + n)) *
                               hann_[static_cast<std::size_t>(n)];
            }
        }
        // magnitudes = stft.abs() ** 2
        spectrum_.compute(windowed.data(), block, power.data());
        // mel_spec = filters @ magnitudes, over each filter's nonzero bins;
        // log_spec = torch.clamp(mel_spec, min=1e-10).log10()
        for (int m = 0; m < melBinCount_; ++m) {
            const double* filter = filters_.data() + static_cast<std::size_t>(m) * binCount;
            const int begin = filterBegin_[static_cast<std::size_t>(m)];
            const int end = filterEnd_[static_cast<std::size_t>(m)];
            // Values are stored mel bin by mel bin: row m starts at m · frames, and this block
            // fills its columns from `first` on.
            float* row = result.values.data() + static_cast<std::size_t>(m) * frames + first;
            for (int f = 0; f < block; ++f) {
                const double* bins = power.data() + static_cast<std::size_t>(f) * binCount;
                double sum = 0.0;
                for (int k = begin; k < end; ++k)
                    sum += filter[k] * bins[k];
                // The floor keeps log10 from returning minus infinity for an empty or silent bin;
                // such a bin gets −10.
                const double logarithm = std::log10(std::max(sum, 1e-10));
                // The maximum covers all blocks, so rescaling has to wait until the last one is
                // done. Pure silence is −10 everywhere and ends as (−10 + 4) / 4 = −1.5.
                maximum = std::max(maximum, logarithm);
                row[f] = static_cast<float>(logarithm);
            }
        }
    }
    // log_spec = max(log_spec, log_spec.max() - 8.0); log_spec = (log_spec + 4.0) / 4.0
    for (float& value : result.values)
        value =
            static_cast<float>((std::max(static_cast<double>(value), maximum - 8.0) + 4.0) / 4.0);
    return result;
}

} // namespace sorvel::whisper
