#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Transcriber/ModelOperationGate.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/SpeechEngineFactory.hpp"
#include "SorvelCore/Transcriber/SpeechModelEngine.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sorvel {

// Where speech models live on disk, whether one is complete, and how one is made usable:
// downloaded when missing (single-flight per model and base folder), then loaded into an
// engine. A namespace of static operations; its one piece of shared state is the process-wide
// preparation gate, which serializes every load in the process in first-in-first-out order.
// A session's own gate is always taken before the preparation gate, never after.
//
// Failures reach callers as SorvelError::modelUnavailable with a message; a stop request always
// reaches them as the plain CancellationError. Callbacks may be called on any thread. Progress
// lines go to `log` without prefix (the default sink: stderr, one write per line); loadEngine
// and prepareModel use the default sink.
class ModelManager {
public:
    ModelManager() = delete;

    // Downloads a model into the base folder and gives the model folder (blocking). A stop
    // request should end it soon with CancellationError, leaving nothing that looks complete.
    using Downloader = std::function<std::filesystem::path(
        WhisperModel model, const std::filesystem::path& baseFolder,
        const ProgressCallback& onProgress, std::stop_token stop)>;

    // --- Catalogue: folders and tests on them ---

    // $XDG_DATA_HOME/Sorvel/models, created (with missing parents) on every call. Throws
    // std::system_error with the platform's description when it cannot be made.
    static std::filesystem::path modelFolderURL();
    // The model hub's cache folder inside the user's documents folder, when there is one.
    static std::optional<std::filesystem::path> defaultHubCacheFolder();
    // base / "models" / owner / name / "openai_whisper-<variant>"; touches nothing on disk.
    static std::filesystem::path expectedModelFolder(WhisperModel model,
                                                     const std::filesystem::path& baseFolder);
    // "model.safetensors", then "config.json", exist in the folder (existence only).
    static bool isModelComplete(const std::filesystem::path& folder);
    // Both tokenizer files together in the model folder, in model folder / "models/<tokenizer
    // repository>", or (when given) in hub cache / "models/<tokenizer repository>".
    static bool isTokenizerAvailableLocally(WhisperModel model,
                                            const std::filesystem::path& modelFolder,
                                            const std::optional<std::filesystem::path>& hubCache);
    // Complete and tokenizer available, in the default folders; never fails (and creates the
    // base folder).
    static bool isReady(WhisperModel model);
    static bool isReady(WhisperModel model, const std::filesystem::path& baseFolder,
                        const std::optional<std::filesystem::path>& hubCacheFolder);
    // The hub repository that publishes the model's checkpoint, "owner/name".
    static std::string_view repositoryID(WhisperModel model);

    // --- Operations ---

    // A complete model folder for the model in the default base folder, downloaded through the
    // shared download coordinator when needed. A stop request ends the wait with
    // CancellationError; the transfer itself stops once no caller waits for it any more.
    static std::filesystem::path ensureModel(WhisperModel model, const ProgressCallback& onProgress,
                                             std::stop_token stop = {},
                                             const LogSink& log = standardErrorLogSink());
    // The same for a given base folder and downloader, without the coordinator: a complete
    // folder is reused, else the downloader runs with `stop`; its failure becomes
    // modelUnavailable "Downloading model '<variant>' failed: <error text>", a stop the plain
    // CancellationError.
    static std::filesystem::path
    ensureModel(WhisperModel model, const std::filesystem::path& baseFolder,
                const Downloader& downloader, const ProgressCallback& onProgress,
                std::stop_token stop = {}, const LogSink& log = standardErrorLogSink());
    // Downloads from the model hub (HF_ENDPOINT or the public hub), logging progress lines.
    static Downloader defaultDownloader(const LogSink& log = standardErrorLogSink());
    // Wraps a progress callback: logs "  model '<variant>': <percent>%" for each finite
    // fraction (percent rounded half away from zero), then passes the fraction on unrounded.
    // A fraction that is not finite is dropped.
    static ProgressCallback loggingProgress(WhisperModel model, ProgressCallback onProgress,
                                            const LogSink& log = standardErrorLogSink());

    // Owns the preparation gate for the whole load: reports checking, downloading(fraction)...,
    // preparing, then creates the engine from the model folder and reports ready. The default
    // loader of every SpeechModelSession. A stop request gives CancellationError (an engine
    // already created is unloaded first); a cancelled load never reports ready.
    static std::shared_ptr<SpeechModelEngine>
    loadEngine(WhisperModel model, const ModelStateCallback& onState, std::stop_token stop = {});
    static std::shared_ptr<SpeechModelEngine> loadEngine(WhisperModel model,
                                                         const ModelStateCallback& onState,
                                                         std::stop_token stop,
                                                         const SpeechEngineFactory& factory);

    // Loads the model once through the loader (so it is downloaded, loaded and warmed) and
    // unloads it again; gives the model folder. States as loadEngine, with ready reported once,
    // after the unload; a stop request noticed after loading gives CancellationError.
    static std::filesystem::path prepareModel(WhisperModel model, const ModelStateCallback& onState,
                                              std::stop_token stop = {});
    static std::filesystem::path prepareModel(WhisperModel model, const ModelStateCallback& onState,
                                              std::stop_token stop,
                                              const SpeechModelLoader& loader);

    // The process-wide gate every load owns, created on first use.
    static ModelOperationGate& preparationGate();

private:
    static std::string_view tokenizerRepoID(WhisperModel model);
    static Logger progressLogger(const LogSink& log);
};

} // namespace sorvel
