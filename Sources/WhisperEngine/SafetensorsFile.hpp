#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::whisper {

enum class TensorDataType { float32, float16, bfloat16, unsupported };

const char* tensorDataTypeName(TensorDataType dataType);

struct TensorInfo {
    std::string name;
    TensorDataType dataType = TensorDataType::unsupported;
    std::string dataTypeText; // as written in the header, e.g. "F16"
    std::vector<std::int64_t> shape;
    std::uint64_t elementCount = 0;
    std::uint64_t dataOffset = 0; // from the start of the file
    std::uint64_t byteCount = 0;
};

// A read-only memory map of one .safetensors file with its parsed header.
//
// Construction reads and checks the whole header: every entry must have a known layout, a shape
// whose element count matches its byte range, and a byte range inside the file. A truncated or
// lying header throws WhisperError(modelFiles) naming the file; nothing is allocated from sizes
// the header claims before they have been checked against the file's real size.
// Reading is safe from several threads at once; the object is move-only.
class SafetensorsFile {
public:
    explicit SafetensorsFile(const std::filesystem::path& file);
    ~SafetensorsFile();
    SafetensorsFile(SafetensorsFile&& other) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&& other) noexcept;
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::vector<TensorInfo>& tensors() const { return tensors_; }
    // nullptr when the file holds no tensor of that name.
    const TensorInfo* find(std::string_view name) const;

    // Converts the tensor's elements to 32-bit floats into `out`, whose size must equal the
    // element count. The mapped source pages are dropped afterwards so that a loaded model does
    // not hold the file and its converted copy in memory at once.
    void readAsFloat32(const TensorInfo& tensor, std::span<float> out) const;

    // The tensor's bytes inside the mapping, valid while this object (or the one it was moved
    // to) lives. The pages load on first touch; `prefetch` asks the kernel to read them ahead.
    std::span<const std::byte> bytes(const TensorInfo& tensor) const;
    void prefetch(const TensorInfo& tensor) const;

private:
    void release() noexcept;

    std::filesystem::path path_;
    const std::byte* mapping_ = nullptr;
    std::size_t mappingByteCount_ = 0;
    std::vector<TensorInfo> tensors_;
};

// Half-precision conversions (IEEE binary16 and bfloat16) to single precision.
float float16ToFloat32(std::uint16_t bits);
float bfloat16ToFloat32(std::uint16_t bits);

} // namespace sorvel::whisper
