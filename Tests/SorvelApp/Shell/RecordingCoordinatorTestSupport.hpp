#pragma once

// Fakes of the recording coordinator's collaborators: a capture engine whose blocking calls run
// on the coordinator's engine thread and can be held, failed or made to call back as an audio
// thread would; processing, notes and title writers that record their calls and can be held.
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/CompletionNotifier.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/IDGenerator.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sorvel {

// Test output names the state and its payload.
inline void PrintTo(const RecordingState& state, std::ostream* out) {
    *out << RecordingState::caseName(state.stateCase());
    if (state.stateCase() == RecordingState::Case::done)
        *out << "(" << state.noteURL() << ")";
    else if (state.stateCase() == RecordingState::Case::queued)
        *out << "(" << state.noteFilename() << ")";
    else if (state.stateCase() == RecordingState::Case::error)
        *out << "(\"" << state.message() << "\", " << state.actionTitle().value_or("none") << ")";
}

} // namespace sorvel

namespace sorvel::test {

// A point in time whose local minute the tests read back through defaultTitle.
inline constexpr double fixedStartSeconds = 1772719620.0; // 2026-03-05 14:07:00 UTC

// Four hex digits counting up, so sessions of one minute get different folders.
class CountingIDGenerator final : public IDGenerator {
public:
    std::string hex4() const override {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", next_.fetch_add(1) & 0xffff);
        return text;
    }

private:
    mutable std::atomic<int> next_{0xa000};
};

// A gate a coroutine waits at until the test opens it.
class TaskGate {
public:
    void open() {
        open_ = true;
        Q_EMIT notifier_.finished();
    }
    bool isOpen() const { return open_; }
    QCoro::Task<void> pass() {
        if (!open_)
            co_await qCoro(&notifier_, &CompletionNotifier::finished);
    }

private:
    bool open_ = false;
    CompletionNotifier notifier_;
};

// Creates and stops real session folders like the core engine does, on whichever thread the
// coordinator calls it from; every call is recorded.
class FakeCaptureEngine final : public CaptureEngineDriving {
public:
    FakeCaptureEngine(SessionStore store, double startSeconds)
        : store_(std::move(store)), startSeconds_(startSeconds) {}

    std::exception_ptr startError;
    std::exception_ptr stopError;
    // Keeps the new folder's lock and hands it on at stop, as the real engine does.
    bool handsOnLock = false;

    // start() waits until releaseStart().
    void holdStart() {
        std::lock_guard lock(mutex_);
        startHeld_ = true;
    }
    void releaseStart() {
        {
            std::lock_guard lock(mutex_);
            startHeld_ = false;
        }
        changed_.notify_all();
    }

    std::filesystem::path start(const CaptureScope& scope,
                                const std::optional<std::string>& micDeviceUID) override {
        std::unique_lock lock(mutex_);
        ++startCalls_;
        lastScope_ = scope;
        lastMicrophone_ = micDeviceUID;
        startThread_ = std::this_thread::get_id();
        changed_.wait(lock, [&] { return !startHeld_; });
        if (startError)
            std::rethrow_exception(startError);
        static const CountingIDGenerator ids;
        auto created = store_.createSession(FixedClock(startSeconds_), ids, 48000, 1);
        dir_ = created.directory;
        if (handsOnLock)
            lock_ = std::make_shared<FolderLock>(std::move(created.lock));
        return dir_;
    }

    StoppedSession stop(bool willAutoProcess) override {
        std::lock_guard lock(mutex_);
        ++stopCalls_;
        lastWillAutoProcess_ = willAutoProcess;
        store_.updateStatus(dir_, SessionStatus::interrupted);
        if (stopError)
            std::rethrow_exception(stopError);
        return {dir_, store_.loadManifest(dir_), std::exchange(lock_, nullptr)};
    }

    void setOnLevel(LevelHandler handler) override {
        std::lock_guard lock(mutex_);
        onLevel_ = std::move(handler);
    }
    void setOnSystemStreamStopped(StreamStoppedHandler handler) override {
        std::lock_guard lock(mutex_);
        onStreamStopped_ = std::move(handler);
    }
    void setOnMicrophoneLost(MicrophoneLostHandler handler) override {
        std::lock_guard lock(mutex_);
        onMicrophoneLost_ = std::move(handler);
    }

    // Calls the installed handlers from a thread of their own, as the audio threads do.
    void reportLevel(float decibels) {
        LevelHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onLevel_;
        }
        std::thread([handler, decibels] {
            if (handler)
                handler(decibels);
        }).join();
    }
    void reportStreamStopped() {
        StreamStoppedHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onStreamStopped_;
        }
        std::thread([handler] {
            if (handler)
                handler();
        }).join();
    }

    void reportMicrophoneLost() {
        MicrophoneLostHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onMicrophoneLost_;
        }
        std::thread([handler] {
            if (handler)
                handler();
        }).join();
    }

    int startCalls() const {
        std::lock_guard lock(mutex_);
        return startCalls_;
    }
    int stopCalls() const {
        std::lock_guard lock(mutex_);
        return stopCalls_;
    }
    bool lastWillAutoProcess() const {
        std::lock_guard lock(mutex_);
        return lastWillAutoProcess_;
    }
    std::optional<std::string> lastMicrophone() const {
        std::lock_guard lock(mutex_);
        return lastMicrophone_;
    }
    std::thread::id startThread() const {
        std::lock_guard lock(mutex_);
        return startThread_;
    }
    std::filesystem::path dir() const {
        std::lock_guard lock(mutex_);
        return dir_;
    }

private:
    const SessionStore store_;
    const double startSeconds_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool startHeld_ = false;
    int startCalls_ = 0;
    int stopCalls_ = 0;
    bool lastWillAutoProcess_ = false;
    std::optional<CaptureScope> lastScope_;
    std::optional<std::string> lastMicrophone_;
    std::thread::id startThread_;
    std::filesystem::path dir_;
    std::shared_ptr<FolderLock> lock_;
    LevelHandler onLevel_;
    StreamStoppedHandler onStreamStopped_;
    MicrophoneLostHandler onMicrophoneLost_;
};

// Records every processing request; answers with the scripted result or failure, optionally
// after the test opens its gate.
class FakeProcessing {
public:
    PipelineRunResult result;
    std::exception_ptr error;
    std::shared_ptr<TaskGate> gate; // none: answers at once
    // Runs before the answer, e.g. to move the manifest as a real run would.
    std::function<void(const RecordedSessionProcessor::Request&)> beforeAnswer;

    std::vector<RecordedSessionProcessor::Request> requests;

    QCoro::Task<PipelineRunResult> run(RecordedSessionProcessor::Request request) {
        requests.push_back(request);
        if (const auto waitAt = gate)
            co_await waitAt->pass();
        if (beforeAnswer)
            beforeAnswer(requests.back());
        if (error)
            std::rethrow_exception(error);
        PipelineRunResult answer = result;
        co_return answer;
    }
};

// The notes side: answers with the scripted value, and records the folders it was asked for.
class FakeNotes {
public:
    bool saved = true;
    std::vector<std::filesystem::path> finalized;

    QCoro::Task<bool> finalize(std::filesystem::path dir) {
        finalized.push_back(dir);
        co_return saved;
    }
};

// A title writer whose writes each wait at their own gate when `hold` is set, and fail when
// their title is in `failing`.
class FakeTitleWriter {
public:
    struct Write {
        std::filesystem::path dir;
        std::optional<std::string> title;
        std::shared_ptr<TaskGate> gate;
        bool finished = false;
    };

    bool hold = false;
    std::vector<std::string> failing;
    std::deque<Write> writes;           // in call order
    std::vector<std::string> completed; // titles in the order their writes ended

    QCoro::Task<void> persist(std::filesystem::path dir, std::optional<std::string> title) {
        writes.push_back({dir, title, std::make_shared<TaskGate>(), false});
        const std::size_t index = writes.size() - 1;
        const auto gate = writes.back().gate;
        if (hold)
            co_await gate->pass();
        writes[index].finished = true;
        completed.push_back(title.value_or(""));
        for (const auto& failure : failing)
            if (title == failure)
                throw SorvelError::captureFailed("manifest unwritable for " + failure);
    }
};

// A coordinator over the fakes, with a fixed clock, a real session store in a private folder
// and settings the test may change. Records every state and start-state hook call.
struct CoordinatorHarness {
    struct Options {
        bool withNotes = true;
        bool withCanStart = false;
        bool canStart = true;
    };

    explicit CoordinatorHarness(Options options = Options{true, false, true}) {
        settings.vaultFolder = folder.path() / "vault";
        settings.micDeviceUID = "virtmic";
        settings.summaryFormat = SummaryFormat::standUp;
        processing->result.noteURL = folder.path() / "vault" / "Note.md";
        RecordingCoordinator::Collaborators collaborators{
            .makeCaptureEngine =
                [this] {
                    auto engine = std::make_shared<FakeCaptureEngine>(store, clock->date);
                    if (prepareEngine)
                        prepareEngine(*engine);
                    engines.push_back(engine);
                    return std::shared_ptr<CaptureEngineDriving>(engine);
                },
            .process =
                [processing = processing](RecordedSessionProcessor::Request request) {
                    return processing->run(std::move(request));
                },
            .makeTranscriber = [] { return std::shared_ptr<Transcribing>(); },
            .clock = clock,
            .settingsProvider = [this] { return settings; },
            .sessionStore = store,
            .onRecordingStarted = [this] { events.push_back("recordingStarted"); },
            .onSessionStarted =
                [this](const std::filesystem::path& dir) {
                    events.push_back("sessionStarted " + dir.filename().string());
                },
            .finalizeNotes = {},
            .canStartRecording = {},
            .persistTitle =
                [titles = titles](std::filesystem::path dir, std::optional<std::string> title) {
                    return titles->persist(std::move(dir), std::move(title));
                },
            .beforeCaptureStart = {},
            .microphoneConnected =
                [connected = microphoneConnected](const std::string& uid) {
                    return uid == "virtmic" && connected->load();
                },
            // Asked again as soon as the last answer is in.
            .microphoneCheckInterval = std::chrono::milliseconds(0),
        };
        if (options.withNotes)
            collaborators.finalizeNotes = [notes = notes](std::filesystem::path dir) {
                return notes->finalize(std::move(dir));
            };
        if (options.withCanStart)
            collaborators.canStartRecording = [allowed = options.canStart] { return allowed; };
        coordinator = std::make_unique<RecordingCoordinator>(std::move(collaborators));
        coordinator->setOnStateChange([this](const RecordingState& state) {
            states.push_back(state);
            events.push_back(std::string("state ") + RecordingState::caseName(state.stateCase()));
        });
        coordinator->setOnStartStateChange([this](bool starting) {
            startStates.push_back(starting);
            events.push_back(starting ? "starting true" : "starting false");
        });
    }

    FakeCaptureEngine& engine() { return *engines.back(); }
    std::filesystem::path sessionDir() { return engines.back()->dir(); }

    TemporaryDirectory folder{"coordinator"};
    SessionStore store{folder.path() / "recordings"};
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixedStartSeconds);
    RecordingSettings settings;
    std::function<void(FakeCaptureEngine&)> prepareEngine;
    std::vector<std::shared_ptr<FakeCaptureEngine>> engines;
    std::shared_ptr<FakeProcessing> processing = std::make_shared<FakeProcessing>();
    std::shared_ptr<FakeNotes> notes = std::make_shared<FakeNotes>();
    std::shared_ptr<FakeTitleWriter> titles = std::make_shared<FakeTitleWriter>();
    // Whether the microphone "virtmic" is connected, as the coordinator asks it.
    std::shared_ptr<std::atomic<bool>> microphoneConnected =
        std::make_shared<std::atomic<bool>>(true);
    std::vector<RecordingState> states;
    std::vector<bool> startStates;
    std::vector<std::string> events;
    std::unique_ptr<RecordingCoordinator> coordinator;
};

} // namespace sorvel::test
