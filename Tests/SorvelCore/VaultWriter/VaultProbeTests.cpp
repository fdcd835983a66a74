#include "SorvelCore/VaultWriter/VaultProbe.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

std::string missingReason(const std::string& folder) {
    return "Vault folder does not exist: " + folder + ". Create it first (mkdir -p '" + folder +
           "') or pass a different --vault-folder / SORVEL_VAULT_FOLDER.";
}

// Probes `name` (relative) from inside `parent` in a child process without root's privileges:
// root passes every permission check, so a read-only folder is only read-only to another user.
// The child enters the folder's parent first and probes the relative name, so it needs no
// access to the folders above. Returns the result's reason ("" when reachable).
std::string probeAsUnprivilegedUser(const fs::path& parent, const std::string& name) {
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        bool ready = ::chdir(parent.c_str()) == 0;
        if (ready && ::geteuid() == 0) {
            const uid_t nobody = 65534;
            ready = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        }
        const std::string reason = ready ? VaultProbe::check(name).reason : "child setup failed";
        const ssize_t written = ::write(channel[1], reason.data(), reason.size());
        ::_exit(written == static_cast<ssize_t>(reason.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string reason;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        reason.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return reason;
}

} // namespace

TEST(VaultProbe, AWritableFolderIsReachableAndKeepsNoProbeFile) {
    TemporaryDirectory vault("vault");
    EXPECT_EQ(VaultProbe::check(vault.path()), VaultReachabilityResult::reachable());
    EXPECT_TRUE(fs::is_empty(vault.path()));
}

// A probe killed between its two steps leaves its empty file; a later probe removes such
// leftovers once they are old, and nothing else: not a fresh one (a probe of another copy may be
// running), not one with contents, not a folder or a note.
TEST(VaultProbe, RemovesOldProbeFilesLeftByAKilledProbe) {
    TemporaryDirectory vault("vault");
    const auto made = [&](const std::string& name, const std::string& text, int ageSeconds) {
        writeTextFile(vault / name, text);
        const timespec when[2] = {{::time(nullptr) - ageSeconds, 0},
                                  {::time(nullptr) - ageSeconds, 0}};
        ::utimensat(AT_FDCWD, (vault / name).c_str(), when, 0);
    };
    made(".sorvel-write-probe-1b4e28ba-2fa1-11d2-883f-0016d3cca427", "", 3600);
    made(".sorvel-write-probe-6fa459ea-ee8a-3ca4-894e-db77e160355e", "", 90);
    made(".sorvel-write-probe-fresh", "", 0);
    made(".sorvel-write-probe-kept", "not ours", 3600);
    made("meeting.md", "", 3600);
    fs::create_directory(vault / ".sorvel-write-probe-folder");
    EXPECT_TRUE(VaultProbe::check(vault.path()).isReachable());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(vault.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".sorvel-write-probe-fresh", ".sorvel-write-probe-kept",
                                           "meeting.md", ".sorvel-write-probe-folder"}));
}

TEST(VaultProbe, MissingFolderOrFileOrReadOnlyFolderEachHaveTheirReason) {
    TemporaryDirectory root("probe");
    const auto missing = root / "missing";
    EXPECT_EQ(VaultProbe::check(missing),
              VaultReachabilityResult::unreachable(missingReason(missing.string())));

    writeTextFile(root / "file.md", "x");
    EXPECT_EQ(VaultProbe::check(root / "file.md"),
              VaultReachabilityResult::unreachable(
                  "Vault folder path is not a directory: " + (root / "file.md").string() +
                  ". Point --vault-folder at the folder notes should be written into (e.g. "
                  "<vault>/library), not at a file."));
    // A path below a regular file cannot exist.
    EXPECT_EQ(
        VaultProbe::check(root / "file.md" / "sub"),
        VaultReachabilityResult::unreachable(missingReason((root / "file.md" / "sub").string())));

    fs::create_directory(root / "ro");
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root.path(),
                    fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    EXPECT_EQ(probeAsUnprivilegedUser(root.path(), "ro"),
              "Vault folder is not writable: ro (Permission denied). Fix its permissions "
              "(chmod u+w 'ro') or choose a different folder.");
    EXPECT_TRUE(fs::is_empty(root / "ro"));
    // The same user can write into a folder that lets it.
    fs::create_directory(root / "rw");
    fs::permissions(root / "rw", fs::perms::all);
    EXPECT_EQ(probeAsUnprivilegedUser(root.path(), "rw"), "");
    EXPECT_TRUE(fs::is_empty(root / "rw"));
}
