/*
 * Fetches the files of one speech model from a web hub and installs them as a folder. It asks for
 * the sizes, downloads each file into a staging folder beside the target, checks config.json and
 * the weights, and then moves the result into place. Progress is weighted by bytes over the files
 * whose size is known and reaches 1.0 only after the move. A failure or stop while staging is in
 * use removes that folder and passes the exception on. The staging name depends only on the
 * target, so two downloads to the same target must not overlap.
 */
#include "SorvelCore/Transcriber/ModelHubDownloader.hpp"

#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace fs = std::filesystem;

namespace {

// Largest safetensors header we accept; real ones are a few hundred kilobytes.
constexpr std::uint64_t maximumHeaderBytes = 100'000'000;

// Flushes a file or, with O_DIRECTORY, a folder's entries to disk; a rename is durable only once
// the folder holding the name is flushed.
void fsyncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throwSystemError(errno);
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throwSystemError(error);
}

void checkConfiguration(const fs::path& file) {
    try {
        const auto configuration = nlohmann::json::parse(readWholeFile(file));
        // This error is not a JSON exception, so it passes the catch below with its own wording.
        if (!configuration.is_object())
            throw std::runtime_error("config.json does not hold a JSON object");
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("config.json is not valid JSON: ") + error.what());
    }
}

// Reads only the header: 8 bytes of little-endian header length, the JSON header, and checks
// that the tensors' data ends exactly at the end of the file.
void checkWeights(const fs::path& file) {
    const auto fail = [](const std::string& detail) {
        throw std::runtime_error("model.safetensors is malformed: " + detail);
    };
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail("it cannot be opened");
    const std::uint64_t fileBytes = fs::file_size(file);
    unsigned char lengthBytes[8];
    if (!in.read(reinterpret_cast<char*>(lengthBytes), 8))
        fail("it is shorter than its header");
    // Starts at the last byte because the lowest comes first: 2C 01 followed by six zeros gives
    // 0x012C, or 300.
    std::uint64_t headerBytes = 0;
    for (int i = 7; i >= 0; --i)
        headerBytes = (headerBytes << 8) | lengthBytes[i];
    // Checked before the header is allocated, so a damaged length cannot ask for a huge buffer.
    // The subtraction cannot wrap, as 8 bytes have just been read.
    if (headerBytes > maximumHeaderBytes || headerBytes > fileBytes - 8)
        fail("its header is longer than the file");
    std::string header(headerBytes, '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(headerBytes)))
        fail("its header cannot be read");
    nlohmann::json tensors;
    try {
        tensors = nlohmann::json::parse(header);
    } catch (const nlohmann::json::exception& error) {
        fail(std::string("its header is not valid JSON: ") + error.what());
    }
    if (!tensors.is_object())
        fail("its header is not a JSON object");
    std::uint64_t dataEnd = 0;
    for (const auto& [name, tensor] : tensors.items()) {
        // This entry holds free-form metadata, not a tensor, and has no offsets.
        if (name == "__metadata__")
            continue;
        // An entry that is not an object gets the end iterator, so it fails the next test like one
        // without the key.
        const auto offsets = tensor.is_object() ? tensor.find("data_offsets") : tensor.end();
        if (offsets == tensor.end() || !offsets->is_array() || offsets->size() != 2 ||
            !(*offsets)[1].is_number_unsigned())
            fail("tensor '" + name + "' has no data offsets");
        // The largest end offset is kept because the entries need not come in file order.
        dataEnd = std::max(dataEnd, (*offsets)[1].get<std::uint64_t>());
    }
    // Offsets count from the end of the header: a 300 byte header with data up to 1000 needs a
    // file of 1308 bytes.
    const std::uint64_t expected = 8 + headerBytes + dataEnd;
    if (expected != fileBytes)
        fail("it has " + std::to_string(fileBytes) + " bytes where its header describes " +
             std::to_string(expected) + " (truncated download?)");
}

// Moves the finished staging folder to the model folder. An incomplete model folder that is
// already there (earlier files, tokenizer files put there by hand) gets the files one by one,
// config.json last, so it turns complete only with its final file.
void moveIntoPlace(const fs::path& staging, const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        moveWithoutReplacing(staging, target);
    } else {
        // Each rename replaces an earlier file of the same name and leaves other files in the
        // folder alone. The order comes from checkpointFiles().
        for (const auto file : ModelHubDownloader::checkpointFiles())
            fs::rename(staging / file, target / file);
        fs::remove_all(staging);
    }
    fsyncPath(target, O_RDONLY | O_DIRECTORY);
    fsyncPath(target.parent_path(), O_RDONLY | O_DIRECTORY);
}

// Passes a fraction on only when it reaches a new whole percent.
class ProgressThrottle {
public:
    // Keeps a reference to the callback, which must outlive the throttle.
    explicit ProgressThrottle(const ProgressCallback& callback) : callback_(callback) {}
    void report(double fraction) {
        if (!callback_)
            return;
        const long percent = static_cast<long>(std::floor(fraction * 100));
        // The first report passes because there is no last percent yet. After 0.125 (12 percent),
        // 0.129 is dropped and 0.13 or more goes through; a fraction that falls back is dropped
        // too.
        if (lastPercent_ && percent <= *lastPercent_)
            return;
        lastPercent_ = percent;
        callback_(fraction);
    }

private:
    const ProgressCallback& callback_;
    std::optional<long> lastPercent_;
};

} // namespace

const std::array<std::string_view, 6>& ModelHubDownloader::checkpointFiles() {
    // config.json must stay last, since moveIntoPlace relies on this order. The downloads follow
    // it as well.
    static const std::array<std::string_view, 6> files{
        "model.safetensors",      "tokenizer.json",           "tokenizer_config.json",
        "generation_config.json", "preprocessor_config.json", "config.json"};
    return files;
}

std::string ModelHubDownloader::endpointFromEnvironment() {
    const char* value = std::getenv(std::string(endpointEnvironmentKey).c_str());
    // A variable set to nothing counts as unset.
    if (value == nullptr || *value == '\0')
        return std::string(defaultEndpoint);
    return value;
}

ModelHubDownloader::ModelHubDownloader(std::string endpoint, HTTPDownloader http)
    : endpoint_(std::move(endpoint)), http_(http) {
    // fileURL adds its own slash, so one left here would be doubled.
    while (!endpoint_.empty() && endpoint_.back() == '/')
        endpoint_.pop_back();
}

fs::path ModelHubDownloader::stagingFolder(const fs::path& modelFolder) {
    // A sibling of the target, normally on the same file system, so files can be renamed across
    // instead of copied. A model folder "m" is staged in "m.partial".
    return modelFolder.parent_path() / (modelFolder.filename().string() + ".partial");
}

std::string ModelHubDownloader::fileURL(WhisperModel model, std::string_view file) const {
    return endpoint_ + "/" + std::string(ModelManager::repositoryID(model)) + "/resolve/main/" +
           std::string(file);
}

fs::path ModelHubDownloader::download(WhisperModel model, const fs::path& baseFolder,
                                      const ProgressCallback& onProgress,
                                      std::stop_token stop) const {
    // Only file system errors are reworded here; other exceptions from downloadFiles pass through
    // unchanged.
    try {
        return downloadFiles(model, baseFolder, onProgress, stop);
    } catch (const fs::filesystem_error& error) {
        // The platform's own description and the path, without the library's decoration.
        throw std::runtime_error(error.code().message() + ": " + error.path1().string());
    }
}

fs::path ModelHubDownloader::downloadFiles(WhisperModel model, const fs::path& baseFolder,
                                           const ProgressCallback& onProgress,
                                           std::stop_token stop) const {
    if (endpoint_.rfind("https://", 0) != 0 && endpoint_.rfind("http://", 0) != 0)
        throw std::runtime_error("The model hub address is not an http or https address: " +
                                 endpoint_);
    const auto target = ModelManager::expectedModelFolder(model, baseFolder);
    const auto staging = stagingFolder(target);
    const auto& files = checkpointFiles();

    // Sizes first, so progress can run over the whole checkpoint.
    std::vector<std::optional<std::uint64_t>> sizes;
    std::uint64_t knownBytes = 0;
    for (const auto file : files) {
        sizes.push_back(http_.contentLength(fileURL(model, file), stop));
        // A file of unknown size adds nothing to the total, so its bytes do not move the progress.
        knownBytes += sizes.back().value_or(0);
    }

    // Leftovers of an interrupted run are discarded; each download starts from the first byte.
    fs::remove_all(staging);
    fs::create_directories(staging);
    try {
        ProgressThrottle progress(onProgress);
        progress.report(0);
        std::uint64_t finishedBytes = 0; // of completed files whose size is known
        for (size_t i = 0; i < files.size(); ++i) {
            const auto destination = staging / files[i];
            const auto announced = sizes[i];
            const auto onBytes = [&](std::uint64_t written) {
                if (!announced || knownBytes == 0)
                    return;
                // The cap keeps a file that outgrows its announced size from claiming the share of
                // later files. With 1000 known bytes, 600 finished and 100 written of the current
                // file, the fraction is 0.7.
                const double done = double(finishedBytes + std::min(written, *announced));
                // Held below 1 because the checks and the move are still to come.
                progress.report(std::min(done / double(knownBytes), 0.999));
            };
            const auto written =
                http_.downloadToFile(fileURL(model, files[i]), destination, onBytes, stop);
            // Catches a transfer that ended short or ran over; without an announced size there is
            // nothing to compare.
            if (announced && written != *announced)
                throw std::runtime_error(std::string(files[i]) + " has " + std::to_string(written) +
                                         " bytes where the server announced " +
                                         std::to_string(*announced));
            finishedBytes += announced.value_or(0);
            // The contents reach the disk before the file is renamed into the model folder, so a
            // crash cannot leave a final name on unwritten data.
            fsyncPath(destination, O_RDONLY);
        }
        checkConfiguration(staging / "config.json");
        checkWeights(staging / "model.safetensors");
        // Last point where a stop is honoured; once the move begins it runs through.
        throwIfCancelled(stop);
        moveIntoPlace(staging, target);
    } catch (...) {
        std::error_code ignored;
        // The error_code form does not throw for a failed removal, which would otherwise replace
        // the exception being passed on.
        fs::remove_all(staging, ignored);
        throw;
    }
    // Sent straight to the callback, once the model is in place and flushed.
    if (onProgress)
        onProgress(1.0);
    return target;
}

} // namespace sorvel
