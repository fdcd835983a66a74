#include "SorvelApp/Platform/ProcessRecord.hpp"

#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

double seconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The fields of /proc/<pid>/stat after the command name, which may itself contain spaces and
// parentheses: everything after the last ')'. Field 3 (state) comes first.
std::optional<std::string> statFieldsAfterName(pid_t pid) {
    // /proc files report no size: read until the end.
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[1024];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    ::close(fd);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    return text.substr(close + 1);
}

} // namespace

bool ProcessRecord::isRunning(pid_t pid) {
    const auto fields = statFieldsAfterName(pid);
    if (!fields)
        return false;
    std::istringstream stream(*fields);
    std::string state;
    stream >> state;
    return !state.empty() && state != "Z" && state != "X";
}

std::optional<double> ProcessRecord::launchDate(pid_t pid) {
    const auto fields = statFieldsAfterName(pid);
    if (!fields)
        return std::nullopt;
    // After the name: state is field 3, starttime field 22, so skip 19 fields.
    std::istringstream stream(*fields);
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        if (!(stream >> skipped))
            return std::nullopt;
    unsigned long long startTicks = 0;
    if (!(stream >> startTicks))
        return std::nullopt;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return std::nullopt;
    // starttime counts from boot on the boot-time clock; the difference to now on that clock,
    // taken from the wall clock now, gives the wall-clock start.
    timespec boot{}, wall{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const double startSinceBoot =
        static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
    return seconds(wall) - (seconds(boot) - startSinceBoot);
}

std::optional<double> ProcessRecord::executableModificationDate(pid_t pid) {
    struct stat status {};
    if (::stat(procPath(pid, "exe").c_str(), &status) != 0)
        return std::nullopt;
    return seconds(status.st_mtim);
}

bool ProcessRecord::executableWasRemoved(pid_t pid) {
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, PATH_MAX);
    if (length <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(length));
    static const std::string marker = " (deleted)";
    return text.size() > marker.size() &&
           text.compare(text.size() - marker.size(), marker.size(), marker) == 0;
}

} // namespace sorvel
