#include "WhisperEngine/TensorMath.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sorvel::whisper::tensor_math {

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
            values[i] = 0.5f * values[i] * (1.0f + std::erf(values[i] * 0.70710678118654752f));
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
                float maximum = -std::numeric_limits<float>::infinity();
                for (int c = 0; c < visible; ++c)
                    maximum = std::max(maximum, row[c]);
                float sum = 0.0f;
                for (int c = 0; c < visible; ++c) {
                    row[c] = std::exp(row[c] - maximum);
                    sum += row[c];
                }
                const float inverse = 1.0f / sum;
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
        context.useForBLAS();
        if (queryCount == 1) { // one decoding step: matrix-vector products need no packing
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keyCount, headWidth, 1.0f, key + column, width,
                        query + column, 1, 0.0f, scores, 1);
            softmaxRows(context, scores, 1, keyCount, causalOffset);
            cblas_sgemv(CblasRowMajor, CblasTrans, keyCount, headWidth, 1.0f, value + column, width,
                        scores, 1, 0.0f, output + column, 1);
            continue;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queryCount, keyCount, headWidth, 1.0f,
                    query + column, width, key + column, width, 0.0f, scores, keyCount);
        softmaxRows(context, scores, queryCount, keyCount, causalOffset);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queryCount, headWidth, keyCount,
                    1.0f, scores, keyCount, value + column, width, 0.0f, output + column, width);
    }
}

} // namespace sorvel::whisper::tensor_math
