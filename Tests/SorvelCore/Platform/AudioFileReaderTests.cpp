/*
 * Reads known audio back through AudioFileReader and compares it with the formula that made it. A
 * two-second stereo signal with a different tone in each channel is written as CAF, and the ffmpeg
 * command line turns it into the other formats. PCM and FLAC are compared sample by sample, while
 * lossy formats and mixes are judged by length and by the power left at each tone. The remaining
 * tests feed the reader damaged, foreign and randomly mutated files, and check that FFmpeg is
 * mapped into the process only once a file is read.
 */
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/AudioFileReaderError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include <sys/stat.h>
#include <unistd.h>

using namespace sorvel;
using sorvel::test::TemporaryDirectory;

namespace {

constexpr int rateHz = 48000;
// Two seconds: 96000 frames per channel, so 192000 interleaved floats and 768000 bytes of samples.
constexpr std::size_t sourceFrames = 2 * rateHz;

// Left: 440 Hz at 0.5; right: 1000 Hz at 0.25.
float sourceSample(std::size_t frame, int channel) {
    // Computed in double and narrowed to float at the end, so the writer's input and each later
    // comparison get bit-identical values for the same frame.
    const double t = static_cast<double>(frame) / rateHz;
    return channel == 0 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t))
                        : static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * t));
}

std::vector<float> interleavedSource() {
    std::vector<float> samples(sourceFrames * 2);
    for (std::size_t i = 0; i < sourceFrames; ++i) {
        samples[2 * i] = sourceSample(i, 0);
        samples[2 * i + 1] = sourceSample(i, 1);
    }
    return samples;
}

// There is no explicit close; callers open the file only after the writer has been destroyed on
// return.
void writeSourceCAF(const std::filesystem::path& file) {
    const auto samples = interleavedSource();
    CAFTrackWriter writer(file, AudioStreamDescription::float32Interleaved(rateHz, 2));
    writer.append(samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)));
}

// ASSERT_EQ needs a function returning void, and a failure leaves only this function: the calling
// test carries on and then fails on the missing output too. The paths are single-quoted for the
// shell, so they may hold spaces but no single quote.
void convert(const std::filesystem::path& from, const std::filesystem::path& to,
             const std::string& options) {
    const std::string command =
        "ffmpeg -v error -y -i '" + from.string() + "' " + options + " '" + to.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Power of one frequency in a block (Goertzel), normalised so a full-scale sine gives ~0.25.
double tonePower(const std::vector<float>& samples, double frequencyHz, double sampleRateHz) {
    // The recurrence needs only this coefficient and the last two states. A sine of amplitude A
    // that fills the block gives A²/4, so 0.5 yields 0.0625 and 0.25 yields about 0.0156. Dividing
    // by n² makes the result independent of the block's length.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequencyHz / sampleRateHz);
    double s1 = 0, s2 = 0;
    for (const float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(samples.size());
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

// Reads from the current position to the end, one vector per channel. The same block is reused for
// each call and appended whole, so read must size it to the frames it returned, also for a short
// last block.
std::vector<std::vector<float>> readAll(AudioFileReader& reader) {
    std::vector<std::vector<float>> all(static_cast<std::size_t>(reader.channelCount()));
    std::vector<std::vector<float>> block;
    while (reader.read(block, 4000) > 0)
        for (std::size_t c = 0; c < all.size(); ++c)
            all[c].insert(all[c].end(), block[c].begin(), block[c].end());
    return all;
}

} // namespace

TEST(AudioFileReader, ReadsPCMContainersSampleExactAndSeeksToAFrame) {
    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    convert(dir / "source.caf", dir / "float.wav", "-c:a pcm_f32le");
    convert(dir / "source.caf", dir / "int16.wav", "-c:a pcm_s16le");
    // Float containers must return the very bits that were written. The 16-bit one may be off by
    // one quantisation step, 1/32768.
    for (const auto& [name, tolerance] : std::vector<std::pair<std::string, float>>{
             {"source.caf", 0.0f}, {"float.wav", 0.0f}, {"int16.wav", 1.0f / 32768}}) {
        SCOPED_TRACE(name);
        AudioFileReader reader(dir / name);
        EXPECT_EQ(reader.sampleRateHz(), rateHz);
        EXPECT_EQ(reader.channelCount(), 2);
        EXPECT_EQ(reader.frameCount(), static_cast<std::int64_t>(sourceFrames));
        const auto all = readAll(reader);
        ASSERT_EQ(all[0].size(), sourceFrames);
        // The largest error over both channels is gathered first, so a broken decoder gives one
        // failure instead of up to 192000.
        float worst = 0;
        for (std::size_t i = 0; i < sourceFrames; ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max(
                    worst, std::fabs(all[static_cast<std::size_t>(c)][i] - sourceSample(i, c)));
        EXPECT_LE(worst, tolerance);

        std::vector<std::vector<float>> block;
        // The targets jump forward, back, to the start and close to the end. From 95990 only 10 of
        // the 96000 frames remain, so the read of 100 must return 10.
        for (const std::int64_t target :
             {std::int64_t{12345}, std::int64_t{7}, std::int64_t{0}, std::int64_t{95990}}) {
            reader.seek(target);
            EXPECT_EQ(reader.positionFrames(), target);
            const auto frames = reader.read(block, 100);
            EXPECT_EQ(frames, std::min<std::int64_t>(100, static_cast<std::int64_t>(sourceFrames) -
                                                              target));
            for (std::int64_t i = 0; i < frames; ++i)
                EXPECT_NEAR(block[1][static_cast<std::size_t>(i)],
                            sourceSample(static_cast<std::size_t>(target + i), 1), tolerance);
            EXPECT_EQ(reader.positionFrames(), target + frames);
        }
        // Seeking beyond the end is no error; the next read just finds nothing.
        reader.seek(sourceFrames + 10);
        EXPECT_EQ(reader.read(block, 100), 0);
    }
}

TEST(AudioFileReader, DecodesCompressedFormatsAtTheirRateAndLength) {
    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    // lengthTolerance is in frames. FLAC must match exactly, while the lossy encoders may pad or
    // trim at the ends.
    const struct {
        std::string name;
        std::string options;
        double rateHz;
        std::int64_t lengthTolerance;
    } cases[] = {
        {"a.flac", "-c:a flac", 48000, 0},
        {"a.m4a", "-c:a aac -b:a 128k", 48000, 2048},
        {"a.mp3", "-c:a libmp3lame -b:a 128k -ar 44100", 44100, 2400},
        {"a.ogg", "-c:a libvorbis -q:a 4", 48000, 2048},
        {"a.opus", "-c:a libopus -b:a 96k", 48000, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        convert(dir / "source.caf", dir / c.name, c.options);
        AudioFileReader reader(dir / c.name);
        EXPECT_EQ(reader.sampleRateHz(), c.rateHz);
        EXPECT_EQ(reader.channelCount(), 2);
        // Two seconds at the output rate: the MP3 case is resampled to 44100 Hz, so 88200 frames
        // are expected instead of 96000.
        const auto expectedFrames = static_cast<std::int64_t>(2 * c.rateHz);
        EXPECT_NEAR(reader.frameCount(), expectedFrames, c.lengthTolerance);
        const auto all = readAll(reader);
        EXPECT_NEAR(static_cast<std::int64_t>(all[0].size()), expectedFrames, c.lengthTolerance);
        // Each channel keeps its own tone: 0.5 amplitude -> power ~0.0625, 0.25 -> ~0.0156.
        EXPECT_NEAR(tonePower(all[0], 440, c.rateHz), 0.0625, 0.01);
        // The other channel's tone must be nearly absent, which catches swapped or mixed channels
        // that a check of the length would miss.
        EXPECT_LT(tonePower(all[0], 1000, c.rateHz), 0.001);
        EXPECT_NEAR(tonePower(all[1], 1000, c.rateHz), 0.0156, 0.004);
        EXPECT_LT(tonePower(all[1], 440, c.rateHz), 0.001);
    }

    // Lossless and packetised: a seek lands on the exact frame inside a packet.
    AudioFileReader flac(dir / "a.flac");
    std::vector<std::vector<float>> block;
    // The second target lies behind the first, so the decoder has to go back and drop whatever it
    // had buffered.
    for (const std::int64_t target : {std::int64_t{30001}, std::int64_t{4}, std::int64_t{90000}}) {
        flac.seek(target);
        ASSERT_EQ(flac.read(block, 50), 50);
        // Neighbouring samples of the 440 Hz tone differ by up to about 0.029, so a seek that is
        // off by one frame fails this tolerance clearly.
        for (std::size_t i = 0; i < 50; ++i)
            EXPECT_NEAR(block[0][i], sourceSample(static_cast<std::size_t>(target) + i, 0), 1e-5);
        EXPECT_EQ(flac.positionFrames(), target + 50);
    }
}

TEST(AudioFileReader, MixesToMonoAndResamplesTo16kHz) {
    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    AudioFileReader reader(dir / "source.caf");
    const auto mono = reader.readMonoResampled();
    // 48000 to 16000 Hz is a ratio of 3, so 96000 frames become about 32000; the 32 leave room for
    // the resampler's handling of the ends.
    EXPECT_NEAR(static_cast<double>(mono.size()), sourceFrames / 3.0, 32);
    // The mean of the channels: each tone at half its channel's amplitude.
    EXPECT_NEAR(tonePower(mono, 440, 16000), 0.0625 / 4, 0.003);
    // Half the amplitude means a quarter of the power, hence the division by 4.
    EXPECT_NEAR(tonePower(mono, 1000, 16000), 0.0156 / 4, 0.001);
    // Neither channel contains 3000 Hz, so power there could only come from distortion in the
    // mixing or resampling.
    EXPECT_LT(tonePower(mono, 3000, 16000), 1e-5);

    // From a position, at the file's own rate nothing is resampled.
    reader.seek(1000);
    // The read starts at the sought position rather than at the start of the file, which leaves
    // 95000 frames.
    const auto tail = reader.readMonoResampled(rateHz);
    ASSERT_EQ(tail.size(), sourceFrames - 1000);
    EXPECT_FLOAT_EQ(tail[0], (sourceSample(1000, 0) + sourceSample(1000, 1)) / 2);

    // Rewinds first, because the previous call consumed the file to its end. The stop is requested
    // before the call, so the outcome does not depend on timing, and it must surface as
    // CancellationError rather than as a read error.
    reader.seek(0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(reader.readMonoResampled(16000, stop.get_token()), CancellationError);
}

TEST(AudioFileReader, RefusesBadInputWithAClearError) {
    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    const std::string valid = test::readTextFile(dir / "source.caf");
    test::writeTextFile(dir / "empty.caf", "");
    test::writeTextFile(dir / "notes.txt", "Meeting notes, not audio.\n");
    test::writeTextFile(dir / "noise.wav", std::string(5000, '\x7f'));
    // A CAF whose description claims 4 billion channels and whose data chunk claims 2^62 bytes.
    std::string absurd = valid;
    // In a CAF file the header takes 8 bytes and the description chunk's own header 12, so the
    // description starts at byte 20. Its channel count is the 32-bit field 24 bytes further on, at
    // 44 to 47; all ones reads as 4294967295.
    for (std::size_t i = 44; i < 48; ++i)
        absurd[i] = '\xff';
    test::writeTextFile(dir / "absurd-channels.caf", absurd);
    std::string zeroRate = valid;
    // The description begins with the sample rate as a 64-bit float, and eight zero bytes make it
    // 0.0.
    for (std::size_t i = 20; i < 28; ++i)
        zeroRate[i] = 0;
    test::writeTextFile(dir / "zero-rate.caf", zeroRate);
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // here, so a reader that did not refuse it up front would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.wav");
    // A playlist would make FFmpeg open other files or URLs; it is not an audio container.
    test::writeTextFile(
        dir / "list.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsource.caf\n#EXT-X-ENDLIST\n");

    for (const std::string name :
         {"missing.caf", "empty.caf", "notes.txt", "noise.wav", "absurd-channels.caf",
          "zero-rate.caf", "fifo.wav", "folder.wav", "list.m3u8"}) {
        SCOPED_TRACE(name);
        // The refusal has to come from the constructor. An exception of another type is not caught
        // here and fails the test.
        try {
            AudioFileReader reader(dir / name);
            ADD_FAILURE() << "opened, " << reader.channelCount() << " channels";
        } catch (const AudioFileReaderError& error) {
            // rfind with position 0 matches only at the start, so this checks the prefix and
            // leaves the reason after it open.
            EXPECT_EQ(std::string(error.what())
                          .rfind("Could not read audio file " + (dir / name).string() + ": ", 0),
                      0u)
                << error.what();
        }
    }
}

TEST(AudioFileReader, TruncatedAndOversizedFilesGiveTheAudioThatIsThere) {
    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    convert(dir / "source.caf", dir / "source.wav", "-c:a pcm_f32le");
    for (const std::string name : {"source.caf", "source.wav"}) {
        SCOPED_TRACE(name);
        std::string bytes = test::readTextFile(dir / name);
        // Only the samples are cut and the header still describes the whole file. Half of 768000
        // bytes at 8 bytes a frame leaves about 48000 frames.
        bytes.resize(bytes.size() / 2 + 3); // cut mid-frame
        test::writeTextFile(dir / ("cut-" + name), bytes);
        AudioFileReader reader(dir / ("cut-" + name));
        const auto all = readAll(reader);
        EXPECT_GT(all[0].size(), sourceFrames / 2 - 100);
        EXPECT_LT(all[0].size(), sourceFrames / 2 + 100);
        // The reported length must follow the bytes present, not the 96000 frames of the uncut
        // file.
        EXPECT_LE(reader.frameCount(), static_cast<std::int64_t>(sourceFrames) / 2 + 100);
        // A step of 997 frames spot-checks about 49 positions across the left channel. Equality is
        // exact because both containers hold 32-bit floats.
        for (std::size_t i = 0; i < all[0].size(); i += 997)
            EXPECT_EQ(all[0][i], sourceSample(i, 0));
    }
}

// A short, deterministic mutation run over the CAF and WAV paths: every mutant either opens
// and decodes or fails with AudioFileReaderError; the sanitizer build catches memory errors.
TEST(AudioFileReader, FuzzedCAFAndWAVNeverCrashOrHang) {
    TemporaryDirectory dir;
    {
        // 4000 values make 2000 stereo frames, small enough for 600 quick rounds. The enclosing
        // block destroys the writer before ffmpeg reads the seed.
        std::vector<float> samples(2 * 2000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = sourceSample(i, 0);
        CAFTrackWriter writer(dir / "seed.caf",
                              AudioStreamDescription::float32Interleaved(rateHz, 2));
        writer.append(samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)));
    }
    convert(dir / "seed.caf", dir / "seed.wav", "-c:a pcm_s16le");
    // A xorshift generator with a fixed start, so each run produces the same mutants. The state
    // must not be zero, since it would then stay zero. It runs on from the CAF rounds into the WAV
    // rounds, so changing the former changes the latter.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int opened = 0, refused = 0;
    for (const std::string seedName : {"seed.caf", "seed.wav"}) {
        const std::string seed = test::readTextFile(dir / seedName);
        const auto mutant = dir / ("mutant" + std::filesystem::path(seedName).extension().string());
        for (int round = 0; round < 300; ++round) {
            std::string bytes = seed;
            const auto edits = 1 + next() % 8;
            for (std::uint64_t e = 0; e < edits; ++e) {
                // Mostly in the header, where the parsing is.
                const std::size_t span =
                    (next() % 4 == 0) ? bytes.size() : std::min<std::size_t>(bytes.size(), 96);
                const std::size_t at = next() % span;
                // Four kinds of damage: a random byte, a byte of all ones, one flipped bit, or a
                // cut at the chosen position.
                switch (next() % 4) {
                case 0:
                    bytes[at] = static_cast<char>(next());
                    break;
                case 1:
                    bytes[at] = static_cast<char>(0xff);
                    break;
                case 2:
                    bytes[at] ^= static_cast<char>(1 << (next() % 8));
                    break;
                default:
                    bytes.resize(at);
                    break;
                }
                // A cut at position 0 empties the file, and another edit would then compute a
                // remainder by zero. The empty file is still written and tried.
                if (bytes.empty())
                    break;
            }
            test::writeTextFile(mutant, bytes);
            try {
                AudioFileReader reader(mutant);
                std::vector<std::vector<float>> block;
                std::int64_t total = 0;
                while (const auto frames = reader.read(block, 4096)) {
                    total += frames;
                    // A sound seed has 2000 frames, so passing 16777216 means that a damaged
                    // header keeps the reader producing audio without end.
                    ASSERT_LE(total, std::int64_t{1} << 24) << "round " << round;
                }
                // A shortened mutant may have fewer than 100 frames, so this also covers a seek
                // past the end after a full decode.
                reader.seek(100);
                reader.read(block, 10);
                ++opened;
            } catch (const AudioFileReaderError&) {
                // Also counts mutants that opened but failed later, during a read or the seek.
                ++refused;
            }
        }
    }
    // The run exercised both outcomes.
    EXPECT_GT(opened, 0);
    // Without these two checks, a reader that refused everything, or accepted everything, would
    // pass.
    EXPECT_GT(refused, 0);
}

// FFmpeg and the hundred-odd libraries it needs are loaded by the first file read, not with
// every program that links the core: none of them is among the test program's load-time
// dependencies, yet reading a file maps them.
TEST(AudioFileReader, FFmpegIsLoadedOnlyWhenAFileIsRead) {
    // The process number is filled in here because /proc/self inside the command would mean the
    // child process. ldd lists what the executable needs at load time, so the answer does not
    // change if an earlier test has already read a file.
    const test::CommandResult dependencies =
        test::runCommand("ldd /proc/" + std::to_string(getpid()) + "/exe");
    ASSERT_EQ(dependencies.exitCode, 0) << dependencies.output;
    // Proves that ldd really printed a dependency list; with empty output the next check would
    // pass for no reason.
    ASSERT_NE(dependencies.output.find("libc.so"), std::string::npos) << dependencies.output;
    EXPECT_EQ(dependencies.output.find("libav"), std::string::npos) << dependencies.output;

    TemporaryDirectory dir;
    writeSourceCAF(dir / "source.caf");
    AudioFileReader reader(dir / "source.caf");
    EXPECT_EQ(reader.frameCount(), static_cast<std::int64_t>(sourceFrames));
    // The mappings are read while the reader is still alive, so its libraries cannot have been
    // unloaded yet.
    std::ifstream maps("/proc/self/maps");
    bool mapped = false;
    for (std::string line; !mapped && std::getline(maps, line);)
        mapped = line.find("libavformat.so") != std::string::npos;
    EXPECT_TRUE(mapped);
}
