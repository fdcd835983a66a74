/*
 * Creates a CAF file with a fixed 68-byte header and then grows its audio data append by append.
 * The constructor validates the description, opens the file and writes the header; the descriptor
 * is stored only once all of that has worked. Each append writes at a position derived from the
 * count of bytes completed so far, then rewrites the size field in the header. One mutex guards
 * the descriptor, the count, the failure record and the callbacks, while the callbacks themselves
 * run after it is released.
 */
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"

#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sorvel {

namespace {

// Status used for descriptions the file cannot hold: Core Audio's "unsupported data format".
constexpr std::int32_t unsupportedDataFormatStatus = 0x666d743f; // "fmt?"

// CAF's own flag encoding for linear PCM, which differs from the in-memory one.
constexpr std::uint32_t cafFlagIsFloat = 1u << 0;
constexpr std::uint32_t cafFlagIsLittleEndian = 1u << 1;

// Fills the bytes from last to first, lowest bits last: 32 in 8 bytes becomes seven zeros and
// 0x20. Bits that do not fit in byteCount are dropped.
void putBigEndian(unsigned char* out, std::uint64_t value, int byteCount) {
    for (int i = byteCount - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

// " ('abcd')" when all four bytes of the status, most significant first, are printable ASCII.
std::string fourCharacterPart(std::int32_t status) {
    // Unsigned, so the shifts bring in zeros for a negative status. 0x666d743f yields " ('fmt?')",
    // while a small errno such as 28 starts with a zero byte and yields nothing.
    const auto bits = static_cast<std::uint32_t>(status);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((bits >> shift) & 0xff);
        if (byte < 0x20 || byte > 0x7e)
            return {};
        code += static_cast<char>(byte);
    }
    return " ('" + code + "')";
}

bool fileCanHold(const AudioStreamDescription& d) {
    if (d.formatID != AudioStreamDescription::formatLinearPCM)
        return false;
    // One frame per packet means that packet and frame sizes must agree.
    if (d.framesPerPacket != 1 || d.bytesPerFrame == 0 || d.bytesPerPacket != d.bytesPerFrame)
        return false;
    if (d.bitsPerChannel == 0 || d.bitsPerChannel > 64)
        return false;
    const bool isFloat = (d.formatFlags & AudioStreamDescription::flagIsFloat) != 0;
    if (isFloat && d.bitsPerChannel != 32 && d.bitsPerChannel != 64)
        return false;
    // Rounds up to whole bytes: 24 bits take 3 bytes, and 20 bits take 3 as well. The 64-bit type
    // keeps the product with the channel count from wrapping.
    const std::uint64_t bytesPerSample = (d.bitsPerChannel + 7) / 8;
    // A frame may be larger than its samples need, but not smaller: 24-bit stereo needs at least 6
    // bytes.
    return bytesPerSample * d.channelsPerFrame <= d.bytesPerFrame;
}

// File header, "desc" chunk and the header of the "data" chunk (size: 4 edit-count bytes).
std::array<unsigned char, CAFTrackWriter::audioDataOffset>
headerBytes(const AudioStreamDescription& d) {
    std::array<unsigned char, CAFTrackWriter::audioDataOffset> h{};
    std::memcpy(&h[0], "caff", 4);
    putBigEndian(&h[4], 1, 2); // file version
    putBigEndian(&h[6], 0, 2); // file flags
    std::memcpy(&h[8], "desc", 4);
    putBigEndian(&h[12], 32, 8);
    // The rate is stored as the bit pattern of its double; memcpy reads that pattern without
    // converting the number to an integer.
    std::uint64_t rateBits;
    std::memcpy(&rateBits, &d.sampleRateHz, sizeof rateBits);
    putBigEndian(&h[20], rateBits, 8);
    putBigEndian(&h[28], d.formatID, 4);
    std::uint32_t cafFlags = 0;
    if (d.formatFlags & AudioStreamDescription::flagIsFloat)
        cafFlags |= cafFlagIsFloat;
    // The sense is reversed here: memory flags mark big-endian samples, the file's flags mark
    // little-endian ones, so a clear bit becomes a set one.
    if (!(d.formatFlags & AudioStreamDescription::flagIsBigEndian))
        cafFlags |= cafFlagIsLittleEndian;
    putBigEndian(&h[32], cafFlags, 4);
    putBigEndian(&h[36], d.bytesPerPacket, 4);
    putBigEndian(&h[40], d.framesPerPacket, 4);
    putBigEndian(&h[44], d.channelsPerFrame, 4);
    putBigEndian(&h[48], d.bitsPerChannel, 4);
    std::memcpy(&h[52], "data", 4);
    // The size counts the edit count that follows it, so a file without audio says 4, not 0.
    putBigEndian(&h[CAFTrackWriter::dataChunkSizeOffset], 4, 8);
    putBigEndian(&h[64], 0, 4); // edit count
    return h;
}

// Writes all bytes at the offset; 0 on success, else the errno value.
int writeFully(int fd, const void* bytes, std::size_t count, off_t offset) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, p, count, offset);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno: reported as a full disk, since retrying could loop forever.
        if (n == 0)
            return ENOSPC;
        // pwrite may take only part of the bytes; pointer, count and offset move on together so
        // that the next round writes the rest.
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

} // namespace

CAFTrackWriter::CAFTrackWriter(const std::filesystem::path& file,
                               const AudioStreamDescription& format,
                               std::shared_ptr<const Clock> clock)
    : format_(format), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    const std::string name = file.filename().string();
    // Written as a negated comparison so that a NaN rate is refused too, which "<= 0" would let
    // through.
    if (!(format.sampleRateHz > 0) || format.channelsPerFrame == 0) {
        throw SorvelError::captureFailed(
            "Cannot create " + name + ": audio format is invalid " + "(" +
            format.descriptionText() + "). " +
            "This usually means the audio input was not authorized or no device was " +
            "available yet -- check that the sound server is running and that a " +
            "microphone is selected in the sound settings and try again.");
    }
    if (format.formatID == AudioStreamDescription::formatLinearPCM &&
        (format.formatFlags & AudioStreamDescription::flagIsNonInterleaved)) {
        throw SorvelError::captureFailed(
            "Cannot create " + name + ": audio format is non-interleaved " + "(planar) PCM (" +
            format.descriptionText() + "), which the AudioFile API does not " +
            "support for CAF creation. Derive an interleaved format for the file and " +
            "interleave the samples before appending.");
    }
    // The status is either the format code above or an errno value; both end up in the same
    // message.
    const auto creationFailure = [&](std::int32_t status) {
        return SorvelError::captureFailed("AudioFileCreateWithURL failed for " + file.string() +
                                          " with OSStatus " + std::to_string(status) +
                                          fourCharacterPart(status) +
                                          " -- format was: " + format.descriptionText());
    };
    if (!fileCanHold(format))
        throw creationFailure(unsupportedDataFormatStatus);

    // The file system refused: the same message, told apart as a storage failure so a full
    // disk is not taken for a device problem.
    const auto storageFailure = [&](int error) {
        return CaptureStorageFailure(creationFailure(error).message(), file.parent_path(),
                                     CaptureStorageFailure::Step::writingFile, error);
    };
    // An existing file loses its contents here, so the format checks come first and a refused
    // description leaves it untouched.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw storageFailure(errno);
    const auto header = headerBytes(format);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (const int error = writeFully(fd, header.data(), header.size(), 0); error != 0) {
        ::close(fd);
        throw storageFailure(error);
    }
    fileDescriptor_ = fd;
}

CAFTrackWriter::~CAFTrackWriter() {
    close();
}

std::function<void(int)> CAFTrackWriter::countFailure(const std::string& message) {
    ++failureCount_;
    // An empty function tells the caller that there is nothing to call. The caller must hold the
    // lock, as this changes shared state.
    if (firstFailureMessage_)
        return {};
    firstFailureMessage_ = message;
    return onFirstFailureCallback_;
}

void CAFTrackWriter::append(const void* bytes, std::uint32_t byteCount) {
    // Filled under the lock and used after it: the mutex is not recursive, so a callback that asks
    // the writer for its statistics would deadlock if it ran inside.
    std::function<void()> callback;
    std::function<void(int)> failureCallback;
    std::optional<SorvelError> failure;
    int failureNumber = 0;
    {
        std::lock_guard guard(lock_);
        if (fileDescriptor_ < 0) {
            const std::string message = "CAFTrackWriter.append called after close()";
            failureCallback = countFailure(message);
            failure = SorvelError::captureFailed(message);
        } else if (byteCount > 0) {
            // Based on completed appends only: after 4096 bytes the next write starts at 68 + 4096
            // = 4164. After a failed append the position is unchanged, so the next one writes over
            // the same place.
            const auto end = static_cast<off_t>(audioDataOffset + currentOffset_);
            int error = writeFully(fileDescriptor_, bytes, byteCount, end);
            if (error == 0) {
                // The audio is on disk before the header claims it.
                unsigned char size[8];
                // The new total plus the 4 edit-count bytes: a first append of 4096 bytes stores
                // 4100.
                putBigEndian(size, static_cast<std::uint64_t>(4 + currentOffset_ + byteCount), 8);
                error = writeFully(fileDescriptor_, size, sizeof size, dataChunkSizeOffset);
            }
            if (error != 0) {
                // A write cut short leaves bytes past the audio the header claims; the file
                // ends at the last complete append again, as every reader expects.
                if (::ftruncate(fileDescriptor_, end) != 0) {
                    // Readers still stop at the size in the header.
                }
                const std::string message =
                    "AudioFileWriteBytes failed with OSStatus " + std::to_string(error);
                failureCallback = countFailure(message);
                failure = SorvelError::captureFailed(message);
                // Stays 0 for an append after close(), where no system call failed.
                failureNumber = error;
            } else if (!firstAppendTime_) {
                // Reached only after both writes succeeded, so failed or empty appends before it
                // do not use up the first-buffer time or its callback.
                firstAppendTime_ = clock_->now();
                callback = onFirstBufferCallback_;
            }
            if (error == 0)
                currentOffset_ += byteCount;
        }
    }
    // The callback runs before the throw, so it has finished by the time the caller sees the
    // error. It is empty for every failure after the first, but the exception is thrown each time.
    if (failure) {
        if (failureCallback)
            failureCallback(failureNumber);
        throw *failure;
    }
    if (callback)
        callback();
}

void CAFTrackWriter::setOnFirstFailure(std::function<void(int errorNumber)> callback) {
    std::lock_guard guard(lock_);
    onFirstFailureCallback_ = std::move(callback);
}

void CAFTrackWriter::close() {
    std::lock_guard guard(lock_);
    if (fileDescriptor_ >= 0) {
        ::close(fileDescriptor_);
        // Marks the file as closed, so a second close() does nothing and a later append is refused
        // instead of writing to a descriptor number the system may have reused.
        fileDescriptor_ = -1;
    }
}

void CAFTrackWriter::setOnFirstBuffer(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    onFirstBufferCallback_ = std::move(callback);
}

std::int64_t CAFTrackWriter::bytesWritten() const {
    // Waits for an append in progress, so the count never includes bytes whose header update is
    // still pending.
    std::lock_guard guard(lock_);
    return currentOffset_;
}

int CAFTrackWriter::appendFailureCount() const {
    std::lock_guard guard(lock_);
    return failureCount_;
}

std::optional<std::string> CAFTrackWriter::firstAppendError() const {
    std::lock_guard guard(lock_);
    return firstFailureMessage_;
}

std::optional<double> CAFTrackWriter::firstBufferTime() const {
    std::lock_guard guard(lock_);
    return firstAppendTime_;
}

} // namespace sorvel
