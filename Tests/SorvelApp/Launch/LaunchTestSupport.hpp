#pragma once

// An environment over real session folders, a real vault folder and real stores in the test's
// private HOME, with a scripted transcriber that can be told to fail for chosen sessions.

#include "AppSupport/NoKeyStore.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/WavFile.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace sorvel::test {

// Answers "hello there" for every file, except files inside a session folder named in
// failFor, which throw as an unreadable track would. After holdCalls() each call waits until
// the test lets it through with allow() (or the run is stopped).
class ScriptedTranscriber final : public Transcribing {
public:
    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>& hint,
                               std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        if (held_) {
            if (!changed_.wait(lock, stop, [&] { return passed_ < allowed_; }))
                throw SorvelError::captureFailed("stopped while held");
            ++passed_;
        }
        if (failFor.count(audio.parent_path().filename().string()) != 0)
            throw SorvelError::captureFailed("scripted failure");
        ++calls;
        return {{{0, 1, "hello there"}}, hint.value_or("en"), {}};
    }
    void holdCalls() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void allow(int count) {
        {
            std::lock_guard lock(mutex_);
            allowed_ += count;
        }
        changed_.notify_all();
    }
    std::set<std::string> failFor;
    int calls = 0;

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_ = false;
    int allowed_ = 0;
    int passed_ = 0;
};

constexpr double march5 = 1772719629.0;

struct LaunchBench {
    SessionBench sessions;
    ScopedVariable recordings{"SORVEL_RECORDINGS_DIR", (sessions.tmp / "recordings").string()};
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    // Shared with the closures: recovery workers may still log after a case has ended.
    struct Shared {
        std::mutex mutex;
        std::set<std::string> failTrashFor; // session folder names whose Trash move fails
        std::vector<std::string> log;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    void failTrashFor(const std::filesystem::path& session) {
        std::lock_guard lock(shared->mutex);
        shared->failTrashFor.insert(session.filename().string());
    }

    LaunchBench() { settings->setVaultPath(sessions.vault.string()); }

    // A session in the recordings folder, numbered by its suffix ("0001" …).
    std::filesystem::path session(const std::string& suffix, double mic, double system,
                                  SessionStatus status = SessionStatus::interrupted) {
        return sessions.session(suffix, march5 + std::stoi(suffix) * 60.0, mic, system, status);
    }
    SessionStatus status(const std::filesystem::path& dir) {
        return sessions.store.loadManifest(dir).status;
    }

    std::unique_ptr<AppEnvironment> environment(WindowRouter* windows = nullptr) {
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<NoKeyStore>(),
            .windows = windows,
            .log =
                [shared = shared](const std::string& line) {
                    std::lock_guard lock(shared->mutex);
                    shared->log.push_back(line);
                },
            .makeProcessingTranscriber = [transcriber = transcriber](WhisperModel)
                -> std::shared_ptr<Transcribing> { return transcriber; },
            .launchRecoveryTrash =
                [shared = shared](const std::filesystem::path& item) {
                    bool fails = false;
                    {
                        std::lock_guard lock(shared->mutex);
                        fails = shared->failTrashFor.count(item.filename().string()) != 0;
                    }
                    if (fails)
                        throw SorvelError::captureFailed("refused");
                    PipelineRunner::defaultTrashMove()(item);
                },
        });
    }
};

// A short WAV that appears in the folder at once (written beside it, then moved in).
inline void dropMemo(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path staging = folder.parent_path() / (name + ".staging");
    std::vector<float> samples = silence(16000, 1.0);
    // Each name its own recording: the very same bytes under two names are one memo.
    const double phase = static_cast<double>(std::hash<std::string>{}(name) % 628) / 100.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * static_cast<float>(std::sin(static_cast<double>(i) * 0.1 + phase));
    writeFloatWav(staging, 16000, {samples});
    std::filesystem::rename(staging, folder / name);
}

} // namespace sorvel::test
