// The checkpoint reader on hand-made files: values of every supported dtype, and every way a
// header can be truncated or lie.
#include "Support/TemporaryDirectory.hpp"

#include "WhisperEngine/SafetensorsFile.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace sorvel::whisper {
namespace {

using ::testing::HasSubstr;

// Writes byte i from bits 8i to 8i+7, so the prefix is little-endian whatever the host's byte
// order. A value of 1000, 0x3E8, becomes E8 03 followed by six zero bytes.
std::string littleEndian64(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xffu);
    return bytes;
}

// The length prefix counts the header alone. data_offsets in the header count from the first byte
// after it, so a tensor at [0,8] starts right where `data` does, and editing the header text never
// shifts the offsets.
std::string safetensorsBytes(const std::string& header, const std::string& data) {
    return littleEndian64(header.size()) + header + data;
}

// Copies each value in the host's own byte order, which matches the file format on a little-endian
// machine. Callers name T explicitly because the element width decides the layout: the same
// constants as int would take four bytes each instead of two.
template <typename T> std::string rawBytes(std::initializer_list<T> values) {
    std::string bytes;
    for (const T value : values) {
        char buffer[sizeof(T)];
        std::memcpy(buffer, &value, sizeof(T));
        bytes.append(buffer, sizeof(T));
    }
    return bytes;
}

TEST(SafetensorsFile, ReadsEveryFloatLayoutAsFloat32) {
    test::TemporaryDirectory folder("safetensors");
    const std::string f32 = rawBytes<float>({1.5f, -2.25f, 3e-8f});
    // Half precision has a sign bit, five exponent bits and ten fraction bits. The list covers
    // ordinary values, the largest finite one (0x7BFF), the smallest subnormal (0x0001), infinity
    // (0x7C00) and negative zero (0x8000), since the exponent extremes need their own conversion
    // paths.
    const std::string f16 =
        rawBytes<std::uint16_t>({0x3C00, 0xC000, 0x7BFF, 0x0001, 0x3800, 0x7C00, 0x8000});
    // A bfloat16 is the upper half of a float32, so 0xC049 widens to 0xC0490000, which is exactly
    // -3.140625.
    const std::string bf16 = rawBytes<std::uint16_t>({0x3F80, 0xC049});
    // The ranges must follow the order in which the data is joined: 3 floats take 12 bytes, 7
    // halves end at 26, 2 bfloat16 values end at 30 and the one int32 ends at 34. The empty shape
    // of "d" is a scalar, one element.
    const std::string header = R"({"__metadata__":{"format":"pt"},)"
                               R"("a":{"dtype":"F32","shape":[3],"data_offsets":[0,12]},)"
                               R"("b":{"dtype":"F16","shape":[7,1],"data_offsets":[12,26]},)"
                               R"("c":{"dtype":"BF16","shape":[2],"data_offsets":[26,30]},)"
                               R"("d":{"dtype":"I32","shape":[],"data_offsets":[30,34]}})";
    test::writeTextFile(folder / "m.safetensors",
                        safetensorsBytes(header, f32 + f16 + bf16 + rawBytes<std::int32_t>({7})));

    const SafetensorsFile file(folder / "m.safetensors");
    // Four, because __metadata__ is not a tensor. The I32 entry does count: an integer tensor is
    // listed even though it cannot be read as floats. Stopping here also protects the find()
    // results dereferenced below.
    ASSERT_EQ(file.tensors().size(), 4u);
    EXPECT_EQ(file.find("missing"), nullptr);

    // The destination is sized by the caller to the element count, so "b" with shape [7,1] needs 7
    // floats.
    std::vector<float> a(3), b(7), c(2);
    file.readAsFloat32(*file.find("a"), a);
    EXPECT_EQ(a, (std::vector<float>{1.5f, -2.25f, 3e-8f}));
    file.readAsFloat32(*file.find("b"), b);
    EXPECT_EQ(file.find("b")->shape, (std::vector<std::int64_t>{7, 1}));
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], -2.0f);
    EXPECT_EQ(b[2], 65504.0f);
    EXPECT_EQ(b[3], std::ldexp(1.0f, -24)); // smallest subnormal
    EXPECT_EQ(b[4], 0.5f);
    EXPECT_EQ(b[5], std::numeric_limits<float>::infinity());
    // Negative zero compares equal to 0.0f, so the sign bit has to be checked separately.
    EXPECT_TRUE(std::signbit(b[6]) && b[6] == 0.0f);
    file.readAsFloat32(*file.find("c"), c);
    EXPECT_EQ(c, (std::vector<float>{1.0f, -3.140625f}));

    // One float is the right size for a scalar, which leaves the dtype as the reason for the
    // refusal.
    std::vector<float> d(1);
    EXPECT_THROW(file.readAsFloat32(*file.find("d"), d), WhisperError);
}

TEST(SafetensorsFile, RefusesTruncatedOrLyingHeadersWithAClearError) {
    const std::string goodEntry = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    // Exactly the 8 bytes that the range [0,8] asks for, so in the cases using it the data length
    // is not what gets the file refused.
    const std::string eightBytes(8, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each message fragment pins which check refuses the file, not merely that one did. Three F32
    // values need 12 bytes while the range holds 8. In the overflowing shape, 2^32 times 2^32 is
    // 2^64, which wraps to 0 in 64 bits, so an unchecked product would look small.
    const std::vector<Case> cases = {
        {"empty file", "", "shorter than its 8-byte header length"},
        {"header longer than the file", littleEndian64(1000) + "{}", "does not fit the file"},
        {"absurd header length", littleEndian64(1ull << 62) + goodEntry, "does not fit the file"},
        {"header is not JSON", safetensorsBytes("{{not json", eightBytes), "not a JSON object"},
        {"data cut short", safetensorsBytes(goodEntry, "abcd"), "lies outside the file"},
        {"offsets backwards",
         safetensorsBytes(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[8,0]}})", eightBytes),
         "lies outside the file"},
        {"shape disagrees with bytes",
         safetensorsBytes(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eightBytes),
         "shape and dtype need 12"},
        {"unknown dtype",
         safetensorsBytes(R"({"w":{"dtype":"Q4","shape":[2],"data_offsets":[0,8]}})", eightBytes),
         "unknown dtype 'Q4'"},
        {"overflowing shape",
         safetensorsBytes(
             R"({"w":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})",
             eightBytes),
         "impossibly large shape"},
        {"malformed entry",
         safetensorsBytes(R"({"w":{"dtype":"F32","shape":"2","data_offsets":[0,8]}})", eightBytes),
         "malformed header entry"},
    };
    test::TemporaryDirectory folder("safetensors");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        test::writeTextFile(folder / "bad.safetensors", testCase.bytes);
        // A try block instead of EXPECT_THROW, because the kind and the text of the error are
        // checked too. The constructor has to do the refusing: no tensor is read here.
        try {
            SafetensorsFile file(folder / "bad.safetensors");
            ADD_FAILURE() << "accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::modelFiles);
            EXPECT_THAT(error.what(), HasSubstr(testCase.message));
            // The message must also name the file, so that a user with several model files can
            // tell which one is bad.
            EXPECT_THAT(error.what(), HasSubstr("bad.safetensors"));
        }
    }
    EXPECT_THROW(SafetensorsFile(folder / "absent.safetensors"), WhisperError);
}

} // namespace
} // namespace sorvel::whisper
