#pragma once

#include "WhisperEngine/VectorKernels.hpp"
#include "WhisperEngine/WeightAllocator.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvel::whisper {

using WeightVector = std::vector<float, WeightAllocator<float>>;

enum class WeightElement { float32, float16, bfloat16 };

// A row-major weight matrix [rowCount][columnCount] held either as fp32 values of its own or as
// half-precision (f16 or bf16) values it only points to: those stay inside the model's mapping
// of the checkpoint, which must outlive the matrix. Immutable once built; reading is thread-safe.
class WeightMatrix {
public:
    WeightMatrix() = default;
    static WeightMatrix ofFloats(WeightVector values, int rowCount, int columnCount);
    // `values` must hold rowCount × columnCount elements and stay valid and unchanged.
    static WeightMatrix ofHalves(const std::uint16_t* values, WeightElement element, int rowCount,
                                 int columnCount);

    WeightElement element() const { return element_; }
    int rowCount() const { return rowCount_; }
    int columnCount() const { return columnCount_; }
    bool empty() const { return rowCount_ == 0; }
    // Bytes the values take in memory (mapped or owned).
    std::size_t byteCount() const;

    // The fp32 values; nullptr unless element() is float32.
    const float* floats() const {
        return element_ == WeightElement::float32 ? floats_.data() : nullptr;
    }

    // The f16 or bf16 values; nullptr when element() is float32.
    const std::uint16_t* halves() const { return halves_; }

    // out[r − begin] = row r · x for rows [begin, end); x has columnCount() values.
    void dotRows(const VectorKernels& kernels, int begin, int end, const float* x,
                 float* out) const;
    // Rows [begin, end) widened to fp32 into out, [end − begin][columnCount()].
    void widenRows(const VectorKernels& kernels, int begin, int end, float* out) const;

private:
    WeightElement element_ = WeightElement::float32;
    int rowCount_ = 0;
    int columnCount_ = 0;
    WeightVector floats_;
    const std::uint16_t* halves_ = nullptr;
};

} // namespace sorvel::whisper
