/*
 * Writes 16-bit PCM to a new WAV file whose length is not known until the end. The constructor
 * creates the file with a header that claims zero data, append() adds bytes and counts them, and
 * finish() overwrites the header with the real count and closes the descriptor. A non-negative fd_
 * marks an open file, and failed_ refuses appends after the first error. There is no lock here, so
 * calls must not overlap.
 */
#include "SorvelCore/Dictation/WavFileWriter.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

namespace sorvel {

namespace {

constexpr std::uint16_t bitsPerSample = 16;
// 12 bytes of RIFF preamble, 24 of format chunk and 8 of data chunk header.
constexpr std::size_t headerBytes = 44;
// The RIFF size field is 32 bits; a take never comes near it, but the header must stay valid.
constexpr std::uint64_t largestDataBytes = std::numeric_limits<std::uint32_t>::max() - headerBytes;

// Lowest byte first: 16000 is 0x3E80, so four bytes come out as 80 3E 00 00.
void putLittleEndian(std::string& out, std::uint32_t value, int byteCount) {
    for (int i = 0; i < byteCount; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

WavFileWriter::WavFileWriter(const std::filesystem::path& file, std::uint32_t sampleRateHz,
                             std::uint16_t channelCount)
    : sampleRateHz_(sampleRateHz), channelCount_(channelCount) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throwSystemError(errno);
    // The destructor does not run when a constructor throws, so the descriptor and the file are
    // cleaned up here.
    try {
        writeAllBytes(fd_, header(sampleRateHz_, channelCount_, 0));
    } catch (const std::system_error&) {
        ::close(fd_);
        fd_ = -1;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
}

WavFileWriter::~WavFileWriter() {
    finish();
}

bool WavFileWriter::append(std::string_view bytes) {
    if (fd_ < 0 || failed_)
        return false;
    // Checked before writing, so the count fits the header's 32-bit size fields.
    if (dataBytes_ + bytes.size() > largestDataBytes) {
        failed_ = true;
        return false;
    }
    try {
        writeAllBytes(fd_, bytes);
    } catch (const std::system_error&) {
        // A partial write leaves a ragged tail; the header counts only whole appends.
        failed_ = true;
        return false;
    }
    dataBytes_ += bytes.size();
    return true;
}

void WavFileWriter::finish() noexcept {
    if (fd_ < 0)
        return;
    const auto finalHeader =
        header(sampleRateHz_, channelCount_, static_cast<std::uint32_t>(dataBytes_));
    // A failure here leaves the zero-size header: readers then see an empty take.
    [[maybe_unused]] const auto written = ::pwrite(fd_, finalHeader.data(), finalHeader.size(), 0);
    ::close(fd_);
    // Makes a second call, such as the destructor's, do nothing and later appends return false.
    fd_ = -1;
}

std::string WavFileWriter::header(std::uint32_t sampleRateHz, std::uint16_t channelCount,
                                  std::uint32_t dataBytes) {
    // Bytes per frame: mono gives 1 * 2 = 2, so 16000 Hz makes a byte rate of 32000.
    const std::uint32_t blockAlign = channelCount * (bitsPerSample / 8);
    std::string out;
    out.reserve(headerBytes);
    out += "RIFF";
    // The RIFF size leaves out the file's first 8 bytes: 44 - 8 = 36, plus the data.
    putLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittleEndian(out, 16, 4); // size of the format chunk
    putLittleEndian(out, 1, 2);  // integer PCM
    putLittleEndian(out, channelCount, 2);
    putLittleEndian(out, sampleRateHz, 4);
    putLittleEndian(out, sampleRateHz * blockAlign, 4);
    putLittleEndian(out, blockAlign, 2);
    putLittleEndian(out, bitsPerSample, 2);
    out += "data";
    putLittleEndian(out, dataBytes, 4);
    return out;
}

} // namespace sorvel
