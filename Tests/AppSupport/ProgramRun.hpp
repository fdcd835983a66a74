#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::test {

struct ProgramRequest {
    std::vector<std::string> arguments; // the program's path first
    // Changes to this process's environment for the program: a value sets, nothing unsets.
    std::map<std::string, std::optional<std::string>> environment;
};

struct ProgramResult {
    int exitCode = -1; // -1 when the program did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Starts the program without a shell and waits for it to end, collecting both output streams.
// Throws std::runtime_error when it cannot be started.
ProgramResult runProgram(const ProgramRequest& request);

} // namespace sorvel::test
