// Latency of one dictation: DictationTranscriber::transcribeToText on a 5 s utterance (espeak-ng
// speech, 16 kHz mono 16-bit) with the real speech engine on 2 threads, over a checkpoint of
// tiny dimensions whose decoder emits a short fixed token sequence, so the figure is the
// pipeline's own cost (reading, silence gate, log-mel, encoder, decode, energy filter) rather
// than a model's. Budgets: 0.75 s with the model resident, 2 s including the load.
//
// Usage: DictationTranscriberBench [CHECKPOINT_FOLDER] [--runs N]
// Without a folder, the crafted "segments" checkpoint of Tests/WhisperEngine is generated into a
// temporary folder (needs /usr/bin/python3 with torch). Exit status 1 when a budget is missed.
#include "SorvelCore/Dictation/DictationTranscriber.hpp"
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sorvel;
namespace fs = std::filesystem;

namespace {

constexpr int threadCount = 2;
constexpr double residentBudgetSeconds = 0.75;
constexpr double withLoadBudgetSeconds = 2.0;

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

fs::path generatedCheckpoint(const fs::path& scratch) {
    const auto script = fs::path(__FILE__).parent_path().parent_path() / "Tests" / "WhisperEngine" /
                        "make_decoding_fixtures.py";
    run("/usr/bin/python3 '" + script.string() + "' '" + scratch.string() +
        "' --only segments > /dev/null");
    return scratch / "segments" / "model";
}

fs::path utterance(const fs::path& scratch) {
    const auto spoken = scratch / "spoken.wav";
    const auto take = scratch / "take.wav";
    run("espeak-ng -w '" + spoken.string() +
        "' 'Remind me to call the dentist tomorrow morning and to send the slides.'");
    run("sox -V1 '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + take.string() +
        "' pad 0 5 trim 0 5");
    return take;
}

struct Figures {
    double median;
    double worst;
};

template <typename F> Figures timed(int runs, F&& body) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], seconds.back()};
}

bool report(const char* what, const Figures& figures, double budget) {
    const bool within = figures.median <= budget;
    std::printf("%-34s median %6.3f s, worst %6.3f s (budget %.2f s: %s)\n", what, figures.median,
                figures.worst, budget, within ? "within" : "OVER");
    return within;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::optional<fs::path> checkpoint;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            checkpoint = argv[i];
    }
    std::string pattern = (fs::temp_directory_path() / "dictation-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path scratch = pattern;
    int status = 0;
    try {
        const auto folder = checkpoint ? *checkpoint : generatedCheckpoint(scratch);
        const auto take = utterance(scratch);
        const auto session = std::make_shared<SpeechModelSession>(
            [folder](WhisperModel, const ModelStateCallback&, std::stop_token stop) {
                return std::static_pointer_cast<SpeechModelEngine>(
                    WhisperSpeechEngine::create(folder, stop, threadCount));
            });
        bool warm = false;
        DictationTranscriber transcriber([] { return WhisperModel::tiny; }, [&] { return warm; },
                                         session);
        std::string text;
        const auto withLoad = timed(runs, [&] { text = transcriber.transcribeToText(take); });
        warm = true;
        transcriber.prewarm();
        const auto resident = timed(runs, [&] { text = transcriber.transcribeToText(take); });
        transcriber.release();

        std::printf("5 s utterance, %d threads, %d runs each, text \"%s\"\n", threadCount, runs,
                    text.c_str());
        const bool residentWithin =
            report("transcribeToText, model resident", resident, residentBudgetSeconds);
        const bool loadWithin =
            report("transcribeToText, with the load", withLoad, withLoadBudgetSeconds);
        status = residentWithin && loadWithin ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DictationTranscriberBench: %s\n", error.what());
        status = 2;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
