/*
 * Runs the Python hub server as a child process and exchanges everything but the downloads with it
 * through files under one root folder. The server's output is redirected to a file that yields the
 * port, published checkpoints go under files/, behaviour.json steers the serving, and two logs are
 * read back.
 */
#include "LocalModelHub.hpp"

#include "Support/CraftedSpeechModel.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvel::test {

namespace fs = std::filesystem;

LocalModelHub::LocalModelHub(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "files");
    const fs::path script =
        fs::path(SORVEL_SOURCE_DIR) / "Tests/SorvelCore/Transcriber/ModelHubTestServer.py";
    const fs::path portFile = root_ / "port";
    server_ = std::make_unique<ChildProcess>("exec /usr/bin/python3 '" + script.string() + "' '" +
                                             root_.string() + "' > '" + portFile.string() + "'");
    std::string port;
    const bool listening = waitUntil([&] {
        std::ifstream in(portFile);
        std::string line;
        // good() is false when getline stopped at the end of the file, so a port whose newline is
        // not written yet, such as "80" of "8043", is not taken and the poll tries again.
        if (std::getline(in, line) && in.good()) {
            port = line;
            return true;
        }
        return false;
    });
    if (!listening || port.empty())
        throw std::runtime_error("the model hub test server did not start");
    endpoint_ = "http://127.0.0.1:" + port;
}

std::uintmax_t LocalModelHub::publishCraftedCheckpoint(const std::string& repository) {
    const fs::path folder = root_ / "files" / repository;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(craftedCheckpoint()))
        fs::copy_file(entry.path(), folder / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    return fs::file_size(folder / "model.safetensors");
}

void LocalModelHub::setBehaviour(const std::string& json) {
    const fs::path temporary = root_ / "behaviour.json.tmp";
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the rename puts it in place and the server does not read half of it.
    std::ofstream(temporary) << json;
    fs::rename(temporary, root_ / "behaviour.json");
}

namespace {

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::vector<std::string> LocalModelHub::requests() const {
    return linesOf(root_ / "requests.log");
}

std::vector<std::string> LocalModelHub::transfers() const {
    return linesOf(root_ / "transfers.log");
}

} // namespace sorvel::test
