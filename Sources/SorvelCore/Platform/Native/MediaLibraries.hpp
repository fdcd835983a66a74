#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <string>

// Every FFmpeg function the core calls, with the library that holds it.
#define SORVEL_MEDIA_FUNCTIONS(X)                                                                  \
    X(avutil, av_channel_layout_copy)                                                              \
    X(avutil, av_channel_layout_default)                                                           \
    X(avutil, av_dict_free)                                                                        \
    X(avutil, av_dict_set)                                                                         \
    X(avutil, av_frame_alloc)                                                                      \
    X(avutil, av_frame_free)                                                                       \
    X(avutil, av_frame_get_buffer)                                                                 \
    X(avutil, av_frame_unref)                                                                      \
    X(avutil, av_log_set_level)                                                                    \
    X(avutil, av_rescale_q)                                                                        \
    X(avutil, av_strerror)                                                                         \
    X(avcodec, av_get_bits_per_sample)                                                             \
    X(avcodec, av_packet_alloc)                                                                    \
    X(avcodec, av_packet_free)                                                                     \
    X(avcodec, av_packet_rescale_ts)                                                               \
    X(avcodec, av_packet_unref)                                                                    \
    X(avcodec, avcodec_alloc_context3)                                                             \
    X(avcodec, avcodec_find_encoder_by_name)                                                       \
    X(avcodec, avcodec_flush_buffers)                                                              \
    X(avcodec, avcodec_free_context)                                                               \
    X(avcodec, avcodec_open2)                                                                      \
    X(avcodec, avcodec_parameters_from_context)                                                    \
    X(avcodec, avcodec_parameters_to_context)                                                      \
    X(avcodec, avcodec_receive_frame)                                                              \
    X(avcodec, avcodec_receive_packet)                                                             \
    X(avcodec, avcodec_send_frame)                                                                 \
    X(avcodec, avcodec_send_packet)                                                                \
    X(avformat, av_find_best_stream)                                                               \
    X(avformat, av_interleaved_write_frame)                                                        \
    X(avformat, av_read_frame)                                                                     \
    X(avformat, av_seek_frame)                                                                     \
    X(avformat, av_write_trailer)                                                                  \
    X(avformat, avformat_alloc_output_context2)                                                    \
    X(avformat, avformat_close_input)                                                              \
    X(avformat, avformat_find_stream_info)                                                         \
    X(avformat, avformat_free_context)                                                             \
    X(avformat, avformat_new_stream)                                                               \
    X(avformat, avformat_open_input)                                                               \
    X(avformat, avformat_seek_file)                                                                \
    X(avformat, avformat_write_header)                                                             \
    X(avformat, avio_closep)                                                                       \
    X(avformat, avio_open)                                                                         \
    X(avformat, avio_size)                                                                         \
    X(swresample, swr_alloc_set_opts2)                                                             \
    X(swresample, swr_convert)                                                                     \
    X(swresample, swr_free)                                                                        \
    X(swresample, swr_get_out_samples)                                                             \
    X(swresample, swr_init)

namespace sorvel {

// FFmpeg's libraries, opened when a media file is first read or written rather than linked
// into the program: they bring well over a hundred shared libraries of their own, and every
// process that never touches a media file (most of them) would pay for loading those at
// start-up. Once opened they stay for the life of the process; a later load() only looks the
// functions up again. Holds one pointer per function, named like it.
class MediaLibraries {
public:
    // Opens the libraries the headers were built against (by their versioned names) and finds
    // every function; throws std::runtime_error naming what is missing. The libraries' own
    // logging is switched off: failures reach the user through the callers' messages.
    static MediaLibraries load();

    // FFmpeg's text for an error code.
    std::string describe(int errorCode) const;

#define SORVEL_MEDIA_POINTER(library, name) decltype(&::name) name = nullptr;
    SORVEL_MEDIA_FUNCTIONS(SORVEL_MEDIA_POINTER)
#undef SORVEL_MEDIA_POINTER
};

// Frees an FFmpeg object with the library function that takes its address (FFmpeg's convention
// for the *_free and *_close functions), for std::unique_ptr.
template <typename Object> struct MediaFreer {
    void (*release)(Object**) = nullptr;
    void operator()(Object* object) const { release(&object); }
};

} // namespace sorvel
