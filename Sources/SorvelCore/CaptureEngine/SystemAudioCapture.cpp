#include "SorvelCore/CaptureEngine/SystemAudioCapture.hpp"

#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "SorvelCore/Support/NaturalNameOrder.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace sorvel {

namespace {

constexpr const char* clientName = "Sorvel";
constexpr std::uint32_t fragmentFrames = 2400; // 50 ms: few wake-ups, little delay
constexpr auto mixInterval = std::chrono::milliseconds(100);
// A stream that runs ahead of our clock by more than this (plus the jitter buffer) loses its
// oldest audio, so a fast device clock cannot make the backlog grow without bound.
constexpr std::size_t maximumBacklogFrames = 48000;
// The output a PipeWire session manager (and PulseAudio's module-always-sink) puts up when there
// is no real one: recording it records nothing a user hears.
constexpr const char* dummySinkName = "auto_null";
// The server's "none" for an index (PA_INVALID_INDEX).
constexpr std::uint32_t noIndex = static_cast<std::uint32_t>(-1);
// A monitor stream that stops delivering while the stream it watches runs has been unlinked
// without a word (PipeWire does this when the watched stream changes its channel layout, or a
// patchbay removes our links): after this long it is attached anew. One that never delivered
// gets twice the longest wait for first audio this capture has seen (a server may take two
// seconds, or a fifth of one), and until one was seen the generous default; the limit doubles
// with every fresh attempt that again brings nothing.
constexpr auto quietAfterDataLimit = std::chrono::milliseconds(1000);
constexpr auto unknownFirstAudioLimit = std::chrono::milliseconds(4000);
constexpr int maximumQuietDoublings = 3;
// How long attaching to an application's stream may wait for the server; a stream in the
// middle of a change may never become ready, and the capture's queue must not wait for it.
constexpr double attachReadySeconds = 1.0;
// How long a start may wait for the whole output's stream to become ready. A server whose
// session manager never links the stream never answers (the library gives up only after 30 s);
// this leaves a busy machine ample time and still answers the user promptly.
constexpr double startReadySeconds = 5.0;
// When a stream that could not be attached is tried again.
constexpr auto attachRetryInterval = std::chrono::milliseconds(200);
// A stream that arrived on another output may only then change its layout (PipeWire reports the
// move first and renegotiates a mono output's format after it), and PipeWire now and then links
// our new record stream so that it delivers nothing, or nothing but digital zeros, while the
// output plays.
// For a while after such an attach the stream is looked at again at every interval: a changed
// layout means a new record stream, as does one that delivered only zeros (or nothing) for a
// moment; that one gets a connection of its own, since the server keeps feeding our connection
// zeros for that stream, and the fresh attach loses nothing audible. Bounded, so an application
// that really plays digital silence is attached anew only a few times.
constexpr auto settleAfterMoveTime = std::chrono::milliseconds(3000);
constexpr auto settleRecheckInterval = std::chrono::milliseconds(50);
constexpr auto zerosAfterMoveLimit = std::chrono::milliseconds(150);
constexpr int maximumZeroReattachments = 3;

CaptureStartFailure
enumerationFailure(const std::string& serverText,
                   CaptureStartFailure::Stage stage = CaptureStartFailure::Stage::afterConnecting) {
    return CaptureStartFailure("Could not enumerate the sound server's playback streams "
                               "(sound server likely not running): " +
                                   serverText,
                               CaptureStartFailure::kindFor(stage, serverText));
}

CaptureStartFailure streamStartFailure(const std::string& serverText) {
    return CaptureStartFailure(
        "Failed to start sound-server audio capture: " + serverText,
        CaptureStartFailure::kindFor(CaptureStartFailure::Stage::afterConnecting, serverText));
}

SorvelError noDefaultOutput() {
    return SorvelError::captureFailed("No default output available for system-audio capture");
}

// Executable names of the running processes, as far as /proc lets us see them.
std::set<std::string> runningExecutableNames() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        std::error_code linkError;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (!linkError) {
            std::string name = executable.filename().string();
            const std::string deleted = " (deleted)";
            if (name.size() > deleted.size() && name.ends_with(deleted))
                name.resize(name.size() - deleted.size());
            names.insert(name);
            continue;
        }
        // Another user's process: the kernel's (possibly shortened) command name.
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty())
            names.insert(name);
    }
    return names;
}

// Audio one record stream delivered and the mixer has not taken yet: interleaved stereo
// float. The sound server's thread pushes, the capture's queue takes.
class InputBuffer {
public:
    explicit InputBuffer(std::shared_ptr<const MonotonicClock> clock) : clock_(std::move(clock)) {}

    void push(const void* bytes, std::size_t byteCount) {
        const std::size_t count = byteCount / sizeof(float);
        std::lock_guard guard(lock_);
        lastPush_ = clock_->now();
        if (!firstPush_)
            firstPush_ = lastPush_;
        if (bytes && !audible_) {
            const auto* samples = static_cast<const float*>(bytes);
            audible_ = std::any_of(samples, samples + count, [](float s) { return s != 0.0f; });
        }
        const std::size_t oldSize = samples_.size();
        samples_.resize(oldSize + count);
        if (bytes)
            std::memcpy(samples_.data() + oldSize, bytes, count * sizeof(float));
        else
            std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(oldSize), samples_.end(),
                      0.0f);
        const std::size_t limit = (SystemAudioCapture::jitterBufferFrames + maximumBacklogFrames) *
                                  SystemAudioCapture::channelCount;
        if (samples_.size() - readOffset_ > limit)
            readOffset_ = samples_.size() -
                          SystemAudioCapture::jitterBufferFrames * SystemAudioCapture::channelCount;
        compact();
    }

    // Adds up to `frames` frames into `mix`. A live stream contributes only once it has a
    // jitter buffer's worth of audio, and starts buffering again after it ran dry; the audio
    // of an ended stream is drained. Returns whether the buffer is empty afterwards.
    bool mixInto(float* mix, std::size_t frames, bool streamEnded = false) {
        std::lock_guard guard(lock_);
        const std::size_t available = (samples_.size() - readOffset_) / 2;
        if (!primed_ && !streamEnded) {
            if (available < SystemAudioCapture::jitterBufferFrames)
                return false;
            primed_ = true;
        }
        const std::size_t taken = std::min(available, frames);
        const float* source = samples_.data() + readOffset_;
        for (std::size_t i = 0; i < taken * 2; ++i)
            mix[i] += source[i];
        readOffset_ += taken * 2;
        if (taken < frames)
            primed_ = false;
        compact();
        return readOffset_ == samples_.size();
    }

    // Whether anything but digital zeros arrived yet.
    bool audible() {
        std::lock_guard guard(lock_);
        return audible_;
    }

    // When the stream last delivered, if ever.
    std::optional<MonotonicClock::TimePoint> lastPush() {
        std::lock_guard guard(lock_);
        return lastPush_;
    }
    std::optional<MonotonicClock::TimePoint> firstPush() {
        std::lock_guard guard(lock_);
        return firstPush_;
    }

private:
    void compact() {
        if (readOffset_ > 0 && readOffset_ * 2 >= samples_.size()) {
            samples_.erase(samples_.begin(),
                           samples_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
            readOffset_ = 0;
        }
    }

    std::mutex lock_;
    std::vector<float> samples_;
    std::size_t readOffset_ = 0;
    bool primed_ = false;
    bool audible_ = false;
    const std::shared_ptr<const MonotonicClock> clock_;
    std::optional<MonotonicClock::TimePoint> lastPush_;
    std::optional<MonotonicClock::TimePoint> firstPush_;
};

} // namespace

struct SystemAudioCapture::Impl {
    // One record stream and what it watches.
    struct Input {
        std::uint64_t id = 0;
        // The playback stream watched; none when the whole output is recorded.
        std::optional<std::uint32_t> sinkInputIndex;
        std::uint32_t sinkIndex = 0;
        // The watched stream's layout when we attached; a change unlinks us on PipeWire.
        std::uint32_t sampleRate = 0;
        std::vector<int> channelPositions;
        // Since when the watched stream runs (attached, or last seen resuming from corked),
        // and how often it was attached anew without delivering anything.
        MonotonicClock::TimePoint attachedAt;
        MonotonicClock::TimePoint runningSince;
        bool corked = false;
        int quietReattachments = 0;
        // Attached anew after a move because it brought only zeros or nothing.
        int zeroReattachments = 0;
        std::shared_ptr<InputBuffer> buffer;
        std::unique_ptr<PulseAudioRecordStream> stream;
        // A connection of the stream's own, when the capture's connection was fed only zeros
        // for it. The stream must go first, whether an input is destroyed or moved over:
        // declared after it (moves assign in order) and let go of it first on destruction.
        std::unique_ptr<PulseAudioMainloop> ownLoop;

        Input() = default;
        Input(Input&&) = default;
        Input& operator=(Input&&) = default;
        ~Input() { stream.reset(); }
    };

    Impl(std::shared_ptr<CAFTrackWriter> writer, std::shared_ptr<const MonotonicClock> clock)
        : writer(std::move(writer)), clock(std::move(clock)) {}

    // --- Capture queue only ---
    void startOnQueue(const std::vector<std::string>& requested);
    void attachWholeOutput(const PulseAudioMainloop::SinkInfo& sink);
    void attachSinkInput(const SinkInputInfo& input, int quietReattachments = 0,
                         bool ownConnection = false);
    void reattach(std::uint64_t id, const SinkInputInfo& watched, int quietReattachments,
                  bool keepDelivered = true, bool ownConnection = false);
    void considerSinkInput(std::uint32_t index);
    void reattachQuietStreams();
    void handleInputEnded(std::uint64_t id, const std::string& serverText);
    void settleEndedStreams();
    void mixDue();
    void endCapture(const StreamStopReason& reason);
    void tearDown();
    bool isWatched(std::uint32_t sinkInputIndex) const;

    void runTicker();
    void stopTicker();

    const std::shared_ptr<CAFTrackWriter> writer;
    const std::shared_ptr<const MonotonicClock> clock;
    const long ownProcessID = static_cast<long>(::getpid());

    std::unique_ptr<PulseAudioMainloop> loop;
    std::vector<Input> inputs;
    // Audio of application streams that ended, still to be mixed.
    std::vector<std::shared_ptr<InputBuffer>> endedStreamAudio;
    std::uint64_t nextInputID = 1;
    std::set<std::string> requestedIdentities;
    // Chosen streams to look at again (seen between two outputs, or not attached yet), and
    // from when on.
    std::map<std::uint32_t, MonotonicClock::TimePoint> recheckSinkInputs;
    // Chosen streams attached after a move, and until when they are looked at again.
    std::map<std::uint32_t, MonotonicClock::TimePoint> settlingSinkInputs;
    // The longest a stream of this capture took from attaching to its first audio.
    std::optional<MonotonicClock::Duration> slowestFirstAudio;
    MonotonicClock::TimePoint timeLineStart;
    std::uint64_t framesWritten = 0;
    std::vector<float> mixScratch;
    // Set once the track is complete: stopped, or ended on its own. Nothing is mixed after.
    bool finished = false;

    // --- failureLock ---
    mutable std::mutex failureLock;
    std::optional<StreamStopReason> stopReason;
    std::function<void()> onStreamStopped;

    // --- The thread that asks for a mix at every interval ---
    std::mutex tickerLock;
    std::condition_variable tickerWake;
    bool tickerStopping = false;
    std::atomic<bool> mixQueued{false};
    std::thread ticker;

    // Last, so it is destroyed first: its remaining jobs still see every other member.
    SerialExecutor audioQueue{"com.sorvel.capture.systemaudio"};
};

void SystemAudioCapture::Impl::startOnQueue(const std::vector<std::string>& requested) {
    try {
        loop = std::make_unique<PulseAudioMainloop>(clientName);
    } catch (const PulseAudioError& error) {
        throw enumerationFailure(error.what(), CaptureStartFailure::Stage::connecting);
    }
    if (requested.empty()) {
        std::optional<PulseAudioMainloop::SinkInfo> sink;
        try {
            // A default that names an output which just went away (PipeWire updates the
            // default a moment after) is no default output either.
            const auto info = loop->serverInfo();
            if (!info.defaultSinkName.empty() && info.defaultSinkName != dummySinkName)
                sink = loop->sink(info.defaultSinkName);
        } catch (const PulseAudioError& error) {
            throw enumerationFailure(error.what());
        }
        if (!sink)
            throw noDefaultOutput();
        timeLineStart = clock->now();
        attachWholeOutput(*sink);
        return;
    }

    requestedIdentities = std::set<std::string>(requested.begin(), requested.end());
    std::vector<SinkInputInfo> playing;
    try {
        // Watch first, so a stream that appears while we list is not missed.
        loop->watchSinkInputs(
            [this](PulseAudioMainloop::SinkInputEvent event, std::uint32_t index) {
                if (event != PulseAudioMainloop::SinkInputEvent::removed)
                    audioQueue.async([this, index] { considerSinkInput(index); });
            });
        playing = loop->sinkInputs();
    } catch (const PulseAudioError& error) {
        throw enumerationFailure(error.what());
    }
    std::set<std::string> open;
    for (const auto& input : playing) {
        const auto identity = applicationIdentity(input);
        if (input.processID != ownProcessID && requestedIdentities.contains(identity))
            open.insert(identity);
    }
    if (open.size() < requestedIdentities.size()) {
        const auto executables = runningExecutableNames();
        for (const auto& identity : requestedIdentities)
            if (executables.contains(identity))
                open.insert(identity);
    }
    resolveFilterScope(requested, open);

    timeLineStart = clock->now();
    for (const auto& input : playing) {
        try {
            attachSinkInput(input);
        } catch (const PulseAudioError& error) {
            // A stream that ended meanwhile is no failure; anything else is.
            std::optional<SinkInputInfo> still;
            try {
                still = loop->sinkInput(input.index);
            } catch (const PulseAudioError&) {
                throw streamStartFailure(error.what());
            }
            if (still)
                throw streamStartFailure(error.what());
        }
    }
}

void SystemAudioCapture::Impl::attachWholeOutput(const PulseAudioMainloop::SinkInfo& sink) {
    Input input;
    input.id = nextInputID++;
    input.sinkIndex = sink.index;
    input.buffer = std::make_shared<InputBuffer>(clock);
    PulseAudioRecordStream::Options options;
    options.streamName = "System Audio";
    options.sampleSpec = {PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate),
                          static_cast<std::uint8_t>(channelCount)};
    options.sourceName = sink.monitorSourceName;
    options.fragmentBytes = fragmentFrames * channelCount * sizeof(float);
    // When the output goes away the capture ends; it never drifts to another source.
    options.movable = false;
    options.readyTimeoutSeconds = startReadySeconds;
    auto buffer = input.buffer;
    const auto id = input.id;
    // The output may have been on its way out when it was looked up (PipeWire answers an
    // unload before the device is gone): then the stream is refused, or ends, or lands
    // elsewhere, and there is no default output after all.
    const auto outputStillListed = [&] {
        try {
            return loop->sink(sink.index).has_value();
        } catch (const PulseAudioError&) {
            return true; // the failure of the stream itself is the one to report
        }
    };
    try {
        input.stream = std::make_unique<PulseAudioRecordStream>(
            *loop, options,
            [buffer](const void* bytes, std::size_t byteCount) { buffer->push(bytes, byteCount); },
            [this, id](const std::string& text) {
                audioQueue.async([this, id, text] { handleInputEnded(id, text); });
            });
    } catch (const PulseAudioError& error) {
        if (!outputStillListed())
            throw noDefaultOutput();
        throw streamStartFailure(error.what());
    }
    // One more round trip: a removal the server carried out meanwhile shows now, and so does
    // an end of the stream that came before it.
    const std::string connectedTo = input.stream->deviceName();
    if (!outputStillListed()) {
        input.stream.reset();
        throw noDefaultOutput();
    }
    if (input.stream->hasEnded() || connectedTo != sink.monitorSourceName) {
        const std::string text = input.stream->hasEnded()
                                     ? input.stream->endText()
                                     : "the stream was connected to \"" + connectedTo +
                                           "\" instead of \"" + sink.monitorSourceName + "\"";
        input.stream.reset();
        throw streamStartFailure(text);
    }
    inputs.push_back(std::move(input));
}

// Throws PulseAudioError when the stream cannot be recorded.
void SystemAudioCapture::Impl::attachSinkInput(const SinkInputInfo& info, int quietReattachments,
                                               bool ownConnection) {
    // A stream on its way to another output belongs to none for a moment; it is attached when
    // the server reports where it arrived.
    if (info.sinkIndex == noIndex || info.processID == ownProcessID ||
        !requestedIdentities.contains(applicationIdentity(info)) || isWatched(info.index))
        return;
    const auto sink = loop->sink(info.sinkIndex);
    if (!sink)
        throw PulseAudioError(loop->lastErrorText());
    Input input;
    input.id = nextInputID++;
    input.sinkInputIndex = info.index;
    input.sinkIndex = sink->index;
    input.sampleRate = info.sampleRate;
    input.channelPositions = info.channelPositions;
    input.corked = info.corked;
    input.quietReattachments = quietReattachments;
    input.buffer = std::make_shared<InputBuffer>(clock);
    // A mono stream is recorded as mono and spread over both channels here: a stereo record
    // stream on a mono stream's monitor is fed only zeros by some PipeWire builds.
    const bool mono = info.channelPositions.size() == 1;
    PulseAudioRecordStream::Options options;
    options.streamName = "System Audio";
    options.sampleSpec = {PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate),
                          static_cast<std::uint8_t>(mono ? 1 : channelCount)};
    options.sourceName = sink->monitorSourceName;
    options.fragmentBytes = fragmentFrames * options.sampleSpec.channels * sizeof(float);
    options.monitoredSinkInputIndex = info.index;
    options.movable = false;
    options.readyTimeoutSeconds = attachReadySeconds;
    auto buffer = input.buffer;
    const auto id = input.id;
    if (ownConnection)
        input.ownLoop = std::make_unique<PulseAudioMainloop>(clientName);
    input.stream = std::make_unique<PulseAudioRecordStream>(
        input.ownLoop ? *input.ownLoop : *loop, options,
        [buffer, mono, stereo = std::vector<float>()](const void* bytes,
                                                      std::size_t byteCount) mutable {
            if (!mono) {
                buffer->push(bytes, byteCount);
            } else if (!bytes) {
                buffer->push(nullptr, byteCount * 2);
            } else {
                const auto* samples = static_cast<const float*>(bytes);
                const std::size_t frames = byteCount / sizeof(float);
                stereo.resize(frames * 2);
                for (std::size_t i = 0; i < frames; ++i)
                    stereo[2 * i] = stereo[2 * i + 1] = samples[i];
                buffer->push(stereo.data(), stereo.size() * sizeof(float));
            }
        },
        [this, id](const std::string& text) {
            audioQueue.async([this, id, text] { handleInputEnded(id, text); });
        });
    // Its silence is timed from when the server made it ready: on a busy machine that alone
    // can take longer than a stream may stay silent, and a stream judged silent before it could
    // deliver is attached anew, again and again.
    input.attachedAt = clock->now();
    input.runningSince = input.attachedAt;
    inputs.push_back(std::move(input));
}

bool SystemAudioCapture::Impl::isWatched(std::uint32_t sinkInputIndex) const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const Input& input) { return input.sinkInputIndex == sinkInputIndex; });
}

void SystemAudioCapture::Impl::considerSinkInput(std::uint32_t index) {
    if (finished || !loop)
        return;
    std::optional<SinkInputInfo> info;
    try {
        info = loop->sinkInput(index);
    } catch (const PulseAudioError&) {
        // The stream ended before we could look, or the connection failed (the mixer notices
        // that on its next round).
        return;
    }
    // Looked at again because it was on its way between outputs or could not be attached yet.
    const bool seenBefore = recheckSinkInputs.erase(index) > 0;
    if (!info) {
        settlingSinkInputs.erase(index);
        return;
    }
    const auto watching = std::find_if(inputs.begin(), inputs.end(), [index](const Input& i) {
        return i.sinkInputIndex == index;
    });
    if (info->sinkIndex == noIndex) {
        // On its way to another output: what we recorded so far stays; the mixer looks again
        // until the server says where it arrived (no further report may come).
        if (watching != inputs.end()) {
            endedStreamAudio.push_back(watching->buffer);
            inputs.erase(watching);
        }
        if (info->processID != ownProcessID &&
            requestedIdentities.contains(applicationIdentity(*info)))
            recheckSinkInputs[index] = clock->now();
        return;
    }
    const auto now = clock->now();
    const auto settle = [&] {
        if (isWatched(index)) {
            settlingSinkInputs[index] = now + settleAfterMoveTime;
            recheckSinkInputs[index] = now + settleRecheckInterval;
        }
    };
    if (watching == inputs.end()) {
        try {
            attachSinkInput(*info);
            if (seenBefore)
                settle();
        } catch (const PulseAudioError&) {
            // Gone meanwhile (then the next look finds nothing), in the middle of a change, or
            // the connection failed (the next mix notices).
            recheckSinkInputs[index] = now + attachRetryInterval;
        }
        return;
    }
    if (watching->corked && !info->corked)
        watching->runningSince = now;
    watching->corked = info->corked;
    // PulseAudio ends our stream when the watched one moves (handled as it ends); PipeWire
    // leaves it connected but unlinked, so any change of output or layout means a new one.
    if (info->sinkIndex != watching->sinkIndex || info->sampleRate != watching->sampleRate ||
        info->channelPositions != watching->channelPositions) {
        reattach(watching->id, *info, 0);
        settle();
        return;
    }
    const auto settling = settlingSinkInputs.find(index);
    if (settling == settlingSinkInputs.end())
        return;
    if (settling->second <= now) {
        settlingSinkInputs.erase(settling);
        return;
    }
    const auto firstAudio = watching->buffer->firstPush();
    // A stream that brings nothing at all is as lost as one that brings zeros, once it has had
    // twice as long as any first audio this capture has seen.
    const bool silentTooLong =
        firstAudio ? now - *firstAudio >= zerosAfterMoveLimit
                   : slowestFirstAudio && now - watching->runningSince >=
                                              std::max<MonotonicClock::Duration>(
                                                  zerosAfterMoveLimit, 2 * *slowestFirstAudio);
    if (!info->corked && silentTooLong && !watching->buffer->audible() &&
        watching->zeroReattachments < maximumZeroReattachments) {
        const int zeroReattachments = watching->zeroReattachments + 1;
        reattach(watching->id, *info, 0, false, true);
        if (!inputs.empty() && inputs.back().sinkInputIndex == index)
            inputs.back().zeroReattachments = zeroReattachments;
    }
    recheckSinkInputs[index] = now + settleRecheckInterval;
}

void SystemAudioCapture::Impl::reattach(std::uint64_t id, const SinkInputInfo& watched,
                                        int quietReattachments, bool keepDelivered,
                                        bool ownConnection) {
    const auto found =
        std::find_if(inputs.begin(), inputs.end(), [id](const Input& i) { return i.id == id; });
    if (found == inputs.end())
        return;
    // What it delivered still goes in, unless it was only zeros (and perhaps the first moments
    // of sound, which would then stand alone before the new stream's first audio).
    if (keepDelivered)
        endedStreamAudio.push_back(found->buffer);
    inputs.erase(found);
    try {
        attachSinkInput(watched, quietReattachments, ownConnection);
    } catch (const PulseAudioError&) {
        recheckSinkInputs[watched.index] = clock->now() + attachRetryInterval;
    }
}

void SystemAudioCapture::Impl::reattachQuietStreams() {
    const auto now = clock->now();
    std::vector<std::uint32_t> due;
    for (const auto& [index, notBefore] : recheckSinkInputs)
        if (notBefore <= now)
            due.push_back(index);
    for (const auto index : due)
        considerSinkInput(index);

    for (auto& input : inputs)
        if (const auto first = input.buffer->firstPush())
            slowestFirstAudio = std::max(slowestFirstAudio.value_or(MonotonicClock::Duration()),
                                         *first - input.attachedAt);
    const MonotonicClock::Duration firstAudioLimit =
        slowestFirstAudio
            ? std::max<MonotonicClock::Duration>(quietAfterDataLimit, 2 * *slowestFirstAudio)
            : MonotonicClock::Duration(unknownFirstAudioLimit);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> quiet;
    for (auto& input : inputs) {
        if (!input.sinkInputIndex)
            continue;
        const auto lastData = input.buffer->lastPush();
        const auto since = std::max(input.runningSince, lastData.value_or(input.runningSince));
        const MonotonicClock::Duration limit =
            lastData ? MonotonicClock::Duration(quietAfterDataLimit)
                     : firstAudioLimit *
                           (1 << std::min(input.quietReattachments, maximumQuietDoublings));
        if (now - since > limit) {
            quiet.emplace_back(input.id, *input.sinkInputIndex);
            // Looked at now; not again before the limit passes anew.
            input.runningSince = now;
        }
    }
    for (const auto& [id, sinkInputIndex] : quiet) {
        std::optional<SinkInputInfo> watched;
        try {
            watched = loop->sinkInput(sinkInputIndex);
        } catch (const PulseAudioError&) {
            return;
        }
        const auto found =
            std::find_if(inputs.begin(), inputs.end(), [id](const Input& i) { return i.id == id; });
        if (!watched || found == inputs.end())
            continue;
        found->corked = watched->corked;
        if (watched->corked)
            continue;
        const int attempts = found->buffer->lastPush() ? 0 : found->quietReattachments + 1;
        reattach(id, *watched, attempts);
    }
}

void SystemAudioCapture::Impl::handleInputEnded(std::uint64_t id, const std::string& serverText) {
    if (finished || !loop)
        return;
    const auto found =
        std::find_if(inputs.begin(), inputs.end(), [id](const Input& i) { return i.id == id; });
    if (found == inputs.end())
        return;
    const std::optional<std::uint32_t> sinkInputIndex = found->sinkInputIndex;
    const std::uint32_t sinkIndex = found->sinkIndex;
    const auto buffer = found->buffer;
    inputs.erase(found);

    bool connected;
    {
        PulseAudioMainloop::Lock lock(*loop);
        connected = loop->isConnected();
    }
    std::optional<StreamStopReason> reason;
    try {
        if (!connected) {
            reason = StreamStopReason::failure(serverText);
        } else if (sinkInputIndex) {
            const auto watched = loop->sinkInput(*sinkInputIndex);
            if (!watched) {
                // The application's stream ended: what it played still goes in.
                endedStreamAudio.push_back(buffer);
                return;
            }
            if (watched->sinkIndex != sinkIndex) {
                endedStreamAudio.push_back(buffer);
                // Moving a stream to another output ends the streams watching it: follow it.
                try {
                    attachSinkInput(*watched);
                } catch (const PulseAudioError&) {
                    // Gone again meanwhile; a lost connection shows in the next mix.
                }
                return;
            }
            reason = StreamStopReason::userStopped();
        } else {
            reason = loop->sink(sinkIndex) ? StreamStopReason::userStopped()
                                           : StreamStopReason::failure(serverText);
        }
    } catch (const PulseAudioError& error) {
        reason = StreamStopReason::failure(error.what());
    }
    endCapture(*reason);
}

void SystemAudioCapture::Impl::settleEndedStreams() {
    // A stream the server ended before the stop may not be handled yet: its report is still on
    // the sound server's loop, or queued behind this job. One round trip flushes every report the
    // server sent before it; each ended stream is then handled here, as its own job would.
    std::string serverText;
    try {
        loop->serverInfo();
        PulseAudioMainloop::Lock lock(*loop);
        serverText = loop->lastErrorText();
    } catch (const PulseAudioError& error) {
        serverText = error.what();
    }
    std::vector<std::pair<std::uint64_t, std::string>> ended;
    for (const auto& input : inputs)
        if (input.stream && input.stream->hasEnded()) {
            const auto text = input.stream->endText();
            ended.emplace_back(input.id, text.empty() ? serverText : text);
        }
    for (const auto& [id, text] : ended) {
        if (finished || !loop)
            return;
        handleInputEnded(id, text);
    }
}

void SystemAudioCapture::Impl::mixDue() {
    if (finished)
        return;
    if (loop) {
        bool connected;
        std::string serverText;
        {
            PulseAudioMainloop::Lock lock(*loop);
            connected = loop->isConnected();
            if (!connected)
                serverText = loop->lastErrorText();
        }
        if (!connected) {
            endCapture(StreamStopReason::failure(serverText));
            return;
        }
        reattachQuietStreams();
    }
    const auto elapsed = clock->now() - timeLineStart;
    const auto blockDuration = std::chrono::duration<double>(blockFrames / sampleRate);
    // The block that covers this instant is due as soon as it begins.
    const auto blocksDue = static_cast<std::uint64_t>(elapsed / blockDuration) + 1;
    if (blocksDue * blockFrames <= framesWritten)
        return;
    const std::uint64_t framesDue = blocksDue * blockFrames - framesWritten;
    mixScratch.assign(framesDue * channelCount, 0.0f);
    for (auto& input : inputs)
        input.buffer->mixInto(mixScratch.data(), framesDue);
    std::erase_if(endedStreamAudio, [&](const std::shared_ptr<InputBuffer>& buffer) {
        return buffer->mixInto(mixScratch.data(), framesDue, true);
    });
    try {
        writer->append(mixScratch.data(),
                       static_cast<std::uint32_t>(mixScratch.size() * sizeof(float)));
    } catch (const SorvelError&) {
        // Counted by the writer; the capture engine judges the track at stop.
    }
    framesWritten += framesDue;
}

void SystemAudioCapture::Impl::endCapture(const StreamStopReason& reason) {
    finished = true;
    tearDown();
    std::function<void()> handler;
    {
        std::lock_guard guard(failureLock);
        if (!stopReason)
            stopReason = reason;
        handler = std::move(onStreamStopped);
        onStreamStopped = nullptr;
    }
    if (handler)
        handler();
}

void SystemAudioCapture::Impl::tearDown() {
    inputs.clear();
    endedStreamAudio.clear();
    if (!loop)
        return;
    try {
        if (!requestedIdentities.empty())
            loop->watchSinkInputs({});
    } catch (const PulseAudioError&) {
        // The connection is gone; so are its reports.
    }
    loop.reset();
}

void SystemAudioCapture::Impl::runTicker() {
    std::unique_lock guard(tickerLock);
    for (;;) {
        const auto next = clock->now() + mixInterval;
        while (!tickerStopping && clock->now() < next)
            clock->waitUntil(tickerWake, guard, next);
        if (tickerStopping)
            return;
        // One mix waiting in the queue is enough: each mix catches up with the clock.
        if (!mixQueued.exchange(true))
            audioQueue.async([this] {
                mixQueued = false;
                mixDue();
            });
    }
}

void SystemAudioCapture::Impl::stopTicker() {
    if (!ticker.joinable())
        return;
    {
        std::lock_guard guard(tickerLock);
        tickerStopping = true;
    }
    tickerWake.notify_one();
    ticker.join();
}

AudioStreamDescription SystemAudioCapture::audioFormat(double sampleRateHz,
                                                       std::uint32_t channelCount) {
    return AudioStreamDescription::float32Interleaved(sampleRateHz, channelCount);
}

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<CAFTrackWriter> writer,
                                       std::shared_ptr<const MonotonicClock> clock)
    : impl_(std::make_unique<Impl>(std::move(writer), std::move(clock))) {}

SystemAudioCapture::~SystemAudioCapture() {
    stop();
}

void SystemAudioCapture::setOnStreamStopped(std::function<void()> handler) {
    std::lock_guard guard(impl_->failureLock);
    impl_->onStreamStopped = std::move(handler);
}

void SystemAudioCapture::start(const CaptureScope& scope) {
    Impl& impl = *impl_;
    const auto requested = includedBundleIDs(scope);
    impl.audioQueue.sync([&impl, &requested] {
        try {
            impl.startOnQueue(requested);
        } catch (...) {
            impl.tearDown();
            impl.requestedIdentities.clear();
            throw;
        }
        impl.mixDue();
    });
    impl.ticker = std::thread([&impl] { impl.runTicker(); });
}

void SystemAudioCapture::stop() {
    Impl& impl = *impl_;
    impl.stopTicker();
    impl.audioQueue.sync([&impl] {
        if (impl.loop)
            impl.settleEndedStreams();
        if (impl.loop) {
            impl.mixDue();
            impl.finished = true;
        }
        impl.tearDown();
    });
    impl.writer->close();
}

void SystemAudioCapture::catchUpWithServer() {
    impl_->audioQueue.sync([this] {
        if (impl_->loop && !impl_->finished)
            impl_->settleEndedStreams();
    });
}

std::optional<SystemAudioCapture::StreamStopReason> SystemAudioCapture::streamStopReason() const {
    std::lock_guard guard(impl_->failureLock);
    return impl_->stopReason;
}

std::vector<SystemAudioCapture::AvailableApplication>
SystemAudioCapture::liveAvailableApplications() {
    PulseAudioMainloop loop(clientName);
    return availableApplications(loop.sinkInputs(), static_cast<long>(::getpid()));
}

std::vector<std::string> SystemAudioCapture::includedBundleIDs(const CaptureScope& scope) {
    if (scope.kind() == CaptureScope::Kind::allSystemAudio)
        return {};
    auto identities = scope.apps();
    std::sort(identities.begin(), identities.end());
    return identities;
}

std::vector<std::string>
SystemAudioCapture::resolveFilterScope(const std::vector<std::string>& requested,
                                       const std::set<std::string>& open) {
    std::vector<std::string> resolved;
    for (const auto& identity : requested)
        if (open.contains(identity))
            resolved.push_back(identity);
    if (!resolved.empty())
        return resolved;
    std::string joined;
    for (const auto& identity : requested)
        joined += (joined.empty() ? "" : ", ") + identity;
    throw SorvelError::captureFailed(
        "None of the selected apps for the capture-scope filter (" + joined +
        ") are currently open. Open one of them, or switch the capture scope to "
        "\"System audio: everything\".");
}

std::string SystemAudioCapture::applicationIdentity(const SinkInputInfo& input) {
    return input.applicationID.empty() ? input.processBinary : input.applicationID;
}

std::vector<SystemAudioCapture::AvailableApplication>
SystemAudioCapture::availableApplications(const std::vector<SinkInputInfo>& inputs,
                                          long ownProcessID) {
    std::vector<AvailableApplication> applications;
    std::set<std::string> seen;
    for (const auto& input : inputs) {
        const auto identity = applicationIdentity(input);
        if (identity.empty() || input.processID == ownProcessID || !seen.insert(identity).second)
            continue;
        applications.push_back(
            {identity, input.applicationName.empty() ? identity : input.applicationName});
    }
    const NaturalNameOrder order;
    std::stable_sort(applications.begin(), applications.end(),
                     [&order](const AvailableApplication& a, const AvailableApplication& b) {
                         return order(a.name, b.name);
                     });
    return applications;
}

} // namespace sorvel
