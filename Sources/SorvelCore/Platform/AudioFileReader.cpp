/*
 * Decodes one audio file through the FFmpeg libraries into per-channel float samples, and can also
 * give the rest of the file as resampled mono. The constructor opens the file and settles its
 * length; reads then pull packets through decodeMore and appendFrame into the pending buffers and
 * copy samples out of them. Seeking moves the demuxer and notes a target frame, and the samples
 * before it are dropped once decoding resumes. All reads share one position, so a mono read starts
 * where the last read or seek left off.
 */
#include "SorvelCore/Platform/AudioFileReader.hpp"

#include "SorvelCore/Platform/AudioFileReaderError.hpp"
#include "SorvelCore/Platform/Native/MediaLibraries.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

namespace sorvel {

namespace {

// Demuxers of audio containers; anything else (playlists, images, video, network formats) is
// refused before its header is parsed.
constexpr const char* audioDemuxers =
    "aiff,caf,flac,mov,mp4,m4a,3gp,3g2,mj2,mp3,ogg,wav,w64,aac,matroska,webm,opus";

// open refuses a file beyond either bound before buffers or converters are set up for it; the rate
// bound also limits the target rate of readMonoResampled.
constexpr int maxChannelCount = 64;
constexpr int maxSampleRateHz = 1536000;
// Consecutive undecodable packets tolerated before the file counts as unreadable.
constexpr int maxConsecutiveDecodeErrors = 256;

// The libraries for one reader; a failure to load them is a failure to read the file.
MediaLibraries loadMediaLibraries(const std::filesystem::path& file) {
    try {
        return MediaLibraries::load();
    } catch (const std::runtime_error& error) {
        throw AudioFileReaderError("Could not read audio file " + file.string() + ": " +
                                   error.what());
    }
}

} // namespace

// Member order matters: the FFmpeg objects come after media because their deleters are taken from
// it, and as destruction runs in reverse they are freed while media still exists.
struct AudioFileReader::State {
    explicit State(std::filesystem::path path)
        : file(std::move(path)), media(loadMediaLibraries(file)) {}

    std::filesystem::path file;
    MediaLibraries media;
    std::unique_ptr<AVFormatContext, MediaFreer<AVFormatContext>> format{
        nullptr, {media.avformat_close_input}};
    std::unique_ptr<AVCodecContext, MediaFreer<AVCodecContext>> codec{nullptr,
                                                                      {media.avcodec_free_context}};
    std::unique_ptr<AVPacket, MediaFreer<AVPacket>> packet{media.av_packet_alloc(),
                                                           {media.av_packet_free}};
    std::unique_ptr<AVFrame, MediaFreer<AVFrame>> frame{media.av_frame_alloc(),
                                                        {media.av_frame_free}};
    std::unique_ptr<SwrContext, MediaFreer<SwrContext>> toPlanarFloat{nullptr, {media.swr_free}};
    int converterInputFormat = -1;
    int converterInputRateHz = 0;
    AVStream* stream = nullptr;
    int channels = 0;
    int rateHz = 0;
    // Taken from the container where it states a duration, so it can differ from what decoding
    // yields; read goes by the decoder's end and never by this.
    std::int64_t lengthFrames = 0;

    // Decoded samples not yet returned: pending[c][pendingStart ...].
    std::vector<std::vector<float>> pending;
    std::size_t pendingStart = 0;
    std::int64_t position = 0; // frame index of pending[c][pendingStart]
    bool flushSent = false;
    bool decoderEnded = false;
    // After a seek: samples before this frame index are decoded and dropped.
    std::int64_t seekTarget = -1;

    [[noreturn]] void fail(const std::string& reason) const {
        throw AudioFileReaderError("Could not read audio file " + file.string() + ": " + reason);
    }

    std::size_t pendingFrames() const {
        return pending.empty() ? 0 : pending[0].size() - pendingStart;
    }

    void open();
    std::int64_t statedLengthFrames() const;
    bool decodeMore();
    void appendFrame(AVFrame& decoded);
    void resetDecoding();
    void seekTo(std::int64_t frameIndex);
};

// Fixes stream, channels, rateHz and lengthFrames, which the other methods rely on. A failure part
// way throws, and the smart pointers free whatever they hold by then.
void AudioFileReader::State::open() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        fail(error ? error.message() : "not a regular file");
    if (!packet || !frame)
        fail(media.describe(AVERROR(ENOMEM)));

    AVDictionary* options = nullptr;
    media.av_dict_set(&options, "protocol_whitelist", "file", 0);
    media.av_dict_set(&options, "format_whitelist", audioDemuxers, 0);
    AVFormatContext* raw = nullptr;
    // The explicit file: prefix keeps a relative name with a colon, such as talk:1.wav, from being
    // read as a URL of another protocol.
    const std::string url = "file:" + file.string();
    int result = media.avformat_open_input(&raw, url.c_str(), nullptr, &options);
    media.av_dict_free(&options);
    if (result < 0)
        fail(media.describe(result));
    format.reset(raw);
    if ((result = media.avformat_find_stream_info(format.get(), nullptr)) < 0)
        fail(media.describe(result));

    const AVCodec* decoder = nullptr;
    result = media.av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (result < 0)
        fail(result == AVERROR_STREAM_NOT_FOUND ? "it holds no audio stream"
                                                : media.describe(result));
    stream = format->streams[result];
    const AVCodecParameters& parameters = *stream->codecpar;
    channels = parameters.ch_layout.nb_channels;
    rateHz = parameters.sample_rate;
    if (channels < 1 || channels > maxChannelCount)
        fail("unsupported channel count " + std::to_string(channels));
    if (rateHz < 1 || rateHz > maxSampleRateHz)
        fail("unsupported sample rate " + std::to_string(rateHz));
    if (!decoder)
        fail(media.describe(AVERROR_DECODER_NOT_FOUND));

    codec.reset(media.avcodec_alloc_context3(decoder));
    if (!codec)
        fail(media.describe(AVERROR(ENOMEM)));
    if ((result = media.avcodec_parameters_to_context(codec.get(), &parameters)) < 0)
        fail(media.describe(result));
    codec->pkt_timebase = stream->time_base;
    if ((result = media.avcodec_open2(codec.get(), decoder, nullptr)) < 0)
        fail(media.describe(result));

    // Lets the demuxer skip packets of other streams, such as cover art or video; decodeMore still
    // checks the stream index of each packet it gets.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    pending.assign(static_cast<std::size_t>(channels), {});

    lengthFrames = statedLengthFrames();
    // With no stated duration the whole file is decoded once just to count frames, so opening
    // takes time in proportion to its length. Each round's samples are cleared at once to keep
    // memory small, and seekTo(0) then rewinds for the first real read.
    if (lengthFrames < 0) {
        while (decodeMore()) {
            position += static_cast<std::int64_t>(pendingFrames());
            for (auto& samples : pending)
                samples.clear();
            pendingStart = 0;
        }
        lengthFrames = position;
        seekTo(0);
    }
}

// Gives the length in frames at rateHz, or -1 when neither the stream nor the container states
// one. The stream's duration comes first: 2500 ticks of 1/1000 s at 48000 Hz give 120000 frames.
std::int64_t AudioFileReader::State::statedLengthFrames() const {
    std::int64_t frames = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        frames = media.av_rescale_q(stream->duration, stream->time_base, AVRational{1, rateHz});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        frames = media.av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE},
                                    AVRational{1, rateHz});
    const int bitsPerSample = media.av_get_bits_per_sample(stream->codecpar->codec_id);
    const std::int64_t fileBytes = media.avio_size(format->pb);
    // With a fixed sample size the file cannot hold more frames than its bytes allow, so an
    // overstated duration is capped: 16-bit stereo takes 4 bytes a frame, so 4000 bytes allow at
    // most 1000 frames. A 4-bit codec gives 4 / 8 = 0 bytes and is left uncapped.
    if (frames >= 0 && bitsPerSample > 0 && fileBytes >= 0) {
        const std::int64_t bytesPerFrame = std::int64_t{bitsPerSample} / 8 * channels;
        if (bytesPerFrame > 0)
            frames = std::min(frames, fileBytes / bytesPerFrame);
    }
    return frames;
}

// Converts one decoded frame to planar float, adds it to pending and, while a seek is under way,
// drops what lies before the target. It may therefore leave nothing new pending, which decodeMore
// answers by decoding on.
void AudioFileReader::State::appendFrame(AVFrame& decoded) {
    if (decoded.nb_samples <= 0)
        return;
    if (decoded.ch_layout.nb_channels != channels)
        fail("the channel count changes within the file");
    // Decoders may settle their output format (or rate, as HE-AAC does) only once decoding
    // starts; whatever they give is converted to planar float at the file's reported rate.
    if (toPlanarFloat &&
        (decoded.format != converterInputFormat || decoded.sample_rate != converterInputRateHz))
        toPlanarFloat.reset();
    if (!toPlanarFloat) {
        SwrContext* raw = nullptr;
        int result = media.swr_alloc_set_opts2(
            &raw, &decoded.ch_layout, AV_SAMPLE_FMT_FLTP, rateHz, &decoded.ch_layout,
            static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
        if (result >= 0)
            result = media.swr_init(raw);
        if (result < 0) {
            media.swr_free(&raw);
            fail(media.describe(result));
        }
        toPlanarFloat.reset(raw);
        converterInputFormat = decoded.format;
        converterInputRateHz = decoded.sample_rate;
    }
    // Compact what was already returned before growing.
    if (pendingStart > 0) {
        for (auto& samples : pending)
            samples.erase(samples.begin(),
                          samples.begin() + static_cast<std::ptrdiff_t>(pendingStart));
        pendingStart = 0;
    }
    const std::size_t oldSize = pending[0].size();
    const int capacity = media.swr_get_out_samples(toPlanarFloat.get(), decoded.nb_samples);
    if (capacity < 0)
        fail(media.describe(capacity));
    std::vector<std::uint8_t*> outputs(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        pending[static_cast<std::size_t>(c)].resize(oldSize + static_cast<std::size_t>(capacity));
        outputs[static_cast<std::size_t>(c)] =
            reinterpret_cast<std::uint8_t*>(pending[static_cast<std::size_t>(c)].data() + oldSize);
    }
    // Uses extended_data rather than data, because data has room for only 8 planes and up to 64
    // channels are accepted.
    const int converted = media.swr_convert(toPlanarFloat.get(), outputs.data(), capacity,
                                            const_cast<const std::uint8_t**>(decoded.extended_data),
                                            decoded.nb_samples);
    if (converted < 0)
        fail(media.describe(converted));
    for (auto& samples : pending)
        samples.resize(oldSize + static_cast<std::size_t>(converted));

    if (seekTarget >= 0) {
        // The first frame after a seek tells where decoding landed.
        if (oldSize == 0 && decoded.best_effort_timestamp != AV_NOPTS_VALUE) {
            std::int64_t ts = decoded.best_effort_timestamp;
            // Undoes the start_time that seekTo added, so that frame 0 is the stream's first
            // timestamp.
            if (stream->start_time != AV_NOPTS_VALUE)
                ts -= stream->start_time;
            position = media.av_rescale_q(ts, stream->time_base, AVRational{1, rateHz});
        }
        // Seeking to 1500 and landing on a frame of 1024 samples at 1024 drops 476 and leaves
        // position at 1500. A frame wholly before the target is dropped whole and seekTarget stays
        // set for the next one; landing past the target drops nothing, as the clamp stops at 0.
        const std::int64_t drop = std::clamp<std::int64_t>(
            seekTarget - position, 0, static_cast<std::int64_t>(pendingFrames()));
        pendingStart += static_cast<std::size_t>(drop);
        position += drop;
        if (position >= seekTarget || pendingFrames() > 0)
            seekTarget = -1;
    }
}

// Decodes until at least one more frame is pending; false at the end of the audio.
bool AudioFileReader::State::decodeMore() {
    int consecutiveErrors = 0;
    const std::size_t before = pendingFrames();
    // Each round first asks the decoder for a frame and feeds it another packet only when it
    // answers EAGAIN, since one packet can yield several frames or none.
    while (!decoderEnded) {
        int result = media.avcodec_receive_frame(codec.get(), frame.get());
        if (result == 0) {
            appendFrame(*frame);
            media.av_frame_unref(frame.get());
            consecutiveErrors = 0;
            if (pendingFrames() > before)
                return true;
            continue;
        }
        if (result == AVERROR_EOF) {
            decoderEnded = true;
            break;
        }
        if (result != AVERROR(EAGAIN)) {
            // The 257th failure in a row throws; a decoded frame resets the count, so scattered
            // damage is skipped over.
            if (++consecutiveErrors > maxConsecutiveDecodeErrors)
                fail(media.describe(result));
            continue;
        }
        if (flushSent) {
            decoderEnded = true;
            break;
        }
        result = media.av_read_frame(format.get(), packet.get());
        if (result < 0) {
            // End of file, or a read error in a damaged file: decode what came before.
            media.avcodec_send_packet(codec.get(), nullptr);
            flushSent = true;
            continue;
        }
        if (packet->stream_index == stream->index) {
            result = media.avcodec_send_packet(codec.get(), packet.get());
            if (result < 0 && result != AVERROR(EAGAIN) &&
                ++consecutiveErrors > maxConsecutiveDecodeErrors) {
                media.av_packet_unref(packet.get());
                fail(media.describe(result));
            }
        }
        media.av_packet_unref(packet.get());
    }
    return pendingFrames() > before;
}

// Clears what belongs to the old place in the file, including the end flags, which would otherwise
// keep a finished reader at its end. position and seekTarget are left for seekTo to set.
void AudioFileReader::State::resetDecoding() {
    media.avcodec_flush_buffers(codec.get());
    toPlanarFloat.reset();
    for (auto& samples : pending)
        samples.clear();
    pendingStart = 0;
    flushSent = false;
    decoderEnded = false;
}

// Moves the demuxer to a point at or before the frame and leaves the rest to appendFrame. A
// negative index counts as 0; one beyond the end makes decoding drop everything, so read then
// gives 0 frames.
void AudioFileReader::State::seekTo(std::int64_t frameIndex) {
    frameIndex = std::max<std::int64_t>(frameIndex, 0);
    std::int64_t ts = media.av_rescale_q(frameIndex, AVRational{1, rateHz}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE)
        ts += stream->start_time;
    // The wanted time and the upper limit are both ts, so the demuxer may not land after the
    // frame: surplus samples before the target can be dropped, but skipped ones could not be
    // recovered.
    int result = media.avformat_seek_file(format.get(), stream->index,
                                          std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
    if (result < 0) {
        // No index to land near the frame: start over from the first packet and decode up to it.
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        result = media.av_seek_frame(format.get(), stream->index, start,
                                     AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (result < 0)
            fail(media.describe(result));
    }
    resetDecoding();
    // Decoding resumes at or before the frame; the first decoded frame's timestamp says where
    // (frames without one count from the beginning).
    position = 0;
    seekTarget = frameIndex;
}

AudioFileReader::AudioFileReader(const std::filesystem::path& file)
    : state_(std::make_unique<State>(file)) {
    state_->open();
}

// Defaulted here, where State is complete, as deleting it requires. A moved-from reader holds no
// state and may only be assigned to or destroyed.
AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader&& other) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&& other) noexcept = default;

double AudioFileReader::sampleRateHz() const {
    return state_->rateHz;
}
int AudioFileReader::channelCount() const {
    return state_->channels;
}
std::int64_t AudioFileReader::frameCount() const {
    return state_->lengthFrames;
}
// While a seek is pending, position is provisional, so the target is the answer: after seek(1500)
// this gives 1500 even before anything is decoded.
std::int64_t AudioFileReader::positionFrames() const {
    return state_->seekTarget >= 0 ? state_->seekTarget : state_->position;
}

void AudioFileReader::seek(std::int64_t frameIndex) {
    state_->seekTo(frameIndex);
}

// Gives up to maxFrameCount frames, one vector per channel, replacing what channels held. A count
// below the request means the audio ended; 0 also comes back for a request of 0 or less.
std::int64_t AudioFileReader::read(std::vector<std::vector<float>>& channels,
                                   std::int64_t maxFrameCount) {
    State& s = *state_;
    channels.resize(static_cast<std::size_t>(s.channels));
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(maxFrameCount, 0));
    while (s.pendingFrames() < wanted && s.decodeMore()) {
    }
    const std::size_t count = std::min(wanted, s.pendingFrames());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto first = s.pending[c].begin() + static_cast<std::ptrdiff_t>(s.pendingStart);
        channels[c].assign(first, first + static_cast<std::ptrdiff_t>(count));
    }
    s.pendingStart += count;
    s.position += static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
}

std::vector<float> AudioFileReader::readMonoResampled(double targetRateHz,
                                                      std::stop_token stopToken) {
    std::vector<float> output;
    readMonoResampled(
        targetRateHz,
        [&](std::span<const float> block) {
            output.insert(output.end(), block.begin(), block.end());
        },
        std::move(stopToken));
    return output;
}

// Mixes each block to mono, resamples it when the rates differ and hands it to sink. The span
// points into a buffer reused for the next block, so sink must copy what it wants to keep.
void AudioFileReader::readMonoResampled(double targetRateHz, const MonoBlockSink& sink,
                                        std::stop_token stopToken) {
    State& s = *state_;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. A
    // fraction is cut off below, 22050.5 becoming 22050.
    if (!(targetRateHz >= 1 && targetRateHz <= maxSampleRateHz))
        s.fail("unsupported target sample rate " + std::to_string(targetRateHz));
    const int outRate = static_cast<int>(targetRateHz);
    std::unique_ptr<SwrContext, MediaFreer<SwrContext>> resampler{nullptr, {s.media.swr_free}};
    if (outRate != s.rateHz) {
        SwrContext* raw = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int result = s.media.swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, outRate, &mono,
                                                 AV_SAMPLE_FMT_FLT, s.rateHz, 0, nullptr);
        if (result >= 0)
            result = s.media.swr_init(raw);
        if (result < 0) {
            s.media.swr_free(&raw);
            s.fail(s.media.describe(result));
        }
        resampler.reset(raw);
    }

    // Only one block of input and one of output are held at a time, whatever the length.
    std::vector<float> output;
    std::vector<std::vector<float>> block;
    std::vector<float> mono;
    constexpr std::int64_t blockFrames = 1 << 16;
    const auto resampleInto = [&](const float* input, int inputFrames) {
        const int capacity = s.media.swr_get_out_samples(resampler.get(), inputFrames);
        if (capacity < 0)
            s.fail(s.media.describe(capacity));
        output.resize(static_cast<std::size_t>(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(output.data());
        const auto* in = reinterpret_cast<const std::uint8_t*>(input);
        const int produced = s.media.swr_convert(resampler.get(), &out, capacity,
                                                 input ? &in : nullptr, inputFrames);
        if (produced < 0)
            s.fail(s.media.describe(produced));
        if (produced > 0)
            sink(std::span<const float>(output.data(), static_cast<std::size_t>(produced)));
    };
    while (true) {
        // Checked once per block, so a stop takes effect after at most 65536 more frames; blocks
        // already given to sink stay given.
        throwIfCancelled(stopToken);
        const std::int64_t frames = read(block, blockFrames);
        if (frames == 0)
            break;
        mono.assign(static_cast<std::size_t>(frames), 0.0f);
        for (const auto& channel : block)
            for (std::size_t i = 0; i < mono.size(); ++i)
                mono[i] += channel[i];
        // The mean rather than the sum keeps the mix within the channels' range: 0.5 and -0.1 give
        // 0.2.
        const float scale = 1.0f / static_cast<float>(block.size());
        for (float& sample : mono)
            sample *= scale;
        if (resampler)
            resampleInto(mono.data(), static_cast<int>(frames));
        else
            sink(std::span<const float>(mono));
    }
    // The resampler holds back some samples between blocks; a null input with 0 frames drains
    // them, and without this the end of the audio would be missing.
    if (resampler)
        resampleInto(nullptr, 0);
}

} // namespace sorvel
