/*
 * Builds each log line in a buffer of its own and passes it to standard error, going round again
 * only after a partial write or a signal.
 */
#include "SorvelCore/Support/Log.hpp"

#include <cerrno>
#include <unistd.h>

namespace sorvel {

namespace {

void logLine(std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    const char* data = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Any error but an interruption drops the rest of the line, and the caller is not
            // told.
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace

LogSink standardErrorLogSink() {
    return [](const std::string& line) { logLine(line); };
}

} // namespace sorvel
