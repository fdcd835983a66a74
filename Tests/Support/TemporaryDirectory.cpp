/*
 * Hands tests private folders and whole-file text access. Folder creation depends on one
 * process-wide root: setTestRoot must store it before testRoot or a TemporaryDirectory is used,
 * otherwise testRoot throws. Each TemporaryDirectory makes a unique folder beneath that root and
 * deletes it on destruction, while the shared cache folder needs no root and is left in place.
 */
#include "Support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sorvel::test {

namespace {
std::filesystem::path& rootStorage() {
    static std::filesystem::path root;
    return root;
}
} // namespace

void setTestRoot(const std::filesystem::path& root) {
    rootStorage() = root;
}

std::filesystem::path testRoot() {
    if (rootStorage().empty())
        throw std::logic_error("test root is not set up (TestMain did not run)");
    return rootStorage();
}

// An unset, empty or relative variable falls back to the compiled-in folder, so the result never
// depends on the working directory through the environment.
std::filesystem::path sharedCacheFolder() {
    const char* named = std::getenv("SORVEL_TEST_CACHE_DIR");
    const std::filesystem::path folder =
        named != nullptr && named[0] == '/' ? named : SORVEL_TEST_CACHE_DIR;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder;
}

TemporaryDirectory::TemporaryDirectory(const std::string& hint) {
    // mkdtemp replaces the six X in place, so this must be a writable string; afterwards it holds
    // the real folder name.
    std::string pattern = (testRoot() / (hint + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The walk yields only entries beneath path_, so the folder itself needs its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out << text;
    // Flushing here turns a late write failure, such as a full disk, into an exception; the
    // stream's destructor would swallow it.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace sorvel::test
