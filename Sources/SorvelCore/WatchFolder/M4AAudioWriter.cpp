#include "SorvelCore/WatchFolder/M4AAudioWriter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel {

namespace {

constexpr std::int64_t bitRatePerChannel = 64000;

std::string ffmpegText(int errorCode) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(errorCode, buffer, sizeof buffer) < 0)
        return "FFmpeg error " + std::to_string(errorCode);
    return buffer;
}

void check(int result) {
    if (result < 0)
        throw std::runtime_error(ffmpegText(result));
}

struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

} // namespace

struct M4AAudioWriter::State {
    AVFormatContext* format = nullptr;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    AVStream* stream = nullptr;
    int channels = 0;
    std::int64_t frameSize = 0;
    std::int64_t nextPts = 0;
    std::vector<std::vector<float>> pending; // one encoder frame per channel
    std::int64_t pendingFrames = 0;
    bool headerWritten = false;
    bool finished = false;

    ~State() {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void drainPackets() {
        for (;;) {
            const int result = avcodec_receive_packet(codec.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result);
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Also reports write errors of the file (a full disk) as they happen.
            check(av_interleaved_write_frame(format, packet.get()));
        }
    }

    void encodePending() {
        av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = codec->sample_rate;
        frame->nb_samples = static_cast<int>(pendingFrames);
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
        check(av_frame_get_buffer(frame.get(), 0));
        for (int c = 0; c < channels; ++c) {
            const auto& samples = pending[static_cast<std::size_t>(c)];
            std::copy(samples.begin(), samples.begin() + pendingFrames,
                      reinterpret_cast<float*>(frame->extended_data[c]));
        }
        frame->pts = nextPts;
        nextPts += pendingFrames;
        pendingFrames = 0;
        check(avcodec_send_frame(codec.get(), frame.get()));
        drainPackets();
    }
};

M4AAudioWriter::M4AAudioWriter(const std::filesystem::path& destination, int sampleRateHz,
                               int channelCount)
    : state_(std::make_unique<State>()) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (channelCount < 1 || channelCount > 2)
        throw std::invalid_argument("M4AAudioWriter writes mono or stereo");
    State& s = *state_;
    s.channels = channelCount;

    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (encoder == nullptr)
        throw std::runtime_error("FFmpeg has no AAC encoder");
    // The "ipod" muxer is FFmpeg's MPEG-4 audio (.m4a) flavour.
    check(avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr));
    s.codec.reset(avcodec_alloc_context3(encoder));
    if (!s.codec)
        throw std::runtime_error(ffmpegText(AVERROR(ENOMEM)));
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRateHz;
    av_channel_layout_default(&s.codec->ch_layout, channelCount);
    s.codec->bit_rate = bitRatePerChannel * channelCount;
    s.codec->time_base = AVRational{1, sampleRateHz};
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The fast coder keeps an hour of audio well under a minute; the only listener is the
    // transcriber.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(s.codec.get(), encoder, &options);
    av_dict_free(&options);
    check(opened);
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
    s.pending.assign(static_cast<std::size_t>(channelCount),
                     std::vector<float>(static_cast<std::size_t>(s.frameSize)));

    s.stream = avformat_new_stream(s.format, nullptr);
    if (s.stream == nullptr)
        throw std::runtime_error(ffmpegText(AVERROR(ENOMEM)));
    s.stream->time_base = s.codec->time_base;
    check(avcodec_parameters_from_context(s.stream->codecpar, s.codec.get()));
    // "file:" keeps a ":" in the path from being read as another protocol.
    check(avio_open(&s.format->pb, ("file:" + destination.string()).c_str(), AVIO_FLAG_WRITE));
    check(avformat_write_header(s.format, nullptr));
    s.headerWritten = true;
}

M4AAudioWriter::~M4AAudioWriter() = default;

void M4AAudioWriter::write(const float* interleaved, std::int64_t frameCount) {
    State& s = *state_;
    if (s.finished)
        throw std::logic_error("M4AAudioWriter is finished");
    // Deinterleave into the pending frame, and encode each time it is full.
    std::int64_t done = 0;
    while (done < frameCount) {
        const auto room = static_cast<std::int64_t>(s.frameSize) - s.pendingFrames;
        const auto take = std::min(room, frameCount - done);
        for (int c = 0; c < s.channels; ++c) {
            float* target = s.pending[static_cast<std::size_t>(c)].data() + s.pendingFrames;
            const float* source = interleaved + done * s.channels + c;
            for (std::int64_t i = 0; i < take; ++i)
                target[i] = source[i * s.channels];
        }
        s.pendingFrames += take;
        done += take;
        if (s.pendingFrames == s.frameSize)
            s.encodePending();
    }
}

void M4AAudioWriter::finish() {
    State& s = *state_;
    if (s.finished)
        return;
    s.finished = true;
    if (s.pendingFrames > 0)
        s.encodePending();
    check(avcodec_send_frame(s.codec.get(), nullptr));
    s.drainPackets();
    check(av_write_trailer(s.format));
    if (s.format->pb->error < 0)
        check(s.format->pb->error);
    check(avio_closep(&s.format->pb));
}

} // namespace sorvel
