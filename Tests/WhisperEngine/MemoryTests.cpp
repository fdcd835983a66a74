// How much memory a large half-precision checkpoint takes once loaded and running: its matrices
// stay in the file's mapping, so resident memory is about the file plus the f16 caches.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/WhisperEngine.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace sorvel::whisper {
namespace {

// Runs `work` in a child process and returns the child's peak resident memory in bytes (or -1
// when it failed), so nothing else this test program did counts.
long long childPeakResidentBytes(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

TEST(Memory, AHalfPrecisionTurboCheckpointRunsInTheFileSizePlusItsCachesPlus300MB) {
    const auto folder = test::publishedShapeModel("turbo", "F16");
    const auto fileBytes =
        static_cast<long long>(std::filesystem::file_size(folder / "model.safetensors"));
    const long long peak = childPeakResidentBytes([&] {
        WhisperEngine engine;
        engine.load({folder, std::nullopt});
        if (!engine.model()->holdsHalfWeights())
            throw std::runtime_error("weights were widened");
        const std::vector<float> silence(480000, 0.0f);
        auto state = engine.startDecoding(engine.encode(silence));
        const auto& special = engine.specialTokens();
        const TokenID prompt[] = {special.startOfTranscript, special.noTimestamps};
        auto logits = engine.decode(state, prompt);
        for (int step = 0; step < 3; ++step) {
            const TokenID next[] = {special.endOfText - 1 - step};
            logits = engine.decode(state, next);
        }
    });
    ASSERT_GT(peak, 0) << "the child run failed";
    // turbo: 4 decoder layers, keys and values of 1500 frames × 1280 in f16
    const long long crossCacheBytes = 4LL * 2 * 1500 * 1280 * 2;
    const long long limit = fileBytes + crossCacheBytes + (300LL << 20);
    EXPECT_LE(peak, limit) << "peak " << (peak >> 20) << " MB, file " << (fileBytes >> 20) << " MB";
    // And far below the fp32 copy the weights used to be widened into.
    EXPECT_LT(peak, 2 * fileBytes);
}

} // namespace
} // namespace sorvel::whisper
