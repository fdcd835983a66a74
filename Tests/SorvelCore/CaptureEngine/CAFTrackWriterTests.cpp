/*
 * Checks CAFTrackWriter by what it leaves on disk, using readers that share no code with it:
 * ffmpeg for the sample bytes, ffprobe for the stream format and sox for the frame count. Tracks
 * are filled from a repeatable sample series, so a prefix of it can be compared byte for byte with
 * the decoded file. The size field of the header is read straight from the file, which shows its
 * state between appends as well as after closing. The later tests provoke refusals, a process-wide
 * file size limit and a killed child process, and check that the complete appends survive.
 */
#include "CAFTrackWriterTestSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// The number of frames sox (through libsndfile) finds in a file; sox cannot serve as a
// bit-exact reader of float files because libsndfile scales them by their peak.
std::size_t framesCountedBySox(const std::filesystem::path& file) {
    // The leading "0" covers a file sox refuses: its output is then empty and stoul("0") gives 0
    // frames instead of throwing. Otherwise "12305\n" becomes "012305\n", which still reads as
    // 12305, since stoul defaults to base 10 and stops at the newline.
    return std::stoul("0" + commandOutput("sox --i -s '" + file.string() + "' 2>/dev/null"));
}

// Repeatable samples between about -0.499 and 0.501, inside the float range of full scale. The
// seed multiplies the step of the sine, so seed 3 runs through it three times as fast as seed 1.
std::vector<float> knownSamples(std::size_t count, std::size_t seed = 1) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * seed + 1)) + 0.001f;
    return samples;
}

// The floats as they lie in memory. They match ffmpeg's f32le output on a little-endian host,
// which the byte comparisons rely on.
std::string asBytes(const std::vector<float>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

// Compares without printing megabytes of binary on a mismatch.
::testing::AssertionResult sameSamples(const std::string& decoded,
                                       const std::vector<float>& expected, std::size_t count) {
    // The count is in samples, not frames, so a stereo caller passes two per frame. A count beyond
    // the vector is clamped by substr to what there is.
    const std::string bytes = asBytes(expected).substr(0, count * sizeof(float));
    if (decoded == bytes)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    // Stops at the shorter length when one string is a prefix of the other, so a truncated decode
    // reports its own length as the first difference; an empty decode reports byte 0.
    while (at < decoded.size() && at < bytes.size() && decoded[at] == bytes[at])
        ++at;
    return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes, expected "
                                         << bytes.size() << ", first difference at byte " << at;
}

// Reads the data chunk's size field as eight big-endian bytes: a field ending in 01 04 gives (1 <<
// 8) | 4 = 260. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended
// over the higher bits. A file too short to hold the field makes at() throw.
std::int64_t headerDataSize(const std::filesystem::path& file) {
    const std::string bytes = test::readTextFile(file);
    std::int64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size = (size << 8) | static_cast<unsigned char>(bytes.at(static_cast<std::size_t>(
                                 CAFTrackWriter::dataChunkSizeOffset + i)));
    return size;
}

// One channel of 4-byte floats, so in the mono tests a frame count and a sample count are the same
// number.
const auto mono48k = AudioStreamDescription::float32Interleaved(48000, 1);

} // namespace

TEST(CAFTrackWriter, IndependentReadersSeeEveryAppendedSampleAfterEachAppend) {
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    const auto samples = knownSamples(3 * 4096 + 17);
    CAFTrackWriter writer(file, mono48k);
    std::size_t done = 0;
    // The three counts add up to the 12305 samples prepared above, and the last is no multiple of
    // 4096, so a partial block is covered. The size field is expected to exceed the audio by 4,
    // the edit count that opens a CAF data chunk: 4 + 16384 = 16388 after the first round.
    for (const std::size_t count : {4096, 4096, 4096 + 17}) {
        writer.append(samples.data() + done, static_cast<std::uint32_t>(count * sizeof(float)));
        done += count;
        // Without closing: what is on disk now is a whole file.
        EXPECT_EQ(headerDataSize(file), 4 + static_cast<std::int64_t>(done * sizeof(float)));
        EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, done));
        EXPECT_EQ(framesCountedBySox(file), done);
    }
    EXPECT_EQ(writer.bytesWritten(), static_cast<std::int64_t>(samples.size() * sizeof(float)));
    writer.close();
    // Decoded again after closing, to show that close() leaves the audio as the last append left
    // it.
    EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, samples.size()));
    EXPECT_EQ(probedStream(file), "pcm_f32le,48000,1\n");
}

TEST(CAFTrackWriter, StereoSystemTrackKeepsInterleavedChannels) {
    TemporaryDirectory dir;
    const auto file = dir / "system.caf";
    const auto format = AudioStreamDescription::float32Interleaved(48000, 2);
    EXPECT_EQ(format.formatFlags, 9u);
    // Two channels of 4 bytes each. The 2000 samples below are therefore 1000 frames, or 8000
    // bytes.
    EXPECT_EQ(format.bytesPerFrame, 8u);
    const auto samples = knownSamples(2 * 1000, 3);
    {
        // No close() here: the writer is destroyed at the end of the block, before the readers
        // open the file.
        CAFTrackWriter writer(file, format);
        writer.append(samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)));
    }
    EXPECT_EQ(probedStream(file), "pcm_f32le,48000,2\n");
    EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, samples.size()));
}

TEST(CAFTrackWriter, ReplacesAnExistingFile) {
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    // The old content is far longer than the new track. A writer that overwrote it without
    // truncating would leave the size at 100000 bytes, which the size check below would catch.
    test::writeTextFile(file, std::string(100000, 'x'));
    const auto samples = knownSamples(10);
    CAFTrackWriter writer(file, mono48k);
    writer.append(samples.data(), 40);
    writer.close();
    EXPECT_EQ(std::filesystem::file_size(file),
              static_cast<std::uintmax_t>(CAFTrackWriter::audioDataOffset + 40));
    EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, samples.size()));
}

TEST(CAFTrackWriter, FirstBufferTimeAndCallbackComeOnceFromTheFirstNonEmptyAppend) {
    TemporaryDirectory dir;
    CAFTrackWriter writer(dir / "mic.caf", mono48k, std::make_shared<FixedClock>(1700000000.25));
    int calls = 0;
    // Optional, so that a callback that never ran is told apart from one that saw 0 bytes. The 4
    // expected later shows that the first append is already counted when the callback runs.
    std::optional<std::int64_t> bytesSeenByCallback;
    writer.setOnFirstBuffer([&] {
        ++calls;
        bytesSeenByCallback = writer.bytesWritten(); // runs outside the writer's lock
    });
    const float sample = 0.25f;
    // An empty append on an open writer is accepted but must not count as the first buffer: no
    // time, no callback, no failure.
    writer.append(&sample, 0);
    EXPECT_EQ(writer.bytesWritten(), 0);
    EXPECT_FALSE(writer.firstBufferTime());
    EXPECT_EQ(calls, 0);

    writer.append(&sample, sizeof sample);
    writer.append(&sample, sizeof sample);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bytesSeenByCallback, 4);
    EXPECT_EQ(writer.firstBufferTime(), 1700000000.25);

    int lateCalls = 0;
    // The first buffer has already passed, so a handler installed now is never called, neither at
    // once nor by the next append.
    writer.setOnFirstBuffer([&] { ++lateCalls; });
    writer.append(&sample, sizeof sample);
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(writer.bytesWritten(), 12);
    EXPECT_EQ(writer.appendFailureCount(), 0);
    EXPECT_FALSE(writer.firstAppendError());
}

TEST(CAFTrackWriter, AppendAfterCloseCountsFailuresAndKeepsTheFirstMessage) {
    TemporaryDirectory dir;
    CAFTrackWriter writer(dir / "mic.caf", mono48k);
    const float sample = 0.5f;
    writer.append(&sample, sizeof sample);
    writer.close();
    // Closing twice must be harmless; the failures counted below come from the appends alone.
    writer.close();
    EXPECT_EQ(captureMessage([&] { writer.append(&sample, sizeof sample); }),
              "CAFTrackWriter.append called after close()");
    EXPECT_EQ(writer.appendFailureCount(), 1);
    EXPECT_EQ(writer.firstAppendError(), "CAFTrackWriter.append called after close()");
    // Even an empty append is refused once the writer is closed, while an open writer accepts it.
    // The closed state therefore has to be checked before the shortcut for zero bytes.
    EXPECT_THROW(writer.append(&sample, 0), SorvelError);
    EXPECT_EQ(writer.appendFailureCount(), 2);
    EXPECT_EQ(writer.firstAppendError(), "CAFTrackWriter.append called after close()");
    EXPECT_EQ(writer.bytesWritten(), 4);
}

TEST(CAFTrackWriter, RefusesUnusableDescriptionsBeforeCreatingAnyFile) {
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    const std::string invalidTail =
        "). This usually means the audio input was not authorized or no device was available "
        "yet -- check that the sound server is running and that a microphone is selected in "
        "the sound settings and try again.";
    auto zeroRate = mono48k;
    zeroRate.sampleRateHz = 0;
    auto nanRate = mono48k;
    // NaN compares false with every number, so a test such as "rate <= 0" alone would let it
    // through.
    nanRate.sampleRateHz = std::numeric_limits<double>::quiet_NaN();
    auto noChannels = mono48k;
    noChannels.channelsPerFrame = 0;
    auto planar = AudioStreamDescription::float32Interleaved(44100.5, 2);
    // Adding the flag to an otherwise valid description turns 0x9 into 0x29 and leaves
    // bytesPerFrame at 8, as the expected message shows.
    planar.formatFlags |= AudioStreamDescription::flagIsNonInterleaved;
    const struct {
        AudioStreamDescription format;
        std::string message;
    } cases[] = {
        {zeroRate, "Cannot create mic.caf: audio format is invalid (sampleRate=0.0, channels=1, "
                   "bitsPerChannel=32, formatFlags=0x9, bytesPerFrame=4, bytesPerPacket=4, "
                   "framesPerPacket=1, formatID=0x6c70636d" +
                       invalidTail},
        {nanRate, "Cannot create mic.caf: audio format is invalid (sampleRate=nan, channels=1, "
                  "bitsPerChannel=32, formatFlags=0x9, bytesPerFrame=4, bytesPerPacket=4, "
                  "framesPerPacket=1, formatID=0x6c70636d" +
                      invalidTail},
        {noChannels,
         "Cannot create mic.caf: audio format is invalid (sampleRate=48000.0, channels=0, "
         "bitsPerChannel=32, formatFlags=0x9, bytesPerFrame=4, bytesPerPacket=4, "
         "framesPerPacket=1, formatID=0x6c70636d" +
             invalidTail},
        {planar,
         "Cannot create mic.caf: audio format is non-interleaved (planar) PCM "
         "(sampleRate=44100.5, channels=2, bitsPerChannel=32, formatFlags=0x29, bytesPerFrame=8, "
         "bytesPerPacket=8, framesPerPacket=1, formatID=0x6c70636d), which the AudioFile API "
         "does not support for CAF creation. Derive an interleaved format for the file and "
         "interleave the samples before appending."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureMessage([&] { CAFTrackWriter writer(file, c.format); }), c.message);
        // The refusal must come before the file is opened, or an empty mic.caf would be left
        // behind. The cases share one path, so a leftover would fail the following cases as well.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(CAFTrackWriter, CreationFailuresCarryTheStatusAndItsFourCharacterCode) {
    TemporaryDirectory dir;
    // A planar description of another format passes the planar check and is refused as a
    // format the file cannot hold, whose status reads as four letters.
    auto planarAAC = mono48k;
    planarAAC.formatID = 0x61616320; // "aac "
    planarAAC.formatFlags = AudioStreamDescription::flagIsNonInterleaved;
    EXPECT_EQ(captureMessage([&] { CAFTrackWriter writer(dir / "a.caf", planarAAC); }),
              "AudioFileCreateWithURL failed for " + (dir / "a.caf").string() +
                  " with OSStatus 1718449215 ('fmt?') -- format was: sampleRate=48000.0, "
                  "channels=1, bitsPerChannel=32, formatFlags=0x20, bytesPerFrame=4, "
                  "bytesPerPacket=4, framesPerPacket=1, formatID=0x61616320");
    // File system errors print the errno value, which never reads as four letters.
    const auto missing = dir / "no-such-folder" / "mic.caf";
    // Status 2 is ENOENT: the writer does not create missing parent folders.
    EXPECT_EQ(captureMessage([&] { CAFTrackWriter writer(missing, mono48k); }),
              "AudioFileCreateWithURL failed for " + missing.string() +
                  " with OSStatus 2 -- format was: sampleRate=48000.0, channels=1, "
                  "bitsPerChannel=32, formatFlags=0x9, bytesPerFrame=4, bytesPerPacket=4, "
                  "framesPerPacket=1, formatID=0x6c70636d");
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so this reaches a failure
    // while writing the header rather than while opening.
    EXPECT_EQ(captureMessage([&] { CAFTrackWriter writer("/dev/full", mono48k); }),
              "AudioFileCreateWithURL failed for /dev/full with OSStatus " +
                  std::to_string(ENOSPC) + " -- format was: " + mono48k.descriptionText());
}

TEST(CAFTrackWriter, FailedAppendKeepsTheFileAtTheLastCompleteAppend) {
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    CAFTrackWriter writer(file, mono48k);
    std::vector<int> toldFailures;
    writer.setOnFirstFailure([&](int errorNumber) { toldFailures.push_back(errorNumber); });
    const auto samples = knownSamples(64);
    // The file may grow to the header and 100 bytes of audio; beyond that writes fail (EFBIG).
    // The limit is the whole process's: the tests after this one (in the same process when the
    // suite runs as one program) get the old one back, however this one ends.
    struct FileSizeLimit {
        rlimit saved{};
        void (*savedHandler)(int) = SIG_DFL;
        FileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &saved);
            // Exceeding the limit raises SIGXFSZ, whose default action ends the process. With the
            // signal ignored, the write fails with EFBIG instead and the writer gets to handle it.
            savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        }
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, savedHandler);
        }
    } restoreAfterwards;
    // Only the soft limit is lowered. Keeping the old hard limit lets the destructor raise the
    // soft one again without privileges.
    const rlimit limit{CAFTrackWriter::audioDataOffset + 100, restoreAfterwards.saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    writer.append(samples.data(), 64);
    const std::string expected =
        "AudioFileWriteBytes failed with OSStatus " + std::to_string(EFBIG);
    // With 64 bytes of audio on disk, another 64 would end at 128, beyond the 100 allowed. At most
    // 36 of them can reach the file before the write fails, and those must be taken back.
    EXPECT_EQ(captureMessage([&] { writer.append(samples.data() + 16, 64); }), expected);
    EXPECT_THROW(writer.append(samples.data() + 16, 200), SorvelError);
    EXPECT_EQ(writer.appendFailureCount(), 2);
    EXPECT_EQ(writer.firstAppendError(), expected);
    EXPECT_EQ(writer.bytesWritten(), 64);
    EXPECT_EQ(headerDataSize(file), 4 + 64);
    // The append cut short at the limit left no bytes past the last complete one, and the
    // first failure, only that, was told with its error number.
    EXPECT_EQ(std::filesystem::file_size(file), CAFTrackWriter::audioDataOffset + 64);
    EXPECT_EQ(toldFailures, std::vector<int>{EFBIG});
    // Later appends that fit again go on at the same place.
    writer.append(samples.data() + 16, 32);
    // 64 + 32 = 96 bytes still fit under the 100 allowed. The append restarts at sample 16, where
    // the last complete one ended, so the track equals the first 96 / 4 = 24 samples without a
    // gap.
    EXPECT_EQ(writer.bytesWritten(), 96);
    writer.close();
    EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, 24));
}

// A child appends blocks in a loop and reports each completed append through a pipe; the
// parent kills it with SIGKILL mid-stream. The file must hold every reported append and at most
// the one that was in flight, and independent readers must open it.
TEST(CAFTrackWriter, SurvivesSigkillWhileAppending) {
    TemporaryDirectory dir;
    const auto file = dir / "mic.caf";
    constexpr std::size_t blockFrames = 4096;
    const auto samples = knownSamples(blockFrames * 400);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The writer exists in the child alone, so nothing in the parent can complete or close the
        // file after the kill.
        CAFTrackWriter writer(file, mono48k);
        // Stops short of the end of the samples, so a parent slowed by a busy machine still
        // finds the track free of wrap-around; then waits for the kill.
        for (std::uint32_t done = 1; done <= 398; ++done) {
            const std::size_t block = done - 1;
            writer.append(samples.data() + block * blockFrames, blockFrames * sizeof(float));
            // A number is sent after its append has returned, so each one received stands for a
            // finished append. On a failed report _exit leaves at once, without running the test
            // program's own cleanup in the child.
            if (::write(report[1], &done, sizeof done) != sizeof done)
                _exit(3);
        }
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    std::uint32_t completed = 0;
    while (completed < 150 && ::read(report[0], &completed, sizeof completed) == sizeof completed) {
    }
    ::kill(child, SIGKILL);
    std::uint32_t value;
    // Takes the reports still waiting in the pipe when the child died: with 150 read and 151 to
    // 163 queued, completed ends at 163. The loop ends because the parent has closed its own write
    // end; otherwise read would wait forever.
    while (::read(report[0], &value, sizeof value) == sizeof value)
        completed = value;
    ::close(report[0]);
    int status = 0;
    // Once the child is reaped, no write of its can still be under way, so the file no longer
    // changes while it is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Rules out a child that ended by itself, for example through _exit(3), which would make the
    // test pass without an interrupted append.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GE(completed, 150u);
    ASSERT_LT(completed, 399u); // the comparison below assumes no wrap-around

    const std::size_t frames = framesCountedBySox(file);
    // A kill between an append and its report leaves one block more than reported: for 163
    // reports, 667648 or 671744 frames. Any other count means a lost or a torn append.
    ASSERT_TRUE(frames == completed * blockFrames || frames == (completed + 1) * blockFrames)
        << frames << " frames on disk, " << completed << " appends reported";
    EXPECT_TRUE(sameSamples(decodedByFFmpeg(file), samples, frames));
}
