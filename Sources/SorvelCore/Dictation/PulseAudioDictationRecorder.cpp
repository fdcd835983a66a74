/*
 * Captures one take from the sound server into a WAV file across two threads. record() starts the
 * writer thread and then opens the stream; copyOut() queues each piece, and runWriter() appends
 * them in order of arrival. stop() shuts this path down from source to file. controlLock_ keeps
 * record() and stop() apart, while queueLock_ guards the queue and finishing_.
 */
#include "SorvelCore/Dictation/PulseAudioDictationRecorder.hpp"

#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"

#include <system_error>

namespace sorvel {

PulseAudioDictationRecorder::PulseAudioDictationRecorder(
    std::shared_ptr<PulseAudioMainloop> connection, const std::filesystem::path& file)
    : connection_(std::move(connection)), file_(file), writer_(file, sampleRateHz, 1) {}

PulseAudioDictationRecorder::~PulseAudioDictationRecorder() {
    // Closes the file and joins the writer first; a std::thread still joinable at destruction
    // would terminate the process.
    stop();
    if (!recorded_) {
        // Only a header was ever written: there is no audio to keep.
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
}

bool PulseAudioDictationRecorder::record() {
    std::lock_guard control(controlLock_);
    if (recorded_ || stopped_)
        return false;
    PulseAudioRecordStream::Options options;
    options.streamName = "Dictation";
    options.sampleSpec = {PA_SAMPLE_S16LE, sampleRateHz, 1};
    options.fragmentBytes = fragmentBytes;
    options.readyTimeoutSeconds = readyTimeoutSeconds;
    // Started before the stream, whose callback may deliver pieces while record() is still
    // running.
    writerThread_ = std::thread([this] { runWriter(); });
    try {
        stream_ = std::make_unique<PulseAudioRecordStream>(
            *connection_, options,
            [this](const void* bytes, std::size_t byteCount) { copyOut(bytes, byteCount); });
    } catch (const PulseAudioError&) {
        stopWriter();
        return false;
    }
    if (stream_->hasEnded()) {
        stream_.reset();
        stopWriter();
        return false;
    }
    recorded_ = true;
    return true;
}

void PulseAudioDictationRecorder::stop() {
    std::lock_guard control(controlLock_);
    if (stopped_)
        return;
    stopped_ = true;
    // The order matters: with the stream gone no new piece is queued, stopWriter() then drains the
    // queue, and only after its join may finish() rewrite the header and close the file.
    if (stream_) {
        stream_->disconnect();
        stream_.reset();
    }
    stopWriter();
    writer_.finish();
}

void PulseAudioDictationRecorder::copyOut(const void* bytes, std::size_t byteCount) {
    std::string piece;
    if (bytes)
        piece.assign(static_cast<const char*>(bytes), byteCount);
    else
        piece.assign(byteCount, '\0'); // a gap in the stream is silence
    std::lock_guard guard(queueLock_);
    pending_.push_back(std::move(piece));
    queueChanged_.notify_one();
}

void PulseAudioDictationRecorder::runWriter() {
    while (true) {
        std::string piece;
        {
            std::unique_lock guard(queueLock_);
            queueChanged_.wait(guard, [this] { return finishing_ || !pending_.empty(); });
            // Tests the queue and not finishing_, so pieces queued before the stop are still
            // written.
            if (pending_.empty())
                return;
            piece = std::move(pending_.front());
            pending_.pop_front();
        }
        writer_.append(piece);
    }
}

void PulseAudioDictationRecorder::stopWriter() {
    if (!writerThread_.joinable())
        return;
    {
        // Set under the lock, or the writer could test its condition, miss the change and sleep
        // through the notification, leaving join() waiting.
        std::lock_guard guard(queueLock_);
        finishing_ = true;
    }
    queueChanged_.notify_one();
    writerThread_.join();
}

} // namespace sorvel
