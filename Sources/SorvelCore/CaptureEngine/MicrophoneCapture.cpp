#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"

#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/LevelMeter.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Support/NaturalNameOrder.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace sorvel {

namespace {

constexpr const char* clientName = "Sorvel";
constexpr std::uint32_t framesPerBuffer = 4096;
// How long a start may wait for the stream to become ready: a server whose session manager
// never links it never answers (the library gives up only after 30 s).
constexpr double startReadySeconds = 5.0;

CaptureStartFailure deviceNotFound(const std::string& uid) {
    return CaptureStartFailure("Requested input microphone \"" + uid +
                                   "\" was not found among the available input devices.",
                               CaptureStartFailure::Kind::deviceNotFound);
}

CaptureStartFailure unreachableServer(CaptureStartFailure::Stage stage,
                                      const PulseAudioError& error) {
    return CaptureStartFailure(std::string("Cannot reach the sound server: ") + error.what(),
                               CaptureStartFailure::kindFor(stage, error.what()));
}

AudioStreamDescription inputDescription(const PulseAudioMainloop::SourceInfo& source) {
    // The stream always delivers interleaved 32-bit float at the source's rate and channels.
    return AudioStreamDescription::float32Interleaved(source.sampleRate, source.channelCount);
}

} // namespace

struct MicrophoneCapture::Impl {
    std::optional<std::string> deviceUID;
    Logger log{"MicrophoneCapture"};
    std::unique_ptr<PulseAudioMainloop> loop;
    std::optional<PulseAudioMainloop::SourceInfo> input;

    std::mutex writerLock;
    std::shared_ptr<CAFTrackWriter> writer;
    LevelHandler onLevel;
    LostHandler onLost;

    std::unique_ptr<PulseAudioRecordStream> stream;
    std::size_t streamChannels = 1;

    // Buffers copied out of the server's callbacks, waiting for the capture thread.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::vector<float>> ready;
    std::vector<std::vector<float>> spare;
    // Lines for the log, written by the capture thread rather than under the server's lock.
    std::vector<std::string> pendingLog;
    // Sources the server moved the stream to, and why it ended it, waiting for the capture
    // thread to judge them (that needs a query, which the server's callbacks cannot make).
    std::deque<std::string> pendingMoves;
    std::optional<std::string> pendingEnd;
    // The name the stream records from; set by start before connectionSettled.
    std::string connectedSource;
    // Moves are judged only once start has checked where the stream was connected.
    bool connectionSettled = false;
    bool lost = false; // capture thread only
    bool finishing = false;
    // Set once the stream is known to record the source asked for; audio before that is
    // dropped, so another microphone's sound never reaches the track.
    std::atomic<bool> deviceConfirmed{false};
    std::thread captureThread;

    void copyOut(const void* bytes, std::size_t byteCount);
    void runCaptureThread();
    // Capture thread: after the server moved the stream, goes on or ends the track.
    void judgeMove(const std::string& to);
    // Appends channel 0 of whole frames to channelZero.
    void collectChannelZero(const std::vector<float>& interleaved,
                            std::vector<float>& channelZero) const;
    // One buffer: appended to the writer, then its level reported.
    void record(const float* samples, std::size_t frames);
    void stopCaptureThread();
    // Whether the chosen source is still on the server.
    bool chosenSourceExists() const;
    // Whether recording may go on from the source the stream was moved to.
    bool mayRecordFrom(const std::string& sourceName) const;
    // Ends the track for good: nothing more is written; logged and reported once.
    void markLost(const std::string& reason);
};

bool MicrophoneCapture::Impl::mayRecordFrom(const std::string& sourceName) const {
    // The user chose this microphone: any other device is not what they asked to record.
    if (deviceUID)
        return sourceName == *deviceUID;
    try {
        const auto source = loop->source(sourceName);
        return source && !source->isMonitor;
    } catch (const PulseAudioError&) {
        // Unknown is not safe: it might be the computer's output.
        return false;
    }
}

void MicrophoneCapture::Impl::markLost(const std::string& reason) {
    if (lost)
        return;
    lost = true;
    deviceConfirmed = false;
    log("The microphone is lost: " + reason +
        ". The microphone track ends here; what was recorded before is kept.");
    LostHandler handler;
    {
        std::lock_guard guard(writerLock);
        handler = onLost;
    }
    if (handler)
        handler(reason);
}

// An unanswered query counts as there, so the server's own error is reported.
bool MicrophoneCapture::Impl::chosenSourceExists() const {
    try {
        return loop->source(*deviceUID).has_value();
    } catch (const PulseAudioError&) {
        return true;
    }
}

void MicrophoneCapture::Impl::judgeMove(const std::string& to) {
    if (lost)
        return;
    if (!mayRecordFrom(to)) {
        markLost("the sound server moved the recording from \"" + connectedSource + "\" to \"" +
                 to + "\"" +
                 (deviceUID ? std::string(", not the chosen microphone")
                            : std::string(", which is not a microphone")));
        return;
    }
    log("The microphone moved from \"" + connectedSource + "\" to \"" + to +
        "\"; recording goes on from \"" + to + "\".");
    connectedSource = to;
    std::lock_guard guard(queueLock);
    // A later move waits for its own judgement.
    if (pendingMoves.empty())
        deviceConfirmed = true;
}

void MicrophoneCapture::Impl::copyOut(const void* bytes, std::size_t byteCount) {
    if (!deviceConfirmed.load())
        return;
    std::lock_guard guard(queueLock);
    std::vector<float> buffer;
    if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
    }
    buffer.resize(byteCount / sizeof(float));
    if (bytes)
        std::memcpy(buffer.data(), bytes, buffer.size() * sizeof(float));
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    ready.push_back(std::move(buffer));
    queueChanged.notify_one();
}

void MicrophoneCapture::Impl::runCaptureThread() {
    std::vector<float> channelZero;
    while (true) {
        std::vector<float> buffer;
        std::vector<std::string> lines;
        {
            std::unique_lock guard(queueLock);
            queueChanged.wait(guard, [&] {
                return finishing || !ready.empty() || !pendingLog.empty() ||
                       (connectionSettled && !pendingMoves.empty()) || pendingEnd.has_value();
            });
            lines.swap(pendingLog);
        }
        for (const auto& line : lines)
            log(line);
        {
            std::unique_lock guard(queueLock);
            if (ready.empty()) {
                // Every buffer from before a move is written first: no audio arrives after it
                // until the move is judged, so these are all from the source we recorded.
                if (connectionSettled && !pendingMoves.empty()) {
                    const std::string to = std::move(pendingMoves.front());
                    pendingMoves.pop_front();
                    guard.unlock();
                    // What the old source gave is written now, so a lost track ends right here.
                    record(channelZero.data(), channelZero.size());
                    channelZero.clear();
                    judgeMove(to);
                    continue;
                }
                if (pendingEnd) {
                    const std::string text = std::move(*pendingEnd);
                    pendingEnd.reset();
                    guard.unlock();
                    record(channelZero.data(), channelZero.size());
                    channelZero.clear();
                    markLost("the sound server ended the microphone stream (" + text + ")");
                    continue;
                }
                if (finishing)
                    break;
                continue;
            }
            buffer = std::move(ready.front());
            ready.pop_front();
        }
        collectChannelZero(buffer, channelZero);
        std::size_t done = 0;
        for (; channelZero.size() - done >= framesPerBuffer; done += framesPerBuffer)
            record(channelZero.data() + done, framesPerBuffer);
        channelZero.erase(channelZero.begin(),
                          channelZero.begin() + static_cast<std::ptrdiff_t>(done));
        std::lock_guard guard(queueLock);
        spare.push_back(std::move(buffer));
    }
    // What arrived before the stop is kept, however short.
    record(channelZero.data(), channelZero.size());
}

void MicrophoneCapture::Impl::collectChannelZero(const std::vector<float>& interleaved,
                                                 std::vector<float>& channelZero) const {
    const std::size_t channels = streamChannels;
    const std::size_t frames = interleaved.size() / channels;
    const std::size_t oldSize = channelZero.size();
    channelZero.resize(oldSize + frames);
    for (std::size_t i = 0; i < frames; ++i)
        channelZero[oldSize + i] = interleaved[i * channels];
}

void MicrophoneCapture::Impl::record(const float* samples, std::size_t frames) {
    if (frames == 0)
        return;
    std::shared_ptr<CAFTrackWriter> target;
    LevelHandler levelHandler;
    {
        std::lock_guard guard(writerLock);
        target = writer;
        levelHandler = onLevel;
    }
    if (!target)
        return;
    try {
        target->append(samples, static_cast<std::uint32_t>(frames * sizeof(float)));
    } catch (const SorvelError&) {
        // Counted by the writer; the capture engine judges the track at stop.
    }
    if (levelHandler)
        levelHandler(LevelMeter::decibels(samples, static_cast<std::ptrdiff_t>(frames)));
}

void MicrophoneCapture::Impl::stopCaptureThread() {
    if (!captureThread.joinable())
        return;
    {
        std::lock_guard guard(queueLock);
        finishing = true;
    }
    queueChanged.notify_one();
    captureThread.join();
}

MicrophoneCapture::MicrophoneCapture(std::optional<std::string> deviceUID,
                                     MicrophoneAuthorization authorization, LogSink log)
    : impl_(std::make_unique<Impl>()) {
    impl_->deviceUID = std::move(deviceUID);
    impl_->log = Logger("MicrophoneCapture", std::move(log));
    authorization.ensureAuthorized();
    try {
        impl_->loop = std::make_unique<PulseAudioMainloop>(clientName);
    } catch (const PulseAudioError& error) {
        throw unreachableServer(CaptureStartFailure::Stage::connecting, error);
    }
    try {
        if (impl_->deviceUID) {
            for (const auto& source : impl_->loop->sources()) {
                if (!source.isMonitor && source.name == *impl_->deviceUID) {
                    impl_->input = source;
                    break;
                }
            }
            if (!impl_->input)
                throw deviceNotFound(*impl_->deviceUID);
        } else {
            impl_->input = impl_->loop->source("@DEFAULT_SOURCE@");
            if (impl_->input && impl_->input->isMonitor) {
                // Recording it would record the computer's output as the user's voice.
                const std::string monitor = impl_->input->name;
                impl_->input.reset();
                for (const auto& source : impl_->loop->sources()) {
                    if (!source.isMonitor && source.channelCount > 0) {
                        impl_->input = source;
                        break;
                    }
                }
                impl_->log("The default source \"" + monitor +
                           "\" is an output's monitor, not a microphone; " +
                           (impl_->input ? "recording \"" + impl_->input->name + "\" instead."
                                         : std::string("no microphone is available.")));
            }
        }
    } catch (const PulseAudioError& error) {
        throw unreachableServer(CaptureStartFailure::Stage::afterConnecting, error);
    }
}

MicrophoneCapture::~MicrophoneCapture() {
    stop();
}

void MicrophoneCapture::setOnLevel(LevelHandler handler) {
    std::lock_guard guard(impl_->writerLock);
    impl_->onLevel = std::move(handler);
}

void MicrophoneCapture::setOnLost(LostHandler handler) {
    std::lock_guard guard(impl_->writerLock);
    impl_->onLost = std::move(handler);
}

AudioStreamDescription MicrophoneCapture::fileFormat() const {
    if (!impl_->input)
        return {};
    return cafFileFormat(inputDescription(*impl_->input));
}

void MicrophoneCapture::start(std::shared_ptr<CAFTrackWriter> writer) {
    Impl& impl = *impl_;
    {
        std::lock_guard guard(impl.writerLock);
        impl.writer = std::move(writer);
    }
    if (impl.stream)
        return;
    PulseAudioRecordStream::Options options;
    options.streamName = "Microphone";
    if (impl.input) {
        options.sampleSpec = {PA_SAMPLE_FLOAT32LE, impl.input->sampleRate,
                              impl.input->channelCount};
        // The source's own channel order, so no channel is remixed on the way.
        const auto& positions = impl.input->channelPositions;
        if (!positions.empty() && positions.size() <= PA_CHANNELS_MAX &&
            positions.size() == impl.input->channelCount) {
            pa_channel_map map{};
            map.channels = static_cast<std::uint8_t>(positions.size());
            for (std::size_t i = 0; i < positions.size(); ++i)
                map.map[i] = static_cast<pa_channel_position_t>(positions[i]);
            options.channelMap = map;
        }
        options.sourceName = impl.input->name;
    } else {
        options.sampleSpec = {PA_SAMPLE_FLOAT32LE, 48000, 1};
    }
    impl.streamChannels = std::max<std::size_t>(1, options.sampleSpec.channels);
    options.fragmentBytes =
        framesPerBuffer * static_cast<std::uint32_t>(pa_frame_size(&options.sampleSpec));
    options.readyTimeoutSeconds = startReadySeconds;

    {
        std::lock_guard guard(impl.queueLock);
        impl.finishing = false;
        impl.connectionSettled = false;
        impl.pendingMoves.clear();
        impl.pendingEnd.reset();
    }
    impl.lost = false;
    impl.deviceConfirmed = false;
    impl.captureThread = std::thread([&impl] { impl.runCaptureThread(); });
    const std::string asked = options.sourceName;
    try {
        impl.stream = std::make_unique<PulseAudioRecordStream>(
            *impl.loop, options,
            [&impl](const void* bytes, std::size_t byteCount) { impl.copyOut(bytes, byteCount); },
            [&impl](const std::string& text) {
                std::lock_guard guard(impl.queueLock);
                impl.pendingEnd = text;
                impl.queueChanged.notify_one();
            },
            [&impl](const std::string& deviceName) {
                // Nothing from the new source is kept until the capture thread has judged it.
                std::lock_guard guard(impl.queueLock);
                impl.deviceConfirmed = false;
                impl.pendingMoves.push_back(deviceName);
                impl.queueChanged.notify_one();
            });
    } catch (const PulseAudioError& error) {
        impl.stopCaptureThread();
        if (impl.deviceUID && !impl.chosenSourceExists())
            throw deviceNotFound(*impl.deviceUID);
        throw CaptureStartFailure(std::string("AVAudioEngine failed to start: ") + error.what(),
                                  CaptureStartFailure::kindFor(
                                      CaptureStartFailure::Stage::afterConnecting, error.what()));
    }
    // A server may quietly connect to another source when the chosen one is gone (PipeWire's
    // session manager falls back to the default): that would record the wrong microphone.
    if (impl.deviceUID && impl.stream->deviceName() != asked) {
        impl.stream.reset();
        impl.stopCaptureThread();
        throw deviceNotFound(*impl.deviceUID);
    }
    if (!impl.deviceUID && impl.stream->deviceName() != asked &&
        !impl.mayRecordFrom(impl.stream->deviceName())) {
        const std::string connected = impl.stream->deviceName();
        impl.stream.reset();
        impl.stopCaptureThread();
        throw SorvelError::captureFailed("No microphone is available: the sound server "
                                         "connected the microphone stream to \"" +
                                         connected + "\", which is not a microphone.");
    }
    if (impl.stream->hasEnded()) {
        impl.stream.reset();
        impl.stopCaptureThread();
        throw SorvelError::captureFailed("AVAudioEngine reported success but is not running -- "
                                         "microphone capture cannot proceed.");
    }
    {
        // A move reported since the stream became ready is judged from here on, before any of
        // its audio is kept.
        std::lock_guard guard(impl.queueLock);
        impl.connectedSource = impl.stream->deviceName();
        impl.connectionSettled = true;
        if (impl.pendingMoves.empty())
            impl.deviceConfirmed = true;
    }
    impl.queueChanged.notify_one();
}

void MicrophoneCapture::stop() {
    Impl& impl = *impl_;
    if (impl.stream) {
        impl.stream->disconnect();
        impl.stream.reset();
    }
    impl.stopCaptureThread();
    std::shared_ptr<CAFTrackWriter> writer;
    {
        std::lock_guard guard(impl.writerLock);
        writer = std::move(impl.writer);
    }
    if (writer)
        writer->close();
}

std::vector<InputDevice> MicrophoneCapture::availableInputDevices() {
    std::vector<PulseAudioMainloop::SourceInfo> sources;
    try {
        PulseAudioMainloop loop(clientName);
        sources = loop.sources();
    } catch (const PulseAudioError&) {
        return {};
    }
    std::vector<InputDevice> devices;
    for (const auto& source : sources) {
        if (source.isMonitor || source.channelCount < 1 || source.name.empty() ||
            source.description.empty())
            continue;
        devices.push_back({source.name, source.description});
    }
    const NaturalNameOrder order;
    std::stable_sort(
        devices.begin(), devices.end(),
        [&order](const InputDevice& a, const InputDevice& b) { return order(a.name, b.name); });
    return devices;
}

AudioStreamDescription MicrophoneCapture::cafFileFormat(const AudioStreamDescription& input) {
    AudioStreamDescription file;
    file.sampleRateHz = input.sampleRateHz;
    file.formatID = AudioStreamDescription::formatLinearPCM;
    file.formatFlags = (input.formatFlags & ~AudioStreamDescription::flagIsNonInterleaved) |
                       AudioStreamDescription::flagIsPacked;
    file.bytesPerPacket = std::max<std::uint32_t>(1, input.bitsPerChannel / 8);
    file.framesPerPacket = 1;
    file.bytesPerFrame = file.bytesPerPacket;
    file.channelsPerFrame = 1;
    file.bitsPerChannel = input.bitsPerChannel;
    file.reserved = 0;
    return file;
}

} // namespace sorvel
