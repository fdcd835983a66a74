// Every test process gets its own HOME, XDG folders and TMPDIR before anything reads them, so no
// test touches the real user's files or the shared /tmp, and GLib's per-process cache of these
// folders is always ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorvel::test {
void setTestRoot(const std::filesystem::path& root);
}

int main(int argc, char** argv) {
    // A child run of this program nests its root in its parent's TMPDIR, so it goes with it.
    const char* base = std::getenv("SORVEL_TEST_TMPDIR");
    if (base == nullptr || base[0] != '/')
        base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/sorvel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path root = pattern;
    const auto make = [&](const char* name) {
        auto dir = root / name;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        return dir.string();
    };
    // A test's own child process (re-run of this program) shares its parent's folders.
    if (!std::getenv("SORVEL_TEST_INHERIT_HOME")) {
        setenv("HOME", make("home").c_str(), 1);
        setenv("XDG_DATA_HOME", make("home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", make("home/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", make("home/.cache").c_str(), 1);
        setenv("XDG_STATE_HOME", make("home/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", make("runtime").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", make("home/Documents").c_str(), 1);
    }
    // Whatever a case or a library puts in "the temporary folder" lands here and goes with us.
    setenv("TMPDIR", make("tmp").c_str(), 1);
    // Test servers live on 127.0.0.1; a proxy from the environment must never carry that traffic.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    sorvel::test::setTestRoot(root);

    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    if (!std::getenv("SORVEL_KEEP_TEST_TMP"))
        std::filesystem::remove_all(root, ignored);
    return result;
}
