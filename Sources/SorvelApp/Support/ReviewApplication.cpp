/*
 * Creates a new folder for a review run below a checkout and turns the outcome into a process
 * status. Both run() forms end in createRoot(), whose exceptions become one line on the given
 * descriptor. createRoot() first judges the paths, then walks down from the checkout by open
 * descriptors, so renaming a folder above the current one does not redirect the walk, and last
 * compares the finished path with what the system resolves.
 */
#include "SorvelApp/Support/ReviewApplication.hpp"

#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"
#include "SorvelCore/Support/FileOperations.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

using std::filesystem::path;
using Error = AppRuntimeConfiguration::ConfigurationError;

[[noreturn]] void refuseUnsafeRoot() {
    throw Error(Error::Case::unsafeReviewRoot);
}

// Owns one file descriptor and closes it once, which is why copying is deleted. A negative value
// from a failed open may be stored and is not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a folder below `parent` without following a link there; a link or a file in its place
// makes the root unsafe.
int openFolderAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ELOOP || errno == ENOTDIR)
        refuseUnsafeRoot();
    throwSystemError(errno);
}

// realpath() allocates its result, so the pointer is released with free(). It returns null when
// the path cannot be resolved, and that counts as false.
bool resolvesToItself(const path& value) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(value.c_str(), nullptr),
                                                               &std::free);
    return resolved && path(resolved.get()) == value;
}

} // namespace

int ReviewApplication::run(const std::filesystem::path& root) {
    return run(root, AppRuntimeConfiguration::sourceRepository(), STDERR_FILENO);
}

int ReviewApplication::run(const std::filesystem::path& root, const std::filesystem::path& checkout,
                           int errorDescriptor) {
    try {
        createRoot(root, checkout);
    } catch (const std::exception& error) {
        const std::string line = std::string("Review launch failed: ") + error.what() + "\n";
        [[maybe_unused]] const auto written = ::write(errorDescriptor, line.data(), line.size());
        return 1;
    }
    return 0;
}

void ReviewApplication::createRoot(const std::filesystem::path& root,
                                   const std::filesystem::path& checkout) {
    const path normalRoot = AppRuntimeConfiguration::standardized(root);
    const path normalCheckout = AppRuntimeConfiguration::standardized(checkout);
    if (AppRuntimeConfiguration::containsSymlinkComponent(root, checkout) ||
        !AppRuntimeConfiguration::isTrustedCheckout(checkout))
        refuseUnsafeRoot();

    std::vector<std::string> components;
    // For the checkout /src/app and the root /src/app/build/run this gives "build" and "run".
    for (const auto& component : normalRoot.lexically_relative(normalCheckout))
        components.push_back(component.string());
    // A leading ".." means the root lies outside. A root equal to the checkout gives ".", which
    // passes here and is refused by the exclusive mkdirat() below with EEXIST.
    if (components.empty() || components.front() == "..")
        refuseUnsafeRoot();

    auto current = std::make_unique<Descriptor>(
        ::open(normalCheckout.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current->get() < 0)
        refuseUnsafeRoot();
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        const char* name = components[index].c_str();
        // A level that exists already is accepted here; openFolderAt() then decides whether it is
        // a real folder.
        if (::mkdirat(current->get(), name, 0777) != 0 && errno != EEXIST)
            throwSystemError(errno);
        // The child is opened relative to the old descriptor before the assignment closes that
        // one.
        current = std::make_unique<Descriptor>(openFolderAt(current->get(), name));
    }
    // Exclusive: whatever already sits at the root, a dangling link included, refuses it.
    if (::mkdirat(current->get(), components.back().c_str(), 0777) != 0) {
        if (errno == EEXIST)
            refuseUnsafeRoot();
        throwSystemError(errno);
    }
    if (!resolvesToItself(normalRoot))
        refuseUnsafeRoot();
}

} // namespace sorvel
