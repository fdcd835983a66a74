#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sorvel {

// Where a component's progress and warning lines go. Components take one in their
// constructor; the default writes to the standard error stream.
using LogSink = std::function<void(const std::string& line)>;

// The default sink: writes the line and a line feed to stderr with a single write(2), so lines
// from different threads never interleave. The only place the core writes to stderr.
LogSink standardErrorLogSink();

} // namespace sorvel
