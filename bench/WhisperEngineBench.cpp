// Speed and memory of the speech engine on one checkpoint folder: model load, one 30 s encoder
// window and a greedy decode of N tokens through the key/value cache. Prints one JSON object.
//
// Usage: WhisperEngineBench MODEL_FOLDER [THREADS] [TOKENS]
// bench/WhisperEngineBench.py generates checkpoints of published shapes, runs this and the torch
// reference on the same weights and thread count, and prints the ratios.
#include "WhisperEngine/LogMelSpectrogram.hpp"
#include "WhisperEngine/VectorKernels.hpp"
#include "WhisperEngine/WhisperEngine.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sorvel::whisper;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 30 s of a deterministic chirp with a little noise.
std::vector<float> testAudio() {
    std::vector<float> samples(480000);
    unsigned state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        samples[i] = static_cast<float>(
            0.4 * std::sin(2 * 3.14159265358979 * (200 * t + 20 * t * t)) + noise);
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER [THREADS] [TOKENS]\n", argv[0]);
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    const int tokenCount = argc > 3 ? std::atoi(argv[3]) : 100;
    try {
        WhisperEngine engine(EngineOptions{threads});
        auto start = std::chrono::steady_clock::now();
        engine.load({argv[1], std::nullopt});
        const double loadSeconds = secondsSince(start);
        const auto& special = engine.specialTokens();
        const auto audio = testAudio();

        // The log-mel front end of one 30 s window on its own: the median of a few runs.
        const LogMelSpectrogram frontEnd(engine.model()->config().melBinCount);
        std::vector<double> melSeconds;
        for (int run = 0; run < 7; ++run) {
            start = std::chrono::steady_clock::now();
            const auto mel = frontEnd.computeWindow(audio);
            melSeconds.push_back(secondsSince(start));
            if (mel.frameCount != windowFrameCount)
                throw std::runtime_error("unexpected mel window");
        }
        std::sort(melSeconds.begin(), melSeconds.end());

        engine.encode(audio); // warm-up: page in the weights, start the threads
        start = std::chrono::steady_clock::now();
        const auto encoded = engine.encode(audio);
        const double encodeSeconds = secondsSince(start);

        std::vector<TokenID> prompt = {special.startOfTranscript};
        if (special.isMultilingual)
            prompt.insert(prompt.end(), {*special.languageToken("en"), special.transcribe});
        prompt.push_back(special.noTimestamps);
        const int positions = engine.model()->config().textPositionCount;
        const int steps = std::min(tokenCount, positions - static_cast<int>(prompt.size()));

        start = std::chrono::steady_clock::now();
        auto state = engine.startDecoding(encoded);
        auto logits = engine.decode(state, prompt);
        const double promptSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            // Greedy over text tokens; the bench measures speed, not text.
            const auto best = static_cast<TokenID>(
                std::max_element(logits.begin(), logits.begin() + special.endOfText) -
                logits.begin());
            const TokenID next[] = {best};
            logits = engine.decode(state, next);
        }
        const double decodeSeconds = secondsSince(start);

        std::printf(
            "{\"threads\": %d, \"load_s\": %.3f, \"encode_s\": %.4f, \"prompt_s\": %.4f, "
            "\"decode_tokens\": %d, \"decode_s\": %.4f, \"decode_ms_per_token\": %.3f, "
            "\"peak_rss_mb\": %.1f, \"weights_fp32_mb\": %.1f, \"weights_held_mb\": %.1f, "
            "\"kernels\": \"%s\", \"mel_ms_per_window\": %.2f}\n",
            engine.threadCount(), loadSeconds, encodeSeconds, promptSeconds, steps, decodeSeconds,
            1000.0 * decodeSeconds / std::max(1, steps), peakResidentMegabytes(),
            static_cast<double>(engine.model()->config().parameterCount() * sizeof(float)) /
                (1024.0 * 1024.0),
            static_cast<double>(engine.model()->weightByteCount()) / (1024.0 * 1024.0),
            kernelLevelName(vectorKernels().level), 1000.0 * melSeconds[melSeconds.size() / 2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WhisperEngineBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
