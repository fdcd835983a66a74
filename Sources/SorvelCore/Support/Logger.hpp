#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <string>
#include <string_view>

namespace sorvel {

// A component's one route to the log: every message goes to the sink as "[<component>] " +
// message, so a sink handed in by the caller sees the same lines stderr would. An empty
// component adds no prefix. The default sink writes each line to stderr in one write; an empty
// sink drops the lines. Copyable; calls may come from any thread when the sink allows it (the
// default one does).
class Logger {
public:
    explicit Logger(std::string component, LogSink sink = standardErrorLogSink());

    void operator()(std::string_view message) const;

    const std::string& component() const { return component_; }
    const LogSink& sink() const { return sink_; }

private:
    std::string component_;
    LogSink sink_;
};

} // namespace sorvel
