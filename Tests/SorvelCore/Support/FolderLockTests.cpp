/*
 * Checks that a folder lock excludes other holders, follows a move, makes a waiting caller block
 * until release, and refuses a symbolic link. Whether a folder is locked is probed from outside,
 * by a further tryLock that yields no value while a holder exists.
 */
#include "SorvelCore/Support/FolderLock.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace sorvel;
using sorvel::test::TemporaryDirectory;
using sorvel::test::waitUntil;

TEST(FolderLock, ExcludesEveryOtherHolderUntilItsLastOwnerLetsGo) {
    TemporaryDirectory folder("locked");
    auto first = FolderLock::tryLock(folder.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->held());
    // Another open of the same folder is another holder, even in this process.
    EXPECT_FALSE(FolderLock::tryLock(folder.path()).has_value());

    // Moving out of the optional leaves it engaged but no longer holding, so first->held() may
    // still be asked. The reset below then destroys an empty owner and must not release the lock
    // that moved on.
    FolderLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(moved.held());
    first.reset();
    EXPECT_FALSE(FolderLock::tryLock(folder.path()).has_value()) << "the move kept it";

    { const FolderLock gone = std::move(moved); }
    EXPECT_TRUE(FolderLock::tryLock(folder.path()).has_value());
}

TEST(FolderLock, LockWhenFreeWaitsForTheHolderToLetGo) {
    TemporaryDirectory folder("locked");
    auto holder = FolderLock::tryLock(folder.path());
    ASSERT_TRUE(holder.has_value());
    std::atomic<bool> started{false}, released{false}, releasedFirst{false}, excludes{false};
    std::thread waiter([&] {
        started = true;
        const FolderLock lock = FolderLock::lockWhenFree(folder.path());
        // The main thread sets released before it resets the holder, so a lock taken at the right
        // time reads true here. Reading it straight after lockWhenFree returns is what proves the
        // order.
        releasedFirst = released.load();
        excludes = !FolderLock::tryLock(folder.path()).has_value();
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    released = true;
    holder.reset();
    waiter.join();
    EXPECT_TRUE(releasedFirst.load()) << "taken while the holder still had it";
    EXPECT_TRUE(excludes.load());
    // The waiter's lock was a local of its lambda, so after the join it has been destroyed and the
    // folder is free.
    EXPECT_TRUE(FolderLock::tryLock(folder.path()).has_value()) << "let go with its owner";
}

TEST(FolderLock, ASymbolicLinkInTheFolderPlaceIsNeverFollowed) {
    TemporaryDirectory root("locked");
    std::filesystem::create_directory(root / "real");
    std::filesystem::create_directory_symlink(root / "real", root / "link");
    const std::vector<std::function<void()>> attempts = {
        [&] { FolderLock::tryLock(root / "link"); },
        [&] { FolderLock::lockWhenFree(root / "link"); },
    };
    for (const auto& attempt : attempts)
        EXPECT_THROW(attempt(), std::runtime_error);
    // A missing folder is an error; lockWhenFree neither creates it nor waits for it to appear.
    EXPECT_THROW(FolderLock::lockWhenFree(root / "absent"), std::system_error);
}
