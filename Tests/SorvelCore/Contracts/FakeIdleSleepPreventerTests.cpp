/*
 * Checks the fake's bookkeeping: reasons stay in begin order, ending a token again adds nothing to
 * the count, and a token may outlive the preventer that issued it.
 */
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"

#include <gtest/gtest.h>

using namespace sorvel;

TEST(FakeIdleSleepPreventer, RecordsReasonsAndCountsEachTokenOnce) {
    auto fake = std::make_shared<FakeIdleSleepPreventer>();
    auto first = fake->begin("one");
    auto second = fake->begin("two");
    EXPECT_NE(first, second);
    first->end();
    second->end();
    // The repeat leaves the count at 2.
    second->end();
    EXPECT_EQ(fake->beginReasons(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(fake->endCallCount(), 2);

    auto orphan = fake->begin("three");
    fake.reset();
    EXPECT_NO_THROW(orphan->end()); // its preventer is gone: nothing happens
}
