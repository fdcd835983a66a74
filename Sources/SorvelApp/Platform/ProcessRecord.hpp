#pragma once

#include <sys/types.h>

#include <optional>

namespace sorvel {

// What /proc tells about a running process: when it started and whether the program file it
// runs has since been replaced. Times are seconds since the Unix epoch. Blocks briefly on
// /proc; any thread; never throws (what cannot be read is absent).
class ProcessRecord {
public:
    ProcessRecord() = delete;

    // Whether /proc still lists the process (a zombie counts as terminated).
    static bool isRunning(pid_t pid);
    // The start time from /proc/<pid>/stat, placed on the wall clock through the boot-time
    // clock (10 ms resolution). Absent when the process or its record is gone.
    static std::optional<double> launchDate(pid_t pid);
    // The modification time of the program file the process runs (/proc/<pid>/exe), or of
    // the file that replaced it in place. Absent when it cannot be read.
    static std::optional<double> executableModificationDate(pid_t pid);
    // Whether the process's program file was deleted or renamed over since it started.
    static bool executableWasRemoved(pid_t pid);
};

} // namespace sorvel
