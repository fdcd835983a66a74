#include "Support/PulseAudioTestServer.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel::test {

namespace {

struct ChildResult {
    int exitStatus = -1;
    std::string output;
};

// Runs argv with extra environment entries; collects its stdout, sends its stderr to errorLog.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment,
                     const std::string& errorLog) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int err = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        for (const auto& [key, value] : environment)
            setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

PulseAudioTestServer::PulseAudioTestServer() : folder_("pulse") {
    const auto& dir = folder_.path();
    address_ = "unix:" + (dir / "pulse.sock").string();
    {
        std::ofstream script(dir / "test.pa");
        script << "load-module module-native-protocol-unix socket=" << (dir / "pulse.sock").string()
               << " auth-anonymous=1\n"
               << "load-module module-null-sink sink_name=" << speakersSink
               << " rate=48000 channels=2\n"
               << "load-module module-null-sink sink_name=" << microphoneFeedSink
               << " rate=48000 channels=1\n"
               << "load-module module-remap-source source_name=" << microphoneSource
               << " master=" << microphoneFeedSink << ".monitor\n"
               << "set-default-sink " << speakersSink << "\n"
               << "set-default-source " << microphoneSource << "\n";
    }
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "state");
    daemon_ = fork();
    if (daemon_ < 0)
        throw std::runtime_error("fork failed");
    if (daemon_ == 0) {
        setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        const std::string script = (dir / "test.pa").string();
        const std::string log = "--log-target=file:" + (dir / "pa.log").string();
        execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", log.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (const char* previous = std::getenv("PULSE_SERVER")) {
        hadPreviousServer_ = true;
        previousServer_ = previous;
    }
    setenv("PULSE_SERVER", address_.c_str(), 1);
    try {
        waitUntilReady();
    } catch (...) {
        stop();
        throw;
    }
}

PulseAudioTestServer::~PulseAudioTestServer() {
    stop();
}

void PulseAudioTestServer::stop() {
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        int status = 0;
        bool exited = false;
        for (int i = 0; i < 200 && !exited; ++i) {
            exited = waitpid(daemon_, &status, WNOHANG) == daemon_;
            if (!exited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, &status, 0);
        }
        daemon_ = -1;
    }
    if (hadPreviousServer_)
        setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

void PulseAudioTestServer::waitUntilReady() {
    const std::string errorLog = (folder() / "clients.log").string();
    for (int attempt = 0; attempt < 200; ++attempt) {
        int status = 0;
        if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            throw std::runtime_error("pulseaudio exited during start-up; see " +
                                     (folder() / "pa.log").string());
        }
        if (runChild({"pactl", "info"}, {{"PULSE_SERVER", address_}}, errorLog).exitStatus == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("pulseaudio did not answer within 5 s");
}

std::string PulseAudioTestServer::run(const std::vector<std::string>& argv) const {
    const auto result =
        runChild(argv, {{"PULSE_SERVER", address_}}, (folder() / "clients.log").string());
    if (result.exitStatus != 0) {
        std::string command;
        for (const auto& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "failed with status " +
                                 std::to_string(result.exitStatus));
    }
    return result.output;
}

std::uint32_t PulseAudioTestServer::loadModule(const std::string& module,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"pactl", "load-module", module};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return static_cast<std::uint32_t>(std::stoul(run(argv)));
}

void PulseAudioTestServer::unloadModule(std::uint32_t index) {
    run({"pactl", "unload-module", std::to_string(index)});
}

std::filesystem::path PulseAudioTestServer::addPipeSource(const std::string& name,
                                                          const std::string& description,
                                                          int rateHz, int channels) {
    const auto fifo = folder() / (name + ".fifo");
    loadModule("module-pipe-source",
               {"source_name=" + name, "file=" + fifo.string(), "format=float32le",
                "rate=" + std::to_string(rateHz), "channels=" + std::to_string(channels),
                "source_properties=\"device.description=" + quoted(description) + "\""});
    return fifo;
}

void PulseAudioTestServer::addSilentSource(const std::string& name, const std::string& description,
                                           int rateHz, int channels) {
    loadModule("module-null-source",
               {"source_name=" + name, "description=" + quoted(description),
                "rate=" + std::to_string(rateHz), "channels=" + std::to_string(channels)});
}

void PulseAudioTestServer::addSineSource(const std::string& name, int rateHz, int frequencyHz) {
    loadModule("module-sine-source", {"source_name=" + name, "rate=" + std::to_string(rateHz),
                                      "frequency=" + std::to_string(frequencyHz)});
}

std::vector<std::string> PulseAudioTestServer::sourceNames() const {
    std::vector<std::string> names;
    std::istringstream lines(run({"pactl", "list", "short", "sources"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name)
            names.push_back(name);
    }
    return names;
}

} // namespace sorvel::test
