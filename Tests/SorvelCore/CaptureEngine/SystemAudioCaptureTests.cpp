#include "CaptureEngineTestSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/SystemAudioCapture.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "SorvelCore/Support/ManualMonotonicClock.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using Reason = SystemAudioCapture::StreamStopReason;
using SinkInput = PulseAudioMainloop::SinkInputInfo;

namespace {

constexpr double lowToneHz = 500;
constexpr double highToneHz = 1300;

std::string startFailure(const CaptureScope& scope, const std::shared_ptr<CAFTrackWriter>& writer) {
    SystemAudioCapture capture(writer);
    try {
        capture.start(scope);
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        return error.message();
    }
    ADD_FAILURE() << "start succeeded";
    return {};
}

// A capture of one test with its track, a count of handler calls and the two tone files.
struct Recording {
    TemporaryDirectory dir{"system"};
    std::shared_ptr<CAFTrackWriter> writer = std::make_shared<CAFTrackWriter>(
        dir / "system.caf", SystemAudioCapture::audioFormat(48000, 2));
    // Set: the capture keeps its time on this clock, and recordFor moves it.
    std::shared_ptr<ManualMonotonicClock> manualClock;
    SystemAudioCapture capture{writer, manualClock
                                           ? std::shared_ptr<const MonotonicClock>(manualClock)
                                           : systemMonotonicClock()};
    std::atomic<int> stoppedCalls{0};
    std::filesystem::path lowTone = writeTone(dir / "low.wav", lowToneHz, 30);
    std::filesystem::path highTone = writeTone(dir / "high.wav", highToneHz, 30);

    explicit Recording(std::shared_ptr<ManualMonotonicClock> clock = nullptr)
        : manualClock(std::move(clock)) {
        capture.setOnStreamStopped([this] { ++stoppedCalls; });
    }

    // Waits until the track holds this many seconds more than it did when asked; on a manual
    // clock, first moves it on by that much in mix intervals.
    bool recordFor(double seconds) {
        const auto target = writer->bytesWritten() + static_cast<std::int64_t>(seconds * 48000 * 8);
        if (manualClock)
            for (double moved = 0; moved < seconds; moved += 0.1) {
                manualClock->awaitWaiters();
                manualClock->advance(std::chrono::milliseconds(100));
            }
        return waitUntil([&] { return writer->bytesWritten() >= target; },
                         std::chrono::seconds(20));
    }
    // Waits until the last half second of the track holds the tone (the server may take a
    // second or two to deliver the first audio).
    bool waitForTone(double frequencyHz) {
        return waitUntil(
            [&] {
                const auto samples = left();
                return samples.size() >= 24000 &&
                       toneAmplitude(samples, frequencyHz, samples.size() - 24000) > 0.3;
            },
            std::chrono::seconds(15));
    }
    std::vector<float> left() {
        auto channels = readChannels(dir / "system.caf");
        return channels.empty() ? std::vector<float>{} : channels[0];
    }
};

} // namespace

TEST(SystemAudioCapture, ScopeResolutionAndTrackFormat) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(SystemAudioCapture::includedBundleIDs(CaptureScope::allSystemAudio()), Ids{});
    EXPECT_EQ(SystemAudioCapture::includedBundleIDs(CaptureScope::includingApps({})), Ids{});
    EXPECT_EQ(SystemAudioCapture::includedBundleIDs(CaptureScope::includingApps({"b", "a", "C"})),
              (Ids{"C", "a", "b"}));

    // One chosen application is open: the closed one is left out silently.
    EXPECT_EQ(SystemAudioCapture::resolveFilterScope({"app.one", "app.two"}, {"app.two", "x"}),
              Ids{"app.two"});
    try {
        SystemAudioCapture::resolveFilterScope({"com.b", "org.a"}, {"other"});
        ADD_FAILURE() << "no throw";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(),
                  "None of the selected apps for the capture-scope filter (com.b, org.a) are "
                  "currently open. Open one of them, or switch the capture scope to \"System "
                  "audio: everything\".");
    }

    const auto format = SystemAudioCapture::audioFormat(48000, 2);
    EXPECT_EQ(format.sampleRateHz, 48000);
    EXPECT_EQ(format.formatID, AudioStreamDescription::formatLinearPCM);
    EXPECT_EQ(format.formatFlags, 9u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bytesPerFrame, 8u);
    EXPECT_EQ(format.bytesPerPacket, 8u);
    EXPECT_EQ(format.framesPerPacket, 1u);
}

TEST(SystemAudioCapture, AvailableApplicationsOnePerIdentitySortedByName) {
    auto input = [](std::string id, std::string binary, std::string name, long pid) {
        SinkInput info;
        info.applicationID = std::move(id);
        info.processBinary = std::move(binary);
        info.applicationName = std::move(name);
        info.processID = pid;
        return info;
    };
    const std::vector<SinkInput> inputs = {
        input("org.player", "player", "Player 10", 1),
        input("", "mpv", "mpv", 2),                         // identity from the binary
        input("org.player", "player", "Second window", 3),  // same identity: first name kept
        input("", "", "Nameless", 4),                       // no identity at all: skipped
        input("com.sorvel.app", "sorvel", "Ourselves", 99), // this process: skipped
        input("org.other", "other", "player 9", 5),
        input("net.quiet", "quiet", "", 6), // no name: the identity stands in
    };
    const std::vector<SystemAudioCapture::AvailableApplication> expected = {
        {"mpv", "mpv"},
        {"net.quiet", "net.quiet"},
        {"org.other", "player 9"},
        {"org.player", "Player 10"},
    };
    EXPECT_EQ(SystemAudioCapture::availableApplications(inputs, 99), expected);
}

TEST(SystemAudioCapture, WholeSystemHoldsEveryApplicationsSound) {
    PulseAudioTestServer server;
    Recording rec;
    auto low = playAsApplication(rec.lowTone, "com.example.low", "Low");
    auto high = playAsApplication(rec.highTone, "com.example.high", "High");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 2; }));

    rec.capture.start(CaptureScope::includingApps({})); // an empty list is the whole system
    EXPECT_GT(rec.writer->bytesWritten(), 0) << "the first block is written by start";
    ASSERT_TRUE(rec.waitForTone(lowToneHz));
    ASSERT_TRUE(rec.recordFor(1.0));
    rec.capture.stop();
    EXPECT_THROW(rec.writer->append("x", 1), SorvelError) << "stop closes the writer";

    const auto left = rec.left();
    ASSERT_GE(left.size(), 48000u);
    const std::size_t tail = left.size() - 48000; // the last second, all of it after the wait
    EXPECT_GT(toneAmplitude(left, lowToneHz, tail), 0.3);
    EXPECT_GT(toneAmplitude(left, highToneHz, tail), 0.3);
    EXPECT_FALSE(rec.capture.streamStopReason());
    EXPECT_EQ(rec.stoppedCalls, 0);
}

TEST(SystemAudioCapture, ChosenApplicationHoldsOnlyItsOwnSound) {
    PulseAudioTestServer server;
    Recording rec;
    auto low = playAsApplication(rec.lowTone, "com.example.low", "Low");
    // Two instances of one application, identified by its binary (paplay is pacat) as they
    // set no application.id.
    auto high = playAsApplication(rec.highTone, "", "High");
    constexpr double thirdToneHz = 2100;
    auto third = playAsApplication(writeTone(rec.dir / "third.wav", thirdToneHz, 30), "", "Third");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 3; }));

    rec.capture.start(CaptureScope::includingApps({"pacat", "com.example.closed"}));
    ASSERT_TRUE(rec.waitForTone(highToneHz));
    ASSERT_TRUE(rec.waitForTone(thirdToneHz));
    ASSERT_TRUE(rec.recordFor(1.0));
    rec.capture.stop();

    const auto left = rec.left();
    ASSERT_GE(left.size(), 48000u);
    const std::size_t tail = left.size() - 48000;
    EXPECT_GT(toneAmplitude(left, highToneHz, tail), 0.3);
    EXPECT_GT(toneAmplitude(left, thirdToneHz, tail), 0.3);
    EXPECT_LT(toneAmplitude(left, lowToneHz, tail), 0.001);
}

TEST(SystemAudioCapture, ChosenApplicationIsFollowedToAnotherOutput) {
    PulseAudioTestServer server;
    Recording rec;
    auto high = playAsApplication(rec.highTone, "com.example.high", "High");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
    rec.capture.start(CaptureScope::includingApps({"com.example.high"}));
    ASSERT_TRUE(rec.waitForTone(highToneHz));

    // Moving the stream ends the record stream that watched it; the capture watches it anew.
    // The other output has the same layout: a move that changes it is its own case (PipeWire may
    // then feed a recorder of just that stream zeros while the output plays it).
    server.addNullSink("headphones", 48000, 2);
    const auto index = PulseAudioMainloop("test").sinkInputs().at(0).index;
    server.run({"pactl", "move-sink-input", std::to_string(index), "headphones"});
    ASSERT_TRUE(rec.recordFor(1.5));
    EXPECT_TRUE(rec.waitForTone(highToneHz));
    rec.capture.stop();
    EXPECT_FALSE(rec.capture.streamStopReason());
    EXPECT_EQ(rec.stoppedCalls, 0);
}

TEST(SystemAudioCapture, ChosenApplicationRecordsSilenceFollowsLateStreamsAndDropsEndedOnes) {
    PulseAudioTestServer server;
    Recording rec;
    // Open without playing: a process of that executable name runs.
    ChildProcess sleeper("exec sleep 60");
    ASSERT_TRUE(waitUntil([&] { return runCommand("pgrep -x sleep").exitCode == 0; }));
    rec.capture.start(CaptureScope::includingApps({"sleep"}));
    ASSERT_TRUE(rec.recordFor(0.5));
    const auto silentFrames = rec.writer->bytesWritten() / 8;

    // A stream of that identity that starts later is followed; when it ends, the capture goes
    // on in silence.
    const auto shortTone = writeTone(rec.dir / "short.wav", highToneHz, 4);
    auto player = playAsApplication(shortTone, "sleep", "Sleeper");
    ASSERT_TRUE(rec.waitForTone(highToneHz));
    ASSERT_TRUE(waitUntil([&] { return !player->running(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(rec.recordFor(1.0));
    rec.capture.stop();

    EXPECT_FALSE(rec.capture.streamStopReason());
    EXPECT_EQ(rec.stoppedCalls, 0);
    const auto left = rec.left();
    ASSERT_GE(left.size(), static_cast<std::size_t>(silentFrames) + 48000 * 2);
    EXPECT_LT(toneAmplitude(left, highToneHz, 0, static_cast<std::size_t>(silentFrames)), 1e-6);
    EXPECT_LT(toneAmplitude(left, highToneHz, left.size() - 24000), 1e-6)
        << "silence after the stream ended";
}

TEST(SystemAudioCapture, StartFailuresCarryTheirMessages) {
    TemporaryDirectory dir;
    auto writer = std::make_shared<CAFTrackWriter>(dir / "system.caf",
                                                   SystemAudioCapture::audioFormat(48000, 2));
    {
        PulseAudioTestServer server;
        ChildProcess player("exec paplay -d speakers --property=application.id=com.example.on '" +
                            writeTone(dir / "t.wav", 440, 30).string() + "'");
        ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
        EXPECT_EQ(
            startFailure(CaptureScope::includingApps({"org.zed", "com.example.absent"}), writer),
            "None of the selected apps for the capture-scope filter (com.example.absent, "
            "org.zed) are currently open. Open one of them, or switch the capture scope "
            "to \"System audio: everything\".");

        // Without any output there is no default one. The unloads return once the server lists
        // no sink (PipeWire's stand-in for none aside).
        unloadModuleWith(server, "sink_name=speakers");
        unloadModuleWith(server, "sink_name=micfeed");
        for (const auto& sink : server.sinkNames())
            ASSERT_EQ(sink, "auto_null") << "still listed";
        EXPECT_EQ(startFailure(CaptureScope::allSystemAudio(), writer),
                  "No default output available for system-audio capture");
    }
    setenv("PULSE_SERVER", ("unix:" + (dir / "none.sock").string()).c_str(), 1);
    EXPECT_EQ(startFailure(CaptureScope::allSystemAudio(), writer),
              "Could not enumerate the sound server's playback streams (sound server likely not "
              "running): Connection refused");
    EXPECT_THROW(SystemAudioCapture::liveAvailableApplications(), PulseAudioError);

    auto fresh = std::make_shared<CAFTrackWriter>(dir / "fresh.caf",
                                                  SystemAudioCapture::audioFormat(48000, 2));
    SystemAudioCapture capture(fresh);
    EXPECT_THROW(capture.start(CaptureScope::allSystemAudio()), SorvelError);
    EXPECT_EQ(fresh->bytesWritten(), 0);
    EXPECT_NO_THROW(fresh->append("abcdefgh", 8)) << "a failed start leaves the writer open";
}

// A server too busy to let a new client in never answers it (the library would give up only
// after 30 s): a start answers well before that, with the server's word for it, and records
// nothing.
TEST(SystemAudioCapture, StartAnswersPromptlyWhenTheServerNeverAnswers) {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    auto writer = std::make_shared<CAFTrackWriter>(dir / "system.caf",
                                                   SystemAudioCapture::audioFormat(48000, 2));
    server.stall();
    const auto began = std::chrono::steady_clock::now();
    SystemAudioCapture capture(writer);
    try {
        capture.start(CaptureScope::allSystemAudio());
        ADD_FAILURE() << "the start succeeded";
    } catch (const CaptureStartFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "Could not enumerate the sound server's playback streams (sound server likely "
                  "not running): Timeout");
        EXPECT_EQ(failure.kind(), CaptureStartFailure::Kind::connectionTimedOut)
            << "a server that does not answer is not a refusal";
    }
    // Below the library's 30 s, with room for a loaded machine past the 10 s connect limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
    EXPECT_EQ(writer->bytesWritten(), 0);
}

TEST(SystemAudioCapture, LiveApplicationsListsPlayingStreams) {
    PulseAudioTestServer server;
    TemporaryDirectory dir;
    const auto tone = writeTone(dir / "t.wav", 440, 30);
    auto a = playAsApplication(tone, "com.example.zeta", "Zeta");
    auto b = playAsApplication(tone, "com.example.alpha", "alpha");
    auto c = playAsApplication(tone, "com.example.alpha", "Alpha again");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 3; }));
    const auto apps = SystemAudioCapture::liveAvailableApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].bundleID, "com.example.alpha");
    EXPECT_EQ(apps[1], (SystemAudioCapture::AvailableApplication{"com.example.zeta", "Zeta"}));
}

TEST(SystemAudioCapture, TheTrackFollowsTheCaptureClockBlockByBlock) {
    PulseAudioTestServer server;
    Recording rec(std::make_shared<ManualMonotonicClock>());
    rec.capture.start(CaptureScope::allSystemAudio());
    constexpr std::int64_t bytesPerBlock = 480 * 8;
    EXPECT_EQ(rec.writer->bytesWritten(), bytesPerBlock) << "start writes the block now begun";
    // Half a block in, then one mix interval at a time: each interval gives one mix, which
    // writes the blocks begun by then and not one more.
    const auto advance = [&](std::chrono::microseconds step) {
        rec.manualClock->awaitWaiters();
        rec.manualClock->advance(step);
    };
    advance(std::chrono::microseconds(5000));
    for (int interval = 1; interval <= 9; ++interval)
        advance(std::chrono::milliseconds(100));
    // 0.905 s: blocks 0 to 90 have begun.
    ASSERT_TRUE(waitUntil([&] { return rec.writer->bytesWritten() >= 91 * bytesPerBlock; }));
    // A mix reads the clock when it runs: let every mix the ticker queued run before the clock
    // moves on. The ticker waiting again means it has handled 0.905 s (a late wake-up queues its
    // mix only then); a round trip on the capture's queue runs after that mix.
    rec.manualClock->awaitWaiters();
    rec.capture.catchUpWithServer();
    advance(std::chrono::milliseconds(90)); // 0.995 s, short of the next interval: no mix
    rec.manualClock->awaitWaiters();
    EXPECT_EQ(rec.writer->bytesWritten(), 91 * bytesPerBlock);
    rec.capture.stop(); // writes what is due at 0.995 s: blocks 91 to 99
    EXPECT_EQ(rec.writer->bytesWritten(), 100 * bytesPerBlock);
}

TEST(SystemAudioCapture, KillingOurStreamFromOutsideIsAUserStop) {
    PulseAudioTestServer server;
    for (const bool chosenApplication : {false, true}) {
        SCOPED_TRACE(chosenApplication ? "chosen application" : "whole system");
        Recording rec(std::make_shared<ManualMonotonicClock>());
        auto low = playAsApplication(rec.lowTone, "com.example.low", "Low");
        ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
        rec.capture.start(chosenApplication ? CaptureScope::includingApps({"com.example.low"})
                                            : CaptureScope::allSystemAudio());
        ASSERT_TRUE(rec.recordFor(0.3));
        const auto ours = clientSourceOutputs();
        ASSERT_EQ(ours.size(), 1u);
        OutsideClient outsider;
        outsider.killSourceOutput(ours[0]);
        ASSERT_TRUE(waitUntil([&] { return rec.stoppedCalls.load() == 1; }));
        EXPECT_EQ(rec.capture.streamStopReason(), Reason::userStopped());

        // Nothing is written after the stop, however much time passes.
        const auto bytes = rec.writer->bytesWritten();
        rec.manualClock->awaitWaiters();
        rec.manualClock->advance(std::chrono::seconds(1));
        rec.manualClock->awaitWaiters(); // the ticker saw that second and asked for its mix
        rec.capture.stop();              // which ran before stop returned
        EXPECT_EQ(rec.writer->bytesWritten(), bytes);
        EXPECT_EQ(rec.stoppedCalls, 1);
        EXPECT_EQ(rec.capture.streamStopReason(), Reason::userStopped());
    }
}

TEST(SystemAudioCapture, LosingTheOutputOrTheServerIsAFailure) {
    {
        PulseAudioTestServer server;
        Recording rec;
        rec.capture.start(CaptureScope::allSystemAudio());
        ASSERT_TRUE(rec.recordFor(0.3));
        unloadModuleWith(server, "sink_name=speakers");
        ASSERT_TRUE(waitUntil([&] { return rec.stoppedCalls.load() == 1; }));
        const auto reason = rec.capture.streamStopReason();
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->kind, Reason::Kind::failure);
        EXPECT_EQ(reason->message, "Entity killed");
        rec.capture.stop();
    }
    {
        // A chosen application that is open but silent: no stream of ours watches anything,
        // and the server going away still ends the capture.
        Recording rec;
        ChildProcess sleeper("exec sleep 60");
        ASSERT_TRUE(waitUntil([&] { return runCommand("pgrep -x sleep").exitCode == 0; }));
        auto server = std::make_unique<PulseAudioTestServer>();
        rec.capture.start(CaptureScope::includingApps({"sleep"}));
        ASSERT_TRUE(rec.recordFor(0.2));
        server.reset();
        ASSERT_TRUE(waitUntil([&] { return rec.stoppedCalls.load() == 1; }));
        const auto reason = rec.capture.streamStopReason();
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->kind, Reason::Kind::failure);
        EXPECT_FALSE(reason->message.empty());
        rec.capture.stop();
    }
}

namespace {

// The longest stretch, in seconds, of samples[begin, end) in which the tone cannot be heard,
// measured in 50 ms windows.
double longestGapWithoutTone(const std::vector<float>& samples, double frequencyHz,
                             std::size_t begin) {
    constexpr std::size_t window = 2400;
    std::size_t gap = 0, longest = 0;
    for (std::size_t at = begin; at + window <= samples.size(); at += window) {
        gap = toneAmplitude(samples, frequencyHz, at, at + window) > 0.1 ? 0 : gap + window;
        longest = std::max(longest, gap);
    }
    return static_cast<double>(longest) / 48000.0;
}

} // namespace

// PulseAudio ends the stream that watches a moved stream; PipeWire leaves it connected but no
// longer linked when the new output has another channel layout. Either way the capture
// watches the stream anew, and its sound continues in the track within half a second of what
// the server lets newly attached recorders have: a probe recording the new output from the
// moment of the move measures one such wait (PulseAudio renders an idle null sink up to two
// seconds ahead and hands a new recorder only what it renders after it attached; PipeWire a
// quantum). It counts twice, since PipeWire may feed the first new record stream nothing or
// only zeros, and the capture then attaches once more.
namespace {

// A record stream of the test's own, or none when the server did not make it ready in any of a
// few tries of two seconds (PipeWire may never link a stream that watches a stream in the middle
// of a move, and never answers then).
std::unique_ptr<PulseAudioRecordStream>
probeStream(PulseAudioMainloop& loop, PulseAudioRecordStream::Options options,
            const PulseAudioRecordStream::DataHandler& onData) {
    options.readyTimeoutSeconds = 2.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            return std::make_unique<PulseAudioRecordStream>(loop, options, onData);
        } catch (const PulseAudioError&) {
        }
    }
    return nullptr;
}

// One move of a chosen application's stream to the mono output while recording; returns false
// (asserting nothing) when the server itself did not play the stream there at the end, or did
// not deliver it to a recorder of just that stream (or never made such a recorder ready).
bool moveToMonoOutputAndCheck(PulseAudioTestServer& server, std::string& notJudged) {
    Recording rec;
    auto high = playAsApplication(rec.highTone, "com.example.high", "High");
    EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
    rec.capture.start(CaptureScope::includingApps({"com.example.high"}));
    EXPECT_TRUE(rec.waitForTone(highToneHz));

    PulseAudioMainloop probeLoop("probe");
    const auto index = probeLoop.sinkInputs().at(0).index;
    const auto movedAt = static_cast<std::size_t>(rec.writer->bytesWritten() / 8);
    server.run({"pactl", "move-sink-input", std::to_string(index),
                PulseAudioTestServer::microphoneFeedSink});
    const auto moveTime = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> probeFirstDataNanos{-1};
    PulseAudioRecordStream::Options probeOptions;
    probeOptions.sampleSpec = {PA_SAMPLE_FLOAT32LE, 48000, 1};
    probeOptions.sourceName = std::string(PulseAudioTestServer::microphoneFeedSink) + ".monitor";
    probeOptions.fragmentBytes = 480 * 4;
    std::mutex probeLock;
    const auto keep = [&](std::vector<float>& heard, const void* bytes, std::size_t count) {
        std::lock_guard guard(probeLock);
        if (const auto* samples = static_cast<const float*>(bytes))
            heard.insert(heard.end(), samples, samples + count / sizeof(float));
    };
    std::vector<float> heardOnTheNewOutput;
    auto probe = probeStream(probeLoop, probeOptions, [&](const void* bytes, std::size_t count) {
        keep(heardOnTheNewOutput, bytes, count);
        std::int64_t unset = -1;
        probeFirstDataNanos.compare_exchange_strong(
            unset, std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - moveTime)
                       .count());
    });
    // What the server delivers to a recorder of just this stream: the track is judged only where
    // the server itself delivers the moved stream that way.
    PulseAudioRecordStream::Options streamProbeOptions = probeOptions;
    streamProbeOptions.monitoredSinkInputIndex = index;
    std::vector<float> heardOfTheStream;
    auto streamProbe =
        probeStream(probeLoop, streamProbeOptions, [&](const void* bytes, std::size_t count) {
            keep(heardOfTheStream, bytes, count);
        });
    EXPECT_TRUE(rec.recordFor(3.0));
    const bool probesReady = probe && streamProbe;
    if (probe) {
        EXPECT_TRUE(waitUntil([&] { return probeFirstDataNanos.load() >= 0; }));
    }
    streamProbe.reset();
    probe.reset();
    rec.capture.stop();
    if (!probesReady) {
        notJudged = "a probe recorder never became ready";
        return false;
    }
    // PipeWire now and then leaves the moved stream paused on its new output (nothing is heard
    // there either): the track can only follow what the output plays.
    std::vector<float> output;
    std::vector<float> ofTheStream;
    {
        std::lock_guard guard(probeLock);
        output = heardOnTheNewOutput;
        ofTheStream = heardOfTheStream;
    }
    if (ofTheStream.size() < 24000 ||
        toneAmplitude(ofTheStream, highToneHz, ofTheStream.size() - 24000) <= 0.1) {
        notJudged = "a recorder of just the moved stream got " +
                    std::to_string(ofTheStream.size()) + " samples without the tone at the end";
        return false;
    }
    const double outputGapSeconds = longestGapWithoutTone(output, highToneHz, 0);
    const bool outputPlaysAtTheEnd =
        output.size() >= 24000 && toneAmplitude(output, highToneHz, output.size() - 24000) > 0.1;

    const double serverDelaySeconds = static_cast<double>(probeFirstDataNanos.load()) / 1e9;
    const auto left = rec.left();
    EXPECT_LE(longestGapWithoutTone(left, highToneHz, movedAt),
              0.5 + 2 * serverDelaySeconds + outputGapSeconds)
        << "a newly attached recorder waited " << serverDelaySeconds
        << " s for the server; the new output itself went without the tone for " << outputGapSeconds
        << " s";
    if (!outputPlaysAtTheEnd) {
        notJudged = "the new output did not play the stream at the end";
        return false;
    }
    EXPECT_GT(toneAmplitude(left, highToneHz, left.size() - 24000), 0.1);
    EXPECT_FALSE(rec.capture.streamStopReason());
    EXPECT_EQ(rec.stoppedCalls, 0);
    return true;
}

} // namespace

TEST(SystemAudioCapture, ChosenApplicationMovedToAMonoOutputKeepsSounding) {
    PulseAudioTestServer server;
    bool checked = false;
    std::string notJudged;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
        std::string why;
        checked = moveToMonoOutputAndCheck(server, why);
        notJudged += (notJudged.empty() ? "" : "; ") + why;
        EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 0; }));
    }
    // Some PipeWire builds leave every moved stream paused on its new output; the track can only
    // be judged against an output that plays, so such a server has nothing to compare with.
    if (!checked)
        GTEST_SKIP() << "the server never delivered the moved stream on its new output: "
                     << notJudged;
}

// A native PipeWire client names itself only on its client, not on its stream.
TEST(SystemAudioCapture, NativeClientIsListedAndRecordedByItsBinary) {
    PulseAudioTestServer server;
    if (server.kind() != PulseAudioTestServer::Kind::pipeWire)
        GTEST_SKIP() << "native PipeWire clients need the PipeWire server";
    Recording rec;
    ChildProcess player("exec pw-play --target speakers '" + rec.lowTone.string() + "'");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));

    const auto apps = SystemAudioCapture::liveAvailableApplications();
    EXPECT_EQ(apps, (std::vector<SystemAudioCapture::AvailableApplication>{{"pw-cat", "pw-play"}}));
    const auto input = PulseAudioMainloop("test").sinkInputs().at(0);
    EXPECT_EQ(input.processBinary, "pw-cat");
    EXPECT_EQ(input.processID, static_cast<long>(player.pid()));

    rec.capture.start(CaptureScope::includingApps({"pw-cat"}));
    ASSERT_TRUE(rec.waitForTone(lowToneHz));
    ASSERT_TRUE(rec.recordFor(1.0));
    rec.capture.stop();
    const auto left = rec.left();
    EXPECT_GT(toneAmplitude(left, lowToneHz, left.size() - 48000), 0.3);
}

// With no real output a server offers a dummy one ("auto_null": PipeWire's session manager
// always, PulseAudio with module-always-sink); recording it would record nothing a user hears.
TEST(SystemAudioCapture, DummyOutputAloneIsNoOutput) {
    PulseAudioTestServer server;
    if (server.kind() == PulseAudioTestServer::Kind::pulseAudio)
        server.loadModule("module-always-sink", {});
    unloadModuleWith(server, "sink_name=speakers");
    unloadModuleWith(server, "sink_name=micfeed");
    ASSERT_TRUE(waitUntil(
        [&] {
            return server.run({"pactl", "get-default-sink"}) == "auto_null\n";
        },
        std::chrono::seconds(15)));
    TemporaryDirectory dir;
    auto writer = std::make_shared<CAFTrackWriter>(dir / "system.caf",
                                                   SystemAudioCapture::audioFormat(48000, 2));
    EXPECT_EQ(startFailure(CaptureScope::allSystemAudio(), writer),
              "No default output available for system-audio capture");
    EXPECT_EQ(writer->bytesWritten(), 0);
}

// A patchbay removing the links into our record stream leaves it connected on PipeWire but
// silent, with no report: a stream that stops delivering while the application's stream runs
// is attached anew, so the tone comes back after about a second.
TEST(SystemAudioCapture, UnlinkedMonitorStreamIsAttachedAnew) {
    PulseAudioTestServer server;
    if (server.kind() != PulseAudioTestServer::Kind::pipeWire)
        GTEST_SKIP() << "links can be removed behind a client's back on PipeWire only";
    Recording rec;
    auto high = playAsApplication(rec.highTone, "com.example.high", "High");
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
    rec.capture.start(CaptureScope::includingApps({"com.example.high"}));
    ASSERT_TRUE(rec.waitForTone(highToneHz));

    // `pw-link -lI`: a port line ("ID node:port"), then one line per link ("ID |<- ID port").
    std::vector<std::string> links;
    std::istringstream listing(server.run({"pw-link", "-lI"}));
    bool intoOurs = false;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream fields(line);
        std::string id, second;
        fields >> id >> second;
        if (second == "|<-" && intoOurs)
            links.push_back(id);
        else if (second != "|<-" && second != "|->")
            intoOurs = second.rfind("Sorvel:input_", 0) == 0;
    }
    ASSERT_FALSE(links.empty()) << server.run({"pw-link", "-lI"});
    const auto unlinkedAt = static_cast<std::size_t>(rec.writer->bytesWritten() / 8);
    for (const auto& link : links)
        server.run({"pw-link", "-d", link});
    ASSERT_TRUE(rec.recordFor(3.0));
    rec.capture.stop();

    const auto left = rec.left();
    const double gap = longestGapWithoutTone(left, highToneHz, unlinkedAt);
    EXPECT_GT(gap, 0.5) << "the links were removed";
    EXPECT_LE(gap, 1.6);
    EXPECT_GT(toneAmplitude(left, highToneHz, left.size() - 24000), 0.3);
    EXPECT_FALSE(rec.capture.streamStopReason());
}

namespace {

// A recorder of the whole output, where only the chosen application plays: what the server
// itself delivered, and when. If the application's own sound broke up on the output, or the
// server's delivery stalled longer than the capture's jitter buffer covers (less one delivered
// fragment), any recorder would show a dropout, so such a run cannot judge the capture.
class OutputProbe {
public:
    OutputProbe() : loop_("probe") {
        PulseAudioRecordStream::Options options;
        options.sampleSpec = {PA_SAMPLE_FLOAT32LE, 48000, 1};
        options.sourceName = std::string(PulseAudioTestServer::speakersSink) + ".monitor";
        options.fragmentBytes = 2400 * 4;
        stream_ = probeStream(loop_, options, [this](const void* bytes, std::size_t count) {
            std::lock_guard guard(lock_);
            const auto now = std::chrono::steady_clock::now();
            const std::size_t frames = count / sizeof(float);
            if (const auto* samples = static_cast<const float*>(bytes))
                heard_.insert(heard_.end(), samples, samples + frames);
            else
                heard_.resize(heard_.size() + frames, 0.0f);
            if (!start_)
                start_ = now;
            else
                frames_ += static_cast<double>(frames);
            worstLagSeconds_ =
                std::max(worstLagSeconds_,
                         std::chrono::duration<double>(now - *start_).count() - frames_ / 48000.0);
        });
    }
    ~OutputProbe() {
        if (stream_)
            stream_->disconnect();
    }

    // Without a probe stream the server cannot be judged: as if it had stalled for ever.
    double worstLagSeconds() {
        std::lock_guard guard(lock_);
        return stream_ ? worstLagSeconds_ : std::numeric_limits<double>::infinity();
    }
    std::vector<float> heard() {
        std::lock_guard guard(lock_);
        return heard_;
    }

private:
    PulseAudioMainloop loop_;
    std::unique_ptr<PulseAudioRecordStream> stream_;
    std::mutex lock_;
    std::vector<float> heard_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    double frames_ = 0;
    double worstLagSeconds_ = 0;
};

// 5 ms windows without the high tone, counted from its first arrival on.
std::size_t silentWindowsAfterFirstTone(const std::vector<float>& samples) {
    constexpr std::size_t window = 240;
    std::size_t first = 0;
    while (first + window <= samples.size() &&
           toneAmplitude(samples, highToneHz, first, first + window) < 0.2)
        first += window;
    std::size_t silentWindows = 0;
    for (std::size_t at = first; at + window <= samples.size(); at += window)
        silentWindows += toneAmplitude(samples, highToneHz, at, at + window) < 0.2;
    return silentWindows;
}

// Plays the tone as "sleep" from the start or half a second into the capture and returns the
// number of 5 ms windows without it after it first arrived, or nothing when the output itself
// broke up or the server fell too far behind to judge.
std::optional<std::size_t> silentWindowsAfterTheToneArrives(bool appearsLater) {
    constexpr double stallTheJitterBufferCovers =
        (SystemAudioCapture::jitterBufferFrames - 2400) / SystemAudioCapture::sampleRate;
    Recording rec;
    ChildProcess sleeper("exec sleep 60");
    EXPECT_TRUE(waitUntil([&] { return runCommand("pgrep -x sleep").exitCode == 0; }));
    std::unique_ptr<ChildProcess> player;
    if (!appearsLater) {
        player = playAsApplication(rec.highTone, "sleep", "Sleeper");
        EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
    }
    OutputProbe probe;
    rec.capture.start(CaptureScope::includingApps({"sleep"}));
    if (appearsLater) {
        EXPECT_TRUE(rec.recordFor(0.5));
        player = playAsApplication(rec.highTone, "sleep", "Sleeper");
    }
    EXPECT_TRUE(rec.waitForTone(highToneHz));
    EXPECT_TRUE(rec.recordFor(2.0));
    rec.capture.stop();
    const double serverLagSeconds = probe.worstLagSeconds();
    const std::size_t outputSilentWindows = silentWindowsAfterFirstTone(probe.heard());
    player.reset();
    EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 0; }));
    if (serverLagSeconds > stallTheJitterBufferCovers || outputSilentWindows > 0)
        return std::nullopt;
    return silentWindowsAfterFirstTone(rec.left());
}

} // namespace

// Once a chosen application's sound reaches the track it runs on without a dropout, whether the
// stream played when the capture started or appeared later: measured in 5 ms windows. A run in
// which the output itself broke up, or the server's delivery stalled past the jitter buffer, is
// tried again.
TEST(SystemAudioCapture, ChosenApplicationSoundHasNoDropoutOnceItArrives) {
    PulseAudioTestServer server;
    for (const bool appearsLater : {false, true}) {
        SCOPED_TRACE(appearsLater ? "stream appears later" : "stream plays at the start");
        std::optional<std::size_t> silentWindows;
        for (int attempt = 0; attempt < 3 && !silentWindows && !HasFailure(); ++attempt)
            silentWindows = silentWindowsAfterTheToneArrives(appearsLater);
        if (HasFailure())
            return;
        if (!silentWindows)
            GTEST_SKIP() << "the output itself broke up, or the server stalled, in every run";
        EXPECT_EQ(*silentWindows, 0u);
    }
}
