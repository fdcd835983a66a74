#pragma once

// Shared by the benchmarks: the process's CPU time, two-core pinning, the result line, note
// history files, and private sound servers (both kinds a desktop may run) for machines (and CI)
// without one.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel::bench {

// Runs the rest of the process on the first two CPUs it may use: the machine the goals are for.
inline void pinToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two);
}

// One result line; true when the goal is met.
inline bool reportMilliseconds(const char* what, double milliseconds, double goal) {
    const bool met = milliseconds < goal;
    std::printf("%-58s %8.2f ms (goal %.0f ms: %s)\n", what, milliseconds, goal,
                met ? "met" : "MISSED");
    return met;
}

// Note-history files as the history store writes them, made directly (recording them one by
// one would spend the set-up in the store's duplicate check). `now` is seconds since 1970.
inline void writeNoteHistoryFiles(const std::filesystem::path& folder, int count, double now) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string sequence = std::to_string(1772719629000000ull - i * 1000ull);
        std::FILE* file = std::fopen((folder / (sequence + "-00000000-0000-4000-8000-" +
                                                std::to_string(100000000000ull + i) + ".json"))
                                         .c_str(),
                                     "w");
        std::fprintf(file,
                     "{\"sequence\":%s,\"noteURL\":\"file:\\/\\/\\/home\\/u\\/Vault\\/"
                     "2026-03-05-1407-a1b2-weekly-sync-%d.md\",\"kind\":\"%s\","
                     "\"recordedAt\":%.3f}",
                     sequence.c_str(), i, i % 3 == 0 ? "voiceNote" : "meeting",
                     now - 978307200.0 - i * 600.0);
        std::fclose(file);
    }
}

inline double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A private sound server in `dir`, reached through PULSE_SERVER while the object lives: the
// PulseAudio daemon, or PipeWire with WirePlumber and pipewire-pulse on a session bus of their
// own. Either offers the default output "speakers" (48 kHz stereo) playing a 700 Hz tone and
// the default input "virtmic" hearing a 300 Hz tone, so both tracks of a recording carry sound.
// Every process is stopped by its id in the destructor. Throws when the server does not come up.
class PrivateSoundServer {
public:
    enum class Kind { pulseAudio, pipeWire };

    static const char* name(Kind kind) {
        return kind == Kind::pulseAudio ? "PulseAudio" : "PipeWire";
    }

    PrivateSoundServer(const std::filesystem::path& dir, Kind kind, double toneSeconds)
        : dir_(dir) {
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        const std::string run = (dir / "run").string();
        std::string address;
        if (kind == Kind::pulseAudio) {
            address = "unix:" + (dir / "pulse.sock").string();
            std::ofstream(dir / "bench.pa")
                << "load-module module-native-protocol-unix socket="
                << (dir / "pulse.sock").string() << " auth-anonymous=1\n";
            start("PULSE_RUNTIME_PATH='" + run + "' PULSE_STATE_PATH='" + run +
                  "' exec pulseaudio -n -F '" + (dir / "bench.pa").string() +
                  "' --daemonize=no --exit-idle-time=-1 --use-pid-file=no");
        } else {
            address = "unix:" + run + "/pulse/native";
            const std::string environment =
                "export XDG_RUNTIME_DIR='" + run + "' PIPEWIRE_RUNTIME_DIR='" + run +
                "' PULSE_RUNTIME_PATH='" + run + "/pulse' HOME='" + run + "' XDG_STATE_HOME='" +
                run + "/state' XDG_CONFIG_HOME='" + run +
                "/config' DBUS_SESSION_BUS_ADDRESS=" + "unix:path='" + run +
                "/bus'; unset PULSE_SERVER; ";
            start(environment +
                  "exec dbus-daemon --session --nofork --nopidfile "
                  "--address=unix:path='" +
                  run + "/bus'");
            waitFor([&] { return std::filesystem::exists(dir / "run" / "bus"); });
            start(environment + "exec pipewire");
            waitFor([&] { return std::filesystem::exists(dir / "run" / "pipewire-0"); });
            start(environment + "exec wireplumber");
            start(environment + "exec pipewire-pulse");
        }
        setenv("PULSE_SERVER", address.c_str(), 1);
        if (!waitFor([] { return std::system("pactl info >/dev/null 2>&1") == 0; }))
            throw std::runtime_error(std::string(name(kind)) + " did not start");
        const auto pactl = [](const std::string& arguments) {
            if (std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) != 0)
                throw std::runtime_error("pactl " + arguments + " failed");
        };
        const auto listed = [](const std::string& what, const std::string& name) {
            return std::system(("pactl list short " + what + " | cut -f2 | grep -qx '" + name + "'")
                                   .c_str()) == 0;
        };
        pactl("load-module module-null-sink sink_name=speakers rate=48000 channels=2");
        pactl("load-module module-null-sink sink_name=micfeed rate=48000 channels=1");
        // PipeWire makes a module's devices a moment after answering.
        if (!waitFor([&] { return listed("sinks", "speakers") && listed("sinks", "micfeed"); }))
            throw std::runtime_error("the sinks did not appear");
        pactl("load-module module-remap-source source_name=virtmic master=micfeed.monitor "
              "channels=1");
        if (!waitFor([&] { return listed("sources", "virtmic"); }))
            throw std::runtime_error("the microphone did not appear");
        pactl("set-default-sink speakers");
        pactl("set-default-source virtmic");
        const std::string seconds = std::to_string(static_cast<int>(toneSeconds) + 10);
        for (const auto& [tone, sink] :
             {std::pair{"700", "speakers"}, std::pair{"300", "micfeed"}}) {
            const auto wav = (dir / (std::string(tone) + ".wav")).string();
            pactl("info");
            if (std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth " + seconds +
                             " sine " + tone + " vol 0.5")
                                .c_str()) != 0)
                throw std::runtime_error("sox failed");
            start(std::string("exec paplay -d ") + sink + " '" + wav + "'");
        }
        if (!waitFor([] {
                return std::system("test \"$(pactl list short sink-inputs | wc -l)\" = 2") == 0;
            }))
            throw std::runtime_error("the tones did not start");
    }
    ~PrivateSoundServer() {
        // Players first, the server after, each by its process group.
        for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) {
            kill(-*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
        }
        unsetenv("PULSE_SERVER");
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

private:
    void start(const std::string& shellCommand) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl("/bin/sh", "sh", "-c", shellCommand.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        pids_.push_back(pid);
    }
    template <typename Condition> static bool waitFor(Condition condition) {
        for (int i = 0; i < 500; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    std::filesystem::path dir_;
    std::vector<pid_t> pids_;
};

} // namespace sorvel::bench
