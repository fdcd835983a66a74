#pragma once

#include <filesystem>
#include <string>

namespace sorvel::test {

// A fresh folder under the test process's private temporary root, removed with its contents
// when the object goes away.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& hint = "tmp");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The per-process root that also holds HOME and the XDG folders of this test process.
std::filesystem::path testRoot();

// The folder test processes share for generated fixtures (checkpoints and the like, built once
// and reused): $SORVEL_TEST_CACHE_DIR when set, else one in the build tree. Never the shared
// /tmp. Created (mode 0700) on first use.
std::filesystem::path sharedCacheFolder();

std::string readTextFile(const std::filesystem::path& file);
void writeTextFile(const std::filesystem::path& file, const std::string& text);

} // namespace sorvel::test
