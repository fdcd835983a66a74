/*
 * Opens FFmpeg's shared libraries with dlopen and fills the function pointers of a MediaLibraries
 * object by name. load() opens the four libraries first, then runs the header's function table
 * through find(); one missing library or symbol ends it with an exception, so no half-filled
 * object gets out. describe() calls through one of those pointers and therefore needs an object
 * that load() returned.
 */
#include "SorvelCore/Platform/Native/MediaLibraries.hpp"

#include <dlfcn.h>

#include <bit>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sorvel {

namespace {

// With a major version of 59, for example, avutil gives "libavutil.so.59".
#define SORVEL_MEDIA_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// The field names must match the first column of SORVEL_MEDIA_FUNCTIONS, which load() uses to pick
// the handle.
struct OpenLibraries {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
    void* swresample = nullptr;
};

void* openLibrary(const char* soname) {
    // Never unloaded: FFmpeg keeps process-wide state, and opening it again would cost the
    // whole load once more.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error(std::string("cannot load ") + soname + ": " +
                                 (reason != nullptr ? reason : "unknown error"));
    }
    return handle;
}

template <typename Function> void find(void* library, const char* name, Function& function) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("FFmpeg lacks the function ") + name);
    function = std::bit_cast<Function>(symbol);
}

} // namespace

MediaLibraries MediaLibraries::load() {
    // libavutil first: the others need it.
    const OpenLibraries open{
        .avutil = openLibrary(SORVEL_MEDIA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)),
        .avcodec = openLibrary(SORVEL_MEDIA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)),
        .avformat = openLibrary(SORVEL_MEDIA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)),
        .swresample = openLibrary(SORVEL_MEDIA_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)),
    };
    MediaLibraries media;
// The entry X(avutil, av_dict_set) becomes find(open.avutil, "av_dict_set", media.av_dict_set).
#define SORVEL_MEDIA_FIND(library, name) find(open.library, #name, media.name);
    SORVEL_MEDIA_FUNCTIONS(SORVEL_MEDIA_FIND)
#undef SORVEL_MEDIA_FIND
    static std::once_flag quiet;
    std::call_once(quiet, [&media] { media.av_log_set_level(AV_LOG_QUIET); });
    return media;
}

std::string MediaLibraries::describe(int errorCode) const {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no text for the code, so the number itself is shown.
    if (av_strerror(errorCode, buffer, sizeof buffer) < 0)
        return "FFmpeg error " + std::to_string(errorCode);
    return buffer;
}

} // namespace sorvel
