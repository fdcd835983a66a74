#pragma once

#include "SorvelCore/Platform/HTTPDownloader.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <array>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace sorvel {

// Downloads a model's published checkpoint from the model hub, file by file from
// <endpoint>/<repository>/resolve/main/<file>, into the model folder the catalogue expects.
//
// Files go into a staging folder beside the model folder, which is moved into place only when
// every file is whole, of the size the server announced, and the configuration and weights
// read as well formed; so an interrupted or failed download never leaves a folder that passes
// the completeness test. A staging folder left behind by an earlier run is never trusted: it
// is removed first. Blocking; a stop request ends it with CancellationError.
class ModelHubDownloader {
public:
    static constexpr std::string_view defaultEndpoint = "https://huggingface.co";
    // The hub's own convention for pointing clients at another endpoint.
    static constexpr std::string_view endpointEnvironmentKey = "HF_ENDPOINT";

    // The files of one checkpoint, in download order; config.json, the last file the
    // completeness test looks at, comes last.
    static const std::array<std::string_view, 6>& checkpointFiles();

    // HF_ENDPOINT when set and not empty, else the default endpoint.
    static std::string endpointFromEnvironment();

    explicit ModelHubDownloader(std::string endpoint = endpointFromEnvironment(),
                                HTTPDownloader http = HTTPDownloader());

    // Downloads the model under the base folder and gives the model folder. Sizes are asked
    // for first (HEAD); onProgress receives bytes done / bytes announced over all files whose
    // size is known, below 1 until the folder is in place, then exactly 1 once. Reports come
    // at most once per whole percent. Failures throw with a description of what went wrong.
    std::filesystem::path download(WhisperModel model, const std::filesystem::path& baseFolder,
                                   const ProgressCallback& onProgress,
                                   std::stop_token stop = {}) const;

    // The staging folder used for a model folder.
    static std::filesystem::path stagingFolder(const std::filesystem::path& modelFolder);

private:
    std::filesystem::path downloadFiles(WhisperModel model, const std::filesystem::path& baseFolder,
                                        const ProgressCallback& onProgress,
                                        std::stop_token stop) const;
    std::string fileURL(WhisperModel model, std::string_view file) const;

    std::string endpoint_;
    HTTPDownloader http_;
};

} // namespace sorvel
