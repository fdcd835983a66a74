// Real-time factor of long-form transcription: one checkpoint folder, 16 kHz mono float32
// samples from a raw file, greedy decoding without fallback or no-speech skip (so the work
// matches the Python reference in WhisperDecodingBench.py). Prints one JSON object.
//
// Usage: WhisperDecodingBench MODEL_FOLDER SAMPLES.f32 THREADS
#include "WhisperEngine/LongFormTranscriber.hpp"

#include <sys/resource.h>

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

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER SAMPLES.f32 THREADS\n", argv[0]);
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
