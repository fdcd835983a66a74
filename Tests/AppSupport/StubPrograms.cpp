/*
 * Builds shell scripts that log their own invocations, and swaps PATH so that code under test can
 * find them. Scripts and records live in two separate temporary directories; calls() reads the
 * finished records back in order of modification time.
 */
#include "AppSupport/StubPrograms.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace sorvel::test {

namespace fs = std::filesystem;

StubPrograms::StubPrograms() : programs_("stub-programs"), records_("stub-calls") {}

void StubPrograms::add(const std::string& name) {
    const fs::path script = programs_ / name;
    // The script appends $$, its process id, so starts of a stub named paste under ids 101 and 102
    // leave paste.101.call and paste.102.call.
    const std::string record = (records_ / name).string();
    // Written under a temporary name and renamed, so a reader never sees half a record.
    writeTextFile(script, "#!/bin/sh\n"
                          "record='" +
                              record +
                              "'.$$\n"
                              "printf '%s\\n' '" +
                              name +
                              "' \"$@\" > \"$record.tmp\" && "
                              "/bin/mv \"$record.tmp\" \"$record.call\"\n");
    fs::permissions(script, fs::perms::owner_all);
}

void StubPrograms::addNonExecutable(const std::string& name) {
    writeTextFile(programs_ / name, "#!/bin/sh\nexit 0\n");
    fs::permissions(programs_ / name, fs::perms::owner_read | fs::perms::owner_write);
}

std::vector<std::vector<std::string>> StubPrograms::calls() const {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    // A record still being written ends in .tmp and is passed over.
    for (const auto& entry : fs::directory_iterator(records_.path()))
        if (entry.path().extension() == ".call")
            files.emplace_back(entry.last_write_time(), entry.path());
    // Pairs compare by time first and then by path, so records with equal times still come out in
    // a fixed order.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> result;
    for (const auto& file : files) {
        std::istringstream lines(readTextFile(file.second));
        std::vector<std::string> call;
        for (std::string line; std::getline(lines, line);)
            call.push_back(line);
        result.push_back(call);
    }
    return result;
}

ScopedPath::ScopedPath(const std::string& value) {
    const char* current = std::getenv("PATH");
    // An unset PATH is remembered apart from an empty one, because the destructor must then remove
    // the variable and not set it to nothing.
    hadValue_ = current != nullptr;
    saved_ = current ? current : "";
    ::setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
    if (hadValue_)
        ::setenv("PATH", saved_.c_str(), 1);
    else
        ::unsetenv("PATH");
}

} // namespace sorvel::test
