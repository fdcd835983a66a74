#pragma once

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace sorvel::test {

// A real small file system that fills up: a tmpfs of the given size mounted by a child in a
// user and mount namespace of its own, so no other process (and nothing on the machine) sees
// it. This process reaches it through the child's root (/proc/<pid>/root/...), where writes
// past the size fail with ENOSPC as on any full disk. Unmounted when the object goes away.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t bytes);
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // False when the namespace or the mount could not be made (the test then fails).
    bool mounted() const { return !path_.empty(); }
    // The mounted folder, as this process reaches it.
    const std::filesystem::path& path() const { return path_; }
    // Writes a filler file until nothing more fits.
    void fill() const;

private:
    TemporaryDirectory folder_{"small-disk"};
    std::unique_ptr<ChildProcess> holder_;
    std::filesystem::path path_;
};

} // namespace sorvel::test
