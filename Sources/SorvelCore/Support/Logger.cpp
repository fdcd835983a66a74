/*
 * Puts the component's name in front of a message and passes the line to the sink on the calling
 * thread.
 */
#include "SorvelCore/Support/Logger.hpp"

namespace sorvel {

Logger::Logger(std::string component, LogSink sink)
    : component_(std::move(component)), sink_(std::move(sink)) {}

void Logger::operator()(std::string_view message) const {
    if (!sink_)
        return;
    if (component_.empty()) {
        sink_(std::string(message));
        return;
    }
    std::string line;
    // The 3 counts "[", "]" and the space.
    line.reserve(component_.size() + 3 + message.size());
    line.append("[").append(component_).append("] ").append(message);
    sink_(line);
}

} // namespace sorvel
