#include "WhisperEngine/MatrixProduct.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sorvel::whisper {

namespace {

using std::size_t;

// Depth of a packed block: one panel of the right operand (depthBlock × columnTile floats) stays
// in the L1 cache while the left operand's panels stream past it from L2.
constexpr int depthBlock = 256;
// The widest tiles of any kernel set.
constexpr int maximumRowTile = 16;
constexpr int maximumColumnTile = 32;
// Rows of the left operand packed at once (a multiple of the row tile), about 96 KB.
constexpr int rowBlockTarget = 96;
// Columns of the right operand one thread packs at once (bounds its buffer to 4 MB).
constexpr int columnBlockLimit = 4096;
// Floats of the right operand packed at once for the pool's threads (4 MB).
constexpr size_t packedRightBudget = size_t{1} << 20;
// Columns one task covers inside a column chunk.
constexpr int columnsPerTask = 256;

// Scratch slot of the shared packed right block (the callers use lower slots).
constexpr size_t packedRightSlot = 23;

int roundUp(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The first 64-byte boundary in a buffer of floats (16 floats of slack suffice).
float* aligned(float* buffer) {
    auto address = reinterpret_cast<std::uintptr_t>(buffer);
    return buffer + ((64 - address % 64) % 64) / sizeof(float);
}

// A 64-byte aligned float buffer that grows and keeps its memory.
class PackBuffer {
public:
    float* get(size_t size) {
        if (storage_.size() < size + 16)
            storage_.resize(size + 16);
        return aligned(storage_.data());
    }

private:
    std::vector<float> storage_;
};

// Rows [firstRow, firstRow + rowCount) × depth [firstDepth, firstDepth + depthCount) of the left
// operand as panels of rowTile rows: panel[k][r], zeros past the last row. Written in order, read
// from rowTile rows at once (stores far apart cost more than loads).
void packLeft(const MatrixProduct& product, int rowTile, int firstRow, int rowCount, int firstDepth,
              int depthCount, float* packed) {
    const float* sources[maximumRowTile];
    for (int panel = 0; panel < rowCount; panel += rowTile) {
        const int rows = std::min(rowTile, rowCount - panel);
        for (int r = 0; r < rows; ++r)
            sources[r] = product.left +
                         static_cast<size_t>(firstRow + panel + r) * product.leftStride +
                         firstDepth;
        if (rows == rowTile) {
            for (int k = 0; k < depthCount; ++k)
                for (int r = 0; r < rowTile; ++r)
                    packed[static_cast<size_t>(k) * rowTile + r] = sources[r][k];
        } else {
            for (int k = 0; k < depthCount; ++k)
                for (int r = 0; r < rowTile; ++r)
                    packed[static_cast<size_t>(k) * rowTile + r] = r < rows ? sources[r][k] : 0.0f;
        }
        packed += static_cast<size_t>(rowTile) * depthCount;
    }
}

// `count` values of the right operand starting at element `offset`, as floats.
const float* rightValues(const VectorKernels& kernels, const MatrixProduct& product, size_t offset,
                         int count, float* widened) {
    switch (product.rightElement) {
    case WeightElement::float32:
        return static_cast<const float*>(product.right) + offset;
    case WeightElement::float16:
        kernels.widenFloat16(static_cast<const std::uint16_t*>(product.right) + offset, widened,
                             static_cast<size_t>(count));
        return widened;
    case WeightElement::bfloat16:
        kernels.widenBFloat16(static_cast<const std::uint16_t*>(product.right) + offset, widened,
                              static_cast<size_t>(count));
        return widened;
    }
    return widened;
}

// Column panels [firstPanel, endPanel) of the block that starts at column `firstColumn`, depth
// [firstDepth, firstDepth + depthCount): panel[k][j], zeros past the last column.
void packRight(const VectorKernels& kernels, const MatrixProduct& product, int columnTile,
               int firstColumn, int firstPanel, int endPanel, int firstDepth, int depthCount,
               float* packed) {
    // Grown, never shrunk: resizing back up would clear the memory again on every call.
    thread_local PackBuffer widenedBuffer;
    thread_local PackBuffer rowsBuffer;
    float* widened = widenedBuffer.get(static_cast<size_t>(std::max(depthCount, columnTile)));
    float* rows = rowsBuffer.get(static_cast<size_t>(columnTile) * static_cast<size_t>(depthCount));
    for (int panel = firstPanel; panel < endPanel; ++panel) {
        float* target = packed + static_cast<size_t>(panel) * columnTile * depthCount;
        const int column = firstColumn + panel * columnTile;
        const int columns = std::min(columnTile, product.columns - column);
        if (product.rightTransposed) {
            // Stored rows are output columns: half-precision ones are widened along the depth
            // into a small block (in L1) first; then the panel is written in order.
            const float* sources[maximumColumnTile];
            for (int j = 0; j < columns; ++j)
                sources[j] =
                    rightValues(kernels, product,
                                static_cast<size_t>(column + j) * product.rightStride + firstDepth,
                                depthCount, rows + static_cast<size_t>(j) * depthCount);
            for (int k = 0; k < depthCount; ++k) {
                float* out = target + static_cast<size_t>(k) * columnTile;
                for (int j = 0; j < columns; ++j)
                    out[j] = sources[j][k];
                for (int j = columns; j < columnTile; ++j)
                    out[j] = 0.0f;
            }
        } else {
            for (int k = 0; k < depthCount; ++k) {
                float* row = target + static_cast<size_t>(k) * columnTile;
                const float* source =
                    rightValues(kernels, product,
                                static_cast<size_t>(firstDepth + k) * product.rightStride + column,
                                columns, widened);
                std::copy(source, source + columns, row);
                std::fill(row + columns, row + columnTile, 0.0f);
            }
        }
    }
}

// Output rows [firstRow, firstRow + rowCount) × columns [firstColumn, firstColumn + columnCount)
// of one depth block, from the packed right block (whose panels start at `blockColumn`).
void multiplyBlock(const GemmKernels& gemm, const MatrixProduct& product, const float* packedRight,
                   int blockColumn, int firstRow, int rowCount, int firstColumn, int columnCount,
                   int firstDepth, int depthCount, float* packedLeft) {
    packLeft(product, gemm.rowTile, firstRow, rowCount, firstDepth, depthCount, packedLeft);
    const bool accumulate = product.accumulate || firstDepth > 0;
    const size_t leftPanel = static_cast<size_t>(gemm.rowTile) * depthCount;
    const size_t rightPanel = static_cast<size_t>(gemm.columnTile) * depthCount;
    for (int j = 0; j < columnCount; j += gemm.columnTile) {
        const float* b =
            packedRight +
            static_cast<size_t>((firstColumn - blockColumn + j) / gemm.columnTile) * rightPanel;
        const int columns = std::min(gemm.columnTile, columnCount - j);
        for (int i = 0; i < rowCount; i += gemm.rowTile) {
            const int rows = std::min(gemm.rowTile, rowCount - i);
            gemm.multiplyTile(
                depthCount, packedLeft + static_cast<size_t>(i / gemm.rowTile) * leftPanel, b,
                product.output + static_cast<size_t>(firstRow + i) * product.outputStride +
                    firstColumn + j,
                product.outputStride, accumulate, rows, columns);
        }
    }
}

int rowBlockFor(const GemmKernels& gemm) {
    return roundUp(rowBlockTarget, gemm.rowTile);
}

// The right operand is packed over its whole depth, as many columns at a time as the budget
// allows: then each task runs every depth block of its part of the output, and a product needs
// two phases per column chunk.
int chunkColumnsFor(const GemmKernels& gemm, const MatrixProduct& product) {
    return std::min(roundUp(product.columns, gemm.columnTile),
                    std::max(gemm.columnTile, static_cast<int>(packedRightBudget /
                                                               static_cast<size_t>(product.depth)) /
                                                  gemm.columnTile * gemm.columnTile));
}

} // namespace

std::size_t multiplyScratchFloats(const VectorKernels& kernels, const MatrixProduct& product) {
    if (product.rows <= 0 || product.columns <= 0 || product.depth <= 0)
        return 0;
    return static_cast<size_t>(chunkColumnsFor(gemmKernelsFor(kernels), product)) *
               static_cast<size_t>(product.depth) +
           16;
}

float* multiplyScratch(ComputeContext& context, std::size_t floats) {
    return context.scratch(packedRightSlot, floats);
}

void appendMultiplyPhases(const VectorKernels& kernels, const MatrixProduct& product,
                          float* scratch, std::vector<ComputeContext::Phase>& phases) {
    if (product.rows <= 0 || product.columns <= 0)
        return;
    if (product.depth <= 0) {
        if (!product.accumulate)
            phases.push_back({.count = static_cast<size_t>(product.rows),
                              .minimumPerThread = static_cast<size_t>(product.rows),
                              .body = [product](size_t begin, size_t end) {
                                  for (size_t r = begin; r < end; ++r)
                                      std::fill_n(product.output + r * product.outputStride,
                                                  product.columns, 0.0f);
                              }});
        return;
    }
    const GemmKernels& gemm = gemmKernelsFor(kernels);
    const int rowBlock = rowBlockFor(gemm);
    const int rowBlocks = (product.rows + rowBlock - 1) / rowBlock;
    const int chunkColumns = chunkColumnsFor(gemm, product);
    float* packedRight = aligned(scratch);
    const int depthBlocks = (product.depth + depthBlock - 1) / depthBlock;
    const int taskColumns = roundUp(columnsPerTask, gemm.columnTile);
    for (int firstColumn = 0; firstColumn < product.columns; firstColumn += chunkColumns) {
        const int columnCount = std::min(chunkColumns, product.columns - firstColumn);
        const int panels = (columnCount + gemm.columnTile - 1) / gemm.columnTile;
        const int columnTasks = (columnCount + taskColumns - 1) / taskColumns;
        // Depth block d of the chunk starts at d · depthBlock · chunkColumns.
        // Widening half-precision rows is most of the packing; split it over the pool.
        phases.push_back(
            {.count = static_cast<size_t>(panels) * static_cast<size_t>(depthBlocks),
             .minimumPerThread = 4,
             .body = [&kernels, &gemm, product, packedRight, chunkColumns, firstColumn,
                      panels](size_t begin, size_t end) {
                 for (size_t task = begin; task < end; ++task) {
                     const int panel = static_cast<int>(task) % panels;
                     const int firstDepth = static_cast<int>(task) / panels * depthBlock;
                     packRight(kernels, product, gemm.columnTile, firstColumn, panel, panel + 1,
                               firstDepth, std::min(depthBlock, product.depth - firstDepth),
                               packedRight + static_cast<size_t>(firstDepth) * chunkColumns);
                 }
             }});
        phases.push_back(
            {.count = static_cast<size_t>(rowBlocks) * static_cast<size_t>(columnTasks),
             .minimumPerThread = 1,
             .body = [&gemm, product, packedRight, chunkColumns, firstColumn, columnCount,
                      columnTasks, taskColumns, rowBlock](size_t begin, size_t end) {
                 thread_local PackBuffer leftBuffer;
                 float* packedLeft = leftBuffer.get(static_cast<size_t>(rowBlock) *
                                                    std::min(depthBlock, product.depth));
                 for (size_t task = begin; task < end; ++task) {
                     const int firstRow = static_cast<int>(task) / columnTasks * rowBlock;
                     const int taskColumn =
                         firstColumn + static_cast<int>(task) % columnTasks * taskColumns;
                     for (int firstDepth = 0; firstDepth < product.depth; firstDepth += depthBlock)
                         multiplyBlock(
                             gemm, product,
                             packedRight + static_cast<size_t>(firstDepth) * chunkColumns,
                             firstColumn, firstRow, std::min(rowBlock, product.rows - firstRow),
                             taskColumn,
                             std::min(taskColumns, firstColumn + columnCount - taskColumn),
                             firstDepth, std::min(depthBlock, product.depth - firstDepth),
                             packedLeft);
                 }
             }});
    }
}

void multiply(ComputeContext& context, const MatrixProduct& product) {
    const VectorKernels& kernels = context.kernels();
    std::vector<ComputeContext::Phase> phases;
    const size_t floats = multiplyScratchFloats(kernels, product);
    appendMultiplyPhases(kernels, product, floats ? multiplyScratch(context, floats) : nullptr,
                         phases);
    for (const ComputeContext::Phase& phase : phases)
        context.parallelFor(phase.count, phase.minimumPerThread, phase.body);
}

void multiplyOnThisThread(const VectorKernels& vectorKernels, const GemmKernels& gemm,
                          const MatrixProduct& product) {
    if (product.rows <= 0 || product.columns <= 0)
        return;
    if (product.depth <= 0) {
        if (!product.accumulate)
            for (int r = 0; r < product.rows; ++r)
                std::fill_n(product.output + static_cast<size_t>(r) * product.outputStride,
                            product.columns, 0.0f);
        return;
    }
    thread_local PackBuffer leftBuffer;
    thread_local PackBuffer rightBuffer;
    const int rowBlock = rowBlockFor(gemm);
    const int columnBlock = std::min(roundUp(product.columns, gemm.columnTile), columnBlockLimit);
    const int depthBlockSize = std::min(depthBlock, product.depth);
    float* packedLeft = leftBuffer.get(static_cast<size_t>(rowBlock) * depthBlockSize);
    float* packedRight = rightBuffer.get(static_cast<size_t>(columnBlock) * depthBlockSize);
    for (int firstColumn = 0; firstColumn < product.columns; firstColumn += columnBlock) {
        const int columnCount = std::min(columnBlock, product.columns - firstColumn);
        const int panels = (columnCount + gemm.columnTile - 1) / gemm.columnTile;
        for (int firstDepth = 0; firstDepth < product.depth; firstDepth += depthBlock) {
            const int depthCount = std::min(depthBlock, product.depth - firstDepth);
            packRight(vectorKernels, product, gemm.columnTile, firstColumn, 0, panels, firstDepth,
                      depthCount, packedRight);
            for (int firstRow = 0; firstRow < product.rows; firstRow += rowBlock)
                multiplyBlock(gemm, product, packedRight, firstColumn, firstRow,
                              std::min(rowBlock, product.rows - firstRow), firstColumn, columnCount,
                              firstDepth, depthCount, packedLeft);
        }
    }
}

} // namespace sorvel::whisper
