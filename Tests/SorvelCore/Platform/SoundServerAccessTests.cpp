/*
 * Checks what SoundServerAccess::check() reports about the sound server that the environment
 * points to: whether it can be reached, and whether it offers an input source and a monitor of the
 * default sink. The tests vary the server or the environment first and then call check(), which
 * takes no arguments. The refused case needs another user id, so it runs check() in a forked child
 * that sends the result back through a pipe.
 */
#include "SorvelCore/Platform/SoundServerAccess.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Writes 256 copies of one byte, so two different fills give cookies of equal length that differ
// throughout.
void writeCookie(const std::filesystem::path& path, char fill) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(256, fill);
}

TEST(SoundServerAccessTest, theTestServerOffersAnInputAndTheDefaultSinksMonitor) {
    PulseAudioTestServer server;
    const SoundServerAccess access = SoundServerAccess::check();
    EXPECT_EQ(access.connection, SoundServerAccess::Connection::connected);
    EXPECT_TRUE(access.hasInputSource);
    EXPECT_TRUE(access.hasDefaultSinkMonitor);
}

TEST(SoundServerAccessTest, monitorsAloneAreNoInputSource) {
    PulseAudioTestServer server;
    // The list is read completely before anything is unloaded, so the unloading cannot disturb the
    // loop. Each line begins with the module's index, and std::stoul stops after those digits: a
    // line starting with 23 and a tab gives 23.
    std::istringstream modules(server.run({"pactl", "list", "short", "modules"}));
    std::string line;
    bool unloaded = false;
    while (std::getline(modules, line)) {
        if (line.find("module-remap-source") != std::string::npos) {
            server.unloadModule(static_cast<std::uint32_t>(std::stoul(line)));
            unloaded = true;
        }
    }
    ASSERT_TRUE(unloaded) << "the test server's microphone is a remapped source";
    // Proves the precondition: if some source other than a monitor remained, the expectation on
    // hasInputSource below would say nothing about monitors.
    for (const auto& name : server.sourceNames())
        ASSERT_NE(name.find(".monitor"), std::string::npos) << name << " is still there";

    const SoundServerAccess access = SoundServerAccess::check();
    EXPECT_EQ(access.connection, SoundServerAccess::Connection::connected);
    EXPECT_FALSE(access.hasInputSource);
    EXPECT_TRUE(access.hasDefaultSinkMonitor);
}

TEST(SoundServerAccessTest, aMissingSocketIsUnreachable) {
    TemporaryDirectory folder("sound");
    // Nothing creates none.sock in this new folder, so there is no socket to connect to, and both
    // source flags have to stay false.
    ScopedVariable server("PULSE_SERVER", "unix:" + (folder.path() / "none.sock").string());
    const SoundServerAccess access = SoundServerAccess::check();
    EXPECT_EQ(access.connection, SoundServerAccess::Connection::unreachable);
    EXPECT_FALSE(access.hasInputSource);
    EXPECT_FALSE(access.hasDefaultSinkMonitor);
}

TEST(SoundServerAccessTest, aServerDemandingAnotherCookieRefusesUs) {
    PulseAudioTestServer server;
    if (server.kind() != PulseAudioTestServer::Kind::pulseAudio)
        GTEST_SKIP() << "only the PulseAudio daemon checks authentication cookies";
    const auto serverCookie = server.folder() / "server.cookie";
    // The daemon lets its own user in by credentials whatever the cookie, so the check runs in
    // a child under another user, on a socket in a folder that user may reach.
    // The test root becomes searchable (not listable) by others, so that user reaches this
    // folder of an unguessable name inside it; the shared /tmp is not touched.
    std::filesystem::permissions(testRoot(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // mkdtemp replaces the six X characters in place, so the string has to be writable and holds
    // the real folder name afterwards.
    std::string pattern = (testRoot() / "locked-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path openFolder = pattern;
    // Removes the folder however the test function is left, including the early return of a failed
    // ASSERT.
    struct Removal {
        std::filesystem::path folder;
        ~Removal() { std::filesystem::remove_all(folder); }
    } removal{openFolder};
    std::filesystem::permissions(openFolder, std::filesystem::perms::all);
    const auto clientCookie = openFolder / "client.cookie";
    writeCookie(serverCookie, 'a');
    writeCookie(clientCookie, 'b');
    std::filesystem::permissions(clientCookie, std::filesystem::perms::all);
    const auto socket = openFolder / "locked.sock";
    // Opens a further socket on the running server with anonymous and group access turned off,
    // leaving the cookie as the way in for the other user.
    server.loadModule("module-native-protocol-unix",
                      {"socket=" + socket.string(), "auth-anonymous=0", "auth-group-enable=0",
                       "auth-cookie-enabled=1", "auth-cookie=" + serverCookie.string()});
    // Connecting to a Unix socket on Linux needs write permission on it, which the other user
    // would otherwise lack.
    std::filesystem::permissions(socket, std::filesystem::perms::all);

    // A failed expectation in the child would not reach the parent's test result, so the child
    // sends its finding as one byte.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, which runs no destructors; a normal return would remove
    // the folder and tear down the server under the parent.
    if (child == 0) {
        ::close(answer[0]);
        // The group has to change first, since the process may no longer do so once it has given
        // up its user id. On failure nothing is written to the pipe.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        setenv("PULSE_COOKIE", clientCookie.c_str(), 1);
        setenv("HOME", openFolder.c_str(), 1);
        const SoundServerAccess access = SoundServerAccess::check();
        // One character is enough for a value from 0 to 9; a value of 1 travels as the digit 1.
        const char code = static_cast<char>('0' + static_cast<int>(access.connection));
        (void)!::write(answer[1], &code, 1);
        ::_exit(0);
    }
    ::close(answer[1]);
    char code = 0;
    // The parent has closed its own writing end, so a child that exits without an answer makes
    // this return 0 instead of blocking.
    const auto got = ::read(answer[0], &code, 1);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 1) << "the child could not take another user's id (status " << status << ")";
    EXPECT_EQ(code, '0' + static_cast<int>(SoundServerAccess::Connection::refused));
}

} // namespace
