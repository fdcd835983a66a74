#pragma once

// Shared by the capture benchmarks: the process's CPU time, and a private sound server for
// machines (and CI) without one.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel::bench {

inline double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A PulseAudio daemon in `dir` with the given extra configuration lines, reached through
// PULSE_SERVER while the object lives; killed by pid in the destructor.
class PrivateSoundServer {
public:
    PrivateSoundServer(const std::filesystem::path& dir, const std::string& configuration) {
        const auto socket = dir / "pulse.sock";
        std::ofstream(dir / "bench.pa")
            << "load-module module-native-protocol-unix socket=" << socket.string()
            << " auth-anonymous=1\n"
            << configuration;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
            setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
            std::freopen("/dev/null", "w", stderr);
            const std::string script = (dir / "bench.pa").string();
            execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~PrivateSoundServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace sorvel::bench
