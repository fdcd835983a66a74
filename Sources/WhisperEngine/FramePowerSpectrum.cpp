/*
 * Computes power spectra of real frames with a mixed-radix Stockham FFT. The constructor factors
 * the frame length into stages and tabulates their twiddles. compute() packs up to eight frames
 * into four complex signals, runs the stages in the stored order while swapping two buffers, then
 * separates the two spectra held in each signal and writes their squared magnitudes. The buffers
 * are local to each call, so concurrent calls share only the stages, which compute() just reads.
 */
#include "WhisperEngine/FramePowerSpectrum.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvel::whisper {

namespace {

using std::size_t;

// Complex signals transformed side by side; each holds two real frames.
constexpr int lanes = 4;

// One complex value per lane.
struct Lanes {
    // Real and imaginary parts lie in separate arrays, so a loop over l does the same arithmetic
    // on adjacent doubles.
    double re[lanes];
    double im[lanes];
};

inline void butterfly2(const Lanes* in, Lanes* out) {
    for (int l = 0; l < lanes; ++l) {
        out[0].re[l] = in[0].re[l] + in[1].re[l];
        out[0].im[l] = in[0].im[l] + in[1].im[l];
        out[1].re[l] = in[0].re[l] - in[1].re[l];
        out[1].im[l] = in[0].im[l] - in[1].im[l];
    }
}

inline void butterfly3(const Lanes* in, Lanes* out) {
    const double c = -0.5;                      // cos(2π/3)
    const double s = std::numbers::sqrt3 / 2.0; // sin(2π/3)
    for (int l = 0; l < lanes; ++l) {
        // Outputs 1 and 2 share the sum u and the difference v; they differ only in the sign of
        // the s·v term.
        const double ur = in[1].re[l] + in[2].re[l], ui = in[1].im[l] + in[2].im[l];
        const double vr = in[1].re[l] - in[2].re[l], vi = in[1].im[l] - in[2].im[l];
        const double mr = in[0].re[l] + c * ur, mi = in[0].im[l] + c * ui;
        out[0].re[l] = in[0].re[l] + ur;
        out[0].im[l] = in[0].im[l] + ui;
        // ∓i·s·v
        out[1].re[l] = mr + s * vi;
        out[1].im[l] = mi - s * vr;
        out[2].re[l] = mr - s * vi;
        out[2].im[l] = mi + s * vr;
    }
}

// Outputs 0 and 2 come from the sums, 1 and 3 from the differences. Multiplying by ∓i only swaps
// parts and flips a sign, so no multiplication is needed: input (0, 1, 0, 0) gives (1, −i, −1, i).
inline void butterfly4(const Lanes* in, Lanes* out) {
    for (int l = 0; l < lanes; ++l) {
        const double sr = in[0].re[l] + in[2].re[l], si = in[0].im[l] + in[2].im[l];
        const double dr = in[0].re[l] - in[2].re[l], di = in[0].im[l] - in[2].im[l];
        const double tr = in[1].re[l] + in[3].re[l], ti = in[1].im[l] + in[3].im[l];
        const double br = in[1].re[l] - in[3].re[l], bi = in[1].im[l] - in[3].im[l];
        out[0].re[l] = sr + tr;
        out[0].im[l] = si + ti;
        out[2].re[l] = sr - tr;
        out[2].im[l] = si - ti;
        // −i·b = (bi, −br)
        out[1].re[l] = dr + bi;
        out[1].im[l] = di - br;
        out[3].re[l] = dr - bi;
        out[3].im[l] = di + br;
    }
}

inline void butterfly5(const Lanes* in, Lanes* out) {
    const double c1 = std::cos(2.0 * std::numbers::pi / 5.0);
    const double c2 = std::cos(4.0 * std::numbers::pi / 5.0);
    const double s1 = std::sin(2.0 * std::numbers::pi / 5.0);
    const double s2 = std::sin(4.0 * std::numbers::pi / 5.0);
    for (int l = 0; l < lanes; ++l) {
        const double ar = in[0].re[l], ai = in[0].im[l];
        // Inputs 1 and 4, and 2 and 3, are paired because their roots are conjugates. Outputs k
        // and 5 − k then share a cosine part m and take the sine part n with opposite signs.
        const double u1r = in[1].re[l] + in[4].re[l], u1i = in[1].im[l] + in[4].im[l];
        const double v1r = in[1].re[l] - in[4].re[l], v1i = in[1].im[l] - in[4].im[l];
        const double u2r = in[2].re[l] + in[3].re[l], u2i = in[2].im[l] + in[3].im[l];
        const double v2r = in[2].re[l] - in[3].re[l], v2i = in[2].im[l] - in[3].im[l];
        out[0].re[l] = ar + u1r + u2r;
        out[0].im[l] = ai + u1i + u2i;
        const double m1r = ar + c1 * u1r + c2 * u2r, m1i = ai + c1 * u1i + c2 * u2i;
        const double m2r = ar + c2 * u1r + c1 * u2r, m2i = ai + c2 * u1i + c1 * u2i;
        // Rotations by −i: (x + iy)·(−i) = y − ix.
        const double n1r = s1 * v1r + s2 * v2r, n1i = s1 * v1i + s2 * v2i;
        // For output 2 the angles double: input 2 turns by 8π/5, whose cosine is c1 and whose sine
        // is −s1. Hence the swapped coefficients in m2 and the minus here.
        const double n2r = s2 * v1r - s1 * v2r, n2i = s2 * v1i - s1 * v2i;
        out[1].re[l] = m1r + n1i;
        out[1].im[l] = m1i - n1r;
        out[4].re[l] = m1r - n1i;
        out[4].im[l] = m1i + n1r;
        out[2].re[l] = m2r + n2i;
        out[2].im[l] = m2i - n2r;
        out[3].re[l] = m2r - n2i;
        out[3].im[l] = m2i + n2r;
    }
}

// Runs one stage: p selects a row of twiddles and q one of the `stride` interleaved transforms
// sharing it. `in` and `out` must be different buffers, because a butterfly writes to other
// positions than it reads. With radix 4, span 100 and stride 1, p = 1 reads 1, 101, 201, 301 and
// writes 4 to 7.
template <int radix>
void runStage(int span, int stride, const double* twiddles, const Lanes* in, Lanes* out) {
    Lanes a[radix];
    Lanes t[radix];
    for (int p = 0; p < span; ++p) {
        const double* w = twiddles + static_cast<size_t>(p) * radix * 2;
        for (int q = 0; q < stride; ++q) {
            for (int j = 0; j < radix; ++j)
                a[j] = in[q + stride * (p + j * span)];
            if constexpr (radix == 2)
                butterfly2(a, t);
            else if constexpr (radix == 3)
                butterfly3(a, t);
            else if constexpr (radix == 4)
                butterfly4(a, t);
            else
                butterfly5(a, t);
            Lanes* y = out + q + stride * radix * p;
            for (int k = 0; k < radix; ++k) {
                const double wr = w[2 * k], wi = w[2 * k + 1];
                Lanes& target = y[stride * k];
                for (int l = 0; l < lanes; ++l) {
                    target.re[l] = t[k].re[l] * wr - t[k].im[l] * wi;
                    target.im[l] = t[k].re[l] * wi + t[k].im[l] * wr;
                }
            }
        }
    }
}

} // namespace

FramePowerSpectrum::FramePowerSpectrum(int frameLength) : length_(frameLength) {
    if (frameLength < 2 || frameLength % 2 != 0)
        throw WhisperError(WhisperError::Kind::invalidInput, "Invalid frame length");
    // Stockham decimation in frequency: each stage splits n into `radix` interleaved parts of
    // `span`, and the outputs land in natural order after the last stage.
    int n = frameLength;
    int stride = 1;
    while (n > 1) {
        int radix = 0;
        // Trying 4 before 2 merges pairs of twos, so at most one radix-2 stage occurs: 400 splits
        // into 4, 4, 5, 5.
        for (const int candidate : {4, 5, 3, 2})
            if (n % candidate == 0) {
                radix = candidate;
                break;
            }
        // A length of 14 gets here: its radix-2 stage leaves 7, which no candidate divides.
        if (radix == 0)
            throw WhisperError(WhisperError::Kind::invalidInput,
                               "Frame length with a prime factor above 5");
        Stage stage{radix, n / radix, stride, {}};
        stage.twiddles.resize(static_cast<size_t>(n) * 2);
        for (int p = 0; p < stage.span; ++p)
            for (int k = 0; k < radix; ++k) {
                // n is the length left at this stage, not the frame length. p * k stays below n,
                // so the int product cannot overflow.
                const double angle = -2.0 * std::numbers::pi * static_cast<double>(p * k) / n;
                stage.twiddles[static_cast<size_t>(p * radix + k) * 2] = std::cos(angle);
                stage.twiddles[static_cast<size_t>(p * radix + k) * 2 + 1] = std::sin(angle);
            }
        stages_.push_back(std::move(stage));
        n /= radix;
        // n * stride stays equal to the frame length, so each stage covers the whole buffer.
        stride *= radix;
    }
}

void FramePowerSpectrum::compute(const double* frames, int frameCount, double* power) const {
    const auto length = static_cast<size_t>(length_);
    const auto bins = static_cast<size_t>(binCount());
    std::vector<Lanes> first(length), second(length);
    constexpr int framesPerBatch = 2 * lanes;
    for (int batch = 0; batch < frameCount; batch += framesPerBatch) {
        // The last batch may be short: 10 frames run as 8, then 2 that fill lane 0 and leave the
        // other lanes zero.
        const int count = std::min(framesPerBatch, frameCount - batch);
        // Lane l carries frame 2l as its real part and frame 2l + 1 as its imaginary part;
        // missing frames are zeros.
        for (size_t n = 0; n < length; ++n)
            for (int l = 0; l < lanes; ++l) {
                const int even = 2 * l, odd = 2 * l + 1;
                first[n].re[l] =
                    even < count ? frames[static_cast<size_t>(batch + even) * length + n] : 0.0;
                first[n].im[l] =
                    odd < count ? frames[static_cast<size_t>(batch + odd) * length + n] : 0.0;
            }
        Lanes* in = first.data();
        Lanes* out = second.data();
        for (const Stage& stage : stages_) {
            const double* w = stage.twiddles.data();
            switch (stage.radix) {
            case 2:
                runStage<2>(stage.span, stage.stride, w, in, out);
                break;
            case 3:
                runStage<3>(stage.span, stage.stride, w, in, out);
                break;
            case 4:
                runStage<4>(stage.span, stage.stride, w, in, out);
                break;
            // The constructor admits no radix but 2, 3, 4 and 5, so this is radix 5.
            default:
                runStage<5>(stage.span, stage.stride, w, in, out);
                break;
            }
            // After the swap `in` names the newest output, so the code below finds the spectrum
            // there whether the number of stages is odd or even.
            std::swap(in, out);
        }
        // Z = A + iB with A, B real: A[k] = (Z[k] + conj Z[N−k]) / 2, B[k] = (Z[k] − conj
        // Z[N−k]) / 2i.
        for (size_t k = 0; k < bins; ++k) {
            const Lanes& z = in[k];
            // Bin 0 is its own mirror; index `length` would lie past the end of the buffer.
            const Lanes& mirror = in[k == 0 ? 0 : length - k];
            for (int l = 0; l < lanes; ++l) {
                // Both halvings are left out here and return as 0.25 after squaring, and dividing
                // by i does not change a magnitude. For Z[0] = 3 + 4i, ar = 6 and bi = 8 give
                // powers 9 and 16.
                const double ar = z.re[l] + mirror.re[l], ai = z.im[l] - mirror.im[l];
                const double br = z.re[l] - mirror.re[l], bi = z.im[l] + mirror.im[l];
                const int even = 2 * l, odd = 2 * l + 1;
                if (even < count)
                    power[static_cast<size_t>(batch + even) * bins + k] =
                        0.25 * (ar * ar + ai * ai);
                if (odd < count)
                    power[static_cast<size_t>(batch + odd) * bins + k] = 0.25 * (br * br + bi * bi);
            }
        }
    }
}

} // namespace sorvel::whisper
