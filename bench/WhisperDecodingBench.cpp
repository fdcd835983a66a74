// Real-time factor of long-form transcription: one checkpoint folder, 16 kHz mono float32
// samples from a raw file, greedy decoding without fallback or no-speech skip (so the work
// matches the Python reference in WhisperDecodingBench.py). Prints one JSON object.
//
// With --steps it times decoding alone: N greedy steps through the key/value cache against a
// full window of made-up encoder output (the work of a step does not depend on its values), so
// large checkpoints are measured without running their encoder. It needs nothing beyond the
// engine's public interface, so the same source builds against earlier engines for side-by-side
// runs; the JSON carries the load average and the kernel set.
//
// Usage: WhisperDecodingBench MODEL_FOLDER SAMPLES.f32 THREADS
//        WhisperDecodingBench --steps MODEL_FOLDER THREADS [STEPS]
#include "WhisperEngine/LongFormTranscriber.hpp"
#include "WhisperEngine/VectorKernels.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace sorvel::whisper;

namespace {

std::vector<float> readSamples(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Decoding steps only; see the comment at the top.
int timeSteps(const char* modelFolder, int threads, int steps) {
    WhisperEngine engine(EngineOptions{threads});
    engine.load({modelFolder, std::nullopt});
    const ModelConfig& config = engine.model()->config();
    EncoderOutput encoded;
    encoded.frameCount = config.audioPositionCount;
    encoded.width = config.modelWidth;
    encoded.values.resize(static_cast<std::size_t>(encoded.frameCount) *
                          static_cast<std::size_t>(encoded.width));
    unsigned state = 2024;
    for (float& value : encoded.values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(state >> 8) / 8388608.0f - 1.0f; // in [−1, 1)
    }
    const auto& special = engine.specialTokens();
    std::vector<TokenID> prompt = {special.startOfTranscript};
    if (special.isMultilingual)
        prompt.insert(prompt.end(), {*special.languageToken("en"), special.transcribe});
    prompt.push_back(special.noTimestamps);
    steps = std::min(steps, config.textPositionCount - static_cast<int>(prompt.size()));

    // A first pass pages the weights in and starts the threads.
    for (int pass = 0; pass < 2; ++pass) {
        auto decoding = engine.startDecoding(encoded);
        auto logits = engine.decode(decoding, prompt);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            const auto best = static_cast<TokenID>(
                std::max_element(logits.begin(), logits.begin() + special.endOfText) -
                logits.begin());
            const TokenID next[] = {best};
            logits = engine.decode(decoding, next);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pass == 0)
            continue;
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("{\"threads\": %d, \"decode_tokens\": %d, \"decode_ms_per_token\": %.3f, "
                    "\"peak_rss_mb\": %.1f, \"kernels\": \"%s\", \"load_average_1min\": %.2f}\n",
                    engine.threadCount(), steps, 1000.0 * seconds / std::max(1, steps),
                    peakResidentMegabytes(), kernelLevelName(vectorKernels().level), load[0]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--steps") == 0) {
        try {
            return timeSteps(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 100);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "WhisperDecodingBench: %s\n", error.what());
            return 1;
        }
    }
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s MODEL_FOLDER SAMPLES.f32 THREADS\n"
                     "       %s --steps MODEL_FOLDER THREADS [STEPS]\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        WhisperEngine engine(EngineOptions{std::atoi(argv[3])});
        engine.load({argv[1], std::nullopt});
        const auto samples = readSamples(argv[2]);
        DecodingOptions options;
        options.language = "en";
        options.fallbackCount = 0;
        options.noSpeechThreshold.reset();
        options.compressionRatioThreshold.reset();
        options.logProbabilityThreshold.reset();
        options.firstTokenLogProbabilityThreshold.reset();
        LongFormTranscriber transcriber(engine);

        const auto start = std::chrono::steady_clock::now();
        const auto result = transcriber.transcribe(samples, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t tokens = 0;
        for (const auto& segment : result.segments)
            tokens += segment.tokens.size();
        const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
        std::printf("{\"threads\": %d, \"audio_s\": %.2f, \"transcribe_s\": %.3f, "
                    "\"rtf\": %.5f, \"windows\": %zu, \"segments\": %zu, "
                    "\"segment_tokens\": %zu, \"peak_rss_mb\": %.1f}\n",
                    engine.threadCount(), audioSeconds, seconds, seconds / audioSeconds,
                    result.windows.size(), result.segments.size(), tokens, peakResidentMegabytes());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WhisperDecodingBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
