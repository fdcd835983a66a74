/*
 * Starts shell commands in the background or runs them to completion, and polls conditions against
 * a deadline. Both running() and stop() can reap the child; reaped_ keeps a pid the system may
 * have reused from being signalled.
 */
#include "Support/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sorvel::test {

ChildProcess::ChildProcess(const std::string& shellCommand) {
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", shellCommand.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(pid_, pid_);
}

bool ChildProcess::running() {
    if (reaped_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (reaped_)
        return;
    kill(-pid_, SIGTERM);
    // Up to 100 waits of 20 ms give about 2 seconds before SIGKILL.
    for (int i = 0; i < 100 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!reaped_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

CommandResult runCommand(const std::string& shellCommand) {
    FILE* pipe = popen(shellCommand.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("popen failed: " + shellCommand);
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code and yields -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last check, so even a zero timeout tests the condition once.
    return condition();
}

} // namespace sorvel::test
