// A session being recorded belongs to the recording process: from the moment its folder exists,
// through the stop, until processing in that process lets go, no other process may take it.
// Each test runs the other party as a real second process (this program started again).

#include "SessionFixtures.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace sorvel;
using namespace sorvel::test;

namespace {

const std::vector<TranscriptSegment> spokenLine = {{0, 1, "we ship on friday"}};

// Starts this program again, running only the named test, with the extra variables and the
// given pipe ends left open across exec. Everything is prepared before fork: the parent may
// have audio threads, so the child does nothing but async-signal-safe calls before exec.
pid_t startChild(const std::string& testName, const std::map<std::string, std::string>& extra,
                 const std::vector<int>& keepOpen) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!extra.count(text.substr(0, text.find('='))))
            variables.push_back(text);
    }
    for (const auto& [name, value] : extra)
        variables.push_back(name + "=" + value);
    variables.push_back("SORVEL_TEST_INHERIT_HOME=1");
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + testName;
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filter.data(), nullptr};

    const pid_t child = fork();
    if (child == 0) {
        for (const int fd : keepOpen)
            ::fcntl(fd, F_SETFD, 0);
        ::execve(program, argv, envp.data());
        _exit(127);
    }
    return child;
}

// A pipe whose ends both close on exec; startChild keeps the child's end open.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() {
        if (read >= 0)
            ::close(std::exchange(read, -1));
    }
    void closeWrite() {
        if (write >= 0)
            ::close(std::exchange(write, -1));
    }
};

// One byte from the fd, waiting for it; none at end of file.
std::optional<char> readByte(int fd) {
    char byte = 0;
    ssize_t got = 0;
    do
        got = ::read(fd, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? std::optional(byte) : std::nullopt;
}

// Everything up to a newline or the end of the file.
std::string readLine(int fd) {
    std::string line;
    while (const auto byte = readByte(fd)) {
        if (*byte == '\n')
            break;
        line += *byte;
    }
    return line;
}

void writeAll(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The child's exit code, or -signal when a signal ended it.
int waitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int fdFromEnvironment(const char* name) {
    return std::atoi(std::getenv(name));
}

std::int64_t fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Both tracks hold audio past their headers.
bool bothTracksHaveAudio(const std::filesystem::path& dir) {
    return waitUntil([&] {
        return fileSize(dir / "mic.caf") > CAFTrackWriter::audioDataOffset &&
               fileSize(dir / "system.caf") > CAFTrackWriter::audioDataOffset;
    });
}

CaptureEngine makeEngine(const SessionStore& store) {
    return CaptureEngine(store, std::make_shared<SystemClock>(),
                         std::make_shared<SystemIDGenerator>(),
                         std::make_shared<FakeIdleSleepPreventer>(), {}, [](const std::string&) {});
}

// Processing of a stopped recording as the application hands it on.
PipelineRunResult processStopped(const CaptureEngine::StoppedSession& stopped,
                                 const std::filesystem::path& vault,
                                 std::shared_ptr<Transcribing> transcriber) {
    return RecordedSessionProcessor().process(
        {.sessionDir = stopped.dir,
         .sessionStore = SessionStore(stopped.dir.parent_path()),
         .transcriber = std::move(transcriber),
         .vaultFolder = vault,
         .title = std::string("Standup"),
         .labels = {"Me", "Participants"},
         .noteTemplate = NoteTemplate::generic,
         .whisperModel = "tiny",
         .heldLock = stopped.lock,
         .log = [](const std::string&) {}});
}

} // namespace

// The recording process of LiveSessionLock.ARecordingIsLeftToItsProcessUntilItEnds; does
// nothing in an ordinary test run. Records until told to stop ('p': stop and process, as the
// application does) or killed; says where once both tracks hold audio.
TEST(LiveRecordingChild, Run) {
    const char* recordings = std::getenv("SORVEL_LIVE_RECORDINGS");
    if (recordings == nullptr)
        GTEST_SKIP() << "runs only as the child of LiveSessionLock";
    const SessionStore store(recordings);
    auto engine = makeEngine(store);
    const auto dir = engine.start(CaptureScope::allSystemAudio(), std::nullopt);
    ASSERT_TRUE(bothTracksHaveAudio(dir));
    writeAll(fdFromEnvironment("SORVEL_LIVE_READY_FD"), dir.string() + "\n");
    const auto command = readByte(fdFromEnvironment("SORVEL_LIVE_COMMAND_FD"));
    ASSERT_EQ(command, 'p');
    processStopped(engine.stop(true), std::getenv("SORVEL_LIVE_VAULT"),
                   std::make_shared<RecordingTranscriber>(spokenLine));
}

TEST(LiveSessionLock, ARecordingIsLeftToItsProcessUntilItEnds) {
    enum class Ending { killed, stoppedAndProcessed };
    PulseAudioTestServer server;
    for (const auto ending : {Ending::killed, Ending::stoppedAndProcessed}) {
        SCOPED_TRACE(ending == Ending::killed ? "killed" : "stopped and processed");
        SessionBench bench;
        Pipe ready, command;
        const pid_t child =
            startChild("LiveRecordingChild.Run",
                       {{"SORVEL_LIVE_RECORDINGS", bench.store.baseDirectory().string()},
                        {"SORVEL_LIVE_VAULT", bench.vault.string()},
                        {"SORVEL_LIVE_READY_FD", std::to_string(ready.write)},
                        {"SORVEL_LIVE_COMMAND_FD", std::to_string(command.read)}},
                       {ready.write, command.read});
        ASSERT_GT(child, 0);
        ready.closeWrite();
        command.closeRead();
        const std::filesystem::path dir = readLine(ready.read);
        if (dir.empty()) {
            ADD_FAILURE() << "the recording child ended before recording: " << waitForExit(child);
            return;
        }

        std::vector<std::string> lines;
        const RecoveryCoordinator recovery(
            bench.store, makeRunner(std::make_shared<RecordingTranscriber>(spokenLine)),
            [&](const std::string& line) { lines.push_back(line); });
        // What a second copy of the application does at launch, while the first records.
        const auto whileRecording = recovery.recoverAllViable({.vaultFolder = bench.vault});
        EXPECT_TRUE(whileRecording.recovered.empty());
        EXPECT_TRUE(whileRecording.failed.empty());
        EXPECT_THROW(recovery.recover({.sessionDir = dir, .vaultFolder = bench.vault}),
                     SorvelError);
        EXPECT_EQ(recovery.runCleanupOnlyPass(
                      {.leftoversOlderThan = std::filesystem::file_time_type::clock::now()}),
                  (RecoveryCoordinator::CleanupPassResult{0, 0}));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "[RecoveryCoordinator] Session folder " + dir.string() +
                                " is being recorded or processed by another process; skipping "
                                "it and leaving it for later."),
                  lines.end());
        EXPECT_EQ(rawValue(bench.store.loadManifest(dir).status), "recording");
        EXPECT_TRUE(notesIn(bench.vault).empty());

        if (ending == Ending::killed) {
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            EXPECT_EQ(waitForExit(child), -SIGKILL);
        } else {
            writeAll(command.write, "p");
            EXPECT_EQ(waitForExit(child), 0);
            ASSERT_EQ(notesIn(bench.vault).size(), 1u) << "the recording process made its note";
        }
        // Now it is left behind or done: recovered exactly once, or not at all.
        const auto afterwards = recovery.recoverAllViable({.vaultFolder = bench.vault});
        EXPECT_EQ(afterwards.recovered.size(), ending == Ending::killed ? 1u : 0u);
        EXPECT_TRUE(afterwards.failed.empty());
        EXPECT_TRUE(recovery.recoverAllViable({.vaultFolder = bench.vault}).recovered.empty());
        EXPECT_EQ(notesIn(bench.vault).size(), 1u);
        EXPECT_EQ(rawValue(bench.store.loadManifest(dir).status), "finished");
    }
}

// The watching process of LiveSessionLock.NoOtherProcessGetsTheLockFromCreationToProcessed;
// does nothing in an ordinary test run. Round after round it tries the lock of every folder
// in the recordings folder; one it gets whose manifest (read under the lock) is not finished
// was a live session left unguarded, and fails. Writes a byte after every round; ends when its
// stop pipe closes.
TEST(LockWatcherChild, Run) {
    const char* recordings = std::getenv("SORVEL_WATCH_RECORDINGS");
    if (recordings == nullptr)
        GTEST_SKIP() << "runs only as the child of LiveSessionLock";
    const SessionStore store(recordings);
    const int progress = fdFromEnvironment("SORVEL_WATCH_PROGRESS_FD");
    // A full pipe must not stop the rounds: the parent only needs fresh bytes.
    ::fcntl(progress, F_SETFL, O_NONBLOCK);
    pollfd stop{.fd = fdFromEnvironment("SORVEL_WATCH_STOP_FD"), .events = POLLIN, .revents = 0};
    std::set<std::filesystem::path> reported;
    while (::poll(&stop, 1, 0) == 0) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(store.baseDirectory(), error), end;
             !error && it != end; it.increment(error)) {
            std::optional<FolderLock> lock;
            try {
                lock = FolderLock::tryLock(it->path());
            } catch (const std::exception&) {
                continue;
            }
            if (!lock)
                continue;
            try {
                const auto status = store.loadManifest(it->path()).status;
                if (status != SessionStatus::finished && reported.insert(it->path()).second)
                    ADD_FAILURE() << "took the lock of " << it->path() << " while "
                                  << rawValue(status);
            } catch (const SorvelError&) {
                // No manifest yet: its creator has not locked it and waits for us.
            }
        }
        const char byte = 'r';
        [[maybe_unused]] const auto written = ::write(progress, &byte, 1);
    }
}

TEST(LiveSessionLock, NoOtherProcessGetsTheLockFromCreationToProcessed) {
    PulseAudioTestServer server;
    SessionBench bench;
    std::filesystem::create_directories(bench.store.baseDirectory());
    Pipe progress, stop;
    const pid_t watcher =
        startChild("LockWatcherChild.Run",
                   {{"SORVEL_WATCH_RECORDINGS", bench.store.baseDirectory().string()},
                    {"SORVEL_WATCH_PROGRESS_FD", std::to_string(progress.write)},
                    {"SORVEL_WATCH_STOP_FD", std::to_string(stop.read)}},
                   {progress.write, stop.read});
    ASSERT_GT(watcher, 0);
    progress.closeWrite();
    stop.closeRead();
    // A round that begins after this call: drop what earlier rounds wrote, then wait.
    const auto freshRound = [&] {
        ::fcntl(progress.read, F_SETFL, O_NONBLOCK);
        char drained[256];
        while (::read(progress.read, drained, sizeof drained) > 0) {
        }
        ::fcntl(progress.read, F_SETFL, 0);
        return readByte(progress.read).has_value() && readByte(progress.read).has_value();
    };
    ASSERT_TRUE(freshRound()) << "the watcher is running";

    // Recording and processing in this process, as the application does them.
    auto engine = makeEngine(bench.store);
    const auto dir = engine.start(CaptureScope::allSystemAudio(), std::nullopt);
    ASSERT_TRUE(bothTracksHaveAudio(dir));
    EXPECT_TRUE(freshRound()) << "watched while recording";
    // The watcher keeps trying while processing transcribes.
    class WatchedTranscriber final : public Transcribing {
    public:
        explicit WatchedTranscriber(std::function<bool()> waitForRound)
            : waitForRound_(std::move(waitForRound)) {}
        TrackTranscript transcribe(const std::filesystem::path&, const std::optional<std::string>&,
                                   std::stop_token) override {
            rounds.push_back(waitForRound_());
            return {spokenLine, "en", {}};
        }
        std::vector<bool> rounds;

    private:
        std::function<bool()> waitForRound_;
    };
    auto transcriber = std::make_shared<WatchedTranscriber>(freshRound);
    const auto result = processStopped(engine.stop(true), bench.vault, transcriber);
    EXPECT_EQ(transcriber->rounds, (std::vector<bool>{true, true})) << "watched while processing";
    EXPECT_EQ(notesIn(bench.vault), std::vector<std::filesystem::path>{result.noteURL});
    EXPECT_EQ(rawValue(bench.store.loadManifest(dir).status), "finished");

    stop.closeWrite();
    EXPECT_EQ(waitForExit(watcher), 0) << "the watcher took a live session's lock";
}
