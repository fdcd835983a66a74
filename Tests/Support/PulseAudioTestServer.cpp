/*
 * Runs a private PulseAudio daemon or a PipeWire stack for tests and controls it through pactl.
 * The constructor saves the environment variables it will change, starts the chosen server with a
 * speaker sink and a microphone source fed by a second sink, and waits until it answers; stop()
 * undoes all of it, also after a failed start. Later changes run pactl as a child process, and
 * those that must take effect first are confirmed by listing devices or modules again.
 * changeAndWaitUntil() shortens that polling with ServerReports, a libpulse connection whose loop
 * thread counts change reports.
 */
#include "Support/PulseAudioTestServer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel::test {

namespace {

// exitStatus follows the shell's habit: the exit code itself, or 128 plus the signal number for a
// process killed by a signal.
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
        // The copy made by dup2 does not carry close-on-exec, so stdout stays open across the exec
        // while both original pipe ends close.
        dup2(out[1], STDOUT_FILENO);
        // Appending lets many runs share one log without wiping what earlier ones wrote.
        const int err = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        for (const auto& [key, value] : environment)
            setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Returns only on failure. The child then leaves through _exit, so that it neither runs
        // the parent's exit handlers nor flushes copies of the parent's buffers; 127 is the
        // shell's status for a command not found.
        execvp(args[0], args.data());
        _exit(127);
    }
    // As long as this process held a write end, the loop below would not reach the end of the
    // output.
    close(out[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting for the child. The other order could hang: a child with more
    // output than the pipe holds would block in its write and not exit. An interrupted read is
    // repeated.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Adds quotes without escaping, so the text must not contain a single quote itself.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A connection of its own to the server that counts the server's reports about devices,
// streams, modules and the server itself (not about clients: every pactl run is a client, and
// checking a condition would otherwise wake its own wait). Counting starts when the
// constructor returns.
class ServerReports {
public:
    // Connecting happens in steps on the loop thread: onState() subscribes once the context is
    // ready, and onSubscribed() sets subscribed_ when the server confirms. The constructor waits
    // up to 30 seconds for that or for failed_, so that a change made after it returns is sure to
    // be reported.
    explicit ServerReports(const std::string& address) {
        mainloop_ = pa_threaded_mainloop_new();
        context_ = mainloop_ ? pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "reports")
                             : nullptr;
        if (!context_ || pa_threaded_mainloop_start(mainloop_) < 0) {
            release();
            throw std::runtime_error("could not start a watcher of the sound server");
        }
        // The loop thread is already running, so the context may be touched only with the mainloop
        // lock held. The callbacks are set before connecting so that no state change is missed.
        pa_threaded_mainloop_lock(mainloop_);
        pa_context_set_state_callback(context_, &onState, this);
        pa_context_set_subscribe_callback(context_, &onReport, this);
        const int connected =
            pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // Must be given up before the wait below, since the loop thread needs it to run the
        // callbacks that end the wait.
        pa_threaded_mainloop_unlock(mainloop_);
        std::unique_lock guard(lock_);
        const bool answered =
            connected >= 0 && changed_.wait_for(guard, std::chrono::seconds(30),
                                                [&] { return subscribed_ || failed_; });
        if (!answered || failed_) {
            // release() takes the mainloop lock. A callback holds that lock while it waits for
            // lock_, so keeping lock_ here could leave both threads waiting for each other.
            guard.unlock();
            release();
            throw std::runtime_error("could not watch the sound server's reports");
        }
    }
    ~ServerReports() { release(); }
    ServerReports(const ServerReports&) = delete;
    ServerReports& operator=(const ServerReports&) = delete;

    std::uint64_t count() {
        std::lock_guard guard(lock_);
        return reports_;
    }
    // Returns when a report after the `seen`th arrives, the connection fails, or at `until`.
    void waitForReportAfter(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
        std::unique_lock guard(lock_);
        // Compares with the count the caller saw earlier, so a report that came between count()
        // and this call ends the wait at once. The predicate also absorbs spurious wake-ups.
        changed_.wait_until(guard, until, [&] { return reports_ != seen || failed_; });
    }

private:
    // Loop thread, with the mainloop lock held.
    static void onState(pa_context* context, void* userdata) {
        auto* self = static_cast<ServerReports*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            const auto facilities = static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER |
                PA_SUBSCRIPTION_MASK_CARD);
            // The operation goes on without this reference; its answer comes to onSubscribed(). A
            // null operation means the request could not be sent.
            if (pa_operation* operation =
                    pa_context_subscribe(context, facilities, &onSubscribed, self))
                pa_operation_unref(operation);
            else
                self->fail();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            self->fail();
        }
    }
    static void onSubscribed(pa_context*, int success, void* userdata) {
        auto* self = static_cast<ServerReports*>(userdata);
        // A refused subscription has to count as a failure, or the constructor would wait out its
        // full time limit.
        if (!success) {
            self->fail();
            return;
        }
        std::lock_guard guard(self->lock_);
        self->subscribed_ = true;
        self->changed_.notify_all();
    }
    static void onReport(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        auto* self = static_cast<ServerReports*>(userdata);
        std::lock_guard guard(self->lock_);
        ++self->reports_;
        self->changed_.notify_all();
    }
    void fail() {
        std::lock_guard guard(lock_);
        failed_ = true;
        changed_.notify_all();
    }
    // Copes with a half-built object, as the constructor calls it on failure: a null context or
    // mainloop is skipped, and both are nulled after release.
    void release() {
        if (context_) {
            pa_threaded_mainloop_lock(mainloop_);
            // The callbacks go first, because disconnecting changes the context's state and would
            // otherwise call onState(), which reports it as a failure.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
            pa_threaded_mainloop_unlock(mainloop_);
        }
        if (mainloop_) {
            // Stopping joins the loop thread, so it must happen after the mainloop lock has been
            // released.
            pa_threaded_mainloop_stop(mainloop_);
            pa_threaded_mainloop_free(mainloop_);
            mainloop_ = nullptr;
        }
    }

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    // Guards reports_, subscribed_ and failed_, which the loop thread writes and the test's thread
    // reads. Callbacks take it while holding the mainloop lock, so no code may ask for the
    // mainloop lock while holding this one.
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t reports_ = 0;
    bool subscribed_ = false;
    bool failed_ = false;
};

// Rejects the empty string, so that stoul is not handed one. The lambda takes an unsigned char
// because isdigit is undefined for negative values.
bool isIndex(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

// Unset and empty both mean PulseAudio. An unknown name throws, so a misspelt setting cannot
// quietly run the tests against the wrong server.
PulseAudioTestServer::Kind PulseAudioTestServer::kindFromEnvironment() {
    const char* name = std::getenv("SORVEL_TEST_SOUND_SERVER");
    if (!name || std::string(name).empty() || std::string(name) == "pulseaudio")
        return Kind::pulseAudio;
    if (std::string(name) == "pipewire")
        return Kind::pipeWire;
    throw std::runtime_error(std::string("SORVEL_TEST_SOUND_SERVER names no known server: ") +
                             name);
}

// Both variables are saved before anything starts, because stop() restores them even when the
// start fails. The flags tell a variable that was unset from one that was empty.
PulseAudioTestServer::PulseAudioTestServer(Kind kind) : kind_(kind), folder_("sound") {
    if (const char* previous = std::getenv("PULSE_SERVER")) {
        hadPreviousServer_ = true;
        previousServer_ = previous;
    }
    if (const char* previous = std::getenv("PIPEWIRE_RUNTIME_DIR")) {
        hadPreviousRuntime_ = true;
        previousRuntime_ = previous;
    }
    // The destructor does not run for a constructor that throws, so processes already started are
    // ended here.
    try {
        if (kind_ == Kind::pulseAudio)
            startPulseAudio();
        else
            startPipeWire();
    } catch (...) {
        stop();
        throw;
    }
}

void PulseAudioTestServer::startPulseAudio() {
    const auto& dir = folder_.path();
    address_ = "unix:" + (dir / "pulse.sock").string();
    {
        // The order of the lines matters: the remap source names the feed sink's monitor as its
        // master, so that sink has to be loaded first, and the defaults name devices made above
        // them. The block closes the stream, so the script is completely written before the daemon
        // reads it.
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
    // The child sets its variables after the fork, so the runtime and state folders apply to the
    // daemon and not to the test process.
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
        // -n leaves out the default start-up script and -F loads the one written above.
        // --daemonize=no keeps the daemon in this very process, so daemon_ is the process that
        // stop() and stall() signal, and the idle time of -1 keeps it alive without clients.
        execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", log.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Set for the whole test process, so libpulse clients in it that name no server reach this
    // one.
    setenv("PULSE_SERVER", address_.c_str(), 1);
    waitUntilReady("Server Name: pulseaudio");
}

// The stack as a desktop session runs it, but every folder it uses (runtime, state,
// configuration) and its session bus are private to this object.
void PulseAudioTestServer::startPipeWire() {
    const auto& dir = folder_.path();
    const auto runtime = dir / "run";
    const auto home = dir / "home";
    std::filesystem::create_directories(runtime);
    // The runtime folder holds the sockets, and the XDG rules want it accessible to its owner
    // alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home);
    const std::string bus = "unix:path=" + (runtime / "bus").string();
    // A prefix for each command of the stack. PULSE_SERVER is removed so that no process of the
    // stack follows a server set for the test, and the trailing space separates the prefix from
    // the command.
    const std::string environment =
        "env -u PULSE_SERVER XDG_RUNTIME_DIR=" + quoted(runtime.string()) +
        " PIPEWIRE_RUNTIME_DIR=" + quoted(runtime.string()) +
        " PULSE_RUNTIME_PATH=" + quoted((runtime / "pulse").string()) +
        " HOME=" + quoted(home.string()) +
        " XDG_CONFIG_HOME=" + quoted((home / ".config").string()) +
        " XDG_STATE_HOME=" + quoted((home / ".local/state").string()) +
        " DBUS_SESSION_BUS_ADDRESS=" + quoted(bus) + " ";
    const auto log = [&](const char* name) {
        return " >" + quoted((dir / name).string()) + " 2>&1";
    };
    const auto start = [&](const std::string& command) {
        stack_.push_back(std::make_unique<ChildProcess>("exec " + environment + command));
    };
    // Watches the process started last, so it must be called right after the start() it belongs
    // to. A process that has exited counts as a failure even if its file appeared.
    const auto waitForFile = [&](const std::filesystem::path& file, const char* what) {
        if (!waitUntil(
                [&] { return std::filesystem::exists(file) || !stack_.back()->running(); }) ||
            !stack_.back()->running())
            throw std::runtime_error(std::string(what) + " did not start; see " + dir.string());
    };
    start("dbus-daemon --session --nofork --nopidfile --address=" + quoted(bus) + log("dbus.log"));
    waitForFile(runtime / "bus", "dbus-daemon");
    start("pipewire" + log("pipewire.log"));
    waitForFile(runtime / "pipewire-0", "pipewire");
    // Nothing waits for this process here. configurePipeWire() repeats its requests until the
    // session manager acts on them.
    start("wireplumber" + log("wireplumber.log"));
    // A plain pointer into stack_, which keeps the ownership; stop() clears it before the
    // processes are destroyed.
    sessionManager_ = stack_.back().get();
    start("pipewire-pulse" + log("pipewire-pulse.log"));
    address_ = "unix:" + (runtime / "pulse" / "native").string();
    setenv("PULSE_SERVER", address_.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    // The mark appears in the server name that PipeWire's PulseAudio replacement reports, so an
    // answer from a different sound server is not accepted.
    waitUntilReady("(on PipeWire ");
    configurePipeWire();
}

void PulseAudioTestServer::configurePipeWire() {
    // Same devices as in the PulseAudio script, but loaded one by one over the connection.
    // addNullSink() returns once the sink is listed, so the feed sink's monitor can serve as
    // master below.
    addNullSink(speakersSink, 48000, 2);
    addNullSink(microphoneFeedSink, 48000, 1);
    loadModule("module-remap-source",
               {std::string("source_name=") + microphoneSource,
                std::string("master=") + microphoneFeedSink + ".monitor", "channels=1"});
    waitForSource(microphoneSource);
    // The session manager keeps the defaults; until it is ready (its settings published) the
    // request fails or is lost, so it is repeated until the server reports both.
    const std::string errorLog = (folder() / "clients.log").string();
    const bool settled = waitUntil([&] {
        // Calls runChild() and not run(), because a non-zero status is expected here while the
        // session manager starts and must not throw.
        runChild({"pactl", "set-default-sink", speakersSink}, environment(), errorLog);
        runChild({"pactl", "set-default-source", microphoneSource}, environment(), errorLog);
        const auto info = runChild({"pactl", "info"}, environment(), errorLog).output;
        // The newline at the end of the searched text prevents a match with a longer name that
        // merely starts the same way.
        return info.find(std::string("Default Sink: ") + speakersSink + "\n") !=
                   std::string::npos &&
               info.find(std::string("Default Source: ") + microphoneSource + "\n") !=
                   std::string::npos;
    });
    if (!settled)
        throw std::runtime_error("the PipeWire session manager did not take the default devices");
}

PulseAudioTestServer::~PulseAudioTestServer() {
    stop();
}

// Asks without blocking. For PulseAudio a positive answer also reaps the process, so daemon_ is
// cleared to keep later signals from a process number that may be in use again; a second call then
// gives false. For PipeWire one ended process of the stack is enough.
bool PulseAudioTestServer::daemonExited() {
    if (kind_ == Kind::pulseAudio) {
        int status = 0;
        if (daemon_ > 0 && waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            return true;
        }
        return false;
    }
    for (auto& process : stack_)
        if (!process->running())
            return true;
    return false;
}

void PulseAudioTestServer::stop() {
    // A process stopped by SIGSTOP does not act on SIGTERM until it continues, so a stalled server
    // has to be woken first.
    resume();
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        int status = 0;
        bool exited = false;
        // Allows 200 steps of 10 ms, about 2 seconds, for an orderly exit before SIGKILL.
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
    sessionManager_ = nullptr;
    // Removed from the back, so clients of the stack end before the processes they were started
    // on, with the bus last.
    while (!stack_.empty())
        stack_.pop_back();
    if (hadPreviousServer_)
        setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    if (hadPreviousRuntime_)
        setenv("PIPEWIRE_RUNTIME_DIR", previousRuntime_.c_str(), 1);
    else
        unsetenv("PIPEWIRE_RUNTIME_DIR");
}

void PulseAudioTestServer::waitUntilReady(const std::string& serverNameMark) {
    const std::string errorLog = (folder() / "clients.log").string();
    // Generous for a heavily loaded machine; a server that answers returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // A dead server is noticed on each pass, so a failed start is reported at once and does not
    // use up the 90 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        if (daemonExited())
            throw std::runtime_error("the sound server exited during start-up; see its log in " +
                                     folder().string());
        const auto info = runChild({"pactl", "info"}, environment(), errorLog);
        // Both tests are needed: the status shows that some server answered, the mark that it is
        // the expected kind.
        if (info.exitStatus == 0 && info.output.find(serverNameMark) != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the sound server did not answer within 90 s; see " +
                             folder().string());
}

// Runs a tool against this server and returns its standard output. A non-zero status throws with
// the command and what it wrote to its error output, so callers need not check for failure.
std::string PulseAudioTestServer::run(const std::vector<std::string>& argv) const {
    // Each command's own error output, so a failure can say what the tool said.
    static std::atomic<unsigned> commandCount{0};
    // The counter is shared by all objects and is atomic, so commands run at the same time get
    // different files.
    const auto errorFile = folder() / ("command-" + std::to_string(++commandCount) + ".err");
    const auto result = runChild(argv, environment(), errorFile.string());
    std::string errorText;
    {
        std::ifstream in(errorFile);
        std::ostringstream text;
        text << in.rdbuf();
        errorText = text.str();
    }
    std::error_code ignored;
    std::filesystem::remove(errorFile, ignored);
    if (result.exitStatus != 0) {
        std::string command;
        for (const auto& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "failed with status " +
                                 std::to_string(result.exitStatus) + ": " + errorText);
    }
    return result.output;
}

// PULSE_SERVER is passed explicitly and does not depend on what the test has done to its own
// environment since the start.
std::vector<std::pair<std::string, std::string>> PulseAudioTestServer::environment() const {
    std::vector<std::pair<std::string, std::string>> entries{{"PULSE_SERVER", address_}};
    if (kind_ == Kind::pipeWire)
        entries.emplace_back("PIPEWIRE_RUNTIME_DIR", (folder() / "run").string());
    return entries;
}

std::uint32_t PulseAudioTestServer::loadModule(const std::string& module,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"pactl", "load-module", module};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // pactl prints the index of the new module, and stoul ignores the newline after it. Output
    // that does not start with a number throws.
    return static_cast<std::uint32_t>(std::stoul(run(argv)));
}

// Returns once neither the module nor a device it owned is listed. The two may go at different
// moments, so the absence of the module alone would not show that its sinks and sources are gone.
void PulseAudioTestServer::unloadModule(std::uint32_t index) {
    const auto listed = [&] {
        const auto indices = moduleIndices();
        return std::find(indices.begin(), indices.end(), index) != indices.end();
    };
    // Must be asked before the unload, since the owner of a device cannot be looked up once the
    // module is gone.
    const auto devices = devicesOwnedBy(index);
    const auto unload = [&] {
        // A refused unload was seen once on a loaded machine with PipeWire, cause unknown: it
        // is tried again while the module is still listed, and one that went meanwhile is done.
        for (int attempt = 1;; ++attempt) {
            try {
                run({"pactl", "unload-module", std::to_string(index)});
                return;
            } catch (const std::runtime_error&) {
                if (!listed())
                    return;
                // The third refusal is passed on to the caller; the first two lead straight to
                // another attempt.
                if (attempt == 3)
                    throw;
            }
        }
    };
    const auto gone = [&] {
        if (listed())
            return false;
        const auto sinks = sinkNames();
        const auto sources = sourceNames();
        // With no devices collected, none_of is true and the module's absence decides alone.
        return std::none_of(devices.begin(), devices.end(), [&](const std::string& name) {
            return std::find(sinks.begin(), sinks.end(), name) != sinks.end() ||
                   std::find(sources.begin(), sources.end(), name) != sources.end();
        });
    };
    if (!changeAndWaitUntil(unload, gone))
        throw std::runtime_error("the sound server still lists module " + std::to_string(index) +
                                 " or its devices");
}

bool PulseAudioTestServer::changeAndWaitUntil(const std::function<void()>& change,
                                              const std::function<bool()>& settled,
                                              std::chrono::milliseconds timeout) const {
    // Connected before the change is made, so its reports cannot slip past. The time limit starts
    // after the change and does not include connecting.
    ServerReports reports(address_);
    change();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Read before the check: a report that arrives while settled() runs makes the counts
        // differ, and the wait below returns at once instead of missing it.
        const auto seen = reports.count();
        if (settled())
            return true;
        const auto now = std::chrono::steady_clock::now();
        // Tested after settled(), so the condition is checked at least once even with a timeout of
        // zero.
        if (now >= deadline)
            return false;
        // A report ends the wait at once; the second is only a safety net.
        reports.waitForReportAfter(seen, std::min(deadline, now + std::chrono::seconds(1)));
    }
}

// Freezes the process with SIGSTOP until resume(). For PulseAudio that is the daemon itself; for
// PipeWire it is the session manager alone, while the other processes of the stack keep running.
void PulseAudioTestServer::stall() {
    const pid_t process = kind_ == Kind::pulseAudio ? daemon_
                          : sessionManager_         ? sessionManager_->pid()
                                                    : -1;
    // The check on the number comes first because kill() gives zero and -1 a special meaning: they
    // address a process group or all processes the caller may signal.
    if (process <= 0 || kill(process, SIGSTOP) != 0)
        throw std::runtime_error("could not stop the sound server");
    stalled_ = true;
}

// Does nothing unless stall() succeeded before, which lets stop() call it in any state.
void PulseAudioTestServer::resume() {
    if (!stalled_)
        return;
    if (kind_ == Kind::pulseAudio && daemon_ > 0)
        kill(daemon_, SIGCONT);
    else if (sessionManager_)
        kill(sessionManager_->pid(), SIGCONT);
    stalled_ = false;
}

void PulseAudioTestServer::unloadModulesNamed(const std::string& name) {
    // The indices are collected before the loop starts, so unloading does not disturb the listing
    // being walked.
    for (const auto index : moduleIndices(name))
        unloadModule(index);
}

// An empty name selects all modules. The result keeps the order of pactl's listing.
std::vector<std::uint32_t> PulseAudioTestServer::moduleIndices(const std::string& name) const {
    std::vector<std::uint32_t> indices;
    std::istringstream lines(run({"pactl", "list", "short", "modules"}));
    for (std::string line; std::getline(lines, line);) {
        // PipeWire's own modules spread their arguments over further lines, which start with
        // white space; a module's line starts with its index.
        if (line.empty() || std::isspace(static_cast<unsigned char>(line[0])))
            continue;
        std::istringstream fields(line);
        std::string index, module;
        // A line "7 module-null-sink sink_name=x" gives index 7 and the module name; the arguments
        // are not read. isIndex() drops lines whose first word is not a number.
        if (fields >> index >> module && isIndex(index) && (name.empty() || module == name))
            indices.push_back(static_cast<std::uint32_t>(std::stoul(index)));
    }
    return indices;
}

std::uint32_t PulseAudioTestServer::addNullSink(const std::string& name, int rateHz, int channels) {
    const auto index =
        loadModule("module-null-sink", {"sink_name=" + name, "rate=" + std::to_string(rateHz),
                                        "channels=" + std::to_string(channels)});
    // A loaded module does not have to mean a listed sink yet, so callers can use the name as soon
    // as this returns.
    waitForSink(name);
    return index;
}

void PulseAudioTestServer::waitForSink(const std::string& name) const {
    waitForName("sinks", name);
}

void PulseAudioTestServer::waitForSource(const std::string& name) const {
    waitForName("sources", name);
}

void PulseAudioTestServer::waitForName(const char* what, const std::string& name) const {
    // Queries the server anew on each poll. Anything other than "sinks" is looked up among the
    // sources.
    const auto listed = [&] {
        const auto names = std::string(what) == "sinks" ? sinkNames() : sourceNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!waitUntil(listed))
        throw std::runtime_error(std::string("the sound server never listed ") + what + " " + name);
}

// Makes a source that plays what is written to a named pipe, and returns that pipe's path. Samples
// have to be 32-bit little-endian floats, interleaved by channel, at the given rate.
std::filesystem::path PulseAudioTestServer::addPipeSource(const std::string& name,
                                                          const std::string& description,
                                                          int rateHz, int channels) {
    const auto fifo = folder() / (name + ".fifo");
    // No shell is involved, so the quotes reach the module's own argument parser: the double ones
    // hold the property list together, the single ones a description with spaces, as in
    // "device.description='Desk Mic'".
    loadModule("module-pipe-source",
               {"source_name=" + name, "file=" + fifo.string(), "format=float32le",
                "rate=" + std::to_string(rateHz), "channels=" + std::to_string(channels),
                "source_properties=\"device.description=" + quoted(description) + "\""});
    waitForSource(name);
    return fifo;
}

namespace {

// Takes the name from pactl's short listings, where a line begins with index and name: "3 speakers
// module-null-sink" gives "speakers". Lines with fewer than two words are skipped.
std::vector<std::string> secondColumn(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name)
            names.push_back(name);
    }
    return names;
}

} // namespace

std::vector<std::string> PulseAudioTestServer::sinkNames() const {
    return secondColumn(run({"pactl", "list", "short", "sinks"}));
}

std::vector<std::string> PulseAudioTestServer::sourceNames() const {
    return secondColumn(run({"pactl", "list", "short", "sources"}));
}

// Returns the names of sinks and sources together. A null sink's monitor is listed among the
// sources, so one module can yield several names.
std::vector<std::string> PulseAudioTestServer::devicesOwnedBy(std::uint32_t moduleIndex) const {
    // `pactl list sinks` (and sources): one block per device, its "Name:" line before its
    // "Owner Module:" line.
    std::vector<std::string> owned;
    for (const char* kind : {"sinks", "sources"}) {
        std::istringstream lines(run({"pactl", "list", kind}));
        std::string name;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string key, value;
            if (!(fields >> key))
                continue;
            // The chained reads walk through the words of a line: "Owner Module: 7" gives the key
            // "Owner", then "Module:", then "7", which is compared as text with the wanted index.
            // The name remembered from earlier in the block is the device's.
            if (key == "Name:" && fields >> value)
                name = value;
            else if (key == "Owner" && fields >> value && value == "Module:" && fields >> value &&
                     value == std::to_string(moduleIndex) && !name.empty())
                owned.push_back(name);
        }
    }
    return owned;
}

} // namespace sorvel::test
