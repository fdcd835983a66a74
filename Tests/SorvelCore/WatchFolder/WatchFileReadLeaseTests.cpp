// The read lease asked of the kernel whether anybody still writes a watch-folder file, on real
// files with real writers.

#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

struct ReadLeaseFixture : ::testing::Test {
    TemporaryDirectory tmp{"lease"};
    std::filesystem::path file = tmp / "memo.mp3";

    void SetUp() override { writeTextFile(file, "ID3 audio"); }
};

} // namespace

TEST_F(ReadLeaseFixture, AnswersByWhatIsOpenOnTheFile) {
    EXPECT_TRUE(std::holds_alternative<WatchFileReadLease>(WatchFileReadLease::tryTake(file)));

    // A descriptor open for reading is no writer; one open for writing is, whoever holds it
    // and whether or not it writes.
    for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_APPEND}) {
        SCOPED_TRACE(flags);
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto attempt = WatchFileReadLease::tryTake(file);
        if (flags == O_RDONLY)
            EXPECT_TRUE(std::holds_alternative<WatchFileReadLease>(attempt));
        else
            EXPECT_TRUE(std::holds_alternative<WatchFileReadLease::WriterOpen>(attempt));
        ::close(fd);
    }
    EXPECT_TRUE(std::holds_alternative<WatchFileReadLease>(WatchFileReadLease::tryTake(file)));

    EXPECT_TRUE(std::holds_alternative<WatchFileReadLease::Gone>(
        WatchFileReadLease::tryTake(tmp / "missing.mp3")));
    // The kernel leases regular files only.
    const auto folder = WatchFileReadLease::tryTake(tmp.path());
    ASSERT_TRUE(std::holds_alternative<WatchFileReadLease::Unsupported>(folder));
    EXPECT_EQ(std::get<WatchFileReadLease::Unsupported>(folder).error, EINVAL);
}

TEST_F(ReadLeaseFixture, AWriterOpeningTheFileWaitsForTheLeaseAndTheHolderLivesOn) {
    auto attempt = WatchFileReadLease::tryTake(file);
    ASSERT_TRUE(std::holds_alternative<WatchFileReadLease>(attempt));
    auto lease = std::make_optional(std::move(std::get<WatchFileReadLease>(attempt)));

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    // The kernel marks the lease as breaking once the writer waits in open(); by default it
    // would also signal this process, which would end it.
    EXPECT_TRUE(waitUntil([&] { return ::fcntl(lease->descriptor(), F_GETLEASE) == F_UNLCK; }));
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer did not wait";

    lease.reset();
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
