/*
 * Decodes an audio file into a scratch file of floats, block by block, and maps the result for
 * reading. The descriptor and the mapping live until the destructor, and samples() points into
 * that mapping, so a span must not outlive the object. As the consumer advances, releaseBefore()
 * lets go of pages already used, whose contents remain in the scratch file.
 */
#include "SorvelCore/Platform/SpooledSamples.hpp"

#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Support/FileOperations.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvel {

namespace {

// An unnamed file when the file system allows it; otherwise a named one unlinked at once.
// Without a folder, an anonymous memory-backed file: never one in a shared folder.
int openScratchFile(const std::optional<std::filesystem::path>& scratchFolder) {
    if (!scratchFolder) {
        const int fd = ::memfd_create("sorvel-samples", MFD_CLOEXEC);
        if (fd < 0)
            throwSystemError(errno);
        return fd;
    }
    const std::filesystem::path& folder = *scratchFolder;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Any failure above leads here, not only a file system without O_TMPFILE. mkostemp writes the
    // final name over the X's, so the string must be mutable, and unlink then sees the real name.
    std::string name = (folder / ".sorvel-samples-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throwSystemError(errno);
    ::unlink(name.c_str());
    return fd;
}

} // namespace

SpooledSamples::SpooledSamples(const std::filesystem::path& audioFile,
                               const std::optional<std::filesystem::path>& scratchFolder,
                               std::stop_token stop) {
    AudioFileReader reader(audioFile);
    fd_ = openScratchFile(scratchFolder);
    // A throwing constructor never runs the destructor, so the catch closes the descriptor.
    // Mapping is the last step that can throw, so no mapping needs undoing.
    try {
        std::size_t bytes = 0;
        reader.readMonoResampled(
            AudioFileReader::speechSampleRateHz,
            [&](std::span<const float> block) {
                writeAllBytes(fd_, std::string_view(reinterpret_cast<const char*>(block.data()),
                                                    block.size_bytes()));
                bytes += block.size_bytes();
            },
            std::move(stop));
        count_ = bytes / sizeof(float);
        mappedBytes_ = count_ * sizeof(float);
        // mmap rejects a length of zero; an empty track keeps data_ null and count_ 0, which gives
        // an empty span.
        if (mappedBytes_ > 0) {
            void* mapped = ::mmap(nullptr, mappedBytes_, PROT_READ, MAP_SHARED, fd_, 0);
            if (mapped == MAP_FAILED)
                throwSystemError(errno);
            data_ = static_cast<const float*>(mapped);
            // The consumer walks forward through the samples.
            (void)::madvise(mapped, mappedBytes_, MADV_SEQUENTIAL);
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

SpooledSamples::~SpooledSamples() {
    if (data_ != nullptr)
        ::munmap(const_cast<float*>(data_), mappedBytes_);
    if (fd_ >= 0)
        ::close(fd_);
}

void SpooledSamples::releaseBefore(std::size_t index) {
    if (data_ == nullptr)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages so the page holding `index` stays: with 4096-byte pages, index
    // 1500 is 6000 bytes and releases 4096. Clamping to count_ first keeps the range inside the
    // mapping.
    const std::size_t bytes = std::min(index, count_) * sizeof(float) / page * page;
    if (bytes > 0)
        (void)::madvise(const_cast<float*>(data_), bytes, MADV_DONTNEED);
}

} // namespace sorvel
