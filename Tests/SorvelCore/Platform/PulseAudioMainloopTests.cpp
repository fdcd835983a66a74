/*
 * Runs the mainloop wrapper and the record stream against a real sound server started by the test.
 * The server object is built before the loop that is meant to reach it, because the loop is given
 * only a client name and no address. Queries go through the loop, while a stream borrows the loop
 * and hands audio and its end to callbacks. Changes on the server's side arrive with a delay, so
 * the tests poll for them instead of checking once.
 */
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace sorvel;
using sorvel::test::PulseAudioTestServer;

namespace {

// Polls on the calling thread every 20 ms for up to about 10 seconds. The deadline is looked at
// only after a failed poll, so a condition that already holds succeeds at once.
template <typename Predicate> bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(PulseAudioMainloop, QueriesServerAndSources) {
    PulseAudioTestServer server;
    PulseAudioMainloop loop("test");
    const auto info = loop.serverInfo();
    EXPECT_EQ(info.defaultSinkName, "speakers");
    EXPECT_EQ(info.defaultSourceName, "virtmic");

    // The flags catch a source that is not listed: without them the expectations inside the loop
    // would simply not run and the test would pass.
    bool sawMonitor = false, sawMicrophone = false;
    for (const auto& source : loop.sources()) {
        if (source.name == "speakers.monitor") {
            sawMonitor = true;
            EXPECT_TRUE(source.isMonitor);
            EXPECT_EQ(source.sampleRate, 48000u);
            EXPECT_EQ(source.channelCount, 2);
            EXPECT_EQ(source.channelPositions.size(), 2u);
        }
        if (source.name == "virtmic") {
            sawMicrophone = true;
            EXPECT_FALSE(source.isMonitor);
        }
    }
    EXPECT_TRUE(sawMonitor);
    EXPECT_TRUE(sawMicrophone);
    // PulseAudio resolves this special name to the current default source, so the answer carries
    // the real name. An unknown name gives an empty result, not an exception.
    const auto defaultSource = loop.source("@DEFAULT_SOURCE@");
    ASSERT_TRUE(defaultSource);
    EXPECT_EQ(defaultSource->name, "virtmic");
    EXPECT_FALSE(loop.source("no-such-source"));
}

TEST(PulseAudioMainloop, UnreachableOrVanishedServerThrowsInsteadOfHanging) {
    sorvel::test::TemporaryDirectory dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "none.sock").string()).c_str(), 1);
    try {
        PulseAudioMainloop loop("test");
        ADD_FAILURE() << "connected to nothing";
    } catch (const PulseAudioError& error) {
        EXPECT_STREQ(error.what(), "Connection refused");
    }

    // Held by pointer so that the server can be destroyed while the loop connected to it lives on.
    auto server = std::make_unique<PulseAudioTestServer>();
    PulseAudioMainloop loop("test");
    server.reset();
    // The lock exists only inside the predicate and is free during each sleep, so the polling does
    // not keep the loop from handling the lost connection.
    EXPECT_TRUE(eventually([&] {
        PulseAudioMainloop::Lock lock(loop);
        return !loop.isConnected();
    }));
    EXPECT_THROW(loop.sources(), PulseAudioError);
}

TEST(PulseAudioRecordStream, DeliversAudioAndReportsAServerSideEnd) {
    PulseAudioTestServer server;
    const auto fifo = server.addPipeSource("tone", "Tone", 32000, 1);
    // The raw format, rate and channel count match the pipe source. With exec the shell becomes
    // sox, so no shell is left between the child process and the tone.
    sorvel::test::ChildProcess feed("exec sox -n -r 32000 -c 1 -t f32 - synth 60 sine 500 > '" +
                                    fifo.string() + "'");
    PulseAudioMainloop loop("test");
    // The callbacks write these while the test thread reads them, hence the atomic and the mutex.
    // They are declared before the stream so that they outlive it.
    std::atomic<std::size_t> bytes{0};
    std::mutex endLock;
    std::string endText;
    PulseAudioRecordStream::Options options;
    options.sampleSpec = {PA_SAMPLE_FLOAT32LE, 32000, 1};
    options.sourceName = "tone";
    // 16384 bytes are 4096 mono float samples, or 128 ms at 32000 Hz.
    options.fragmentBytes = 4096 * 4;
    options.movable = false;
    PulseAudioRecordStream stream(
        loop, options, [&](const void*, std::size_t count) { bytes += count; },
        [&](const std::string& text) {
            std::lock_guard guard(endLock);
            endText = text;
        });
    EXPECT_EQ(stream.sampleSpec().rate, 32000u);
    EXPECT_EQ(stream.deviceName(), "tone");
    // 32000 bytes are 8000 float samples, a quarter of a second of sound.
    ASSERT_TRUE(eventually([&] { return bytes.load() >= 32000 * 4 / 4; }));
    EXPECT_FALSE(stream.hasEnded());

    server.unloadModulesNamed("module-pipe-source");
    // The text is checked as soon as hasEnded() turns true, so the stream has to deliver its end
    // callback before it reports the end.
    ASSERT_TRUE(eventually([&] { return stream.hasEnded(); }));
    {
        std::lock_guard guard(endLock);
        EXPECT_FALSE(endText.empty());
    }
    // Disconnecting has to be harmless both after the server ended the stream and when repeated.
    stream.disconnect();
    stream.disconnect();
}

// A stream that may not move is refused; one that may is connected wherever the server puts it
// (PipeWire's session manager picks the default source), and deviceName() says where.
TEST(PulseAudioRecordStream, AnUnknownSourceIsRefusedOrReplacedVisibly) {
    PulseAudioTestServer server;
    PulseAudioMainloop loop("test");
    PulseAudioRecordStream::Options options;
    options.sampleSpec = {PA_SAMPLE_FLOAT32LE, 48000, 1};
    options.sourceName = "missing";
    options.movable = false;
    try {
        PulseAudioRecordStream stream(loop, options, [](const void*, std::size_t) {});
        ADD_FAILURE() << "connected to a missing source";
    } catch (const PulseAudioError& error) {
        EXPECT_STREQ(error.what(), "No such entity");
    }

    options.movable = true;
    // Either outcome is accepted, but only from the matching server: PipeWire connects the stream
    // to virtmic, PulseAudio still refuses it.
    try {
        PulseAudioRecordStream stream(loop, options, [](const void*, std::size_t) {});
        EXPECT_EQ(server.kind(), PulseAudioTestServer::Kind::pipeWire);
        EXPECT_EQ(stream.deviceName(), "virtmic");
    } catch (const PulseAudioError& error) {
        EXPECT_EQ(server.kind(), PulseAudioTestServer::Kind::pulseAudio);
        EXPECT_STREQ(error.what(), "No such entity");
    }
}
