// The context's parallel regions and plans: each phase sees every write of the phases before
// it, the code between phases runs on the caller alone, ranges cover their count exactly once,
// an exception ends a region or plan for every member and reaches the caller, member counts are
// learnt from regions run in turns, and contexts stop cleanly whether their threads are busy, idle
// or never used.
#include "WhisperEngine/ComputeContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::whisper {
namespace {

struct RegionShape {
    int threads;
    int members;
};

std::string shapeName(const ::testing::TestParamInfo<RegionShape>& info) {
    return std::to_string(info.param.threads) + "Threads" + std::to_string(info.param.members) +
           "Members";
}

std::vector<RegionShape> regionShapes() {
    std::vector<RegionShape> shapes;
    for (const int threads : {1, 2, 3, 4, 8})
        for (const int members : {1, 2, threads, threads + 3})
            if (members <= threads || members == threads + 3)
                shapes.push_back({threads, members});
    std::sort(shapes.begin(), shapes.end(), [](const RegionShape& a, const RegionShape& b) {
        return a.threads != b.threads ? a.threads < b.threads : a.members < b.members;
    });
    shapes.erase(std::unique(shapes.begin(), shapes.end(),
                             [](const RegionShape& a, const RegionShape& b) {
                                 return a.threads == b.threads && a.members == b.members;
                             }),
                 shapes.end());
    return shapes;
}

class ParallelRegion : public ::testing::TestWithParam<RegionShape> {};

// Runs `phaseCount` phases of `itemCount` items, each calling body(phase, begin, end) for its
// ranges, as one region of `members` members.
using PhaseRunner = std::function<void(
    ComputeContext& context, int members, int phaseCount, std::size_t itemCount,
    const std::function<void(int phase, std::size_t begin, std::size_t end)>& body)>;

// Phases in a region's body, one parallelFor each.
void runAsRegion(ComputeContext& context, int members, int phaseCount, std::size_t itemCount,
                 const std::function<void(int, std::size_t, std::size_t)>& body) {
    context.parallelRegion(members, [&] {
        for (int phase = 0; phase < phaseCount; ++phase)
            context.parallelFor(
                itemCount, 1, [&](std::size_t begin, std::size_t end) { body(phase, begin, end); });
    });
}

// The same phases as a plan.
void runAsPlan(ComputeContext& context, int members, int phaseCount, std::size_t itemCount,
               const std::function<void(int, std::size_t, std::size_t)>& body) {
    std::vector<ComputeContext::Phase> plan;
    for (int phase = 0; phase < phaseCount; ++phase)
        plan.push_back({.count = itemCount,
                        .minimumPerThread = 1,
                        .body = [&body, phase](std::size_t begin, std::size_t end) {
                            body(phase, begin, end);
                        }});
    context.parallelPhases(members, plan);
}

void expectEveryPhaseSeesAllWritesOfTheOnesBefore(const RegionShape& shape,
                                                  const PhaseRunner& runPhases) {
    ComputeContext context(shape.threads);
    constexpr std::size_t itemCount = 97; // not a multiple of any range count
    constexpr int phaseCount = 12;
    constexpr int regionCount = 300;
    // Phase p writes values[p % 2] and visits[p] and reads what phase p − 1 wrote, so the
    // ranges of one phase never touch what the others of that phase read.
    std::vector<long> values[2] = {std::vector<long>(itemCount, -1),
                                   std::vector<long>(itemCount, -1)};
    std::vector<std::vector<int>> visits(phaseCount, std::vector<int>(itemCount, 0));
    std::atomic<long> wrongReads{0};
    std::atomic<long> wrongVisits{0};
    const auto stampOf = [](int region, int phase, std::size_t item) {
        return (static_cast<long>(region) * phaseCount + phase) * 1000 + static_cast<long>(item);
    };
    for (int region = 0; region < regionCount; ++region) {
        for (auto& phaseVisits : visits)
            std::fill(phaseVisits.begin(), phaseVisits.end(), 0);
        // Every range of a phase reads everything every range of the previous one wrote, and
        // checks that each item was visited exactly once there.
        runPhases(context, shape.members, phaseCount, itemCount,
                  [&](int phase, std::size_t begin, std::size_t end) {
                      if (phase > 0)
                          for (std::size_t i = 0; i < itemCount; ++i) {
                              if (values[(phase - 1) % 2][i] != stampOf(region, phase - 1, i))
                                  wrongReads.fetch_add(1);
                              if (visits[static_cast<std::size_t>(phase - 1)][i] != 1)
                                  wrongVisits.fetch_add(1);
                          }
                      for (std::size_t i = begin; i < end; ++i) {
                          values[phase % 2][i] = stampOf(region, phase, i);
                          ++visits[static_cast<std::size_t>(phase)][i];
                      }
                  });
        // The caller sees the last phase's writes once the region returns.
        for (std::size_t i = 0; i < itemCount; ++i) {
            ASSERT_EQ(values[(phaseCount - 1) % 2][i], stampOf(region, phaseCount - 1, i))
                << "region " << region << ", item " << i;
            ASSERT_EQ(visits.back()[i], 1) << "region " << region << ", item " << i;
        }
    }
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(wrongVisits.load(), 0);
}

TEST_P(ParallelRegion, EveryPhaseSeesAllWritesOfTheOnesBefore) {
    expectEveryPhaseSeesAllWritesOfTheOnesBefore(GetParam(), runAsRegion);
}

// In a plan the member that ends a phase starts the next: the pool threads hand the phases on.
TEST_P(ParallelRegion, EveryPhaseOfAPlanSeesAllWritesOfTheOnesBefore) {
    expectEveryPhaseSeesAllWritesOfTheOnesBefore(GetParam(), runAsPlan);
}

TEST_P(ParallelRegion, APlanRunsItsPhasesInOrderWhateverTheirSize) {
    ComputeContext context(GetParam().threads);
    // Empty phases, phases of one range and phases that stay on fewer members than the region.
    const std::size_t counts[] = {0, 1, 7, 0, 0, 1, 200, 3, 0};
    const std::size_t minimums[] = {1, 1, 1, 1, 1, 1, 50, 2, 1};
    constexpr std::size_t phaseCount = std::size(counts);
    for (int round = 0; round < 100; ++round) {
        std::array<std::atomic<long>, phaseCount> items{};
        std::atomic<long> outOfOrder{0};
        std::vector<ComputeContext::Phase> plan;
        for (std::size_t p = 0; p < phaseCount; ++p)
            plan.push_back({.count = counts[p],
                            .minimumPerThread = minimums[p],
                            .body = [&, p](std::size_t begin, std::size_t end) {
                                // Every earlier phase is complete, no later one has started.
                                for (std::size_t q = 0; q < phaseCount; ++q) {
                                    const long seen = items[q].load();
                                    if ((q < p && seen != static_cast<long>(counts[q])) ||
                                        (q > p && seen != 0))
                                        outOfOrder.fetch_add(1);
                                }
                                items[p].fetch_add(static_cast<long>(end - begin));
                            }});
        context.parallelPhases(GetParam().members, plan);
        ASSERT_EQ(outOfOrder.load(), 0) << "round " << round;
        for (std::size_t p = 0; p < phaseCount; ++p)
            ASSERT_EQ(items[p].load(), static_cast<long>(counts[p]))
                << "round " << round << ", phase " << p;
    }
}

TEST_P(ParallelRegion, CodeBetweenPhasesRunsOnceOnTheCallingThread) {
    ComputeContext context(GetParam().threads);
    const auto caller = std::this_thread::get_id();
    constexpr int phaseCount = 8;
    for (int region = 0; region < 100; ++region) {
        int stepsRun = 0; // written by the code between phases only, so not atomic
        std::atomic<int> elsewhere{0};
        std::atomic<long> items{0};
        context.parallelRegion(GetParam().members, [&] {
            for (int phase = 0; phase < phaseCount; ++phase) {
                if (std::this_thread::get_id() != caller)
                    elsewhere.fetch_add(1);
                ++stepsRun;
                context.parallelFor(256, 1, [&](std::size_t begin, std::size_t end) {
                    items.fetch_add(static_cast<long>(end - begin));
                });
            }
        });
        ASSERT_EQ(elsewhere.load(), 0) << "region " << region;
        ASSERT_EQ(stepsRun, phaseCount) << "region " << region;
        ASSERT_EQ(items.load(), 256L * phaseCount) << "region " << region;
    }
}

TEST_P(ParallelRegion, AnExceptionEndsTheRegionForEveryMemberAndReachesTheCaller) {
    ComputeContext context(GetParam().threads);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> rangesAfterTheThrow{0};
        std::atomic<int> phasesDone{0};
        try {
            context.parallelRegion(GetParam().members, [&] {
                for (int phase = 0; phase < 6; ++phase) {
                    context.parallelFor(40, 1, [&](std::size_t begin, std::size_t end) {
                        if (phase > 3)
                            rangesAfterTheThrow.fetch_add(1);
                        if (phase == 3 && begin <= 17 && 17 < end)
                            throw std::runtime_error("range 17 failed");
                    });
                    if (phase == 2)
                        phasesDone.store(3);
                }
            });
            ADD_FAILURE() << "round " << round << ": the region returned normally";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "range 17 failed");
        }
        EXPECT_EQ(phasesDone.load(), 3);
        EXPECT_EQ(rangesAfterTheThrow.load(), 0) << "round " << round;

        // The context stays usable.
        std::vector<int> hits(40, 0);
        context.parallelRegion(GetParam().members, [&] {
            context.parallelFor(40, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    ++hits[i];
            });
        });
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 40) << "round " << round;
    }
}

TEST_P(ParallelRegion, AnExceptionEndsAPlanForEveryMemberAndReachesTheCaller) {
    ComputeContext context(GetParam().threads);
    constexpr int phaseCount = 6;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> rangesAfterTheThrow{0};
        std::atomic<long> itemsBefore{0};
        std::vector<ComputeContext::Phase> plan;
        for (int phase = 0; phase < phaseCount; ++phase)
            plan.push_back({.count = 40,
                            .minimumPerThread = 1,
                            .body = [&, phase](std::size_t begin, std::size_t end) {
                                if (phase > 3)
                                    rangesAfterTheThrow.fetch_add(1);
                                if (phase < 3)
                                    itemsBefore.fetch_add(static_cast<long>(end - begin));
                                if (phase == 3 && begin <= 17 && 17 < end)
                                    throw std::runtime_error("range 17 failed");
                            }});
        try {
            context.parallelPhases(GetParam().members, plan);
            ADD_FAILURE() << "round " << round << ": the plan returned normally";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "range 17 failed");
        }
        EXPECT_EQ(itemsBefore.load(), 3 * 40);
        EXPECT_EQ(rangesAfterTheThrow.load(), 0) << "round " << round;

        // The context stays usable, for plans and for regions.
        std::vector<int> hits(40, 0);
        runAsPlan(context, GetParam().members, 2, 40, [&](int, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++hits[i];
        });
        runAsRegion(context, GetParam().members, 1, 40,
                    [&](int, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i)
                            ++hits[i];
                    });
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 3), 40) << "round " << round;
    }
}

TEST_P(ParallelRegion, APlanInsideARegionOrARangeRunsWithinIt) {
    ComputeContext context(GetParam().threads);
    std::vector<long> values(64, 0);
    std::atomic<long> summed{0};
    std::atomic<int> foreignThreads{0};
    std::atomic<long> innerItems{0};
    const std::vector<ComputeContext::Phase> fillThenSum{
        {.count = values.size(),
         .body =
             [&](std::size_t begin, std::size_t end) {
                 for (std::size_t i = begin; i < end; ++i)
                     values[i] += 1;
             }},
        {.count = values.size(), .body = [&](std::size_t begin, std::size_t end) {
             for (std::size_t i = begin; i < end; ++i)
                 summed.fetch_add(values[i]);
         }}};
    context.parallelRegion(GetParam().members, [&] {
        // As phases of the region: the next phase and the code after it see what they wrote.
        context.parallelPhases(GetParam().members, fillThenSum);
        if (std::count(values.begin(), values.end(), 1) != static_cast<long>(values.size()))
            ADD_FAILURE() << "the plan's writes were not all there after it";
        // Inside a range: on that range's thread.
        context.parallelFor(8, 1, [&](std::size_t begin, std::size_t end) {
            const auto outer = std::this_thread::get_id();
            for (std::size_t item = begin; item < end; ++item) {
                const std::vector<ComputeContext::Phase> inner{
                    {.count = 100, .body = [&](std::size_t b, std::size_t e) {
                         if (std::this_thread::get_id() != outer)
                             foreignThreads.fetch_add(1);
                         innerItems.fetch_add(static_cast<long>(e - b));
                     }}};
                context.parallelPhases(GetParam().members, inner);
            }
        });
    });
    EXPECT_EQ(summed.load(), static_cast<long>(values.size()));
    EXPECT_EQ(foreignThreads.load(), 0);
    EXPECT_EQ(innerItems.load(), 8 * 100);
}

TEST_P(ParallelRegion, ANestedParallelForRunsOnTheThreadOfItsRange) {
    ComputeContext context(GetParam().threads);
    std::atomic<int> foreignThreads{0};
    std::atomic<long> innerItems{0};
    context.parallelRegion(GetParam().members, [&] {
        context.parallelFor(16, 1, [&](std::size_t outerBegin, std::size_t outerEnd) {
            const auto outer = std::this_thread::get_id();
            for (std::size_t item = outerBegin; item < outerEnd; ++item)
                context.parallelFor(1000, 1, [&](std::size_t begin, std::size_t end) {
                    if (std::this_thread::get_id() != outer)
                        foreignThreads.fetch_add(1);
                    innerItems.fetch_add(static_cast<long>(end - begin));
                });
        });
    });
    EXPECT_EQ(foreignThreads.load(), 0);
    EXPECT_EQ(innerItems.load(), 16 * 1000);
}

TEST_P(ParallelRegion, ARegionOfAnotherContextInsideARangeLeavesBothIntact) {
    ComputeContext outer(GetParam().threads);
    constexpr std::size_t itemCount = 24;
    std::vector<long> outerSums(itemCount, 0);
    std::atomic<long> wrongInnerSums{0};
    outer.parallelRegion(GetParam().members, [&] {
        for (int phase = 0; phase < 4; ++phase)
            outer.parallelFor(itemCount, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t item = begin; item < end; ++item) {
                    // A context serves one caller at a time: one for each range of the outer.
                    ComputeContext inner(3);
                    // Two phases of the inner context: fill, then sum what every range filled.
                    std::vector<long> filled(64, 0);
                    std::atomic<long> sum{0};
                    inner.parallelRegion(3, [&] {
                        inner.parallelFor(64, 1, [&](std::size_t b, std::size_t e) {
                            for (std::size_t i = b; i < e; ++i)
                                filled[i] = static_cast<long>(item + i);
                        });
                        inner.parallelFor(4, 1, [&](std::size_t b, std::size_t e) {
                            for (std::size_t part = b; part < e; ++part)
                                for (std::size_t i = part * 16; i < part * 16 + 16; ++i)
                                    sum.fetch_add(filled[i]);
                        });
                    });
                    if (sum.load() != static_cast<long>(64 * item + 63 * 64 / 2))
                        wrongInnerSums.fetch_add(1);
                    outerSums[item] += sum.load();
                }
            });
    });
    EXPECT_EQ(wrongInnerSums.load(), 0);
    for (std::size_t item = 0; item < itemCount; ++item)
        EXPECT_EQ(outerSums[item], 4 * static_cast<long>(64 * item + 63 * 64 / 2)) << item;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelRegion, ::testing::ValuesIn(regionShapes()), shapeName);

TEST(ParallelRegionMembers, OneMemberRunsEverythingOnTheCallingThread) {
    ComputeContext context(8);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    for (int round = 0; round < 20; ++round)
        context.parallelRegion(1, [&] {
            for (int phase = 0; phase < 5; ++phase)
                context.parallelFor(1000, 1, [&](std::size_t, std::size_t) {
                    if (std::this_thread::get_id() != caller)
                        elsewhere.fetch_add(1);
                });
        });
    EXPECT_EQ(elsewhere.load(), 0);
}

// Timed regions on a manual clock: each region "takes" what the machine's cost curve says for
// the member count it was given, so the test decides which count is fastest.
TEST(ParallelRegionMembers, TimedRegionsSettleOnTheFastestMemberCountAndFollowAChange) {
    using Curve = std::function<double(int members)>;
    struct Case {
        const char* name;
        Curve before;
        Curve after; // the machine from region 200 on
        int fastestBefore;
        int fastestAfter;
    };
    const Curve scales = [](int m) { return 1000.0 / m; };
    const Curve wakeUpsCost = [](int m) { return 100.0 + 800.0 / m + 60.0 * m; };
    const Curve busyMachine = [](int m) { return 100.0 + 1600.0 / m + 300.0 * m; };
    const Case cases[] = {
        {"more threads always pay", scales, scales, 8, 8},
        {"waking the last ones costs more than they give", wakeUpsCost, wakeUpsCost, 4, 4},
        {"the machine gets busy", scales, busyMachine, 8, 2},
        {"the machine calms down", busyMachine, scales, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = 0;
        ComputeContext context(8, [&now] { return now; });
        const auto caller = std::this_thread::get_id();
        int region = 0;
        double spent = 0.0;
        std::vector<int> used;
        const auto run = [&](int regions) {
            spent = 0.0;
            used.clear();
            for (int i = 0; i < regions; ++i, ++region) {
                const Curve& curve = region < 200 ? c.before : c.after;
                context.parallelRegion(
                    8,
                    [&] {
                        context.parallelFor(64, 1, [](std::size_t, std::size_t) {});
                        if (std::this_thread::get_id() != caller)
                            return;
                        const double cost = curve(context.regionMemberCount());
                        now += static_cast<std::int64_t>(cost);
                        spent += cost;
                        used.push_back(context.regionMemberCount());
                    },
                    1);
            }
        };
        run(200);
        EXPECT_EQ(context.regionMemberLimit(), c.fastestBefore);
        run(200);
        EXPECT_EQ(context.regionMemberLimit(), c.fastestAfter);
        // Trials of other counts go on, but rarely enough to cost little.
        run(200);
        EXPECT_EQ(context.regionMemberLimit(), c.fastestAfter);
        EXPECT_GE(std::count(used.begin(), used.end(), c.fastestAfter), 180);
        EXPECT_LT(spent, 1.1 * 200 * c.after(c.fastestAfter));
    }
}

// A machine whose background load comes in bursts that die down region by region: a trial
// that runs its regions after those it is compared with would find the trial's count faster
// merely for coming later. Trial and current counts take turns, so the faster count stays.
TEST(ParallelRegionMembers, ATrialIsComparedWithRegionsRunInTurnWithIt) {
    std::int64_t now = 0;
    ComputeContext context(8, [&now] { return now; });
    const auto caller = std::this_thread::get_id();
    int regionsAfterAMove = 0;
    for (int region = 0; region < 600; ++region) {
        // The load falls by a quarter every region, then the next burst begins.
        const double load = 1000.0 * std::pow(0.75, region % 24);
        context.parallelRegion(
            8,
            [&] {
                context.parallelFor(64, 1, [](std::size_t, std::size_t) {});
                if (std::this_thread::get_id() == caller)
                    now += static_cast<std::int64_t>(load * 1000.0 / context.regionMemberCount());
            },
            1);
        if (context.regionMemberLimit() != 8)
            ++regionsAfterAMove;
    }
    // Eight members are twice as fast as four whatever the load: the context never moves.
    EXPECT_EQ(regionsAfterAMove, 0);
}

// Regions that do not say how much work they do neither teach nor trigger trials.
TEST(ParallelRegionMembers, UntimedRegionsKeepTheChosenCount) {
    std::int64_t now = 0;
    ComputeContext context(4, [&now] { return now; });
    const auto caller = std::this_thread::get_id();
    std::vector<int> used;
    for (int i = 0; i < 100; ++i)
        context.parallelRegion(4, [&] {
            if (std::this_thread::get_id() == caller) {
                used.push_back(context.regionMemberCount());
                now += 1000 * context.regionMemberCount();
            }
        });
    EXPECT_EQ(std::count(used.begin(), used.end(), 4), 100);
}

TEST(ParallelFor, RangesCoverTheCountExactlyOnce) {
    struct Case {
        int threads;
        std::size_t count;
        std::size_t minimumPerThread;
    };
    const Case cases[] = {{1, 1, 1},    {2, 1, 1},      {2, 7, 1},     {8, 7, 1},
                          {8, 1000, 1}, {8, 1000, 300}, {8, 999, 16},  {3, 65536, 4096},
                          {4, 5, 1000}, {8, 4097, 0},   {80, 10000, 1}};
    for (const Case& c : cases) {
        ComputeContext context(c.threads);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> hits(c.count);
            std::atomic<long> ranges{0};
            context.parallelFor(c.count, c.minimumPerThread,
                                [&](std::size_t begin, std::size_t end) {
                                    ASSERT_LT(begin, end);
                                    ranges.fetch_add(1);
                                    for (std::size_t i = begin; i < end; ++i)
                                        hits[i].fetch_add(1);
                                });
            for (std::size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(hits[i].load(), 1)
                    << c.threads << " threads, count " << c.count << ", item " << i;
            // Small counts are not split: each thread gets its minimum.
            const std::size_t most =
                std::max<std::size_t>(1, c.count / std::max<std::size_t>(1, c.minimumPerThread));
            EXPECT_LE(static_cast<std::size_t>(ranges.load()), most);
            EXPECT_LE(ranges.load(), 4 * c.threads);
        }
    }
}

TEST(ParallelFor, AnExceptionInARangeReachesTheCaller) {
    ComputeContext context(4);
    std::atomic<int> ran{0};
    EXPECT_THROW(context.parallelFor(64, 1,
                                     [&](std::size_t begin, std::size_t) {
                                         ran.fetch_add(1);
                                         if (begin == 0)
                                             throw std::logic_error("first range");
                                     }),
                 std::logic_error);
    EXPECT_GE(ran.load(), 1);
    std::atomic<std::size_t> covered{0};
    context.parallelFor(
        64, 1, [&](std::size_t begin, std::size_t end) { covered.fetch_add(end - begin); });
    EXPECT_EQ(covered.load(), 64u);
}

TEST(ComputeContextLifetime, StopsWhetherItsThreadsWereBusyIdleOrNeverUsed) {
    for (int round = 0; round < 100; ++round) {
        {
            ComputeContext unused(8); // destroyed before its threads may have started waiting
        }
        ComputeContext context(1 + round % 8);
        std::atomic<long> sum{0};
        if (round % 2 == 0)
            context.parallelRegion(context.threadCount(), [&] {
                for (int phase = 0; phase < 3; ++phase)
                    context.parallelFor(64, 1, [&](std::size_t begin, std::size_t end) {
                        sum.fetch_add(static_cast<long>(end - begin));
                    });
            });
        EXPECT_EQ(sum.load(), round % 2 == 0 ? 3 * 64 : 0);
        // Leaving scope joins the threads, at once after a region or while they sleep.
    }
}

} // namespace
} // namespace sorvel::whisper
