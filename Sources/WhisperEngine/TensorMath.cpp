#include "WhisperEngine/TensorMath.hpp"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace sorvel::whisper::tensor_math {

namespace {

// exp(x) as Cephes' expf computes it (relative error about 1e-7), written without calls or
// branches so that the loops using it vectorise: exp(x) = 2^k · exp(r) with k = round(x / ln 2)
// and a degree-6 polynomial for exp(r). Inputs are clamped to [−87, 88], where the result stays
// a normal float; softmax and GELU never need more.
inline float fastExp(float x) {
    x = std::min(std::max(x, -87.0f), 88.0f);
    const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f; // round to nearest
    const float r = (x - k * 0.693359375f) + k * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float power = std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
    return (p * r * r + r + 1.0f) * power;
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), branch-free.
inline float fastErf(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float polynomial =
        ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t +
         0.254829592f) *
        t;
    return std::copysign(1.0f - polynomial * fastExp(-a * a), x);
}

// Sums and maxima over eight lanes, so that the compiler can keep them in vector registers.
inline float laneMaximum(const float* values, int count) {
    float lanes[8];
    for (float& lane : lanes)
        lane = -std::numeric_limits<float>::infinity();
    int c = 0;
    for (; c + 8 <= count; c += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] = std::max(lanes[l], values[c + l]);
    for (; c < count; ++c)
        lanes[0] = std::max(lanes[0], values[c]);
    float maximum = lanes[0];
    for (int l = 1; l < 8; ++l)
        maximum = std::max(maximum, lanes[l]);
    return maximum;
}

inline float laneSum(const float* values, int count) {
    float lanes[8] = {};
    int c = 0;
    for (; c + 8 <= count; c += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += values[c + l];
    for (; c < count; ++c)
        lanes[0] += values[c];
    float sum = 0.0f;
    for (const float lane : lanes)
        sum += lane;
    return sum;
}

} // namespace

void linear(ComputeContext& context, const float* input, int rowCount, const LinearWeights& layer,
            float* output) {
    const int in = layer.inputWidth;
    const int out = layer.outputWidth;
    const bool hasBias = !layer.bias.empty();
    if (hasBias)
        for (int r = 0; r < rowCount; ++r)
            std::copy(layer.bias.begin(), layer.bias.end(),
                      output + static_cast<std::ptrdiff_t>(r) * out);
    const float beta = hasBias ? 1.0f : 0.0f;
    if (rowCount == 1)
        context.useForBLAS(static_cast<std::size_t>(in) * static_cast<std::size_t>(out));
    else
        context.useForBLAS();
    if (rowCount == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, layer.weight.data(), in, input, 1,
                    beta, output, 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rowCount, out, in, 1.0f, input, in,
                    layer.weight.data(), in, beta, output, out);
}

void layerNorm(ComputeContext& context, const float* input, int rowCount, int width,
               const LayerNormWeights& weights, float* output) {
    context.parallelFor(
        static_cast<std::size_t>(rowCount), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                const float* x = input + r * static_cast<std::size_t>(width);
                float* y = output + r * static_cast<std::size_t>(width);
                double sum = 0.0;
                for (int i = 0; i < width; ++i)
                    sum += x[i];
                const double mean = sum / width;
                double squares = 0.0;
                for (int i = 0; i < width; ++i)
                    squares += (x[i] - mean) * (x[i] - mean);
                const float inverse = static_cast<float>(1.0 / std::sqrt(squares / width + 1e-5));
                const float mean32 = static_cast<float>(mean);
                for (int i = 0; i < width; ++i)
                    y[i] = (x[i] - mean32) * inverse * weights.gain[static_cast<std::size_t>(i)] +
                           weights.bias[static_cast<std::size_t>(i)];
            }
        });
}

void gelu(ComputeContext& context, float* values, std::size_t count) {
    context.parallelFor(count, 16384, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            values[i] = 0.5f * values[i] * (1.0f + fastErf(values[i] * 0.70710678118654752f));
    });
}

void scale(ComputeContext& context, float* values, std::size_t count, float factor) {
    context.parallelFor(count, 65536, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            values[i] *= factor;
    });
}

void add(ComputeContext& context, float* values, const float* addend, std::size_t count) {
    context.parallelFor(count, 65536, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            values[i] += addend[i];
    });
}

namespace {

void softmaxRows(ComputeContext& context, float* scores, int rowCount, int columnCount,
                 int causalOffset) {
    context.parallelFor(
        static_cast<std::size_t>(rowCount), 4, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                float* row = scores + r * static_cast<std::size_t>(columnCount);
                const int visible =
                    causalOffset < 0
                        ? columnCount
                        : std::min(columnCount, causalOffset + static_cast<int>(r) + 1);
                const float maximum = laneMaximum(row, visible);
                for (int c = 0; c < visible; ++c)
                    row[c] = fastExp(row[c] - maximum);
                const float inverse = 1.0f / laneSum(row, visible);
                for (int c = 0; c < visible; ++c)
                    row[c] *= inverse;
                for (int c = visible; c < columnCount; ++c)
                    row[c] = 0.0f;
            }
        });
}

} // namespace

void attention(ComputeContext& context, const float* query, int queryCount, const float* key,
               const float* value, int keyCount, int headCount, int width, int causalOffset,
               float* output) {
    const int headWidth = width / headCount;
    float* scores = context.scratch(0, static_cast<std::size_t>(queryCount) *
                                           static_cast<std::size_t>(keyCount));
    for (int h = 0; h < headCount; ++h) {
        const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(h) * headWidth;
        if (queryCount == 1) { // one decoding step: matrix-vector products need no packing
            context.useForBLAS(static_cast<std::size_t>(keyCount) *
                               static_cast<std::size_t>(headWidth));
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keyCount, headWidth, 1.0f, key + column, width,
                        query + column, 1, 0.0f, scores, 1);
            softmaxRows(context, scores, 1, keyCount, causalOffset);
            cblas_sgemv(CblasRowMajor, CblasTrans, keyCount, headWidth, 1.0f, value + column, width,
                        scores, 1, 0.0f, output + column, 1);
            continue;
        }
        context.useForBLAS();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queryCount, keyCount, headWidth, 1.0f,
                    query + column, width, key + column, width, 0.0f, scores, keyCount);
        softmaxRows(context, scores, queryCount, keyCount, causalOffset);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queryCount, headWidth, keyCount,
                    1.0f, scores, keyCount, value + column, width, 0.0f, output + column, width);
    }
}

} // namespace sorvel::whisper::tensor_math
