#pragma once

#include "SorvelCore/Dictation/DictationAudioRecorder.hpp"
#include "SorvelCore/Dictation/WavFileWriter.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvel {

class PulseAudioMainloop;
class PulseAudioRecordStream;

// One dictation take from the sound server's default source: the server converts the audio to
// 16 kHz mono signed 16-bit and hands it over in pieces of about 20 ms; the stream's callback
// only copies each piece into a queue, and a thread of our own appends them to the WAV file, so
// no disk write happens under the sound server's lock.
class PulseAudioDictationRecorder final : public DictationAudioRecorder {
public:
    static constexpr std::uint32_t sampleRateHz = 16000;
    static constexpr std::uint32_t fragmentBytes = 640; // 20 ms of 16 kHz mono 16-bit
    // A stream the server has not made ready by then counts as refused.
    static constexpr double readyTimeoutSeconds = 2.0;

    // Creates the file (owner-only, must not exist). Throws std::system_error with the
    // platform's text when it cannot. The connection is shared with other takes.
    PulseAudioDictationRecorder(std::shared_ptr<PulseAudioMainloop> connection,
                                const std::filesystem::path& file);
    ~PulseAudioDictationRecorder() override;

    bool record() override;
    void stop() override;

private:
    void copyOut(const void* bytes, std::size_t byteCount);
    void runWriter();
    void stopWriter();

    std::shared_ptr<PulseAudioMainloop> connection_;
    std::filesystem::path file_;

    // Serializes record() and stop(); held while the stream connects or disconnects.
    std::mutex controlLock_;
    std::unique_ptr<PulseAudioRecordStream> stream_;
    bool recorded_ = false;
    bool stopped_ = false;

    // Pieces copied out of the server's callback, waiting for the writer thread.
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<std::string> pending_;
    bool finishing_ = false;
    std::thread writerThread_;
    // Touched by the writer thread only while it runs, then by stop().
    WavFileWriter writer_;
};

} // namespace sorvel
