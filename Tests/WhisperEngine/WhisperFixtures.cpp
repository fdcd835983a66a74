/*
 * Generates model fixtures with Python scripts and keeps them in a cache folder whose name carries
 * a hash of the script text, so an edited script gets a new folder. A lookup tests for a marker
 * file, takes a lock file for that fixture name, tests again, and only then runs the script. The
 * marker is written last, so finding it means the generated folder is complete. Processes that ask
 * for the same fixture meanwhile wait on the lock and reuse the result.
 */
#include "WhisperFixtures.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace sorvel::test {

namespace {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds an exclusive flock on a file for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
        : descriptor_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // flock blocks until the current holder closes its descriptor, so a second process waits
        // here while the first one generates.
        if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + file.string());
    }
    // Closing releases the lock. O_CLOEXEC keeps the descriptor out of the programs std::system
    // starts, so none of them can hold the lock past this point.
    ~FileLock() { ::close(descriptor_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor_;
};

std::filesystem::path cacheRoot(const std::filesystem::path& script) {
    // The decoding script builds on the numerics script: either one changing regenerates.
    const auto numerics = std::filesystem::path(SORVEL_TEST_DIR) / "make_whisper_fixtures.py";
    const auto version = std::hash<std::string>{}(fileText(script) + fileText(numerics));
    std::ostringstream name;
    name << "whisper-fixtures-" << std::hex << version;
    return sharedCacheFolder() / name.str();
}

} // namespace

std::vector<float> WhisperFixture::floats(const std::string& fileName) const {
    const std::string bytes = fileText(folder / fileName);
    // The division drops trailing bytes that do not fill a float: a 10-byte file gives 2 values,
    // and only 8 bytes are copied.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

namespace {

WhisperFixture generatedFixture(const std::string& scriptName, const std::string& name) {
    const std::filesystem::path script = std::filesystem::path(SORVEL_TEST_DIR) / scriptName;
    const auto root = cacheRoot(script);
    std::filesystem::create_directories(root);
    const auto folder = root / name;
    const auto marker = folder / "complete";
    if (!std::filesystem::exists(marker)) {
        const FileLock lock(root / (name + ".lock"));
        // Another process may have finished this fixture while the lock was awaited, so the marker
        // is tested again before anything is deleted.
        if (!std::filesystem::exists(marker)) {
            const auto partial = root / (name + ".partial");
            // Without a marker, both folders can only be leftovers of an interrupted run. rename
            // would also fail on a non-empty target folder.
            std::filesystem::remove_all(partial);
            std::filesystem::remove_all(folder);
            const std::string command = "/usr/bin/python3 '" + script.string() + "' '" +
                                        partial.string() + "' --only '" + name + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("fixture generation failed: " + command);
            // Both paths lie under the same root, so the filled folder appears under its final
            // name in one step.
            std::filesystem::rename(partial / name, folder);
            std::filesystem::remove_all(partial);
            // A run that dies before this line leaves a folder without a marker, and the next call
            // regenerates it.
            std::ofstream(marker) << "ok\n";
        }
    }
    WhisperFixture fixture;
    fixture.name = name;
    fixture.folder = folder;
    fixture.modelFolder = folder / "model";
    fixture.reference = nlohmann::json::parse(fileText(folder / "reference.json"));
    return fixture;
}

} // namespace

WhisperFixture whisperFixture(const std::string& name) {
    return generatedFixture("make_whisper_fixtures.py", name);
}

WhisperFixture decodingFixture(const std::string& name) {
    return generatedFixture("make_decoding_fixtures.py", name);
}

std::filesystem::path publishedShapeModel(const std::string& shape, const std::string& dtype) {
    const std::filesystem::path script =
        std::filesystem::path(SORVEL_TEST_DIR) / "make_whisper_fixtures.py";
    const auto root = cacheRoot(script);
    std::filesystem::create_directories(root);
    const std::string name = "shape-" + shape + "-" + dtype;
    const auto folder = root / name;
    // The marker sits beside the folder, not in it, so the returned folder holds just what the
    // script wrote.
    const auto marker = root / (name + ".complete");
    if (!std::filesystem::exists(marker)) {
        const FileLock lock(root / (name + ".lock"));
        if (!std::filesystem::exists(marker)) {
            std::filesystem::remove_all(folder);
            const std::string command = "/usr/bin/python3 '" + script.string() +
                                        "' --bench-model '" + folder.string() + "' --shape '" +
                                        shape + "' --dtype '" + dtype + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("checkpoint generation failed: " + command);
            std::ofstream(marker) << "ok\n";
        }
    }
    return folder;
}

void copyModelFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    // Not recursive. Files already in the target that have no counterpart in the source stay
    // there.
    for (const auto& entry : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace sorvel::test
