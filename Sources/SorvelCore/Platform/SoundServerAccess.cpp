#include "SorvelCore/Platform/SoundServerAccess.hpp"

#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"

#include <pulse/error.h>

#include <algorithm>
#include <memory>

namespace sorvel {

SoundServerAccess SoundServerAccess::check(const std::string& applicationName) {
    SoundServerAccess access;
    std::unique_ptr<PulseAudioMainloop> loop;
    try {
        loop = std::make_unique<PulseAudioMainloop>(applicationName);
    } catch (const PulseAudioError& error) {
        // The connection error only survives as the library's text; a server that turned our
        // cookie away says "Access denied", anything else means nobody answered.
        access.connection = std::string(error.what()) == pa_strerror(PA_ERR_ACCESS)
                                ? Connection::refused
                                : Connection::unreachable;
        return access;
    }
    access.connection = Connection::connected;
    try {
        const auto sources = loop->sources();
        access.hasInputSource =
            std::any_of(sources.begin(), sources.end(),
                        [](const SourceInfo& source) { return !source.isMonitor; });
        const auto sink = loop->sink("@DEFAULT_SINK@");
        if (sink && !sink->monitorSourceName.empty())
            access.hasDefaultSinkMonitor = loop->source(sink->monitorSourceName).has_value();
    } catch (const PulseAudioError&) {
        // The server went away mid-query: what was learnt so far stands, the rest stays false.
    }
    return access;
}

} // namespace sorvel
