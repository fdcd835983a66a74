// The take's WAV writer: its header, private creation, and a disk that fills up mid-take.
#include "SorvelCore/Dictation/WavFileWriter.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <system_error>

using namespace sorvel;
using sorvel::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Builds the integer from little-endian bytes by walking from the last byte down to the first. The
// bytes 80 3E 00 00 give 0x3E80, which is 16000. The cast to unsigned char matters because plain
// char may be signed, and a byte such as 0x80 would then spread ones over the higher bits. The
// caller must keep offset + width inside the string.
std::uint32_t fieldAt(const std::string& bytes, std::size_t offset, int width = 4) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
    return value;
}

} // namespace

TEST(WavFileWriter, HeaderDescribesSixteenBitPCM) {
    const auto header = WavFileWriter::header(16000, 1, 3200);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes together, so it is 44 - 8 +
    // 3200.
    EXPECT_EQ(fieldAt(header, 4), 36u + 3200u);
    EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
    struct Field {
        std::size_t offset;
        int width;
        std::uint32_t value;
    };
    const std::vector<Field> fields{
        {16, 4, 16},    // format chunk size
        {20, 2, 1},     // integer PCM
        {22, 2, 1},     // channels
        {24, 4, 16000}, // frames per second
        {28, 4, 32000}, // bytes per second
        {32, 2, 2},     // bytes per frame
        {34, 2, 16},    // bits per sample
        {40, 4, 3200},  // data size
    };
    for (const auto& field : fields)
        EXPECT_EQ(fieldAt(header, field.offset, field.width), field.value) << field.offset;
    EXPECT_EQ(header.substr(36, 4), "data");
    // 48000 frames times 2 channels times 2 bytes per sample gives 192000. A data size of zero
    // still yields a full header.
    EXPECT_EQ(fieldAt(WavFileWriter::header(48000, 2, 0), 28), 192000u);
}

TEST(WavFileWriter, WritesAPrivateFileAndNeverReplacesOne) {
    TemporaryDirectory tmp("wav");
    const auto file = tmp / "take.wav";
    {
        WavFileWriter writer(file, 16000, 1);
        // Checked while the writer is still open and before the first append, so the mode cannot
        // come from a later step.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(writer.append(std::string(640, '\x01')));
        EXPECT_TRUE(writer.append(std::string(320, '\x02')));
        // A second finish must change nothing, and an append after it must return false and add no
        // bytes. The file therefore ends at 640 + 320 = 960 data bytes.
        writer.finish();
        writer.finish();
        EXPECT_FALSE(writer.append("late"));
    }
    const auto bytes = readWholeFile(file);
    ASSERT_EQ(bytes.size(), 44u + 960u);
    EXPECT_EQ(fieldAt(bytes, 40), 960u);
    EXPECT_EQ(fieldAt(bytes, 4), 36u + 960u);

    try {
        WavFileWriter again(file, 16000, 1);
        ADD_FAILURE() << "an existing file was opened";
    } catch (const std::system_error& error) {
        EXPECT_STREQ(error.what(), std::strerror(EEXIST));
    }
    // The refused open must not have truncated or touched the first take.
    EXPECT_EQ(readWholeFile(file), bytes);
}

TEST(WavFileWriter, AFullDiskKeepsWhatWasWrittenReadable) {
    TemporaryDirectory tmp("wav");
    const auto file = tmp / "take.wav";
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Leaves room for the header and 1000 data bytes: two appends of 400 fit, the third would need
    // 1200. Only the soft limit is lowered, so it can be raised again below.
    limited.rlim_cur = 44 + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Both start as true, so the checks after the block pass only if append really returned false.
    bool third = true;
    bool fourth = true;
    {
        WavFileWriter writer(file, 16000, 1);
        EXPECT_TRUE(writer.append(std::string(400, 'a')));
        EXPECT_TRUE(writer.append(std::string(400, 'b')));
        third = writer.append(std::string(400, 'c'));
        // 800 + 2 would be under the limit, yet this must be refused too: after one failed append
        // the writer stays failed.
        fourth = writer.append(std::string(2, 'd'));
        EXPECT_TRUE(writer.hasFailed());
        EXPECT_EQ(writer.dataByteCount(), 800u);
    }
    // The limit holds for the whole process, so it has to go back before other tests write files.
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_FALSE(third);
    EXPECT_FALSE(fourth);
    const auto bytes = readWholeFile(file);
    EXPECT_EQ(fieldAt(bytes, 40), 800u); // the header counts whole appends only
    EXPECT_EQ(bytes.substr(44 + 400, 400), std::string(400, 'b'));
}
