// Key release → text for one push-to-talk dictation: DictationController from the release of a
// held shortcut until the text reaches the inserter, with the dictation model resident (the
// crafted checkpoint of tiny dimensions, real speech engine on 2 threads), a 3 s espeak-ng
// utterance, and the real dictation history store. The recorder stand-in waits the real
// recorder's tail (DictationRecorder::tailDuration) and hands back the utterance, so the figure
// holds the tail, the stop on a worker, the transcription, the history write and the plan.
// Goal: median under 0.8 s over 20 runs on 2 cores; the 95th percentile is reported too.
//
// Usage: AppDictationLatencyBench [CHECKPOINT_FOLDER] [--runs N]
// Without a folder the crafted "segments" checkpoint of Tests/WhisperEngine is generated into a
// temporary folder (needs /usr/bin/python3 with torch). Exit status 1 when the goal is missed.
#include "SorvelApp/Dictation/DictationController.hpp"
#include "SorvelApp/Dictation/TextInserting.hpp"
#include "SorvelApp/Feedback/AccessibilityAuthorizing.hpp"
#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelCore/Dictation/DictationAudioLifecycle.hpp"
#include "SorvelCore/Dictation/DictationRecorder.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Dictation/DictationTranscriber.hpp"
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace sorvel;
namespace fs = std::filesystem;

namespace {

constexpr int threadCount = 2;
constexpr double medianGoalSeconds = 0.8;
using SteadyClock = std::chrono::steady_clock;

void run(const std::string& command) {
    // std::system gives the shell's wait status, so a missing program and a tool that exits with
    // an error both throw here and end the bench with status 2.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

fs::path generatedCheckpoint(const fs::path& scratch) {
    // Two parent_path steps lead from bench/ to the folder that also holds Tests/, so the script
    // is found from the path this source was compiled under.
    const auto script = fs::path(__FILE__).parent_path().parent_path() / "Tests" / "WhisperEngine" /
                        "make_decoding_fixtures.py";
    run("/usr/bin/python3 '" + script.string() + "' '" + scratch.string() +
        "' --only segments > /dev/null");
    return scratch / "segments" / "model";
}

fs::path utterance(const fs::path& scratch) {
    const auto spoken = scratch / "spoken.wav";
    const auto take = scratch / "utterance.wav";
    run("espeak-ng -w '" + spoken.string() + "' 'Send the slides to the whole team today.'");
    // Converts to 16 kHz mono 16-bit, appends 3 s of silence and then keeps the first 3 s. Speech
    // of 2.2 s grows to 5.2 s and is cut to 3 s, so the take has the same length whatever the
    // voice's pace.
    run("sox -V1 '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + take.string() +
        "' pad 0 3 trim 0 3");
    return take;
}

// Waits the tail like the real recorder and gives a fresh copy of the utterance.
class UtteranceRecorder final : public DictationRecording {
public:
    UtteranceRecorder(fs::path utterance, fs::path scratch)
        : m_utterance(std::move(utterance)), m_scratch(std::move(scratch)) {}
    void start() override {}
    std::optional<fs::path> stop() override {
        // Blocks the calling thread for the whole tail, which is how the tail enters the measured
        // time.
        std::this_thread::sleep_for(std::chrono::duration<double>(DictationRecorder::tailDuration));
        // The counter gives each run its own file (take-1.wav, take-2.wav), so discarding one take
        // touches neither the source utterance nor a later take.
        const fs::path take = m_scratch / ("take-" + std::to_string(++m_count) + ".wav");
        fs::copy_file(m_utterance, take, fs::copy_options::overwrite_existing);
        return take;
    }

private:
    fs::path m_utterance;
    fs::path m_scratch;
    int m_count = 0;
};

class TimedInserter final : public TextInserting {
public:
    InsertionPlan plan() override {
        return InsertionPlan::paste(InsertionPlan::PasteFocus::editable);
    }
    bool insert(const QString& text, const InsertionPlan&) override {
        // The time is read before the text is stored, so the bench's own copy is not part of the
        // figure.
        insertedAt = SteadyClock::now();
        lastText = text;
        return true;
    }
    void scheduleClipboardRestore() override {}
    // The epoch value means that nothing was inserted. The run loop resets it before each
    // dictation and tests it afterwards.
    SteadyClock::time_point insertedAt;
    QString lastText;
};

class QuietIndicator final : public DictationIndicatorPresenting {
public:
    void showListening() override {}
    void hide() override {}
    void showNotice(const QString&) override {}
};

class Trusted final : public AccessibilityAuthorizing {
public:
    bool isTrusted() const override { return true; }
    void requestAccessAndDeepLink() override {}
};

class RemovingLifecycle final : public DictationAudioLifecycle {
public:
    void discard(const fs::path& file) const noexcept override {
        // The error_code overload reports a failed removal instead of throwing, as this noexcept
        // function needs.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    std::optional<fs::path> preserve(const fs::path&, const std::exception&) const override {
        return std::nullopt;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int runs = 20;
    std::optional<fs::path> checkpoint;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number and max raises it to 1, so the statistics below
        // always have at least one sample.
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            checkpoint = argv[i];
    }
    // mkdtemp replaces the X characters in place, so the path must be a mutable string, and it
    // names the real folder only after the call.
    std::string pattern = (fs::temp_directory_path() / "dictation-latency-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path scratch = pattern;
    int status = 0;
    try {
        const auto folder = checkpoint ? *checkpoint : generatedCheckpoint(scratch);
        // The session gets a factory instead of a finished engine. The factory ignores the
        // requested model and always loads `folder`, which it captures by value so that it stays
        // valid for as long as the session keeps it.
        const auto session = std::make_shared<SpeechModelSession>(
            [folder](WhisperModel, const ModelStateCallback&, std::stop_token stop) {
                return std::static_pointer_cast<SpeechModelEngine>(
                    WhisperSpeechEngine::create(folder, stop, threadCount));
            });
        auto transcriber = std::make_shared<DictationTranscriber>([] { return WhisperModel::tiny; },
                                                                  [] { return true; }, session);
        transcriber->prewarm();

        // The speech tools run here, before the first dictation, so their time stays out of the
        // samples.
        auto recorder = std::make_shared<UtteranceRecorder>(utterance(scratch), scratch);
        TimedInserter inserter;
        QuietIndicator indicator;
        Trusted accessibility;
        RemovingLifecycle lifecycle;
        DictationHistoryStore history(scratch / "history");
        BackgroundWorkers workers;
        // A hand-driven clock in seconds: the loop adds 3.0 per run, so the controller sees a 3 s
        // hold without the bench waiting for it. The latency itself is taken from SteadyClock.
        double now = 0;
        // Declared after everything it is given, so it is destroyed first, while those locals and
        // the `now` its clock reads still exist.
        DictationController controller({.recorder = recorder,
                                        .transcriber = transcriber,
                                        .inserter = inserter,
                                        .indicator = indicator,
                                        .accessibility = accessibility,
                                        .lifecycle = lifecycle,
                                        .history = history,
                                        .workers = workers,
                                        .clock = [&] { return now; }});

        std::vector<double> seconds;
        for (int i = 0; i < runs; ++i) {
            inserter.insertedAt = {};
            controller.handleTriggerDown();
            now += 3.0; // held for the utterance
            // Taken just before the release is handled, so work done directly inside
            // handleTriggerUp counts too.
            const auto released = SteadyClock::now();
            controller.handleTriggerUp();
            QEventLoop loop;
            // The loop is also the connection's context object, so the connection ends with this
            // iteration and no handler is left pointing to a dead loop.
            QObject::connect(&controller, &DictationController::stateChanged, &loop,
                             [&](DictationState state) {
                                 if (state == DictationState::idle)
                                     loop.quit();
                             });
            // If the controller is already idle, its signal has passed and exec would wait for one
            // that does not come.
            if (controller.state() != DictationState::idle)
                loop.exec();
            // Reaching idle does not prove success, since a dictation can end without an
            // insertion. Without this test the epoch value would enter the samples as a huge
            // negative time.
            if (inserter.insertedAt == SteadyClock::time_point{})
                throw std::runtime_error("the dictation delivered no text");
            // Ends at the insertion and not at idle, so what the controller does after the text is
            // delivered is left out.
            seconds.push_back(
                std::chrono::duration<double>(inserter.insertedAt - released).count());
        }
        std::sort(seconds.begin(), seconds.end());
        // With an even count this takes the upper of the two middle samples: 20 runs give index
        // 10, the 11th smallest.
        const double median = seconds[seconds.size() / 2];
        // 20 runs give index 19, the last one, so the p95 then equals the worst run. 40 runs give
        // index 38, the second largest.
        const double p95 =
            seconds[std::min(seconds.size() - 1,
                             static_cast<std::size_t>(0.95 * static_cast<double>(seconds.size())))];
        std::printf("3 s utterance, %d threads, %d runs, text \"%s\"\n", threadCount, runs,
                    inserter.lastText.toStdString().c_str());
        std::printf("key release -> text: median %.3f s, p95 %.3f s, worst %.3f s (goal: median "
                    "under %.2f s: %s)\n",
                    median, p95, seconds.back(), medianGoalSeconds,
                    median < medianGoalSeconds ? "met" : "MISSED");
        // A missed goal gives 1, while the handler below gives 2, so a caller can tell a slow run
        // from a broken one.
        status = median < medianGoalSeconds ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "AppDictationLatencyBench: %s\n", error.what());
        status = 2;
    }
    // The objects of the try block are gone by now, after success and failure alike. A cleanup
    // error is ignored so that it cannot replace the bench's status.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
