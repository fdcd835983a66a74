#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"

#include "SorvelCore/Support/ProcessStart.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/WatchFolder/M4AAudioWriter.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecodeError.hpp"
#include "SorvelCore/WatchFolder/OggOpusStream.hpp"
#include "SorvelCore/WatchFolder/OggOpusStreamError.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvel::OggOpusDecoder {

namespace {

// Decoded blocks are handed to the encoder once this many frames have gathered.
constexpr std::size_t blockFrames = 16384;

// Channels beyond stereo only matter to a listener; the transcriber mixes to mono anyway.
void mixToMono(std::vector<float>& interleaved, int channels) {
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum +=
                interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        interleaved[f] = sum / static_cast<float>(channels);
    }
    interleaved.resize(frames);
}

// Decoded blocks travel from the decoding thread to the encoding one through a short queue,
// so the two halves of the work use two cores and memory stays a few blocks.
class BlockQueue {
public:
    // Producer side. False when the consumer gave up.
    bool push(std::vector<float> block) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return blocks_.size() < capacity || abandoned_; });
        if (abandoned_)
            return false;
        blocks_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }
    void close(std::exception_ptr error = nullptr) {
        std::lock_guard guard(mutex_);
        closed_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }

    // Consumer side. False at the end; rethrows the producer's error there.
    bool pop(std::vector<float>& block) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return !blocks_.empty() || closed_; });
        if (blocks_.empty()) {
            if (error_)
                std::rethrow_exception(error_);
            return false;
        }
        block = std::move(blocks_.front());
        blocks_.pop_front();
        changed_.notify_all();
        return true;
    }
    void abandon() {
        std::lock_guard guard(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

private:
    static constexpr std::size_t capacity = 4;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> blocks_;
    bool closed_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
};

void decodeInto(OggOpusStream& stream, BlockQueue& queue) {
    try {
        const int channels = stream.channelCount();
        const int outputChannels = channels <= 2 ? channels : 1;
        std::vector<float> block;
        const auto hand = [&] {
            if (channels != outputChannels)
                mixToMono(block, channels);
            const bool taken = queue.push(std::move(block));
            block.clear();
            return taken;
        };
        while (stream.next(block))
            if (block.size() >= blockFrames * static_cast<std::size_t>(channels) && !hand())
                return;
        if (!block.empty() && !hand())
            return;
        queue.close();
    } catch (...) {
        queue.close(std::current_exception());
    }
}

void convert(const std::filesystem::path& src, const std::filesystem::path& destination) {
    OggOpusStream stream(src);
    const int outputChannels = stream.channelCount() <= 2 ? stream.channelCount() : 1;
    M4AAudioWriter writer(destination, stream.sampleRateHz(), outputChannels);
    BlockQueue queue;
    std::thread decoder([&] { decodeInto(stream, queue); });
    try {
        std::vector<float> block;
        while (queue.pop(block))
            writer.write(block.data(), static_cast<std::int64_t>(block.size()) / outputChannels);
        writer.finish();
    } catch (...) {
        queue.abandon();
        decoder.join();
        throw;
    }
    decoder.join();
}

OggOpusDecodeError::Kind classify(const std::filesystem::path& src) {
    try {
        OggOpusStream stream(src);
        std::vector<float> discard;
        while (stream.next(discard))
            discard.clear();
    } catch (const OggOpusStreamError& error) {
        return error.kind() == OggOpusStreamError::Kind::malformed
                   ? OggOpusDecodeError::Kind::corruptContainer
                   : OggOpusDecodeError::Kind::transient;
    } catch (const std::exception&) {
        return OggOpusDecodeError::Kind::transient;
    }
    return OggOpusDecodeError::Kind::transient;
}

} // namespace

std::filesystem::path defaultScratchDirectory() {
    const auto cache = XDGPaths::cacheHome();
    if (!cache)
        throw std::runtime_error("No cache folder: neither XDG_CACHE_HOME nor HOME is set");
    auto folder = *cache / "Sorvel" / "scratch";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return folder;
}

ScratchAudioFile convertToM4A(const std::filesystem::path& src,
                              const std::filesystem::path& scratchDirectory) {
    std::exception_ptr conversionError;
    try {
        auto destination = ScratchAudioFile::create(scratchDirectory, ".m4a");
        try {
            convert(src, destination.path());
            return destination;
        } catch (const std::exception&) {
            // A partial output is this program's own file, never the user's: it is deleted, not
            // trashed. One that cannot be deleted is left for the launch sweep.
            conversionError = std::current_exception();
        }
    } catch (const std::exception&) {
        conversionError = std::current_exception();
    }
    throw OggOpusDecodeError(classify(src), conversionError);
}

namespace {

// The entry's own modification time (a link's, not its target's); none when it cannot be read.
std::optional<std::filesystem::file_time_type> entryWriteTime(const std::filesystem::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return std::nullopt;
    const auto sinceEpoch =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch)));
}

} // namespace

std::size_t sweepScratch(const std::optional<std::filesystem::path>& folder) {
    std::filesystem::path scratch;
    try {
        scratch = folder ? *folder : defaultScratchDirectory();
    } catch (const std::exception&) {
        return 0;
    }
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(scratch, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    if (error)
        return 0;
    // Another copy sharing this cache (a second session) may be converting right now, or hold a
    // finished conversion for its transcription: what it holds is its own, however old. A copy
    // of an older build holds nothing, so what was written since this process began stays too.
    const auto started = processStartTime();
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const auto written = entryWriteTime(entry);
        if (written && *written >= started)
            continue;
        if (ScratchAudioFile::removeUnlessHeld(entry))
            ++removed;
    }
    return removed;
}

} // namespace sorvel::OggOpusDecoder
