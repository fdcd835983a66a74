// The pool that lets per-window buffers reuse memory: reuse, best fit and its size limit.
#include "WhisperEngine/BufferPool.hpp"

#include <gtest/gtest.h>

namespace sorvel::whisper {
namespace {

TEST(BufferPool, HandsBackTheSmallestFittingBufferAndKeepsNoMoreThanItsLimit) {
    BufferPool pool(1000 * sizeof(float));
    auto large = pool.take(600);
    auto small = pool.take(300);
    ASSERT_EQ(large.size(), 600u);
    const float* largeMemory = large.data();
    const float* smallMemory = small.data();
    pool.giveBack(std::move(large));
    pool.giveBack(std::move(small));

    auto reused = pool.take(250); // both fit; the smaller one is taken
    EXPECT_EQ(reused.data(), smallMemory);
    EXPECT_EQ(reused.size(), 250u);
    auto again = pool.take(500);
    EXPECT_EQ(again.data(), largeMemory);
    auto fresh = pool.take(700); // nothing idle is large enough
    EXPECT_EQ(fresh.size(), 700u);

    pool.giveBack(std::move(fresh));
    pool.giveBack(std::move(again)); // 700 + 600 floats exceed the limit: this one is freed
    auto afterLimit = pool.take(500);
    EXPECT_NE(afterLimit.data(), largeMemory);
}

} // namespace
} // namespace sorvel::whisper
