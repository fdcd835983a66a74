/*
 * Lets model tests run without real speech models or a remote hub. Fake engines and a state
 * recorder keep what happened for later checks, and checkpoints are generated on disk with
 * predictable bytes. The hub fixture starts a Python child process, learns its port through a
 * pipe, and then works with it through the root folder: tests write model files and a behaviour
 * table there and read the logs back.
 */
#include "ModelTestSupport.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sorvel::modeltest {

using namespace sorvel::test;

namespace fs = std::filesystem;

std::vector<TranscriptionResult> FakeEngine::transcribe(const std::string& audioPath,
                                                        const DecodingOptions&, std::stop_token) {
    TranscriptionResult result;
    result.language = "en";
    result.segments.push_back({0.0f, 1.0f, audioPath, -0.1f});
    return {result};
}

std::shared_ptr<SpeechModelEngine> FakeEngineFactory::createEngine(const fs::path& modelFolder,
                                                                   std::stop_token stop) const {
    // Counted before onCreate runs, so an attempt that throws there still raises createCount but
    // adds nothing to created.
    createCount.fetch_add(1);
    if (onCreate)
        onCreate(modelFolder, stop);
    // The variant is the part after "openai_whisper-".
    const auto name = modelFolder.filename().string();
    // For openai_whisper-large-v3 the first dash is at index 14, so substr(15) gives large-v3 with
    // its own dash kept. A name without a dash is used whole, because npos + 1 wraps to 0. An
    // unknown variant becomes tiny instead of failing.
    const auto model = WhisperModel::fromRawValue(name.substr(name.find('-') + 1));
    auto engine = std::make_shared<FakeEngine>(model.value_or(WhisperModel::tiny), modelFolder);
    std::lock_guard guard(lock);
    created.push_back(engine);
    return engine;
}

// The callback holds a plain pointer to this recorder, so the recorder must outlive whoever keeps
// the callback.
ModelStateCallback StateRecorder::callback() {
    return [this](const ModelPreparationState& state) {
        std::lock_guard guard(lock_);
        states_.push_back(state);
    };
}

std::vector<ModelPreparationState> StateRecorder::states() const {
    std::lock_guard guard(lock_);
    return states_;
}

std::vector<ModelPreparationState::Kind> StateRecorder::kindsWithoutDownloads() const {
    std::vector<ModelPreparationState::Kind> kinds;
    for (const auto& state : states())
        if (state.kind != ModelPreparationState::Kind::downloading)
            kinds.push_back(state.kind);
    return kinds;
}

std::vector<double> StateRecorder::downloadFractions() const {
    std::vector<double> fractions;
    for (const auto& state : states())
        if (state.kind == ModelPreparationState::Kind::downloading)
            fractions.push_back(state.fraction);
    return fractions;
}

std::string safetensorsBytes(std::size_t tensorBytes, std::size_t presentBytes) {
    // An F32 value takes 4 bytes, so tensorBytes = 4096 gives shape [1024] and offsets [0, 4096].
    // The header keeps the full size even when fewer bytes follow, which is how a truncated file
    // is made.
    const nlohmann::json header{
        {"__metadata__", {{"format", "pt"}}},
        {"weight",
         {{"dtype", "F32"}, {"shape", {tensorBytes / 4}}, {"data_offsets", {0, tensorBytes}}}}};
    const std::string headerText = header.dump();
    std::string bytes;
    // The format starts with the header length as 8 little-endian bytes: a length of 300 (0x12c)
    // becomes 2c 01 and six zeros.
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((headerText.size() >> (8 * i)) & 0xff));
    bytes += headerText;
    // The pattern repeats every 251 bytes, a prime, so data shifted by a power-of-two block size
    // does not match the expected bytes.
    for (std::size_t i = 0; i < presentBytes; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 251));
    return bytes;
}

std::map<std::string, std::string> writeCheckpoint(const fs::path& folder,
                                                   std::size_t weightBytes) {
    std::map<std::string, std::string> files{
        {"config.json", R"({"d_model": 8, "encoder_layers": 1, "decoder_layers": 1})"},
        {"model.safetensors", safetensorsBytes(weightBytes, weightBytes)},
        {"tokenizer.json", R"({"model": {"vocab": {}}})"},
        {"tokenizer_config.json", R"({"model_max_length": 448})"},
        {"generation_config.json", R"({"max_length": 448})"},
        {"preprocessor_config.json", R"({"feature_size": 80})"},
    };
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files)
        writeTextFile(folder / name, bytes);
    return files;
}

HubTestServer::HubTestServer(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "files");
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(SORVEL_TEST_DIR) + "/ModelHubTestServer.py";
    int output[2];
    if (::pipe(output) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addclose(&actions, output[1]);
    std::vector<std::string> args{python, script, root_.string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent also has to close its own write end next: while that stays open, a child that
    // exits early would not cause end of file on the read end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        throw std::runtime_error("cannot start " + python + ": " + std::strerror(spawned));
    }
    std::string line;
    pollfd readable{output[0], POLLIN, 0};
    // The port line may arrive in pieces. Each poll waits up to 10 seconds, so the limit applies
    // to each silence and not to the whole start. A timeout, an error or end of file leaves the
    // loop, and empty text then gives port 0.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&readable, 1, 10'000) <= 0)
            break;
        char buffer[64];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    port_ = std::atoi(line.c_str());
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test model hub did not start");
    }
}

HubTestServer::~HubTestServer() {
    // kill with pid -1 would signal every process this user may signal, hence the check. waitpid
    // then reaps the child so that no zombie remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string HubTestServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::map<std::string, std::string> HubTestServer::publish(const std::string& repository,
                                                          std::size_t weightBytes) {
    return writeCheckpoint(root_ / "files" / repository, weightBytes);
}

void HubTestServer::replaceFile(const std::string& repository, const std::string& file,
                                const std::string& bytes) {
    writeTextFile(root_ / "files" / repository / file, bytes);
}

void HubTestServer::setBehaviour(const nlohmann::json& table) {
    // Written under another name and renamed within the same folder, so a reader finds the old
    // table or the new one, not half of one.
    const auto temporary = root_ / "behaviour.json.tmp";
    writeTextFile(temporary, table.dump());
    fs::rename(temporary, root_ / "behaviour.json");
}

std::vector<std::string> HubTestServer::requests() const {
    std::error_code ec;
    if (!fs::exists(root_ / "requests.log", ec))
        return {};
    return linesOf(readTextFile(root_ / "requests.log"));
}

std::vector<std::string> HubTestServer::requests(const std::string& method) const {
    std::vector<std::string> matching;
    for (const auto& line : requests())
        if (line == method || line.rfind(method + " ", 0) == 0)
            matching.push_back(line);
    return matching;
}

std::vector<std::string> HubTestServer::transfers() const {
    std::error_code ec;
    if (!fs::exists(root_ / "transfers.log", ec))
        return {};
    return linesOf(readTextFile(root_ / "transfers.log"));
}

void useHubEndpoint(const HubTestServer& server) {
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
}

// The predicate runs about every 5 ms on the calling thread, so it must be fit to repeat. The
// check after the deadline means that even a zero timeout evaluates it once.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

StderrCapture::StderrCapture() {
    ::testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture() {
    if (capturing_)
        (void)::testing::internal::GetCapturedStderr();
}

std::string StderrCapture::stop() {
    // Cleared first so that the destructor does not fetch the capture again; a capture can be
    // fetched once, so stop must not be called twice.
    capturing_ = false;
    return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace sorvel::modeltest
