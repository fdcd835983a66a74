#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace sorvel::test {

// A mount table that stands for a share that does not answer: a named pipe whose every reading
// waits while the test holds it, and is answered at once with a table holding only the root
// while it does not. A reading held past the event limit is answered all the same and recorded:
// code that waited for it on the GUI thread (which alone could release it) fails the test
// instead of hanging it. Readings that wait together share one answer (a pipe has one reader's
// worth of bytes): one of them gets the table, the others an empty one; a test that needs the
// table read whole has one reading waiting at a time. The pipe is made at `table`, which must
// not exist; once this goes, a plain table holding only the root takes its place, so a reading
// the code under test left running is answered rather than held for good. Held from the start.
// GUI thread for the members.
class HeldMountTable {
public:
    explicit HeldMountTable(std::filesystem::path table);
    ~HeldMountTable();
    HeldMountTable(const HeldMountTable&) = delete;
    HeldMountTable& operator=(const HeldMountTable&) = delete;

    // Whether the pipe could be made; nothing is answered otherwise.
    bool made() const { return made_; }
    const std::filesystem::path& path() const { return table_; }
    // Every reading waiting now and from now on is answered at once.
    void release();
    // Readings wait again from now on, until the next release.
    void hold();
    // Whether a reading waited past the event limit.
    bool heldTooLong() const { return heldTooLong_; }

private:
    void answer();

    std::filesystem::path table_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<bool> heldTooLong_{false};
    std::thread share_;
};

} // namespace sorvel::test
