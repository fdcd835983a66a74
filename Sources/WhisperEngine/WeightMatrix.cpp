/*
 * Stores a weight matrix in one of three element formats and hides the format from its readers.
 * The factories record shape and format along with either owned floats or a borrowed pointer; the
 * row operations then switch on the format and pass the matching storage to the kernel for it.
 * Rows are packed without gaps, so the column count is also the stride.
 */
#include "WhisperEngine/WeightMatrix.hpp"

#include <algorithm>

namespace sorvel::whisper {

using std::size_t;

WeightMatrix WeightMatrix::ofFloats(WeightVector values, int rowCount, int columnCount) {
    WeightMatrix matrix;
    matrix.element_ = WeightElement::float32;
    matrix.rowCount_ = rowCount;
    matrix.columnCount_ = columnCount;
    matrix.floats_ = std::move(values);
    return matrix;
}

// Stores the pointer without copying. `element` must be one of the two half formats: float32 would
// send readers to `floats_`, which stays empty here.
WeightMatrix WeightMatrix::ofHalves(const std::uint16_t* values, WeightElement element,
                                    int rowCount, int columnCount) {
    WeightMatrix matrix;
    matrix.element_ = element;
    matrix.rowCount_ = rowCount;
    matrix.columnCount_ = columnCount;
    matrix.halves_ = values;
    return matrix;
}

// Derived from the shape, widened before multiplying so the product is not limited to int: 1000 ×
// 384 in f16 is 768,000 bytes.
size_t WeightMatrix::byteCount() const {
    const size_t elementBytes = element_ == WeightElement::float32 ? 4 : 2;
    return static_cast<size_t>(rowCount_) * static_cast<size_t>(columnCount_) * elementBytes;
}

void WeightMatrix::dotRows(const VectorKernels& kernels, int begin, int end, const float* x,
                           float* out) const {
    const size_t stride = static_cast<size_t>(columnCount_);
    const size_t first = static_cast<size_t>(begin) * stride;
    switch (element_) {
    case WeightElement::float32:
        kernels.dotFloat32(floats_.data() + first, stride, end - begin, x, columnCount_, out);
        break;
    case WeightElement::float16:
        kernels.dotFloat16(halves_ + first, stride, end - begin, x, columnCount_, out);
        break;
    case WeightElement::bfloat16:
        kernels.dotBFloat16(halves_ + first, stride, end - begin, x, columnCount_, out);
        break;
    }
}

// Packed rows make the range one contiguous run, so a single kernel call covers it; fp32 needs
// only a copy.
void WeightMatrix::widenRows(const VectorKernels& kernels, int begin, int end, float* out) const {
    const size_t first = static_cast<size_t>(begin) * static_cast<size_t>(columnCount_);
    const size_t count = static_cast<size_t>(end - begin) * static_cast<size_t>(columnCount_);
    switch (element_) {
    case WeightElement::float32:
        std::copy_n(floats_.data() + first, count, out);
        break;
    case WeightElement::float16:
        kernels.widenFloat16(halves_ + first, out, count);
        break;
    case WeightElement::bfloat16:
        kernels.widenBFloat16(halves_ + first, out, count);
        break;
    }
}

} // namespace sorvel::whisper
