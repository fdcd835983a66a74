#pragma once

// Fixtures shared by the speech-model tests: a fake engine and its factory, a generated
// checkpoint in the hub layout, a stand-in model hub on 127.0.0.1, and a helper that runs a
// blocking call on a thread of its own.

#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/SpeechEngineFactory.hpp"
#include "SorvelCore/Transcriber/SpeechModelEngine.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sorvel::modeltest {

// An engine that records what happens to it.
class FakeEngine final : public SpeechModelEngine {
public:
    FakeEngine(WhisperModel model, std::filesystem::path folder)
        : model_(model), folder_(std::move(folder)) {}

    std::filesystem::path modelFolder() const override { return folder_; }
    std::vector<TranscriptionResult> transcribe(const std::string& audioPath,
                                                const DecodingOptions& options,
                                                std::stop_token stop) override;
    void unload() noexcept override { unloadCount.fetch_add(1); }

    WhisperModel model() const { return model_; }
    std::atomic<int> unloadCount{0};

private:
    WhisperModel model_;
    std::filesystem::path folder_;
};

// Creates FakeEngines; `onCreate` (when set) runs inside createEngine first and may throw or
// block.
class FakeEngineFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<SpeechModelEngine> createEngine(const std::filesystem::path& modelFolder,
                                                    std::stop_token stop) const override;

    std::function<void(const std::filesystem::path&, std::stop_token)> onCreate;
    mutable std::atomic<int> createCount{0};
    mutable std::mutex lock;
    mutable std::vector<std::shared_ptr<FakeEngine>> created;
};

// Collects states from any thread.
class StateRecorder {
public:
    ModelStateCallback callback();
    std::vector<ModelPreparationState> states() const;
    // The states with every downloading state left out.
    std::vector<ModelPreparationState::Kind> kindsWithoutDownloads() const;
    std::vector<double> downloadFractions() const;

private:
    mutable std::mutex lock_;
    std::vector<ModelPreparationState> states_;
};

// Writes a small but well-formed checkpoint (all six files) into the folder and gives the
// bytes of each file by name. The weights hold `weightBytes` bytes of tensor data.
std::map<std::string, std::string> writeCheckpoint(const std::filesystem::path& folder,
                                                   std::size_t weightBytes);

// A safetensors file whose header describes `tensorBytes` of data while only `presentBytes`
// follow it.
std::string safetensorsBytes(std::size_t tensorBytes, std::size_t presentBytes);

// The stand-in model hub (ModelHubTestServer.py) on 127.0.0.1, started by the constructor and
// stopped by the destructor. Throws when it cannot be started: a test that needs it fails.
class HubTestServer {
public:
    explicit HubTestServer(const std::filesystem::path& root);
    ~HubTestServer();
    HubTestServer(const HubTestServer&) = delete;
    HubTestServer& operator=(const HubTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string endpoint() const;
    // Publishes a generated checkpoint for the repository ("owner/name").
    std::map<std::string, std::string> publish(const std::string& repository,
                                               std::size_t weightBytes);
    // Replaces one published file.
    void replaceFile(const std::string& repository, const std::string& file,
                     const std::string& bytes);
    // Sets how files are served: "owner/name/file" -> {"mode": ...}.
    void setBehaviour(const nlohmann::json& table);
    // Every request so far, "<METHOD> <path>".
    std::vector<std::string> requests() const;
    // The requests whose line is the prefix or starts with it and a space ("GET", or
    // "GET /openai/whisper-tiny/resolve/main/config.json").
    std::vector<std::string> requests(const std::string& prefix) const;
    // How each body served in pieces (slow, chunked) ended so far: "<path> complete" or
    // "<path> closed by the client".
    std::vector<std::string> transfers() const;

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Points HF_ENDPOINT at the server for this test process.
void useHubEndpoint(const HubTestServer& server);

// Runs a blocking call on a thread of its own.
template <typename F> auto runAsync(F&& call) {
    return std::async(std::launch::async, std::forward<F>(call));
}

// Polls until the predicate holds or the time runs out; gives the predicate's last value.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whatever the process writes to stderr between start() and stop().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string stop();

private:
    bool capturing_ = true;
};

std::vector<std::string> linesOf(const std::string& text);

} // namespace sorvel::modeltest
