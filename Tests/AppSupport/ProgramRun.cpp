/*
 * Starts a program directly with posix_spawn, giving it an edited copy of this process's
 * environment, and gathers what it prints. Both pipes are drained together until each reaches end
 * of file, and only then is the child reaped. The call therefore blocks for as long as the
 * program, or a process that inherited its output streams, keeps them open.
 */
#include "AppSupport/ProgramRun.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvel::test {

namespace {

std::vector<std::string>
mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry such as A=b=c splits at its first equals sign into A and b=c; an entry without
        // one is dropped.
        if (const auto equals = text.find('='); equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            values[name] = *value;
        else
            values.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers refer into the strings themselves, so the vector must outlive the spawn call and
// stay unchanged until then. The closing null marks the end of the array, as argv and envp
// require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramResult runProgram(const ProgramRequest& request) {
    if (request.arguments.empty())
        throw std::runtime_error("runProgram needs a program");
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the started program; the copies
    // made by dup2 do not carry the flag and stay open as its output streams.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    auto arguments = request.arguments;
    auto environment = mergedEnvironment(request.environment);
    auto argumentPointers = pointers(arguments);
    auto environmentPointers = pointers(environment);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, arguments.front().c_str(), &actions, nullptr,
                                    argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed, or the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    // posix_spawn returns the error number itself, so the message is built from that and not from
    // errno.
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + arguments.front() + ": " +
                                 std::strerror(spawned));
    }

    ProgramResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[index].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[index].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other is still being read.
                fds[index].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace sorvel::test
