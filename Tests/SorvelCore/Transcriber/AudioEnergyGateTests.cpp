/*
 * Checks how WAV files are judged silent and how peak, RMS and loud time are measured inside a
 * window of seconds. Each test writes small files with known samples, so the expected figures can
 * be worked out by hand. An unreadable file is never called silent, and its window energy is
 * empty, which differs from the zeros measured for real silence.
 */
#include "SorvelCore/Transcriber/AudioEnergyGate.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvel;
using sorvel::test::silence;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeFloatWav;
using sorvel::test::writeTextFile;

namespace {
constexpr int rate = 16000;
}

TEST(AudioEnergyGate, UnreadableFilesHaveNoAnswer) {
    TemporaryDirectory tmp("gate");
    writeFloatWav(tmp / "empty.wav", rate, {{}});
    writeTextFile(tmp / "text.wav", "this is not audio at all, just words in a file");
    for (const auto& name : {"empty.wav", "text.wav", "missing.wav"}) {
        EXPECT_FALSE(AudioEnergyGate::isEssentiallySilent(tmp / name, 0.0001f)) << name;
        EXPECT_FALSE(AudioEnergyGate::windowEnergy(tmp / name, 0, 1)) << name;
    }
}

TEST(AudioEnergyGate, DigitalSilenceIsSilentAndMeasuresZero) {
    TemporaryDirectory tmp("gate");
    writeFloatWav(tmp / "silence.wav", rate, {silence(rate, 3)});
    EXPECT_TRUE(AudioEnergyGate::isEssentiallySilent(tmp / "silence.wav", 0.0001f));
    const auto energy = AudioEnergyGate::windowEnergy(tmp / "silence.wav", 0.5, 2.5);
    ASSERT_TRUE(energy);
    EXPECT_EQ(*energy, (AudioEnergyGate::WindowEnergy{0, 0, 0}));
}

TEST(AudioEnergyGate, WholeFileTestReadsPastTheFirstChunkAndTreatsTheThresholdAsLoud) {
    TemporaryDirectory tmp("gate");
    auto samples = silence(rate, 10);
    // At 16,000 frames per second this sample lies at 6.25 s. A reader that stopped after its
    // first chunk would call the file silent.
    samples[100000] = 0.3f; // beyond the first 65,536 frames
    writeFloatWav(tmp / "late.wav", rate, {samples});
    EXPECT_FALSE(AudioEnergyGate::isEssentiallySilent(tmp / "late.wav", 0.0001f));

    auto exact = silence(rate, 1);
    exact[10] = 0.25f; // exactly representable: equal to the threshold
    writeFloatWav(tmp / "exact.wav", rate, {exact});
    EXPECT_FALSE(AudioEnergyGate::isEssentiallySilent(tmp / "exact.wav", 0.25f));
    // The next threshold up is a distinct float just above 0.25, so the same peak now falls below
    // it. Together the two lines pin the rule: a peak equal to the threshold is loud.
    EXPECT_TRUE(AudioEnergyGate::isEssentiallySilent(tmp / "exact.wav", 0.2500001f));
}

TEST(AudioEnergyGate, WindowsAreClampedAndBadWindowsHaveNoAnswer) {
    TemporaryDirectory tmp("gate");
    auto samples = silence(rate, 2);
    samples[100] = 0.5f;       // at 6.25 ms: inside [-1 s, 0.5 s)
    samples[rate - 1] = -0.9f; // at 0.99994 s: outside
    writeFloatWav(tmp / "w.wav", rate, {samples});
    const auto clamped = AudioEnergyGate::windowEnergy(tmp / "w.wav", -1, 0.5);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->peak, 0.5f);
    // The window is cut to [0, 0.5 s), which is 8,000 frames, so the RMS is sqrt(0.25 / 8000),
    // about 0.0056. Dividing by the 1.5 s asked for would give a smaller value.
    EXPECT_FLOAT_EQ(clamped->rms, std::sqrt(0.25f / (rate / 2)));

    // An empty window, a reversed one and one with NaN as a bound have no answer.
    EXPECT_FALSE(AudioEnergyGate::windowEnergy(tmp / "w.wav", 1, 1));
    EXPECT_FALSE(AudioEnergyGate::windowEnergy(tmp / "w.wav", 1.5, 1));
    EXPECT_FALSE(AudioEnergyGate::windowEnergy(tmp / "w.wav", NAN, 1));
    // A well-formed window past the end of the file is different: it has an answer, and that
    // answer is silence.
    const auto beyond = AudioEnergyGate::windowEnergy(tmp / "w.wav", 5, 6);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(*beyond, (AudioEnergyGate::WindowEnergy{0, 0, 0}));
}

TEST(AudioEnergyGate, StereoPeakRmsAndLoudSecondsPerChannel) {
    TemporaryDirectory tmp("gate");
    auto left = silence(rate, 1);
    for (int i = 0; i < rate / 2; ++i)
        left[static_cast<size_t>(i)] = i % 2 ? 0.02f : -0.02f; // 0.5 s above 0.001
    left[rate - 1] = 0.4f;
    const auto right = silence(rate, 1);
    writeFloatWav(tmp / "st.wav", rate, {left, right});
    const auto energy = AudioEnergyGate::windowEnergy(tmp / "st.wav", 0, 1);
    ASSERT_TRUE(energy);
    EXPECT_EQ(energy->peak, 0.4f);
    // 8,000 samples of 0.02 squared give 3.2, and the single 0.4 adds 0.16, so the sum is 3.36.
    // Spread over the 32,000 samples of both channels, the RMS is about 0.01025.
    const double leftSquares = (rate / 2) * 0.0004 + 0.16;
    EXPECT_NEAR(energy->rms, std::sqrt(leftSquares / (2.0 * rate)), 1e-6); // both channels
    // 8,001 loud frames at 16,000 per second make 0.5000625 s. The silent right channel must not
    // halve that figure.
    EXPECT_NEAR(energy->loudSeconds, 0.5 + 1.0 / rate, 1e-9); // the left channel's, not a sum
}
