#pragma once

// The crafted "segments" checkpoint of Tests/WhisperEngine/make_decoding_fixtures.py (its
// decoder emits <|0.00|> hello <|10.00|><|10.00|> world <|29.50|> whatever the audio, German
// first), generated once per version of the scripts into a cache the test processes share,
// and installed where the model manager looks for the tiny model.

#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvel::test {

inline std::filesystem::path craftedCheckpoint() {
    namespace fs = std::filesystem;
    const fs::path scripts = fs::path(SORVEL_SOURCE_DIR) / "Tests" / "WhisperEngine";
    const auto script = scripts / "make_decoding_fixtures.py";
    const auto contents = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const auto version =
        std::hash<std::string>{}(contents(script) + contents(scripts / "make_whisper_fixtures.py"));
    std::ostringstream name;
    name << "speech-engine-checkpoint-" << std::hex << version;
    const auto root = sharedCacheFolder() / name.str();
    fs::create_directories(root);
    if (!fs::exists(root / "complete")) {
        const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the checkpoint cache");
        if (!fs::exists(root / "complete")) {
            fs::remove_all(root / "segments");
            const auto result = runCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                           root.string() + "' --only segments");
            if (result.exitCode != 0)
                throw std::runtime_error("checkpoint generation failed");
            std::ofstream(root / "complete") << "ok\n";
        }
        ::close(lock);
    }
    return root / "segments" / "model";
}

// Puts the crafted checkpoint where the model manager expects the tiny model.
inline std::filesystem::path installTinyModel() {
    namespace fs = std::filesystem;
    const auto folder =
        ModelManager::expectedModelFolder(WhisperModel::tiny, ModelManager::modelFolderURL());
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(craftedCheckpoint()))
        fs::copy_file(entry.path(), folder / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    return folder;
}

} // namespace sorvel::test
