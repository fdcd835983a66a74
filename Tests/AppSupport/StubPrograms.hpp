#pragma once

#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::test {

// A folder of stand-in programs for a private PATH. Each stub records how it was started (its
// name, then every argument, one per line) into a file of its own and exits; the stubs use only
// shell built-ins and absolute paths, so they work with PATH holding nothing but this folder.
class StubPrograms {
public:
    StubPrograms();

    // Adds an executable stub called `name`.
    void add(const std::string& name);
    // Adds a file called `name` that is not executable.
    void addNonExecutable(const std::string& name);

    std::filesystem::path folder() const { return programs_.path(); }

    // Every recorded start so far, each as {name, arguments...}, oldest first.
    std::vector<std::vector<std::string>> calls() const;

private:
    TemporaryDirectory programs_;
    TemporaryDirectory records_;
};

// Sets PATH for this process while it lives and restores it afterwards.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::string saved_;
    bool hadValue_;
};

} // namespace sorvel::test
