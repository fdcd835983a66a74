// The recorder over a private PulseAudio daemon whose default source is fed with synthetic
// speech: the file it writes, checked with ffprobe, and its failure paths against a real server.
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Dictation/DictationRecorder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/SorvelErrorCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

using namespace sorvel;
using sorvel::test::errorFrom;
using sorvel::test::PulseAudioTestServer;
using sorvel::test::runCommand;
using sorvel::test::TemporaryDirectory;
using sorvel::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// The system clock, remembering the first and the last time it was read: the recorder reads
// it when a take starts and when its stop has ended.
class WitnessClock final : public Clock {
public:
    double now() const override {
        const double t = SystemClock().now();
        std::lock_guard guard(lock_);
        if (!first)
            first = t;
        last = t;
        return t;
    }
    mutable std::optional<double> first;
    mutable double last = 0;

private:
    mutable std::mutex lock_;
};

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string probe(const fs::path& file, const std::string& entries) {
    const auto result =
        runCommand("ffprobe -v error -show_entries stream=" + entries +
                   " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'");
    EXPECT_EQ(result.exitCode, 0) << file;
    return result.output;
}

// Root mean square of the 16-bit samples after the 44-byte header, full scale 1.
double rmsOf(const fs::path& file) {
    const auto bytes = readWholeFile(file);
    if (bytes.size() <= 44)
        return 0;
    double sum = 0;
    const std::size_t count = (bytes.size() - 44) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, bytes.data() + 44 + 2 * i, 2);
        sum += (sample / 32768.0) * (sample / 32768.0);
    }
    return std::sqrt(sum / static_cast<double>(count));
}

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// A microphone that hears what the test says: the default source becomes a pipe source, fed
// in real time (20 ms pieces of 48 kHz mono float) with the speech and then silence, from a
// thread of its own. A pipe source delivers as it is fed; the null sink's monitor would start
// its first delivery up to two seconds late.
class SpeakingMicrophone {
public:
    static constexpr int rateHz = 48000;

    explicit SpeakingMicrophone(PulseAudioTestServer& server)
        : fifo_(server.addPipeSource("dictationmic", "Dictation microphone", rateHz, 1)) {
        server.run({"pactl", "set-default-source", "dictationmic"});
    }
    ~SpeakingMicrophone() {
        stop_ = true;
        if (feeder_.joinable())
            feeder_.join();
    }

    // Starts feeding the samples, then silence until the object goes away.
    void speak(std::vector<float> samples) {
        feeder_ = std::thread([this, samples = std::move(samples)] { feed(samples); });
    }
    // Blocks until the speech has been fed.
    void waitUntilSpoken() {
        std::unique_lock guard(lock_);
        spokenChanged_.wait(guard, [this] { return spoken_; });
    }

private:
    void feed(const std::vector<float>& samples) {
        // Non-blocking: a source nobody records stops reading, and pieces it would not take
        // are dropped as a live microphone drops them.
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::lock_guard guard(lock_);
            spoken_ = true; // nothing to wait for; the test's checks report the failure
            spokenChanged_.notify_all();
            return;
        }
        constexpr std::size_t piece = rateHz / 50;
        const auto began = std::chrono::steady_clock::now();
        std::vector<float> buffer(piece);
        for (std::size_t n = 0; !stop_; ++n) {
            for (std::size_t i = 0; i < piece; ++i) {
                const std::size_t at = n * piece + i;
                buffer[i] = at < samples.size() ? samples[at] : 0.0f;
            }
            [[maybe_unused]] const auto written = ::write(fd, buffer.data(), piece * sizeof(float));
            if ((n + 1) * piece >= samples.size()) {
                std::lock_guard guard(lock_);
                spoken_ = true;
                spokenChanged_.notify_all();
            }
            // Real-time pacing: the source delivers what it is given as it gets it.
            std::this_thread::sleep_until(began + std::chrono::milliseconds(20 * (n + 1)));
        }
        ::close(fd);
    }

    fs::path fifo_;
    std::thread feeder_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable spokenChanged_;
    bool spoken_ = false;
};

std::vector<float> espeakSpeech(const TemporaryDirectory& tmp, const std::string& words) {
    const auto wav = tmp / "speech.wav";
    const auto raw = tmp / "speech.f32";
    EXPECT_EQ(runCommand("espeak-ng -w '" + wav.string() + "' '" + words + "'").exitCode, 0);
    EXPECT_EQ(runCommand("sox '" + wav.string() +
                         "' -r 48000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'")
                  .exitCode,
              0);
    const auto bytes = readWholeFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The process id of the daemon serving from the test server's folder.
pid_t daemonOf(const PulseAudioTestServer& server) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string commandLine;
        try {
            commandLine = readWholeFile(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;
        }
        if (commandLine.rfind("pulseaudio", 0) == 0 &&
            commandLine.find(server.folder().string()) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// Sets PULSE_SERVER for the object's lifetime.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER"))
            previous_ = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (previous_)
            setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> previous_;
};

} // namespace

TEST(DictationRecorderPulseAudio, RecordsSpeechFromTheDefaultSourceIntoAPrivateWav) {
    PulseAudioTestServer server;
    SpeakingMicrophone microphone(server);
    TemporaryDirectory tmp("speech");
    auto speech = espeakSpeech(tmp, "Please write down that the meeting moves to Thursday.");
    ASSERT_GT(speech.size(), 48000u);

    const auto clock = std::make_shared<WitnessClock>();
    DictationRecorder recorder(DictationRecorder::Dependencies{.clock = clock});
    const auto folder = DictationRecorder::defaultRecordingsDirectory();
    recorder.start();
    microphone.speak(std::move(speech));
    const auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto take = files[0];
    EXPECT_TRUE(std::regex_match(take.filename().string(),
                                 std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav")));
    EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
    EXPECT_EQ(modeOf(take), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(waitUntil([&] { return fs::file_size(take) > 44; })) << "no audio arrived";
    microphone.waitUntilSpoken();
    const auto result = recorder.stop();
    ASSERT_EQ(result, take);
    ASSERT_TRUE(clock->first);
    const double measured = clock->last - *clock->first;

    EXPECT_EQ(probe(take, "codec_name,sample_fmt,sample_rate,channels"),
              "pcm_s16le\ns16\n16000\n1\n");
    const double duration = std::stod(probe(take, "duration"));
    EXPECT_NEAR(duration, measured, 0.3) << "file " << duration << " s, measured " << measured;
    EXPECT_GT(rmsOf(take), 0.02);
}

// A clock that stands still: on a loaded machine even an immediate stop may come a second after
// the start, and the take's length is what decides.
class StoppedClock final : public Clock {
public:
    double now() const override { return 1000.0; }
};

TEST(DictationRecorderPulseAudio, AnImmediateStopPutsTheTakeInTheTrash) {
    PulseAudioTestServer server;
    DictationRecorder recorder(
        DictationRecorder::Dependencies{.clock = std::make_shared<StoppedClock>()});
    recorder.start();
    const auto files = filesIn(DictationRecorder::defaultRecordingsDirectory());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(recorder.stop(), std::nullopt);
    EXPECT_FALSE(fs::exists(files[0]));
    const auto trash = *XDGPaths::dataHome() / "Trash";
    const auto name = files[0].filename().string();
    EXPECT_TRUE(fs::exists(trash / "files" / name));
    const auto info = test::readTextFile(trash / "info" / (name + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
}

TEST(DictationRecorderPulseAudio, WithoutAServerTheStartFailsAndLeavesNoFile) {
    TemporaryDirectory tmp("noserver");
    ServerAddress nowhere("unix:" + (tmp / "no-such.sock").string());
    DictationRecorder recorder(MicrophoneAuthorization{});
    const auto error = errorFrom([&] { recorder.start(); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    const std::string prefix = "Failed to create the dictation audio recorder: ";
    EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    EXPECT_GT(error.message().size(), prefix.size());
    EXPECT_TRUE(filesIn(DictationRecorder::defaultRecordingsDirectory()).empty());
}

TEST(DictationRecorderPulseAudio, AServerWithoutAnySourceRefusesTheStream) {
    PulseAudioTestServer server;
    for (const auto* module : {"module-remap-source", "module-null-sink"})
        server.unloadModulesNamed(module);
    ASSERT_EQ(server.sourceNames(), std::vector<std::string>{});
    DictationRecorder recorder(MicrophoneAuthorization{});
    EXPECT_EQ(
        errorFrom([&] { recorder.start(); }),
        SorvelError::captureFailed("The dictation audio recorder failed to start recording."));
    EXPECT_TRUE(filesIn(DictationRecorder::defaultRecordingsDirectory()).empty());
    EXPECT_EQ(recorder.stop(), std::nullopt);
}

TEST(DictationRecorderPulseAudio, ALostConnectionIsMadeAgainAtTheNextStart) {
    // Every take is too short to keep, however late the stop comes on a loaded machine.
    DictationRecorder recorder(
        DictationRecorder::Dependencies{.clock = std::make_shared<StoppedClock>()});
    {
        PulseAudioTestServer first;
        recorder.start();
        EXPECT_EQ(recorder.stop(), std::nullopt);
    }
    PulseAudioTestServer second;
    recorder.start();
    const auto files = filesIn(DictationRecorder::defaultRecordingsDirectory());
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(recorder.stop(), std::nullopt);
}

TEST(DictationRecorderPulseAudio, AStreamTheServerNeverMakesReadyCountsAsRefused) {
    PulseAudioTestServer server;
    DictationRecorder recorder(MicrophoneAuthorization{});
    recorder.start(); // the connection stands from here on
    recorder.stop();
    // On a loaded machine that first take may be long enough to be kept.
    const auto before = filesIn(DictationRecorder::defaultRecordingsDirectory());
    const pid_t daemon = daemonOf(server);
    ASSERT_GT(daemon, 0);

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    const auto began = std::chrono::steady_clock::now();
    const auto error = errorFrom([&] { recorder.start(); });
    const auto waited = std::chrono::steady_clock::now() - began;
    ::kill(daemon, SIGCONT);
    EXPECT_EQ(error, SorvelError::captureFailed(
                         "The dictation audio recorder failed to start recording."));
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(filesIn(DictationRecorder::defaultRecordingsDirectory()), before);

    // The server answers again: so does the recorder.
    recorder.start();
    EXPECT_EQ(filesIn(DictationRecorder::defaultRecordingsDirectory()).size(), before.size() + 1);
    recorder.stop();
}
