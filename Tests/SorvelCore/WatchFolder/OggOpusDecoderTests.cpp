/*
 * Tests reading Ogg Opus files and converting them to M4A, and the sweeping of the scratch folder
 * where conversions are kept. Most tests take the generated recordings, change them with
 * remuxed(), repacked() or joined(), and send the result down one of two paths: decodeAll() pulls
 * samples straight out of an OggOpusStream, while failureKind() runs a whole conversion and
 * reports which kind of error came back. Expected lengths come from ffprobe or from decoding the
 * unchanged parts. The scratch folder is counted afterwards to see that failures leave nothing
 * behind, and the sweep tests set file times by hand to make files look older than the process.
 */
#include "OggFixtures.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecodeError.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "SorvelCore/WatchFolder/OggOpusStream.hpp"
#include "SorvelCore/WatchFolder/OggOpusStreamError.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <csignal>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// GoogleTest builds a new fixture for every test, so each one speaks and encodes its own
// recordings and may alter the folder freely. If a tool fails, the assertion in SetUp ends the
// test before its body runs.
struct OggFixture : ::testing::Test {
    OggFixtures ogg;
    // Kept apart from ogg.folder, so that scratchEntries() counts what conversions put there and
    // not the test's own input files.
    TemporaryDirectory scratch{"scratch"};

    void SetUp() override { ASSERT_NO_THROW(ogg.make()); }

    // Counts direct children, hidden ones included; a folder counts as one entry whatever it
    // holds.
    std::size_t scratchEntries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(scratch.path()), {}));
    }
};

struct Decoded {
    int channels = 0;
    int rateHz = 0;
    std::vector<float> samples;
    // Samples are interleaved, so the channel count divides too: 96000 floats of stereo at 48 kHz
    // last one second.
    double seconds() const { return static_cast<double>(samples.size()) / channels / rateHz; }
};

// Decodes a whole file into memory. Nothing is caught here, so an OggOpusStreamError reaches the
// test that called, which several tests rely on.
Decoded decodeAll(const std::filesystem::path& file) {
    OggOpusStream stream(file);
    Decoded decoded{stream.channelCount(), stream.sampleRateHz(), {}};
    // next() appends to the same vector on every call and returns false at the end, which is why
    // the loop needs no body.
    while (stream.next(decoded.samples)) {
    }
    // One frame is one sample for each channel, so the stream's own frame count times the channels
    // must match what was appended.
    EXPECT_EQ(stream.framesDecoded() * decoded.channels,
              static_cast<std::int64_t>(decoded.samples.size()));
    return decoded;
}

// Needs at least one sample, since an empty vector would divide zero by zero.
double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Expects the conversion to fail and returns the kind of failure, after checking that the error
// carries an underlying cause and a message. An exception of another type is not caught and fails
// the test.
OggOpusDecodeError::Kind failureKind(const std::filesystem::path& src,
                                     const std::filesystem::path& scratch) {
    try {
        const auto made = OggOpusDecoder::convertToM4A(src, scratch);
        ADD_FAILURE() << "converted " << src << " into " << made.path();
    } catch (const OggOpusDecodeError& error) {
        EXPECT_TRUE(error.underlying());
        EXPECT_STRNE(error.what(), "");
        return error.kind();
    }
    // Reached when the conversion succeeded. ADD_FAILURE has already failed the test by then, so a
    // caller that expects transient does not pass by accident.
    return OggOpusDecodeError::Kind::transient;
}

// Stores the low byte first, as Opus header fields are laid out: 1541 is 0x0605 and becomes the
// bytes 05 06. The header must already reach past at + 1, because nothing is resized here.
void setLE16(std::string& head, std::size_t at, int value) {
    head[at] = static_cast<char>(value & 0xff);
    head[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

// The same for four bytes: 44100 is 0xAC44 and becomes 44 AC 00 00.
void setLE32(std::string& head, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        head[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

TEST_F(OggFixture, ConvertsToAnM4AOfTheSameChannelsAndLength) {
    // Measured on the WAV, before any Opus encoding, so padding added by the encoder and not
    // trimmed by the decoder would show up as extra length.
    const double expectedSeconds = probe(ogg.speechWav).durationSeconds;
    // Guards the comparisons below: probe() leaves the duration at 0 when ffprobe prints none, and
    // a length of 0 would be an empty target.
    ASSERT_GT(expectedSeconds, 1.0);
    const std::regex uuidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a");
    struct Case {
        std::filesystem::path source;
        int channels;
        int rateHz;
    };
    for (const auto& c : {Case{ogg.mono16k, 1, 16000}, Case{ogg.stereo48k, 2, 48000}}) {
        SCOPED_TRACE(c.source.filename());
        const auto decoded = decodeAll(c.source);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.rateHz, c.rateHz);
        EXPECT_NEAR(decoded.seconds(), expectedSeconds, 0.02);

        const auto converted = OggOpusDecoder::convertToM4A(c.source, scratch.path());
        const auto& m4a = converted.path();
        EXPECT_EQ(m4a.parent_path(), scratch.path());
        EXPECT_TRUE(std::regex_match(m4a.filename().string(), uuidName)) << m4a;
        const auto audio = probe(m4a);
        EXPECT_EQ(audio.codec, "aac");
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.sampleRateHz, c.rateHz);
        // The tolerance is shorter than one AAC frame of 1024 samples, which lasts 64 ms at 16 kHz
        // and about 21 ms at 48 kHz, so a whole frame of untrimmed padding is noticed.
        EXPECT_NEAR(audio.durationSeconds, expectedSeconds, 0.02);

        // The transcriber's own reader opens it too.
        const AudioFileReader reader(m4a);
        EXPECT_EQ(reader.channelCount(), c.channels);
        EXPECT_EQ(reader.sampleRateHz(), c.rateHz);
        EXPECT_NEAR(static_cast<double>(reader.frameCount()) / reader.sampleRateHz(),
                    expectedSeconds, 0.02);
    }
}

TEST_F(OggFixture, SurroundStreamsOfFamilyOneBecomeMono) {
    const auto surround = ogg.folder / "surround.ogg";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(ogg.speechWav.string()) +
                         " -ar 48000 -ac 6 -c:a libopus -mapping_family 1 " +
                         shellQuoted(surround.string()))
                  .exitCode,
              0);
    // Byte 18 of the identification header is the channel mapping family. Checking it first shows
    // that ffmpeg really wrote the layout this test is about.
    ASSERT_EQ(static_cast<unsigned char>(readOggPackets(surround).at(0).bytes.at(18)), 1);
    const auto decoded = decodeAll(surround);
    // The stream still delivers all six channels; the mix down to mono happens in the conversion
    // to M4A.
    EXPECT_EQ(decoded.channels, 6);
    // The conversion's result is a temporary that lives until the end of this full expression, so
    // probe() runs while it still holds the file. Storing just the path would break that.
    const auto audio = probe(OggOpusDecoder::convertToM4A(surround, scratch.path()).path());
    EXPECT_EQ(audio.channels, 1);
    EXPECT_NEAR(audio.durationSeconds, decoded.seconds(), 0.02);
}

TEST_F(OggFixture, TwoConversionsOfOneSourceGetDifferentNames) {
    // Both results stay in scope to the end of the test, so the two files exist together when the
    // folder is counted.
    const auto first = OggOpusDecoder::convertToM4A(ogg.mono16k, scratch.path());
    const auto second = OggOpusDecoder::convertToM4A(ogg.mono16k, scratch.path());
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(scratchEntries(), 2u);
}

TEST_F(OggFixture, HeaderFieldsShapeTheDecodedAudio) {
    const auto plain = decodeAll(ogg.stereo48k);

    // +6.02 dB of output gain doubles every sample.
    const auto louder = decodeAll(remuxed(ogg.stereo48k, ogg.folder / "gain.ogg",
                                          [](std::string& head) { setLE16(head, 16, 1541); }));
    ASSERT_EQ(louder.samples.size(), plain.samples.size());
    // The gain field counts 1/256 dB: 1541 / 256 is about 6.02 dB, and 10 to the power of 6.02 /
    // 20 is about 2.
    EXPECT_NEAR(rms(louder.samples) / rms(plain.samples), 2.0, 0.01);

    // 4800 more samples of pre-skip drop 0.1 s from the start.
    const auto skipped =
        decodeAll(remuxed(ogg.stereo48k, ogg.folder / "skip.ogg", [](std::string& head) {
            // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
            // otherwise turn negative and spoil the sum. For example, 38 01 reads as 0x0138, or
            // 312.
            const int preSkip =
                static_cast<unsigned char>(head[10]) | (static_cast<unsigned char>(head[11]) << 8);
            setLE16(head, 10, preSkip + 4800);
        }));
    // Pre-skip counts frames at 48 kHz, and each stereo frame is two floats, so 9600 floats
    // disappear.
    EXPECT_EQ(plain.samples.size() - skipped.samples.size(), 4800u * 2);
    // An equal last sample shows that the cut was made at the start and not at the end.
    EXPECT_EQ(skipped.samples.back(), plain.samples.back());

    // Mapping family 1 with one coupled stream is the same stereo audio.
    const auto family1 =
        decodeAll(remuxed(ogg.stereo48k, ogg.folder / "family1.ogg", [](std::string& head) {
            // Cuts the header to its 19 fixed bytes, then adds the family 1 table: one stream, one
            // of them coupled, and output channels 0 and 1. The length 4 is given because the
            // literal contains a zero byte, where a plain C string would end.
            head.resize(19);
            head[18] = 1;
            head += std::string("\x01\x01\x00\x01", 4);
        }));
    EXPECT_EQ(family1.samples, plain.samples);
}

TEST_F(OggFixture, DecodingRateIsTheSmallestOpusRateNotBelowTheInputRate) {
    // The candidates are 8000, 12000, 16000, 24000 and 48000. 8001 is just over the first and
    // moves up to 12000, 96000 is above them all and stays at the highest, and 0, which means the
    // rate is unspecified, also gives 48000.
    const std::vector<std::pair<std::uint32_t, int>> cases{
        {0, 48000},     {8000, 8000},   {8001, 12000},  {11025, 12000}, {16000, 16000},
        {22050, 24000}, {24000, 24000}, {44100, 48000}, {48000, 48000}, {96000, 48000},
    };
    for (const auto& [inputRate, expected] : cases) {
        const auto file = remuxed(ogg.mono16k, ogg.folder / "rate.ogg",
                                  [&](std::string& head) { setLE32(head, 12, inputRate); });
        const auto decoded = decodeAll(file);
        EXPECT_EQ(decoded.rateHz, expected) << inputRate;
        // The header's input rate describes the original recording and does not change the
        // packets, so the same speech must last equally long at whatever rate it is decoded.
        EXPECT_NEAR(decoded.seconds(), decodeAll(ogg.mono16k).seconds(), 0.001) << inputRate;
    }
}

TEST_F(OggFixture, FilesThatAreNotOggOpusAreCorrupt) {
    // Converted into the recordings' folder and not into scratch, because scratch has to be empty
    // for the counts in the loop.
    const auto m4a = OggOpusDecoder::convertToM4A(ogg.mono16k, ogg.folder.path());
    std::filesystem::rename(m4a.path(), ogg.folder / "renamed-m4a.ogg");
    std::filesystem::copy_file(ogg.speechWav, ogg.folder / "renamed-wav.ogg");
    writeTextFile(ogg.folder / "empty.ogg", "");
    writeTextFile(ogg.folder / "text.opus", "OggS is not enough");
    // text.opus starts with the four bytes that open an Ogg page but has no whole page behind
    // them, so matching those bytes alone would not be enough to accept a file.
    for (const char* name : {"renamed-m4a.ogg", "renamed-wav.ogg", "empty.ogg", "text.opus"}) {
        EXPECT_EQ(failureKind(ogg.folder / name, scratch.path()),
                  OggOpusDecodeError::Kind::corruptContainer)
            << name;
        EXPECT_EQ(scratchEntries(), 0u) << name;
    }
}

TEST_F(OggFixture, UnreadableSourcesAreTransient) {
    EXPECT_EQ(failureKind(ogg.folder / "gone.ogg", scratch.path()),
              OggOpusDecodeError::Kind::transient);
    // A folder with a fitting name exists but cannot be read as a file, which is a different
    // failure from a missing one and must still not be called corrupt.
    std::filesystem::create_directory(ogg.folder / "folder.ogg");
    EXPECT_EQ(failureKind(ogg.folder / "folder.ogg", scratch.path()),
              OggOpusDecodeError::Kind::transient);
    EXPECT_EQ(scratchEntries(), 0u);
}

TEST_F(OggFixture, MissingScratchFolderIsTransientForAGoodSource) {
    // The source decodes well, so the error can only come from the output side and must not be
    // blamed on the recording.
    EXPECT_EQ(failureKind(ogg.mono16k, scratch / "missing"), OggOpusDecodeError::Kind::transient);
}

TEST_F(OggFixture, WriteFailureIsTransientAndLeavesNothingInScratch) {
    // The file-size limit and the ignored signal apply to a whole process, so they are set in a
    // child and the test process keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit makes the M4A write fail the way a full disk does.
        std::signal(SIGXFSZ, SIG_IGN);
        // Beyond 4096 bytes a write raises SIGXFSZ, which would kill the child. With the signal
        // ignored, the write fails with an error instead, and the converter gets to handle it.
        const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Each way out of this block is an _exit, so the child neither returns into GoogleTest nor
        // runs the destructors of a fixture whose folders the parent still uses. The exit code is
        // what carries the outcome back.
        try {
            OggOpusDecoder::convertToM4A(ogg.stereo48k, scratch.path());
            ::_exit(1);
        } catch (const OggOpusDecodeError& error) {
            ::_exit(error.kind() == OggOpusDecodeError::Kind::transient ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: converted, 2: corrupt, 3: other error";
    EXPECT_EQ(scratchEntries(), 0u);
    // The partial file was this program's own: deleted, never put in the user's Trash.
    EXPECT_TRUE(!std::filesystem::exists(trashFilesFolder()) ||
                std::filesystem::is_empty(trashFilesFolder()));
}

TEST_F(OggFixture, DamagedStreamsFailCleanly) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        // How many audio packets to leave in the file; without a value they all stay.
        std::optional<std::size_t> keep;
    };
    // The edits aim at header bytes: 8 is the version, 9 the channel count, 10 and 11 the pre-skip
    // and 18 the mapping family. In the last case five packets remain. An Opus packet lasts at
    // most 120 ms, or 5760 samples at 48 kHz, so they hold 28800 at most, and a pre-skip of 65535
    // leaves nothing to hear.
    const std::vector<Case> cases{
        {"zero channels", [](std::string& h) { h[9] = 0; }, {}},
        {"three channels in family 0", [](std::string& h) { h[9] = 3; }, {}},
        {"family 255", [](std::string& h) { h[18] = static_cast<char>(255); }, {}},
        {"family 1 without a mapping", [](std::string& h) { h[18] = 1; }, {}},
        {"family 1 naming a missing stream",
         [](std::string& h) {
             // The table names one uncoupled stream, which decodes to the single channel 0, yet it
             // maps the second output channel to 5.
             h.resize(19);
             h[18] = 1;
             h += std::string("\x01\x00\x05\x00", 4);
         },
         {}},
        {"header version 1.0", [](std::string& h) { h[8] = 0x10; }, {}},
        {"short header", [](std::string& h) { h.resize(12); }, {}},
        {"pre-skip past the end", [](std::string& h) { setLE16(h, 10, 65535); }, 5},
    };
    for (const auto& c : cases) {
        const auto file = remuxed(ogg.stereo48k, ogg.folder / "damaged.ogg", c.edit, c.keep);
        EXPECT_EQ(failureKind(file, scratch.path()), OggOpusDecodeError::Kind::corruptContainer)
            << c.name;
    }
    EXPECT_EQ(scratchEntries(), 0u);
}

TEST_F(OggFixture, TruncatedFilesGiveTheirAudioOrFailCleanly) {
    const std::string whole = readTextFile(ogg.stereo48k);
    const double full = decodeAll(ogg.stereo48k).seconds();
    // The cuts run from inside the first page's header to just before the end of the file. An Ogg
    // page is usable only when whole, so losing the last 7 bytes costs the entire last page.
    for (const std::size_t length :
         {std::size_t{10}, std::size_t{60}, std::size_t{200}, whole.size() / 2, whole.size() - 7}) {
        const auto file = ogg.folder / "cut.ogg";
        writeTextFile(file, whole.substr(0, length));
        try {
            const auto decoded = decodeAll(file);
            // Either outcome is accepted for a cut file, but a decode that returns must give some
            // audio and less than the whole file.
            EXPECT_LT(decoded.seconds(), full) << length;
            EXPECT_GT(decoded.seconds(), 0) << length;
        } catch (const OggOpusStreamError& error) {
            EXPECT_EQ(error.kind(), OggOpusStreamError::Kind::malformed) << length;
        }
    }
    // The headers alone hold no audio.
    writeTextFile(ogg.folder / "cut.ogg", whole.substr(0, 200));
    // Through the converter the same cut must come out as a corrupt file, not as an empty M4A.
    EXPECT_EQ(failureKind(ogg.folder / "cut.ogg", scratch.path()),
              OggOpusDecodeError::Kind::corruptContainer);
}

TEST_F(OggFixture, RandomlyDamagedPagesNeverCrashTheDecoder) {
    // Keeping 15 packets makes each decode short, which matters when hundreds of damaged copies
    // are tried.
    const auto small = remuxed(
        ogg.stereo48k, ogg.folder / "small.ogg", [](std::string&) {}, 15);
    // Three short streams one after the other, of two layouts, the last numbered like the first.
    const auto smallMono = remuxed(
        ogg.mono16k, ogg.folder / "small-mono.ogg", [](std::string&) {}, 10);
    const auto chained = joined(ogg.folder / "chained.ogg", {small, smallMono, small});
    // The fixed default seed repeats the same damage on each run. SORVEL_FUZZ_SEED replaces it to
    // explore other damage or to repeat a failure found with another seed.
    std::mt19937_64 random(std::getenv("SORVEL_FUZZ_SEED")
                               ? std::strtoull(std::getenv("SORVEL_FUZZ_SEED"), nullptr, 10)
                               : 7);
    // Counted for each of the two sources, so the default makes 800 decodes. A value that atoi
    // reads as 0 runs none, and the check for rejected files below then fails.
    const int iterations = std::getenv("SORVEL_FUZZ_ITERATIONS")
                               ? std::atoi(std::getenv("SORVEL_FUZZ_ITERATIONS"))
                               : 400;
    for (const auto& source : {small, chained}) {
        SCOPED_TRACE(source.filename());
        const std::string valid = readTextFile(source);
        int decoded = 0;
        int rejected = 0;
        for (int i = 0; i < iterations; ++i) {
            std::string bytes = valid;
            // One to six edits pile up on the same copy, so later ones can hit bytes that earlier
            // ones moved.
            const int edits = 1 + static_cast<int>(random() % 6);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % bytes.size();
                // The four kinds of damage are one byte overwritten, 1 to 64 bytes removed, a
                // piece of up to 64 bytes of the file repeated elsewhere, and the file cut after a
                // random byte.
                switch (random() % 4) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    bytes.erase(at, 1 + random() % 64);
                    break;
                case 2:
                    bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 64));
                    break;
                default:
                    bytes.resize(at + 1);
                    break;
                }
                // Erasing from the start of a very short copy can leave nothing, and the next edit
                // would then take a remainder by zero.
                if (bytes.empty())
                    bytes = "O";
            }
            const auto file = ogg.folder / "fuzz.ogg";
            writeTextFile(file, bytes);
            try {
                decodeAll(file);
                ++decoded;
            } catch (const OggOpusStreamError& error) {
                // Damage may be refused only as malformed input. Another exception type is not
                // caught and ends the test as a failure.
                EXPECT_EQ(error.kind(), OggOpusStreamError::Kind::malformed) << error.what();
                ++rejected;
            }
        }
        EXPECT_EQ(decoded + rejected, iterations);
        // If no copy were rejected, the damage would not be reaching the checks this test is meant
        // to exercise.
        EXPECT_GT(rejected, 0);
    }
}

TEST(OggOpusScratch, DefaultFolderIsPrivateUnderTheCacheFolder) {
    // Needs XDG_CACHE_HOME to be set, since a null from getenv cannot be made into a path.
    const auto folder = OggOpusDecoder::defaultScratchDirectory();
    EXPECT_EQ(folder, std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "Sorvel" / "scratch");
    // The mask leaves the nine read, write and execute bits, so the comparison is with exactly
    // 0700.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(OggOpusScratch, SweepDeletesTheLeftoversOfEarlierProcessesAndCountsThem) {
    const auto folder = OggOpusDecoder::defaultScratchDirectory();
    // Last written before this process started: leftovers of a process that is gone.
    const std::time_t earlier = 1772700000;
    writeTextFile(folder / "A.m4a", "a");
    setModificationTime(folder / "A.m4a", earlier);
    writeTextFile(folder / ".hidden.m4a", "h");
    setModificationTime(folder / ".hidden.m4a", earlier);
    std::filesystem::create_directories(folder / "left" / "inner");
    writeTextFile(folder / "left" / "inner" / "B.m4a", "b");
    // Set after the inner folder was created, because adding an entry renews a folder's own time.
    // B.m4a keeps its fresh time, so the age of the top-level entry is what decides.
    setModificationTime(folder / "left", earlier);
    // Written since this process started: perhaps another copy's conversion in progress.
    writeTextFile(folder / "C.m4a", "c");
    std::filesystem::create_directories(folder / "new");

    // Counts A.m4a, .hidden.m4a and left: the folder is one entry, however much it contained.
    EXPECT_EQ(OggOpusDecoder::sweepScratch(), 3u);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        kept.push_back(entry.path().filename().native());
    // A directory_iterator has no fixed order, so the names are sorted before they are compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"C.m4a", "new"}));
    EXPECT_FALSE(std::filesystem::exists(folder / ".hidden.m4a"));
    // Leftovers of this program's own conversions are not the user's to restore.
    EXPECT_TRUE(!std::filesystem::exists(trashFilesFolder()) ||
                std::filesystem::is_empty(trashFilesFolder()));

    // What the first sweep kept is still too new for a second one, and a folder that does not
    // exist gives 0 instead of an error.
    EXPECT_EQ(OggOpusDecoder::sweepScratch(folder), 0u);
    EXPECT_EQ(OggOpusDecoder::sweepScratch(folder / "missing"), 0u);
}

TEST_F(OggFixture, SweepLeavesWhatALivingProcessHoldsHoweverOldAndTakesItOnceThatProcessIsGone) {
    // Another copy sharing the cache converted a memo just before this one started and holds the
    // result for its transcription; this process holds a conversion of its own too. Both were
    // last written before this process began, as a leftover is.
    const std::time_t beforeThisProcess = 1772700000;
    // One pipe in each direction: the child reports the name of its file through fromChild and
    // waits on toChild until the test lets it end.
    int toChild[2];
    int fromChild[2];
    // Both pipes must exist before the fork, so that the two processes share them.
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each process closes the ends it does not use. If the child kept its copy of toChild[1], its
    // read would never see the end of the pipe and it would wait for ever.
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        try {
            // Stays in scope while the child waits below, so the child is still holding the file
            // during the first sweep.
            const auto held = OggOpusDecoder::convertToM4A(ogg.mono16k, scratch.path());
            const auto name = held.path().filename().string();
            if (::write(fromChild[1], name.data(), name.size()) !=
                static_cast<ssize_t>(name.size()))
                ::_exit(2);
            ::close(fromChild[1]);
            // Nothing is ever written to this pipe. The read returns 0 once the parent closes its
            // end, and the child then exits with 0.
            char go = 0;
            // Until the test says so; then it dies as a crash does, without letting go itself.
            ::_exit(::read(toChild[0], &go, 1) < 0 ? 3 : 0);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // A converted file's name has 40 characters, 36 of UUID and 4 of extension, so it fits and one
    // read is enough.
    std::string othersName(64, '\0');
    // Blocks until the child has finished its conversion. If the child ends without reporting a
    // name, the read returns 0 and the assertion below stops the test.
    const auto length = ::read(fromChild[0], othersName.data(), othersName.size());
    ::close(fromChild[0]);
    ASSERT_GT(length, 0) << "the other process converted nothing";
    othersName.resize(static_cast<std::size_t>(length));
    const auto others = scratch / othersName;
    // Made after the fork, so this file belongs to the test process and the child knows nothing of
    // it.
    const auto own = OggOpusDecoder::convertToM4A(ogg.mono16k, scratch.path());
    writeTextFile(scratch / "leftover.m4a", "x");
    // All three get the same old time, so age cannot tell them apart; what remains is whether a
    // living process holds the file.
    for (const auto& file : {others, own.path(), scratch / "leftover.m4a"})
        setModificationTime(file, beforeThisProcess);

    const auto firstSweep = OggOpusDecoder::sweepScratch(scratch.path());
    // Recorded before the child is let go, because from then on its file is a leftover like any
    // other.
    const bool othersKept = std::filesystem::exists(others);
    // The other process ends (here without deleting its file, as a crash would).
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // leftover.m4a is the one file that nobody holds.
    EXPECT_EQ(firstSweep, 1u);
    EXPECT_TRUE(othersKept) << "another living copy's conversion was swept";
    EXPECT_TRUE(std::filesystem::exists(own.path())) << "this process's own conversion was swept";
    EXPECT_FALSE(std::filesystem::exists(scratch / "leftover.m4a"));
    // Shows that the sweep left the file's content usable and not just its name.
    EXPECT_GT(probe(own.path()).durationSeconds, 0.5);
    // The child left through _exit, so no destructor removed its file, and the second sweep finds
    // it without a living holder. This process's own file is still held and stays.
    EXPECT_EQ(OggOpusDecoder::sweepScratch(scratch.path()), 1u) << "the gone process's file stays";
    EXPECT_FALSE(std::filesystem::exists(others));
    EXPECT_TRUE(std::filesystem::exists(own.path()));
}

namespace {

// What a file decodes to, as the decodes of its parts one after the other.
Decoded concatenated(const std::vector<std::filesystem::path>& parts) {
    // The channel count and rate end up as those of the last part, so the result is a real
    // prediction only when the parts share one layout. The caller checks for that before comparing
    // samples.
    Decoded all;
    for (const auto& part : parts) {
        const auto decoded = decodeAll(part);
        all.channels = decoded.channels;
        all.rateHz = decoded.rateHz;
        all.samples.insert(all.samples.end(), decoded.samples.begin(), decoded.samples.end());
    }
    return all;
}

// Adds durations and not sample counts, so parts with different rates or channel counts can be
// summed.
double secondsOf(const std::vector<std::filesystem::path>& parts) {
    double seconds = 0;
    for (const auto& part : parts)
        seconds += decodeAll(part).seconds();
    return seconds;
}

// Takes the pages from from up to but not including to. The end is limited to the number of pages,
// so SIZE_MAX means all the rest.
std::string pagesTogether(const std::vector<std::string>& pages, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < std::min(to, pages.size()); ++i)
        bytes += pages[i];
    return bytes;
}

} // namespace

// A recorder that begins a new stream on resume, or recordings joined end to end: every
// stream is heard, in file order, at one rate and channel count.
TEST_F(OggFixture, EveryStreamOfAChainedFileIsDecodedInOrder) {
    const auto at = [&](const char* name) { return ogg.folder / name; };
    const auto longerPreSkip = remuxed(ogg.laterStereo48k, at("skip.opus"), [](std::string& head) {
        setLE16(
            head, 10,
            (static_cast<unsigned char>(head[10]) | (static_cast<unsigned char>(head[11]) << 8)) +
                4800);
    });
    // A recorder killed before its last page: the stream has no end mark.
    const auto unended = repacked(
        ogg.mono16k, at("unended.ogg"), [](std::vector<OggPacket>& p) { p.resize(p.size() - 8); },
        0x5eed, StreamEnd::missing);
    // Half of the bytes will usually end inside a page, as when a recording is interrupted while
    // being written.
    const std::string later = readTextFile(ogg.laterMono16k);
    writeTextFile(at("later-cut.ogg"), later.substr(0, later.size() / 2));
    // A recorder that numbers every stream alike.
    const auto sameSerialFirst = repacked(
        ogg.mono16k, at("same1.ogg"), [](std::vector<OggPacket>&) {}, 7);
    const auto sameSerialSecond = repacked(
        ogg.laterMono16k, at("same2.ogg"), [](std::vector<OggPacket>&) {}, 7);

    // A recorder resumed and stopped at once: a whole stream whose end comes before its
    // pre-skip is over.
    const auto empty = repacked(ogg.laterMono16k, at("empty.ogg"), [](std::vector<OggPacket>& p) {
        // Leaves the two headers and one audio packet. The packet's granule position equals the
        // pre-skip, so the audio to be heard is their difference, 0 samples.
        p.resize(3);
        p[2].granulePosition = static_cast<unsigned char>(p[0].bytes.at(10)) |
                               (static_cast<unsigned char>(p[0].bytes.at(11)) << 8);
    });

    struct Case {
        const char* name;
        std::vector<std::filesystem::path> parts;
        int channels;
        int rateHz;
        std::vector<std::filesystem::path> heard = {}; // the parts that hold audio when not all
    };
    // Parts of one layout keep it. When the layouts differ the result is mono at the higher rate,
    // in whichever order they come: 16 kHz mono with 48 kHz stereo gives one channel at 48 kHz.
    const std::vector<Case> cases{
        {"one stream", {ogg.mono16k}, 1, 16000},
        {"two streams of one layout", {ogg.mono16k, ogg.laterMono16k}, 1, 16000},
        {"three stereo streams", {ogg.stereo48k, ogg.laterStereo48k, ogg.stereo48k}, 2, 48000},
        {"one serial number for both", {sameSerialFirst, sameSerialSecond}, 1, 16000},
        {"mono at 16 kHz, then stereo at 48 kHz with a longer pre-skip",
         {ogg.mono16k, longerPreSkip},
         1,
         48000},
        {"stereo, then mono", {ogg.laterStereo48k, ogg.mono16k}, 1, 48000},
        {"a first stream without its end", {unended, ogg.laterMono16k}, 1, 16000},
        {"a last stream cut short", {ogg.mono16k, at("later-cut.ogg")}, 1, 16000},
        {"an empty stream between two",
         {ogg.mono16k, empty, ogg.laterMono16k},
         1,
         16000,
         {ogg.mono16k, ogg.laterMono16k}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = joined(at("chained.ogg"), c.parts);
        const auto& heard = c.heard.empty() ? c.parts : c.heard;
        const double expectedSeconds = secondsOf(heard);
        {
            // Counts streams and not audible ones: a plain file gives 1, and the case with the
            // empty stream gives 3 although two are heard.
            OggOpusStream stream(file);
            EXPECT_EQ(stream.chainedStreamCount(), static_cast<int>(c.parts.size()));
        }
        const auto decoded = decodeAll(file);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.rateHz, c.rateHz);
        EXPECT_NEAR(decoded.seconds(), expectedSeconds, 0.003);
        const auto parts = concatenated(heard);
        // Exact samples are compared only where nothing had to be resampled or mixed. In the
        // stereo-then-mono case the last part gives 16000 Hz against an expected 48000, so only
        // the length is checked.
        if (parts.channels == c.channels && parts.rateHz == c.rateHz) {
            EXPECT_TRUE(decoded.samples == parts.samples) << "not the parts one after the other";
        }

        const auto audio = probe(OggOpusDecoder::convertToM4A(file, scratch.path()).path());
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.sampleRateHz, c.rateHz);
        EXPECT_NEAR(audio.durationSeconds, expectedSeconds, 0.02);
    }
}

// A file of which a part cannot be heard is set aside whole: decoding only the rest would put
// a note of part of the recording in the vault and its audio in the Trash.
TEST_F(OggFixture, AChainedFileWithAStreamThatCannotBeHeardIsCorrupt) {
    const auto at = [&](const char* name) { return ogg.folder / name; };
    const auto first = ogg.mono16k;
    const auto later = ogg.laterMono16k;
    // A sound Ogg file with another codec inside, so it is the content of the second part that has
    // to be refused and not its container.
    const auto flac = at("flac.ogg");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(ogg.laterWav.string()) +
                         " -c:a flac -f ogg " + shellQuoted(flac.string()))
                  .exitCode,
              0);
    // Both recordings are copied into one Ogg file as two tracks that play at the same time,
    // unlike a chain, where one stream ends before the next begins.
    const auto sideBySide = at("side-by-side.ogg");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(first.string()) + " -i " +
                         shellQuoted(later.string()) + " -map 0 -map 1 -c copy -f ogg " +
                         shellQuoted(sideBySide.string()))
                  .exitCode,
              0);
    // A recorder killed just after it began a new stream.
    const auto headersOnly = repacked(
        later, at("headers.ogg"), [](std::vector<OggPacket>& p) { p.resize(2); }, 0x5eed,
        StreamEnd::missing);
    const auto firstPages = oggPages(first);
    const auto laterPages = oggPages(later);
    // The pieces below are split at page 3, so both files need pages beyond it. Pages 0 and 1 are
    // the headers, and the piece before the split also has the first audio page.
    ASSERT_GT(firstPages.size(), 4u);
    ASSERT_GT(laterPages.size(), 4u);
    // The second stream begins while the first still has pages to come.
    writeTextFile(at("interleaved.ogg"), pagesTogether(firstPages, 0, 3) +
                                             pagesTogether(laterPages, 0, 3) +
                                             pagesTogether(firstPages, 3, SIZE_MAX) +
                                             pagesTogether(laterPages, 3, SIZE_MAX));
    writeTextFile(at("lost-first-page.ogg"),
                  readTextFile(first) + pagesTogether(laterPages, 1, SIZE_MAX));
    // With different serial numbers, the orphaned pages look like a second stream mixed in. With
    // one number for both, they look like more pages of a stream that has already ended, so
    // another message is expected.
    const auto sameSerialFirst = repacked(
        first, at("same1.ogg"), [](std::vector<OggPacket>&) {}, 7);
    const auto sameSerialSecond = oggPages(repacked(
        later, at("same2.ogg"), [](std::vector<OggPacket>&) {}, 7));
    writeTextFile(at("same-serial-lost-first-page.ogg"),
                  readTextFile(sameSerialFirst) + pagesTogether(sameSerialSecond, 1, SIZE_MAX));

    struct Case {
        const char* name;
        std::filesystem::path file;
        // A piece of the expected error text, which ties these cases to the wording of the
        // stream's messages.
        const char* says;
    };
    // The files are all made while this list is built, before the loop runs, so each case needs a
    // file name of its own. In the undecodable packet case, index 6 is the fifth audio packet, so
    // good audio comes before the failure.
    const std::vector<Case> cases{
        {"second header damaged",
         joined(at("c1.ogg"),
                {first, remuxed(later, at("zero.ogg"), [](std::string& h) { h[9] = 0; })}),
         "declares no channels"},
        {"second stream cut short after its headers, then a third",
         joined(at("c2.ogg"), {first, headersOnly, later}),
         "Stream 2 of the chained Ogg file holds no readable audio"},
        {"last stream cut short after its headers", joined(at("c2b.ogg"), {first, headersOnly}),
         "Stream 2 of the chained Ogg file holds no readable audio"},
        {"a packet of the second stream does not decode",
         joined(at("c3.ogg"), {first, repacked(later, at("bad-packet.ogg"),
                                               [](std::vector<OggPacket>& p) {
                                                   // A packet of code 3 that counts no frames.
                                                   p.at(6).bytes = std::string("\x03\x00", 2);
                                               })}),
         "Opus: "},
        {"second part is not Opus", joined(at("c4.ogg"), {first, flac}), "not Opus audio"},
        {"two Opus streams side by side", sideBySide, "two Opus streams side by side"},
        {"streams interleaved", at("interleaved.ogg"), "interleaved"},
        {"the second stream's first page lost", at("lost-first-page.ogg"), "interleaved"},
        {"the second stream's first page lost, one serial number for both",
         at("same-serial-lost-first-page.ogg"), "after its last page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The direct decode shows the reason in its message; the conversion further down shows
            // that the same file is reported as corrupt and so not worth another try.
            decodeAll(c.file);
            ADD_FAILURE() << "decoded";
        } catch (const OggOpusStreamError& error) {
            EXPECT_EQ(error.kind(), OggOpusStreamError::Kind::malformed);
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        EXPECT_EQ(failureKind(c.file, scratch.path()), OggOpusDecodeError::Kind::corruptContainer);
    }
    // Several of these files fail after good audio has been decoded, so this also covers output
    // that may have been started before the error.
    EXPECT_EQ(scratchEntries(), 0u);
}
