#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace sorvel::test {

// A shell command running in the background in a process group of its own; the destructor
// ends the whole group (SIGTERM, then SIGKILL) and reaps it.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& shellCommand);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop();

private:
    pid_t pid_;
    bool reaped_ = false;
};

struct CommandResult {
    int exitCode;
    std::string output; // standard output only
};

// Runs a shell command to completion and returns its exit code and standard output.
CommandResult runCommand(const std::string& shellCommand);

// Polls the condition until it holds or the timeout passes; returns whether it held. The
// default limit is sized for a heavily loaded 2-core machine; a holding condition returns at
// once.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(90));

} // namespace sorvel::test
