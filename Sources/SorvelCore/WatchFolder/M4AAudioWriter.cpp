/*
 * Turns interleaved float samples into AAC packets in an MPEG-4 file, calling FFmpeg through the
 * functions loaded in State. The constructor opens the encoder first, since the stream copies its
 * parameters, then opens the file and writes the header. write() sorts samples into one buffer per
 * channel, and encodePending() sends each filled set to the encoder and its packets to the muxer.
 * finish() comes last: it sends the short remainder, empties the encoder and writes the trailer.
 */
#include "SorvelCore/WatchFolder/M4AAudioWriter.hpp"

#include "SorvelCore/Platform/Native/MediaLibraries.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel {

namespace {

constexpr std::int64_t bitRatePerChannel = 64000;

} // namespace

// media stays the first member: the initialisers and deleters below take their functions from it,
// and members are destroyed in reverse order, so it outlives them.
struct M4AAudioWriter::State {
    MediaLibraries media = MediaLibraries::load();
    AVFormatContext* format = nullptr;
    std::unique_ptr<AVCodecContext, MediaFreer<AVCodecContext>> codec{nullptr,
                                                                      {media.avcodec_free_context}};
    std::unique_ptr<AVFrame, MediaFreer<AVFrame>> frame{media.av_frame_alloc(),
                                                        {media.av_frame_free}};
    std::unique_ptr<AVPacket, MediaFreer<AVPacket>> packet{media.av_packet_alloc(),
                                                           {media.av_packet_free}};
    AVStream* stream = nullptr;
    int channels = 0;
    std::int64_t frameSize = 0;
    std::int64_t nextPts = 0;
    std::vector<std::vector<float>> pending; // one encoder frame per channel
    std::int64_t pendingFrames = 0;
    bool headerWritten = false;
    bool finished = false;

    void check(int result) const {
        if (result < 0)
            throw std::runtime_error(media.describe(result));
    }

    // Without a successful finish() the file is closed here with no trailer. After one,
    // avio_closep has already set pb to null, so it is not closed twice.
    ~State() {
        if (format) {
            if (format->pb)
                media.avio_closep(&format->pb);
            media.avformat_free_context(format);
        }
    }

    // EAGAIN means the encoder wants another frame before it yields a packet, and EOF comes only
    // after finish() has sent the null frame; both end the loop normally.
    void drainPackets() {
        for (;;) {
            const int result = media.avcodec_receive_packet(codec.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result);
            // The muxer may replace the stream's time base when the header is written, so
            // timestamps counted in samples are converted for each packet.
            media.av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Also reports write errors of the file (a full disk) as they happen.
            check(media.av_interleaved_write_frame(format, packet.get()));
        }
    }

    void encodePending() {
        // The encoder may still hold a reference to the last buffer, so the frame lets go of it
        // and gets a new one; unref also clears the format, rate and layout, which are set again.
        media.av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = codec->sample_rate;
        frame->nb_samples = static_cast<int>(pendingFrames);
        check(media.av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
        check(media.av_frame_get_buffer(frame.get(), 0));
        for (int c = 0; c < channels; ++c) {
            const auto& samples = pending[static_cast<std::size_t>(c)];
            std::copy(samples.begin(), samples.begin() + pendingFrames,
                      reinterpret_cast<float*>(frame->extended_data[c]));
        }
        // Timestamps count samples per channel, as the time base is 1/sampleRateHz: with
        // 1024-sample frames, 2500 samples go out at 0, 1024 and 2048, the last holding 452.
        frame->pts = nextPts;
        nextPts += pendingFrames;
        pendingFrames = 0;
        check(media.avcodec_send_frame(codec.get(), frame.get()));
        drainPackets();
    }
};

M4AAudioWriter::M4AAudioWriter(const std::filesystem::path& destination, int sampleRateHz,
                               int channelCount)
    : state_(std::make_unique<State>()) {
    if (channelCount < 1 || channelCount > 2)
        throw std::invalid_argument("M4AAudioWriter writes mono or stereo");
    State& s = *state_;
    s.channels = channelCount;

    const AVCodec* encoder = s.media.avcodec_find_encoder_by_name("aac");
    if (encoder == nullptr)
        throw std::runtime_error("FFmpeg has no AAC encoder");
    // The "ipod" muxer is FFmpeg's MPEG-4 audio (.m4a) flavour.
    s.check(s.media.avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr));
    s.codec.reset(s.media.avcodec_alloc_context3(encoder));
    if (!s.codec)
        throw std::runtime_error(s.media.describe(AVERROR(ENOMEM)));
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRateHz;
    s.media.av_channel_layout_default(&s.codec->ch_layout, channelCount);
    s.codec->bit_rate = bitRatePerChannel * channelCount;
    s.codec->time_base = AVRational{1, sampleRateHz};
    // Must be set before avcodec_open2, so that the encoder puts its configuration in extradata,
    // which the container stores once in its header.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The fast coder keeps an hour of audio well under a minute; the only listener is the
    // transcriber.
    AVDictionary* options = nullptr;
    s.media.av_dict_set(&options, "aac_coder", "fast", 0);
    const int opened = s.media.avcodec_open2(s.codec.get(), encoder, &options);
    s.media.av_dict_free(&options);
    s.check(opened);
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
    s.pending.assign(static_cast<std::size_t>(channelCount),
                     std::vector<float>(static_cast<std::size_t>(s.frameSize)));

    s.stream = s.media.avformat_new_stream(s.format, nullptr);
    if (s.stream == nullptr)
        throw std::runtime_error(s.media.describe(AVERROR(ENOMEM)));
    s.stream->time_base = s.codec->time_base;
    s.check(s.media.avcodec_parameters_from_context(s.stream->codecpar, s.codec.get()));
    // "file:" keeps a ":" in the path from being read as another protocol.
    s.check(s.media.avio_open(&s.format->pb, ("file:" + destination.string()).c_str(),
                              AVIO_FLAG_WRITE));
    s.check(s.media.avformat_write_header(s.format, nullptr));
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
        // With 1000 of 1024 frames pending, 100 stereo frames are split: 24 fill the buffer and
        // are encoded, then 76 are read from interleaved index 48 and stay pending.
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
    // A null frame tells the encoder that no more input comes, so it releases the packets it held
    // back; they must reach the muxer before the trailer.
    s.check(s.media.avcodec_send_frame(s.codec.get(), nullptr));
    s.drainPackets();
    s.check(s.media.av_write_trailer(s.format));
    if (s.format->pb->error < 0)
        s.check(s.format->pb->error);
    s.check(s.media.avio_closep(&s.format->pb));
}

} // namespace sorvel
