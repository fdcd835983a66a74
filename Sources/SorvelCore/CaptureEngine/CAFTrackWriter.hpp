#pragma once

#include "SorvelCore/CaptureEngine/AudioStreamDescription.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvel {

class Clock;

// Writes one audio track as a CAF file (file header, "desc" chunk, "data" chunk last) and keeps
// it whole on disk after every append: each append writes the audio bytes and then the data
// chunk's size in the header, so a process killed at any moment leaves a file that every CAF
// reader opens in full, holding every completed append and at most the one in flight.
//
// The writer does not convert: callers hand it bytes laid out as the creation description says
// (interleaved linear PCM, one frame per packet). Failures throw SorvelError::captureFailed.
//
// Thread-safe: one producer appends while other threads read the statistics, install the
// first-buffer callback or close; every file operation and read happens under one lock. The
// first-buffer callback runs on the appending thread after the lock is released.
class CAFTrackWriter {
public:
    // Creates (or replaces) the file. Refuses a description with a sample rate that is not
    // above 0, no channels, or non-interleaved linear PCM before touching the disk; refuses
    // formats the file cannot hold (anything but packed interleaved linear PCM) and file system
    // errors with the creation message, whose status is the errno value. No descriptor stays
    // open after a throw; a file system error throws CaptureStorageFailure. The clock stamps the
    // first buffer; null means the system clock.
    CAFTrackWriter(const std::filesystem::path& file, const AudioStreamDescription& format,
                   std::shared_ptr<const Clock> clock = nullptr);
    ~CAFTrackWriter();
    CAFTrackWriter(const CAFTrackWriter&) = delete;
    CAFTrackWriter& operator=(const CAFTrackWriter&) = delete;

    // Appends the bytes at the end of the audio data, then updates the header's data size.
    // An append of 0 bytes succeeds and changes nothing. After close() every append fails.
    // Every failure is counted; only the first message is kept.
    void append(const void* bytes, std::uint32_t byteCount);

    // Closes the file; idempotent. The statistics stay readable.
    void close();

    // Called once, after the first append that wrote at least one byte. Installing it after
    // that moment means it is never called.
    void setOnFirstBuffer(std::function<void()> callback);
    // Called once, after the first append that failed, with the system's error number (0 when
    // the failure was not the file system's), on the appending thread outside the lock, before
    // that append throws. A failed append leaves the file ending at the last complete one.
    void setOnFirstFailure(std::function<void(int errorNumber)> callback);

    std::int64_t bytesWritten() const;
    int appendFailureCount() const;
    std::optional<std::string> firstAppendError() const;
    // Seconds since 1970-01-01 UTC at which the first non-empty append succeeded.
    std::optional<double> firstBufferTime() const;

    const AudioStreamDescription& format() const { return format_; }

    // Where the audio data starts in the file and where the data chunk's size is stored.
    static constexpr std::int64_t audioDataOffset = 68;
    static constexpr std::int64_t dataChunkSizeOffset = 56;

private:
    // Counts one failure; the first-failure callback when this is the first.
    std::function<void(int)> countFailure(const std::string& message);

    const AudioStreamDescription format_;
    const std::shared_ptr<const Clock> clock_;
    mutable std::mutex lock_;
    int fileDescriptor_ = -1;
    std::int64_t currentOffset_ = 0;
    int failureCount_ = 0;
    std::optional<std::string> firstFailureMessage_;
    std::optional<double> firstAppendTime_;
    std::function<void()> onFirstBufferCallback_;
    std::function<void(int)> onFirstFailureCallback_;
};

} // namespace sorvel
