/*
 * Turns a model choice into a folder on disk, and that folder into a loaded engine. loadEngine
 * takes the process-wide gate, has ensureModel find or fetch the files, then hands the folder to
 * the engine factory; prepareModel runs such a load through a loader and unloads the result. The
 * ensureModel without a folder argument goes through the shared coordinator, whose work function
 * calls the other overload to test the disk and run the downloader. Along the way a
 * CancellationError passes through unchanged, while other standard exceptions from folder
 * creation, download or engine creation become modelUnavailable.
 */
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/Transcriber/ModelDownloadCoordinator.hpp"
#include "SorvelCore/Transcriber/ModelHubDownloader.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

namespace sorvel {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failing lookup, such as a folder that may not be searched, from
// throwing; it counts as missing.
bool pathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

void report(const ModelStateCallback& onState, const ModelPreparationState& state) {
    if (onState)
        onState(state);
}

} // namespace

fs::path ModelManager::modelFolderURL() {
    const auto dataHome = XDGPaths::dataHome();
    if (!dataHome)
        throw std::system_error(ENOENT, std::generic_category());
    const auto folder = *dataHome / "Sorvel" / "models";
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder that already exists is no error here, so repeated calls succeed.
    if (error)
        throw std::system_error(error);
    return folder;
}

std::optional<fs::path> ModelManager::defaultHubCacheFolder() {
    if (const auto documents = XDGPaths::documentsDirectory())
        return *documents / "huggingface";
    return std::nullopt;
}

std::string_view ModelManager::repositoryID(WhisperModel model) {
    switch (model.modelCase()) {
    case WhisperModel::Case::tiny:
        return "openai/whisper-tiny";
    case WhisperModel::Case::base:
        return "openai/whisper-base";
    case WhisperModel::Case::small:
        return "openai/whisper-small";
    case WhisperModel::Case::production:
    case WhisperModel::Case::turbo:
        return "openai/whisper-large-v3-turbo";
    }
    return "";
}

// The production and turbo cases take their tokenizer from a different repository than their
// weights, so this cannot be replaced by repositoryID.
std::string_view ModelManager::tokenizerRepoID(WhisperModel model) {
    switch (model.modelCase()) {
    case WhisperModel::Case::tiny:
        return "openai/whisper-tiny";
    case WhisperModel::Case::base:
        return "openai/whisper-base";
    case WhisperModel::Case::small:
        return "openai/whisper-small";
    case WhisperModel::Case::production:
    case WhisperModel::Case::turbo:
        return "openai/whisper-large-v3";
    }
    return "";
}

fs::path ModelManager::expectedModelFolder(WhisperModel model, const fs::path& baseFolder) {
    const std::string repository(repositoryID(model));
    // Splits the ID into two folder levels: in "openai/whisper-tiny" the slash is at 6, giving
    // "openai" and "whisper-tiny".
    const auto slash = repository.find('/');
    return baseFolder / "models" / repository.substr(0, slash) / repository.substr(slash + 1) /
           ("openai_whisper-" + std::string(model.rawValue()));
}

bool ModelManager::isModelComplete(const fs::path& folder) {
    if (!pathExists(folder / "model.safetensors"))
        return false;
    return pathExists(folder / "config.json");
}

bool ModelManager::isTokenizerAvailableLocally(WhisperModel model, const fs::path& modelFolder,
                                               const std::optional<fs::path>& hubCache) {
    // The slash inside the ID becomes a folder level, as in models/openai/whisper-tiny.
    const fs::path repository = fs::path("models") / std::string(tokenizerRepoID(model));
    std::vector<fs::path> candidates{modelFolder, modelFolder / repository};
    if (hubCache)
        candidates.push_back(*hubCache / repository);
    // Both files must sit in the same candidate; one in the model folder and the other in the hub
    // cache does not count.
    for (const auto& folder : candidates)
        if (pathExists(folder / "tokenizer.json") && pathExists(folder / "tokenizer_config.json"))
            return true;
    return false;
}

bool ModelManager::isReady(WhisperModel model) {
    fs::path baseFolder;
    // Creating the base folder can throw; the caller then simply hears "not ready".
    try {
        baseFolder = modelFolderURL();
    } catch (const std::exception&) {
        return false;
    }
    return isReady(model, baseFolder, defaultHubCacheFolder());
}

bool ModelManager::isReady(WhisperModel model, const fs::path& baseFolder,
                           const std::optional<fs::path>& hubCacheFolder) {
    const auto folder = expectedModelFolder(model, baseFolder);
    return isModelComplete(folder) && isTokenizerAvailableLocally(model, folder, hubCacheFolder);
}

Logger ModelManager::progressLogger(const LogSink& log) {
    // Progress lines carry no component prefix; people read them as they are.
    return Logger("", log);
}

ProgressCallback ModelManager::loggingProgress(WhisperModel model, ProgressCallback onProgress,
                                               const LogSink& log) {
    // The callback and the logger are owned by the lambda, so the result may outlive this call's
    // arguments.
    return [model, onProgress = std::move(onProgress),
            logProgress = progressLogger(log)](double fraction) {
        // lround has no meaningful result for NaN or infinity, so these stop here.
        if (!std::isfinite(fraction))
            return;
        // A fraction of 0.126 logs as 13%, while the callback still receives 0.126.
        const long percent = std::lround(fraction * 100);
        logProgress("  model '" + std::string(model.rawValue()) + "': " + std::to_string(percent) +
                    "%");
        if (onProgress)
            onProgress(fraction);
    };
}

ModelManager::Downloader ModelManager::defaultDownloader(const LogSink& log) {
    return [log](WhisperModel model, const fs::path& baseFolder, const ProgressCallback& onProgress,
                 std::stop_token stop) {
        // Built inside the lambda, so the endpoint is read from the environment when a download
        // starts, not when the downloader is made.
        const ModelHubDownloader hub(ModelHubDownloader::endpointFromEnvironment());
        return hub.download(model, baseFolder, loggingProgress(model, onProgress, log),
                            std::move(stop));
    };
}

fs::path ModelManager::ensureModel(WhisperModel model, const ProgressCallback& onProgress,
                                   std::stop_token stop, const LogSink& log) {
    fs::path baseFolder;
    try {
        baseFolder = modelFolderURL();
    } catch (const std::exception& error) {
        throw SorvelError::modelUnavailable(std::string("Could not create Sorvel model folder: ") +
                                            error.what());
    }
    // Normalizing makes different spellings of one folder share a key: "/data/./Sorvel/models" and
    // "/data/Sorvel/models" give the same text. It works on the text alone, so symbolic links are
    // not resolved.
    const auto folderKey = withoutTrailingSeparators(baseFolder.lexically_normal());
    const auto key = folderKey + "/" + std::string(model.rawValue());
    return ModelDownloadCoordinator::shared().resolve(
        key, onProgress,
        [model, baseFolder, log](const ProgressCallback& reportProgress,
                                 std::stop_token downloadStop) {
            // Uses downloadStop rather than this caller's stop, so one caller giving up does not
            // by itself end a transfer that others wait for. The completeness test runs inside
            // this work, so a folder finished earlier is reused without a download.
            return ensureModel(model, baseFolder, defaultDownloader(log), reportProgress,
                               std::move(downloadStop), log);
        },
        stop);
}

fs::path ModelManager::ensureModel(WhisperModel model, const fs::path& baseFolder,
                                   const Downloader& downloader, const ProgressCallback& onProgress,
                                   std::stop_token stop, const LogSink& log) {
    const auto logProgress = progressLogger(log);
    const std::string variant(model.rawValue());
    logProgress("Making model '" + variant + "' available in " + baseFolder.string() + "...");
    const auto expected = expectedModelFolder(model, baseFolder);
    // Looks at weights and configuration only; a missing tokenizer does not trigger a download. On
    // this path onProgress is never called.
    if (isModelComplete(expected)) {
        logProgress("Model '" + variant + "' found complete at " + expected.string() +
                    " (model files reused locally)");
        return expected;
    }
    fs::path folder;
    try {
        // The downloader's folder is returned as given, without a second completeness test, so a
        // custom downloader must deliver a whole model itself.
        folder = downloader(model, baseFolder, onProgress, std::move(stop));
    } catch (const CancellationError&) {
        // Handled ahead of std::exception so that a stop is not wrapped as a failed download.
        throw;
    } catch (const std::exception& error) {
        throw SorvelError::modelUnavailable("Downloading model '" + variant +
                                            "' failed: " + error.what());
    }
    logProgress("Model '" + variant + "' ready at " + folder.string());
    return folder;
}

ModelOperationGate& ModelManager::preparationGate() {
    // The language initializes a local static once, even when several threads arrive together.
    static ModelOperationGate gate;
    return gate;
}

std::shared_ptr<SpeechModelEngine> ModelManager::loadEngine(WhisperModel model,
                                                            const ModelStateCallback& onState,
                                                            std::stop_token stop) {
    return loadEngine(model, onState, stop, defaultSpeechEngineFactory());
}

std::shared_ptr<SpeechModelEngine> ModelManager::loadEngine(WhisperModel model,
                                                            const ModelStateCallback& onState,
                                                            std::stop_token stop,
                                                            const SpeechEngineFactory& factory) {
    // Held until the function returns or throws, so the state callbacks below run while the gate
    // is owned. A callback that starts another load on this thread would wait forever.
    ModelOperationGateOwnership ownership(preparationGate());
    // The wait for the gate ignores stop requests, so one made meanwhile is noticed here, before
    // anything is reported.
    throwIfCancelled(stop);
    report(onState, ModelPreparationState::checking());
    const auto folder = ensureModel(
        model,
        [&onState](double fraction) {
            report(onState, ModelPreparationState::downloading(fraction));
        },
        stop);
    // Catches a stop that came too late to end ensureModel, before the costly engine creation
    // starts.
    throwIfCancelled(stop);
    report(onState, ModelPreparationState::preparing());

    std::shared_ptr<SpeechModelEngine> engine;
    try {
        engine = factory.createEngine(folder, stop);
        // Thrown inside the try so that a null engine takes the same path as a failing factory and
        // surfaces as modelUnavailable.
        if (!engine)
            throw std::runtime_error("The speech engine gave nothing.");
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw SorvelError::modelUnavailable(std::string("Could not prepare the speech model. ") +
                                            error.what());
    }
    // The factory may finish without noticing a late stop. The engine is unloaded explicitly
    // because destroying it would release it without that step.
    if (stop.stop_requested()) {
        engine->unload();
        throw CancellationError();
    }
    report(onState, ModelPreparationState::ready());
    return engine;
}

fs::path ModelManager::prepareModel(WhisperModel model, const ModelStateCallback& onState,
                                    std::stop_token stop) {
    return prepareModel(model, onState, stop,
                        [](WhisperModel m, const ModelStateCallback& s, std::stop_token t) {
                            // Selects the overload that uses the default engine factory.
                            return loadEngine(m, s, t);
                        });
}

fs::path ModelManager::prepareModel(WhisperModel model, const ModelStateCallback& onState,
                                    std::stop_token stop, const SpeechModelLoader& loader) {
    // ready is held back until the engine has been unloaded again.
    const ModelStateCallback withoutReady = [&onState](const ModelPreparationState& state) {
        if (state.kind != ModelPreparationState::Kind::ready)
            report(onState, state);
    };
    // If the loader throws, there is no engine to unload and the exception goes straight to the
    // caller.
    const auto engine = loader(model, withoutReady, stop);
    const auto folder = engine->modelFolder();
    // Unloading comes before the stop check, so a cancelled preparation does not leave the models
    // loaded.
    engine->unload();
    throwIfCancelled(stop);
    report(onState, ModelPreparationState::ready());
    return folder;
}

} // namespace sorvel
