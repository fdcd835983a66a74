#include "CAFTrackWriterTestSupport.hpp"
#include "CaptureEngineTestSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/LevelMeter.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <numbers>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// A TCP port on the loopback nobody listens on now (the system picks it).
int unusedLocalPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Never exactly zero, so the recording's leading silence cannot be mistaken for it.
std::vector<float> knownSamples(std::size_t count, float scale) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = scale * (0.3f + 0.25f * std::sin(0.013f * static_cast<float>(i)));
    return samples;
}

// Writes the samples and then two buffers' worth of padding, since the capture hands audio to
// the writer in whole buffers while it runs.
void writeToFifo(const std::filesystem::path& fifo, std::vector<float> samples,
                 std::size_t channels = 1) {
    samples.resize(samples.size() + 2 * 4096 * channels, 0.01f);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        ASSERT_GT(n, 0);
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::vector<float> readTrack(const std::filesystem::path& file) {
    AudioFileReader reader(file);
    EXPECT_EQ(reader.channelCount(), 1);
    std::vector<std::vector<float>> block;
    std::vector<float> all;
    while (reader.read(block, 1 << 16) > 0)
        all.insert(all.end(), block[0].begin(), block[0].end());
    return all;
}

// Where `expected` starts inside `recorded`, if it is there in full.
std::optional<std::size_t> findRun(const std::vector<float>& recorded,
                                   const std::vector<float>& expected) {
    for (std::size_t start = 0; start + expected.size() <= recorded.size(); ++start) {
        if (recorded[start] != expected[0])
            continue;
        if (std::equal(expected.begin(), expected.end(), recorded.begin() + start))
            return start;
    }
    return std::nullopt;
}

// Polls the growing track (whole on disk after every append) until the samples are in it.
bool waitForRun(const std::filesystem::path& file, const std::vector<float>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (findRun(readTrack(file), expected))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct LevelLog {
    std::mutex lock;
    std::vector<float> levels;
    MicrophoneCapture::LevelHandler handler() {
        return [this](float decibels) {
            std::lock_guard guard(lock);
            levels.push_back(decibels);
        };
    }
    std::vector<float> snapshot() {
        std::lock_guard guard(lock);
        return levels;
    }
};

} // namespace

TEST(MicrophoneCapture, KnownSamplesLandInMicCafBitExact) {
    PulseAudioTestServer server;
    const auto fifo = server.addPipeSource("testmic", "Test Mic", 48000, 1);
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";

    MicrophoneCapture capture("testmic");
    const auto format = capture.fileFormat();
    EXPECT_EQ(format, AudioStreamDescription::float32Interleaved(48000, 1));
    auto writer = std::make_shared<CAFTrackWriter>(file, format);
    LevelLog levels;
    capture.setOnLevel(levels.handler());
    capture.start(writer);

    const auto samples = knownSamples(48000, 1.0f);
    writeToFifo(fifo, samples);
    ASSERT_TRUE(waitForRun(file, samples));
    capture.stop();
    EXPECT_THROW(writer->append(samples.data(), 4), SorvelError) << "stop() closes the writer";

    // An independent reader agrees, sample for sample.
    const std::string decoded = decodedByFFmpeg(file);
    const std::string expected(reinterpret_cast<const char*>(samples.data()),
                               samples.size() * sizeof(float));
    EXPECT_NE(decoded.find(expected), std::string::npos);
    EXPECT_EQ(decoded.size(), static_cast<std::size_t>(writer->bytesWritten()));
    EXPECT_EQ(probedStream(file), "pcm_f32le,48000,1\n");

    // One level per buffer of 4096 frames (the last one shorter); a buffer within the known
    // block reads as the whole block does.
    const auto seen = levels.snapshot();
    const auto frames = static_cast<std::size_t>(writer->bytesWritten() / 4);
    EXPECT_EQ(seen.size(), (frames + 4095) / 4096);
    const float loudest = *std::max_element(seen.begin(), seen.end());
    EXPECT_NEAR(loudest, LevelMeter::decibels(samples), 1.5);
}

TEST(MicrophoneCapture, StereoInputRecordsItsLeftChannelAsMono) {
    PulseAudioTestServer server;
    const auto fifo = server.addPipeSource("stereomic", "Stereo Mic", 48000, 2);
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    MicrophoneCapture capture("stereomic");
    EXPECT_EQ(capture.fileFormat(), AudioStreamDescription::float32Interleaved(48000, 1));
    auto writer = std::make_shared<CAFTrackWriter>(file, capture.fileFormat());
    capture.start(writer);

    const auto left = knownSamples(24000, 1.0f);
    const auto right = knownSamples(24000, -0.5f);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    writeToFifo(fifo, interleaved, 2);
    ASSERT_TRUE(waitForRun(file, left));
    capture.stop();
    EXPECT_FALSE(findRun(readTrack(file), std::vector<float>(right.begin(), right.begin() + 64)));
}

TEST(MicrophoneCapture, DefaultSourceAtItsOwnRateRecordsWhatReachesIt) {
    PulseAudioTestServer server;
    // A 44.1 kHz default source: the track keeps that rate rather than converting.
    const auto fifo = server.addPipeSource("sine", "Sine", 44100, 1);
    server.run({"pactl", "set-default-source", "sine"});
    ASSERT_TRUE(waitUntil([&] { return server.run({"pactl", "get-default-source"}) == "sine\n"; }));
    ChildProcess tone("exec sox -n -r 44100 -c 1 -t f32 - synth 60 sine 440 vol 0.1 > '" +
                      fifo.string() + "'");
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    MicrophoneCapture capture;
    EXPECT_EQ(capture.fileFormat().sampleRateHz, 44100);
    auto writer = std::make_shared<CAFTrackWriter>(file, capture.fileFormat());
    LevelLog levels;
    capture.setOnLevel(levels.handler());
    capture.start(writer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (writer->bytesWritten() < 44100 * 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    capture.stop();

    AudioFileReader reader(file);
    EXPECT_EQ(reader.sampleRateHz(), 44100);
    const auto recorded = readTrack(file);
    ASSERT_GE(recorded.size(), 44100u);
    // The tone plays at 1/10 of full scale; it dominates the recording.
    const std::vector<float> tail(recorded.end() - 22050, recorded.end());
    const auto power = [&](double hz) {
        const double c = 2 * std::cos(2 * std::numbers::pi * hz / 44100);
        double s1 = 0, s2 = 0;
        for (const float x : tail) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return (s1 * s1 + s2 * s2 - c * s1 * s2) / (22050.0 * 22050.0);
    };
    EXPECT_GT(power(440), 100 * power(1000));
    ASSERT_FALSE(levels.snapshot().empty());
    EXPECT_GT(levels.snapshot().back(), -40);
}

TEST(MicrophoneCapture, ListsInputSourcesInNaturalOrderWithoutMonitors) {
    PulseAudioTestServer server;
    server.addPipeSource("mic_ten", "Mic 10", 48000, 1);
    server.addPipeSource("mic_two", "Mic 2", 48000, 1);
    server.addPipeSource("mic_three", "mic 3", 44100, 2);
    const auto devices = MicrophoneCapture::availableInputDevices();
    std::vector<std::string> ours;
    for (const auto& device : devices) {
        EXPECT_EQ(device.uid.find(".monitor"), std::string::npos) << device.uid;
        if (device.uid.rfind("mic_", 0) == 0)
            ours.push_back(device.name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Mic 2", "mic 3", "Mic 10"}));
    EXPECT_NE(std::find_if(devices.begin(), devices.end(),
                           [](const InputDevice& d) {
                               return d.uid == PulseAudioTestServer::microphoneSource;
                           }),
              devices.end());
    // The server itself does have monitors.
    const auto all = server.sourceNames();
    EXPECT_NE(std::find(all.begin(), all.end(), "speakers.monitor"), all.end());
}

TEST(MicrophoneCapture, UnknownOrMonitorUIDIsNotFound) {
    PulseAudioTestServer server;
    for (const std::string uid : {"no-such-mic", "speakers.monitor"}) {
        EXPECT_EQ(captureMessage([&] { MicrophoneCapture capture(uid); }),
                  "Requested input microphone \"" + uid +
                      "\" was not found among the available input devices.");
        // Told apart from the server's refusals: the user is to choose another microphone.
        EXPECT_EQ(startFailureKind([&] { MicrophoneCapture capture(uid); }),
                  CaptureStartFailure::Kind::deviceNotFound);
    }
}

TEST(MicrophoneCapture, UnreachableServerIsACaptureFailureWithTheServersError) {
    TemporaryDirectory dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "nothing.sock").string()).c_str(), 1);
    EXPECT_EQ(captureMessage([] { MicrophoneCapture capture; }),
              "Cannot reach the sound server: Connection refused");
    EXPECT_EQ(startFailureKind([] { MicrophoneCapture capture; }),
              CaptureStartFailure::Kind::connectionFailed)
        << "no server is not a matter of access";
    EXPECT_TRUE(MicrophoneCapture::availableInputDevices().empty());
}

// A server that refuses us (a TCP socket that lets in only the holders of its cookie; a local
// socket always lets in its own user) is the one start failure that is a matter of access.
TEST(MicrophoneCapture, AServerThatRefusesUsIsAnAccessRefusal) {
    PulseAudioTestServer server;
    if (server.kind() == PulseAudioTestServer::Kind::pipeWire)
        GTEST_SKIP() << "PipeWire's pulse server offers no socket that checks a cookie";
    const auto cookie = [&](const char* name, char fill) {
        const auto file = server.folder() / name;
        std::ofstream(file, std::ios::binary) << std::string(256, fill);
        return file;
    };
    const int port = unusedLocalPort();
    server.loadModule("module-native-protocol-tcp",
                      {"listen=127.0.0.1", "port=" + std::to_string(port), "auth-anonymous=0",
                       "auth-cookie-enabled=1",
                       "auth-cookie=" + cookie("server-cookie", 'a').string()});
    setenv("PULSE_SERVER", ("tcp:127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("PULSE_COOKIE", cookie("our-cookie", 'b').c_str(), 1);
    EXPECT_EQ(captureMessage([] { MicrophoneCapture capture; }),
              "Cannot reach the sound server: Access denied");
    EXPECT_EQ(startFailureKind([] { MicrophoneCapture capture; }),
              CaptureStartFailure::Kind::accessRefused);
}

TEST(MicrophoneCapture, RefusedPermissionFailsBeforeAnyServerContact) {
    TemporaryDirectory dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "nothing.sock").string()).c_str(), 1);
    int requests = 0;
    const MicrophoneAuthorization denied([] { return MicrophoneAuthorization::Status::denied; },
                                         [&] { return ++requests, true; });
    EXPECT_EQ(captureMessage([&] { MicrophoneCapture capture(std::nullopt, denied); }),
              "Microphone access is denied or restricted. Check that the sound server is "
              "running and that a microphone is selected in the sound settings, then try again.");
    EXPECT_EQ(startFailureKind([&] { MicrophoneCapture capture(std::nullopt, denied); }),
              CaptureStartFailure::Kind::accessRefused);
    const MicrophoneAuthorization refusedPrompt(
        [] { return MicrophoneAuthorization::Status::notDetermined; },
        [&] { return ++requests, false; });
    EXPECT_EQ(captureMessage([&] { MicrophoneCapture capture("x", refusedPrompt); }),
              "Microphone access was not granted. Check that the sound server is running and "
              "that a microphone is selected in the sound settings, then try again.");
    EXPECT_EQ(requests, 1);
}

TEST(MicrophoneCapture, StopInAnyStateClosesTheWriterAtMostOnce) {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    {
        MicrophoneCapture capture;
        capture.stop();
        capture.stop();
    }
    MicrophoneCapture capture(PulseAudioTestServer::microphoneSource);
    auto writer = std::make_shared<CAFTrackWriter>(dir / "mic.caf", capture.fileFormat());
    capture.start(writer);
    capture.stop();
    capture.stop();
    EXPECT_THROW(writer->append("abcd", 4), SorvelError);
    EXPECT_EQ(writer->appendFailureCount(), 1);
}

// PulseAudio refuses a stream for a source that is gone; PipeWire's session manager connects
// it to the default source instead. Either way the start fails as not found, and the default
// microphone (fed with a tone meanwhile) never reaches the track.
TEST(MicrophoneCapture, StartFailsWhenTheSourceVanishedAndLeavesTheWriterToItsOwner) {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    ChildProcess voice("exec paplay -d micfeed '" + writeTone(dir / "voice.wav", 440, 60).string() +
                       "'");
    const auto module = server.loadModule(
        "module-pipe-source", {"source_name=gone", "file=" + (dir / "gone.fifo").string(),
                               "format=float32le", "rate=48000", "channels=1"});
    server.waitForSource("gone");
    MicrophoneCapture capture("gone");
    auto writer = std::make_shared<CAFTrackWriter>(dir / "mic.caf", capture.fileFormat());
    server.unloadModule(module);
    ASSERT_TRUE(waitUntil([&] {
        const auto names = server.sourceNames();
        return std::find(names.begin(), names.end(), "gone") == names.end();
    }));
    EXPECT_EQ(captureMessage([&] { capture.start(writer); }),
              "Requested input microphone \"gone\" was not found among the available input "
              "devices.");
    EXPECT_EQ(startFailureKind([&] { capture.start(writer); }),
              CaptureStartFailure::Kind::deviceNotFound);
    EXPECT_EQ(writer->bytesWritten(), 0) << "nothing of another microphone";
    EXPECT_TRUE(clientSourceOutputs().empty()) << "no stream of ours is left recording";
    const float sample = 0.5f;
    writer->append(&sample, sizeof sample); // still open: the owner closes it
    capture.stop();
    EXPECT_THROW(writer->append(&sample, sizeof sample), SorvelError);
}

// A server too busy to serve a new stream never answers for it (the library would give up only
// after 30 s): a start answers well before that and records nothing.
TEST(MicrophoneCapture, StartAnswersPromptlyWhenTheServerNeverAnswersForTheStream) {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    MicrophoneCapture capture; // connected, and its microphone found, before the server stalls
    auto writer = std::make_shared<CAFTrackWriter>(dir / "mic.caf", capture.fileFormat());
    server.stall();
    const auto began = std::chrono::steady_clock::now();
    try {
        capture.start(writer);
        ADD_FAILURE() << "the start succeeded";
    } catch (const CaptureStartFailure& failure) {
        EXPECT_EQ(failure.message(), "AVAudioEngine failed to start: Timeout");
        EXPECT_EQ(failure.kind(), CaptureStartFailure::Kind::streamTimedOut)
            << "a server that does not answer is not a refusal";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(writer->bytesWritten(), 0);
    capture.stop();
}

// A source "first" playing 1000 Hz and a voice of 440 Hz spoken into the test server's own
// microphone "virtmic"; the capture records "first" (chosen, or as the default) and is moved
// away from it as a sound settings panel would (PulseAudio), or by "first" going away (PipeWire's
// session manager may put a running stream back on the source it was asked for, but moves it to
// the default one when that source goes away).
// "first" is fed through a sink of its own so that it runs at the pace of a real device: a pipe
// source delivers as fast as its writer writes, and the overruns that causes on a busy machine
// tear the tone the test listens for.
struct MoveAwayFromFirst {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    std::uint32_t firstFeed = server.addNullSink("firstfeed", 48000, 1);
    std::uint32_t firstSource = loadFirst();
    ChildProcess firstVoice{"exec paplay -d firstfeed '" +
                            writeTone(dir / "first.wav", 1000, 60).string() + "'"};
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<int> losses{0};
    std::unique_ptr<MicrophoneCapture> capture;
    std::shared_ptr<CAFTrackWriter> writer;

    void start(std::optional<std::string> deviceUID) {
        capture = std::make_unique<MicrophoneCapture>(deviceUID, MicrophoneAuthorization(),
                                                      [this](const std::string& line) {
                                                          std::lock_guard guard(lock);
                                                          lines.push_back(line);
                                                      });
        capture->setOnLost([this](const std::string&) { ++losses; });
        writer = std::make_shared<CAFTrackWriter>(dir / "mic.caf", capture->fileFormat());
        capture->start(writer);
        // Recording for real (the server has linked us to it) before anyone moves the stream.
        ASSERT_TRUE(waitForTrackTone(1000));
    }
    std::uint32_t loadFirst() {
        const auto module = server.loadModule(
            "module-remap-source", {"source_name=first", "master=firstfeed.monitor", "channels=1",
                                    "source_properties=device.description=First"});
        server.waitForSource("first");
        return module;
    }
    bool waitForTrackTone(double hz) {
        return waitUntil(
            [&] {
                const auto track = readChannels(dir / "mic.caf");
                return !track.empty() && track[0].size() >= 24000 &&
                       toneAmplitude(track[0], hz, track[0].size() - 24000) > 0.2;
            },
            std::chrono::seconds(15));
    }
    std::unique_ptr<ChildProcess> moveToVirtmic() {
        const auto ours = clientSourceOutputs("first");
        EXPECT_EQ(ours.size(), 1u);
        auto voice = std::make_unique<ChildProcess>(
            "exec paplay -d micfeed '" + writeTone(dir / "voice.wav", 440, 60).string() + "'");
        if (server.kind() == PulseAudioTestServer::Kind::pulseAudio && !ours.empty())
            server.run({"pactl", "move-source-output", std::to_string(ours[0]), "virtmic"});
        else
            server.unloadModule(firstSource);
        return voice;
    }
    bool logged(const std::string& line) {
        std::lock_guard guard(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Without a chosen device, recording goes on from the microphone the server moved us to.
TEST(MicrophoneCapture, TheDefaultMicrophoneMovedToAnotherMicrophoneIsLoggedAndRecordingGoesOn) {
    MoveAwayFromFirst setup;
    setup.server.run({"pactl", "set-default-source", "first"});
    ASSERT_TRUE(waitUntil([&] {
        return setup.server.run({"pactl", "get-default-source"}) == "first\n";
    }));
    setup.start(std::nullopt);
    const auto voice = setup.moveToVirtmic();
    EXPECT_TRUE(waitUntil([&] {
        return setup.logged("[MicrophoneCapture] The microphone moved from \"first\" to "
                            "\"virtmic\"; recording goes on from \"virtmic\".");
    }));
    EXPECT_TRUE(setup.waitForTrackTone(440));
    EXPECT_EQ(setup.losses.load(), 0);
    EXPECT_NO_THROW(setup.capture->stop());
}

// The user chose "first": another device, even a microphone, is not what they asked for. The
// track keeps what "first" gave and nothing of the other device.
TEST(MicrophoneCapture, AChosenMicrophoneMovedToAnotherDeviceIsLostAndNothingAfterIsKept) {
    MoveAwayFromFirst setup;
    setup.start("first");
    const auto voice = setup.moveToVirtmic();
    ASSERT_TRUE(waitUntil([&] { return setup.losses.load() > 0; }));
    const auto bytesAtLoss = setup.writer->bytesWritten();
    // Another recorder of the other device gets a second of the voice meanwhile.
    const auto observed = setup.dir / "observed.raw";
    ChildProcess observer("exec parec -d virtmic --raw --format=float32le --channels=1 "
                          "--rate=48000 > '" +
                          observed.string() + "'");
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(observed, error);
        return !error && size >= 48000 * sizeof(float);
    }));
    setup.capture->stop();

    EXPECT_EQ(setup.losses.load(), 1);
    EXPECT_EQ(setup.writer->bytesWritten(), bytesAtLoss);
    const auto track = readChannels(setup.dir / "mic.caf");
    ASSERT_EQ(track.size(), 1u);
    EXPECT_GT(toneAmplitude(track[0], 1000, track[0].size() - 24000), 0.2);
    double loudestVoice = 0;
    for (std::size_t begin = 0; begin + 12000 <= track[0].size(); begin += 12000)
        loudestVoice = std::max(loudestVoice, toneAmplitude(track[0], 440, begin, begin + 12000));
    EXPECT_LT(loudestVoice, 0.02);
    if (setup.server.kind() == PulseAudioTestServer::Kind::pulseAudio) {
        EXPECT_TRUE(setup.logged(
            "[MicrophoneCapture] The microphone is lost: the sound server moved the recording "
            "from \"first\" to \"virtmic\", not the chosen microphone. The microphone track "
            "ends here; what was recorded before is kept."));
    }
}

// PipeWire makes an output's monitor the default source when no microphone is left (PulseAudio
// falls back to one too): "the default microphone" must never be a monitor. Another input
// device stands in; without one there is no input, and nothing records the output.
TEST(MicrophoneCapture, TheDefaultMicrophoneIsNeverAMonitor) {
    for (const bool withOtherInput : {false, true}) {
        SCOPED_TRACE(withOtherInput ? "another input device" : "no input device");
        PulseAudioTestServer server;
        unloadModuleWith(server, "source_name=virtmic");
        ASSERT_TRUE(waitUntil([&] {
            const auto names = server.sourceNames();
            return std::find(names.begin(), names.end(), "virtmic") == names.end();
        }));
        if (withOtherInput)
            server.addPipeSource("usbmic", "USB Mic", 44100, 1);
        server.run({"pactl", "set-default-source", "speakers.monitor"});
        ASSERT_TRUE(waitUntil([&] {
            return server.run({"pactl", "get-default-source"}) == "speakers.monitor\n";
        }));
        std::vector<std::string> lines;
        MicrophoneCapture capture(std::nullopt, MicrophoneAuthorization(),
                                  [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(capture.fileFormat().sampleRateHz, withOtherInput ? 44100.0 : 0.0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("[MicrophoneCapture] The default source "
                                        "\"speakers.monitor\" is an output's monitor, not a "
                                        "microphone; ") +
                                (withOtherInput ? "recording \"usbmic\" instead."
                                                : "no microphone is available."));
        if (!withOtherInput) {
            // Even asked to record, it records no monitor.
            TemporaryDirectory dir;
            auto writer = std::make_shared<CAFTrackWriter>(
                dir / "mic.caf", AudioStreamDescription::float32Interleaved(48000, 1));
            EXPECT_EQ(captureMessage([&] { capture.start(writer); }),
                      "No microphone is available: the sound server connected the microphone "
                      "stream to \"speakers.monitor\", which is not a microphone.");
            EXPECT_EQ(writer->bytesWritten(), 0);
            EXPECT_TRUE(clientSourceOutputs().empty());
        }
    }
}

TEST(MicrophoneCapture, TrackFormatKeepsChannelZeroOfTheInput) {
    auto planarStereo = AudioStreamDescription::float32Interleaved(48000, 2);
    planarStereo.formatFlags |= AudioStreamDescription::flagIsNonInterleaved;
    planarStereo.bytesPerFrame = planarStereo.bytesPerPacket = 4;
    AudioStreamDescription int16;
    int16.sampleRateHz = 16000;
    int16.formatID = AudioStreamDescription::formatLinearPCM;
    int16.formatFlags = AudioStreamDescription::flagIsSignedInteger;
    int16.bitsPerChannel = 16;
    int16.channelsPerFrame = 4;
    auto fourBit = int16;
    fourBit.bitsPerChannel = 4;
    const struct {
        AudioStreamDescription input;
        std::uint32_t flags, bytes, bits;
    } cases[] = {
        {planarStereo, 0x9, 4, 32},
        {int16, 0xc, 2, 16},
        {fourBit, 0xc, 1, 4},
    };
    for (const auto& c : cases) {
        const auto file = MicrophoneCapture::cafFileFormat(c.input);
        EXPECT_EQ(file.sampleRateHz, c.input.sampleRateHz);
        EXPECT_EQ(file.formatID, AudioStreamDescription::formatLinearPCM);
        EXPECT_EQ(file.formatFlags, c.flags);
        EXPECT_EQ(file.bytesPerPacket, c.bytes);
        EXPECT_EQ(file.bytesPerFrame, c.bytes);
        EXPECT_EQ(file.framesPerPacket, 1u);
        EXPECT_EQ(file.channelsPerFrame, 1u);
        EXPECT_EQ(file.bitsPerChannel, c.bits);
    }
}
