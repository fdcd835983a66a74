// Samples spooled to a scratch file: the same samples as a whole read, nothing left behind.

#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/SpooledSamples.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

// Makes a sine of amplitude 0.5 that advances by step radians per sample, so the pitch depends on
// the rate: 0.1 at 16000 Hz is about 255 Hz.
std::vector<float> tone(int rateHz, double seconds, float step) {
    auto samples = silence(rateHz, seconds);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * step);
    return samples;
}

} // namespace

TEST(SpooledSamples, HoldTheSameSamplesAsAWholeReadAndLeaveNoFile) {
    TemporaryDirectory tmp("spool");
    const auto scratch = tmp / "scratch";
    struct Case {
        const char* name;
        int rateHz;
        std::vector<std::vector<float>> channels;
    };
    const std::vector<Case> cases{
        {"16 kHz mono, 3 blocks and a bit", 16000, {tone(16000, 12.5, 0.1f)}},
        {"44.1 kHz stereo", 44100, {tone(44100, 5.3, 0.05f), tone(44100, 5.3, 0.07f)}},
        {"one sample", 16000, {{0.25f}}},
        {"empty", 16000, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tmp / "track.wav";
        writeFloatWav(file, c.rateHz, c.channels);
        // The whole read is the reference, so the test compares two ways of reading and needs no
        // fixed sample values.
        const auto whole = AudioFileReader(file).readMonoResampled();
        {
            // The inner block destroys the spooled samples before the scratch folder is checked
            // again.
            SpooledSamples spooled(file, scratch);
            const auto samples = spooled.samples();
            ASSERT_EQ(samples.size(), whole.size());
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin()));
            // Pages given back are read again from the scratch file when touched.
            spooled.releaseBefore(samples.size() / 2);
            // A position past the end has to be accepted. In the empty case the two calls pass 0
            // and 100000.
            spooled.releaseBefore(samples.size() + 100000);
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin()));
            EXPECT_TRUE(fs::is_empty(scratch)); // the scratch file has no name
        }
        EXPECT_TRUE(fs::is_empty(scratch));
        // Without a scratch folder the samples go to memory, not to some shared folder.
        SpooledSamples inMemory(file, std::nullopt);
        const auto samples = inMemory.samples();
        ASSERT_EQ(samples.size(), whole.size());
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin()));
    }
}

TEST(SpooledSamples, AStopEndsTheSpoolingAndAnUnreadableFileFails) {
    TemporaryDirectory tmp("spool");
    const auto file = tmp / "track.wav";
    writeFloatWav(file, 16000, {tone(16000, 10, 0.1f)});
    // The stop is requested before the constructor runs, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SpooledSamples(file, tmp / "scratch", stop.get_token()), CancellationError);
    // fs::is_empty throws for a missing path, so the scratch folder has to exist here even though
    // the spooling was stopped.
    EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
    EXPECT_ANY_THROW(SpooledSamples(tmp / "missing.wav", tmp / "scratch"));
}
