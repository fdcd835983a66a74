#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace sorvel::test {

// A mount table that stands for a share that does not answer: a named pipe whose every reading
// waits until the test releases it, then is answered at once with a table holding only the root.
// A reading held past the event limit is answered all the same and recorded: code that waited
// for it on the GUI thread (which alone could release it) fails the test instead of hanging it.
// The pipe is made at `table`, which must not exist. GUI thread for the members.
class HeldMountTable {
public:
    explicit HeldMountTable(std::filesystem::path table);
    ~HeldMountTable();
    HeldMountTable(const HeldMountTable&) = delete;
    HeldMountTable& operator=(const HeldMountTable&) = delete;

    // Whether the pipe could be made; nothing is answered otherwise.
    bool made() const { return made_; }
    const std::filesystem::path& path() const { return table_; }
    // Every reading from now on is answered at once.
    void release();
    // Whether a reading waited past the event limit.
    bool heldTooLong() const { return heldTooLong_; }

private:
    void answer();

    std::filesystem::path table_;
    bool made_ = false;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool releasedOnce_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> heldTooLong_{false};
    std::thread share_;
};

} // namespace sorvel::test
