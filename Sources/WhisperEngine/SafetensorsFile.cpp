/*
 * Maps a safetensors file into memory, validates its JSON header and gives access to the tensors
 * as raw bytes or as 32-bit floats. The constructor does all the checking and leaves a name-sorted
 * table whose offsets count from the start of the mapping; lookup depends on that order, and the
 * read methods add those offsets to the mapping without checking them again. A TensorInfo passed
 * to them must therefore come from this object's own table. The mapping has a single owner: moves
 * hand it over, and one helper unmaps it on destruction, reassignment and failed construction.
 */
#include "WhisperEngine/SafetensorsFile.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sorvel::whisper {

namespace {

// Real checkpoints have headers of a few hundred kilobytes; anything near this is a lie.
constexpr std::uint64_t maximumHeaderByteCount = 64ull * 1024 * 1024;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw WhisperError(WhisperError::Kind::modelFiles,
                       "Invalid safetensors file " + file.string() + ": " + what);
}

// Zero means this type has no size here, which sends parseEntry on to the table of layouts that
// are checked but not converted.
std::size_t elementByteCount(TensorDataType dataType) {
    switch (dataType) {
    case TensorDataType::float32:
        return 4;
    case TensorDataType::float16:
    case TensorDataType::bfloat16:
        return 2;
    case TensorDataType::unsupported:
        break;
    }
    return 0;
}

TensorDataType parseDataType(const std::string& text) {
    if (text == "F32")
        return TensorDataType::float32;
    if (text == "F16")
        return TensorDataType::float16;
    if (text == "BF16")
        return TensorDataType::bfloat16;
    // Not an error yet: a file holding, say, I64 tensors still opens, and only converting such a
    // tensor throws.
    return TensorDataType::unsupported;
}

// Byte counts of layouts we do not convert but must still check against the file.
std::size_t otherElementByteCount(const std::string& text) {
    if (text == "F64" || text == "I64" || text == "U64")
        return 8;
    if (text == "I32" || text == "U32")
        return 4;
    if (text == "I16" || text == "U16")
        return 2;
    if (text == "I8" || text == "U8" || text == "BOOL" || text == "F8_E4M3" || text == "F8_E5M2")
        return 1;
    // Zero makes parseEntry reject the entry, since its byte range cannot be checked against its
    // shape.
    return 0;
}

// Assembles the value from the highest byte down, so the result does not depend on the host's byte
// order. Bytes 02 01 followed by six zeros give 0x0102 = 258. The caller must make sure that 8
// bytes are readable.
std::uint64_t readLittleEndian64(const std::byte* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    return value;
}

// Checks one header entry and turns it into a TensorInfo. For an F16 tensor of shape [3, 4] the
// count is 12 and the range must span exactly 24 bytes, such as offsets 100..124.
TensorInfo parseEntry(const std::filesystem::path& file, const std::string& name,
                      const nlohmann::json& entry, std::uint64_t dataStart,
                      std::uint64_t dataByteCount) {
    // The order matters: each field is looked up only after its presence is known, and the size of
    // two makes the offsets[0] and offsets[1] reads below valid.
    if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() ||
        !entry.contains("shape") || !entry["shape"].is_array() || !entry.contains("data_offsets") ||
        !entry["data_offsets"].is_array() || entry["data_offsets"].size() != 2)
        fail(file, "tensor '" + name + "' has a malformed header entry");
    TensorInfo info;
    info.name = name;
    info.dataTypeText = entry["dtype"].get<std::string>();
    info.dataType = parseDataType(info.dataTypeText);
    std::size_t elementSize = elementByteCount(info.dataType);
    if (elementSize == 0)
        elementSize = otherElementByteCount(info.dataTypeText);
    if (elementSize == 0)
        fail(file, "tensor '" + name + "' has unknown dtype '" + info.dataTypeText + "'");

    // Starting at 1 makes an empty shape a scalar with one element.
    std::uint64_t count = 1;
    for (const auto& dimension : entry["shape"]) {
        // The parser stores non-negative whole numbers as unsigned, so this refuses negative and
        // fractional sizes alike.
        if (!dimension.is_number_unsigned())
            fail(file, "tensor '" + name + "' has a shape that is not a list of sizes");
        const auto size = dimension.get<std::uint64_t>();
        // Dividing the limit instead of multiplying the sizes detects overflow before it happens,
        // and including the element size keeps count * elementSize below in range too. For F32
        // with shape [2^32, 2^32], the second pass compares 2^32 with 2^30 - 1 and fails. A size
        // of zero is skipped to avoid dividing by it.
        if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size / elementSize)
            fail(file, "tensor '" + name + "' has an impossibly large shape");
        count *= size;
        info.shape.push_back(static_cast<std::int64_t>(size));
    }
    const auto& offsets = entry["data_offsets"];
    if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
        fail(file, "tensor '" + name + "' has malformed data offsets");
    const auto begin = offsets[0].get<std::uint64_t>();
    const auto end = offsets[1].get<std::uint64_t>();
    // Testing begin > end here keeps the subtraction below from wrapping around.
    if (begin > end || end > dataByteCount)
        fail(file, "tensor '" + name + "' lies outside the file (offsets " + std::to_string(begin) +
                       ".." + std::to_string(end) + ", data section " +
                       std::to_string(dataByteCount) + " bytes)");
    if (end - begin != count * elementSize)
        fail(file, "tensor '" + name + "' has " + std::to_string(end - begin) +
                       " bytes but its shape and dtype need " +
                       std::to_string(count * elementSize));
    info.elementCount = count;
    // Header offsets count from the data section, so its start is added. With a 1000-byte header
    // the data starts at 1008, and begin = 100 becomes 1108.
    info.dataOffset = dataStart + begin;
    info.byteCount = end - begin;
    return info;
}

} // namespace

const char* tensorDataTypeName(TensorDataType dataType) {
    switch (dataType) {
    case TensorDataType::float32:
        return "F32";
    case TensorDataType::float16:
        return "F16";
    case TensorDataType::bfloat16:
        return "BF16";
    case TensorDataType::unsupported:
        break;
    }
    return "unsupported";
}

// Widens by moving the fields: the sign goes up 16 bits, the mantissa 13, and the exponent is
// rebiased by 127 - 15 = 112. For example 0x3c00 has exponent 15, which becomes 127, giving
// 0x3f800000 = 1.0.
float float16ToFloat32(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1fu;
    std::uint32_t mantissa = bits & 0x3ffu;
    std::uint32_t result;
    if (exponent == 0x1f) { // infinity or NaN
        result = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        result = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        result = sign;
    } else { // subnormal: normalise the mantissa
        // Subnormals have a scale of 2^-14, which is 113 once biased. Each shift that moves the
        // leading bit towards position 10 lowers the exponent by one: mantissa 1 takes ten shifts,
        // ends at 103 and gives 2^-24. The leading bit is then masked off because it is implicit
        // in a float.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        result = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(result);
}

float bfloat16ToFloat32(std::uint16_t bits) {
    // A bfloat16 is the upper half of a float, so appending 16 zero bits is exact for every value.
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& file) : path_(file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat status {};
    // The size reported by fstat is only meaningful as a content length for regular files.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        fail(file, "not a regular file");
    }
    const auto fileByteCount = static_cast<std::uint64_t>(status.st_size);
    // Also guards the unsigned fileByteCount - 8 below and keeps mmap from being asked for zero
    // bytes, which it refuses.
    if (fileByteCount < 8) {
        ::close(descriptor);
        fail(file, "shorter than its 8-byte header length");
    }
    void* mapped = ::mmap(nullptr, fileByteCount, PROT_READ, MAP_PRIVATE, descriptor, 0);
    // Saved at once, because close() may overwrite errno before the message is built. The mapping
    // stays valid after the descriptor is closed.
    const int mapError = errno;
    ::close(descriptor);
    if (mapped == MAP_FAILED)
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Cannot map " + file.string() + ": " + std::strerror(mapError));
    mapping_ = static_cast<const std::byte*>(mapped);
    mappingByteCount_ = fileByteCount;

    // The destructor does not run for an object whose constructor throws, so a failure from here
    // on must release the mapping by hand.
    try {
        const std::uint64_t headerByteCount = readLittleEndian64(mapping_);
        // Comparing with fileByteCount - 8 rather than adding 8 to the claimed length leaves
        // nothing to overflow.
        if (headerByteCount > maximumHeaderByteCount || headerByteCount > fileByteCount - 8)
            fail(file, "header length " + std::to_string(headerByteCount) +
                           " does not fit the file of " + std::to_string(fileByteCount) + " bytes");
        const auto* headerText = reinterpret_cast<const char*>(mapping_ + 8);
        const nlohmann::json header =
            nlohmann::json::parse(headerText, headerText + headerByteCount, nullptr, false);
        if (header.is_discarded() || !header.is_object())
            fail(file, "header is not a JSON object");
        const std::uint64_t dataStart = 8 + headerByteCount;
        const std::uint64_t dataByteCount = fileByteCount - dataStart;
        for (const auto& [name, entry] : header.items()) {
            // This reserved key holds free-form text about the file, not a tensor.
            if (name == "__metadata__")
                continue;
            tensors_.push_back(parseEntry(file, name, entry, dataStart, dataByteCount));
        }
        // find() does a binary search by name and needs this order.
        std::sort(tensors_.begin(), tensors_.end(),
                  [](const TensorInfo& a, const TensorInfo& b) { return a.name < b.name; });
    } catch (...) {
        release();
        throw;
    }
}

SafetensorsFile::~SafetensorsFile() {
    release();
}

// The source is left with a null mapping, so its destructor unmaps nothing. The mapped address
// itself does not change, which keeps spans from bytes() valid.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : path_(std::move(other.path_)), mapping_(std::exchange(other.mapping_, nullptr)),
      mappingByteCount_(std::exchange(other.mappingByteCount_, 0)),
      tensors_(std::move(other.tensors_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
    // Without this test, self-assignment would unmap the very file it is meant to keep.
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingByteCount_ = std::exchange(other.mappingByteCount_, 0);
        tensors_ = std::move(other.tensors_);
    }
    return *this;
}

void SafetensorsFile::release() noexcept {
    // Clearing the members afterwards makes a second call harmless, and the null test covers
    // moved-from objects.
    if (mapping_ != nullptr)
        ::munmap(const_cast<std::byte*>(mapping_), mappingByteCount_);
    mapping_ = nullptr;
    mappingByteCount_ = 0;
}

const TensorInfo* SafetensorsFile::find(std::string_view name) const {
    const auto it = std::lower_bound(
        tensors_.begin(), tensors_.end(), name,
        [](const TensorInfo& tensor, std::string_view key) { return tensor.name < key; });
    // lower_bound gives the first name not less than the key, which may be a different tensor, so
    // equality still has to be checked.
    if (it == tensors_.end() || it->name != name)
        return nullptr;
    return &*it;
}

void SafetensorsFile::readAsFloat32(const TensorInfo& tensor, std::span<float> out) const {
    if (out.size() != tensor.elementCount)
        throw WhisperError(WhisperError::Kind::invalidInput,
                           "Tensor '" + tensor.name + "' read into a buffer of the wrong size");
    const std::byte* source = mapping_ + tensor.dataOffset;
    switch (tensor.dataType) {
    case TensorDataType::float32:
        std::memcpy(out.data(), source, tensor.byteCount);
        break;
    case TensorDataType::float16:
    case TensorDataType::bfloat16: {
        const bool isFloat16 = tensor.dataType == TensorDataType::float16;
        const auto convert = [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                std::uint16_t bits;
                // The header can have any length, so a tensor may start at an odd address; memcpy
                // reads it without needing alignment.
                std::memcpy(&bits, source + 2 * i, 2);
                out[i] = isFloat16 ? float16ToFloat32(bits) : bfloat16ToFloat32(bits);
            }
        };
        // Large tensors (embeddings, MLP weights) convert on several threads.
        constexpr std::size_t elementsPerThread = 1u << 20;
        // One thread per full 2^20 elements, capped by the core count, which the library may
        // report as 0. Fewer than 2^21 elements stay on the calling thread.
        const std::size_t threadCount = std::min<std::size_t>(
            std::max(1u, std::thread::hardware_concurrency()), out.size() / elementsPerThread);
        if (threadCount <= 1) {
            convert(0, out.size());
            break;
        }
        std::vector<std::thread> threads;
        // Each range ends where the next begins, so the threads write disjoint parts of `out` and
        // need no lock. With 3,500,000 elements and three threads the cuts fall at 1166666 and
        // 2333333; the calling thread takes the first part.
        for (std::size_t t = 1; t < threadCount; ++t)
            threads.emplace_back(convert, out.size() * t / threadCount,
                                 out.size() * (t + 1) / threadCount);
        convert(0, out.size() / threadCount);
        // The lambda refers to locals of this function, so the threads must finish before it goes
        // on.
        for (auto& thread : threads)
            thread.join();
        break;
    }
    case TensorDataType::unsupported:
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Tensor '" + tensor.name + "' in " + path_.string() + " has dtype " +
                               tensor.dataTypeText + "; only F32, F16 and BF16 are supported");
    }
    // Give the converted pages back: the model keeps its own copy.
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, so only pages lying wholly inside this tensor are dropped and those shared
    // with neighbours stay. With 4096-byte pages, offset 5000 and 10000 bytes, that is
    // 8192..12288. A dropped page is read from the file again if touched later.
    const std::uint64_t first = (tensor.dataOffset + pageSize - 1) / pageSize * pageSize;
    const std::uint64_t last = (tensor.dataOffset + tensor.byteCount) / pageSize * pageSize;
    if (last > first)
        ::madvise(const_cast<std::byte*>(mapping_) + first, last - first, MADV_DONTNEED);
}

std::span<const std::byte> SafetensorsFile::bytes(const TensorInfo& tensor) const {
    return {mapping_ + tensor.dataOffset, static_cast<std::size_t>(tensor.byteCount)};
}

void SafetensorsFile::prefetch(const TensorInfo& tensor) const {
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so this one rounds down, e.g. 5000 to 4096; loading part
    // of a neighbour early does no harm.
    const std::uint64_t first = tensor.dataOffset / pageSize * pageSize;
    const std::uint64_t end = tensor.dataOffset + tensor.byteCount;
    if (end > first)
        ::madvise(const_cast<std::byte*>(mapping_) + first, end - first, MADV_WILLNEED);
}

} // namespace sorvel::whisper
