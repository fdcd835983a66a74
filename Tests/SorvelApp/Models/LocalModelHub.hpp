#pragma once

#include "Support/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::test {

// The core tests' stand-in model hub (ModelHubTestServer.py) on 127.0.0.1, serving files from
// a folder of this test's own; started by the constructor, which throws when it does not come
// up, and stopped by the destructor.
class LocalModelHub {
public:
    explicit LocalModelHub(const std::filesystem::path& root);

    // "http://127.0.0.1:<port>"
    std::string endpoint() const { return endpoint_; }
    // Publishes the crafted tiny-dimension checkpoint under the repository ("owner/name");
    // gives the size of its weights file.
    std::uintmax_t publishCraftedCheckpoint(const std::string& repository);
    // How files are served ("owner/name/file" -> {"mode": ...}) as JSON text.
    void setBehaviour(const std::string& json);
    // Every request so far, "<METHOD> <path>".
    std::vector<std::string> requests() const;
    // How each body served in pieces ended so far: "<path> complete" or "<path> closed by the
    // client".
    std::vector<std::string> transfers() const;

private:
    std::filesystem::path root_;
    std::unique_ptr<ChildProcess> server_;
    std::string endpoint_;
};

} // namespace sorvel::test
