#pragma once

#include "WhisperEngine/BufferPool.hpp"
#include "WhisperEngine/VectorKernels.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace sorvel::whisper {

// The threads one run of the engine computes with: a small pool for element-wise work and the
// thread count handed to OpenBLAS before each matrix product.
//
// Work is handed out in parallel regions. A region is a piece of code the calling thread runs;
// each parallelFor inside it is one phase whose ranges the caller and up to N − 1 pool threads
// (the members) share out, and the phase ends when all its ranges are done, so every phase sees
// everything the earlier ones wrote. Member k of a region is always the caller (k 0) or pool
// thread k, and it first takes the ranges of its own part of every phase, the same part each
// time: repeated steps over the same weights then find each thread's share in its own cache. A
// member that runs out of ranges takes those the others have not started.
//
// Pool threads run nothing but ranges: the caller publishes each phase (in a plan, the member
// that ends the phase before), and a pool thread that sees it takes part, whenever it comes. So a
// thread the system holds back delays only the range it is working on; one that comes late finds
// the newest phase and starts there, and the caller never waits for a thread that holds no range,
// not even at the end of a region. Threads that wait spin for a few microseconds only, then sleep
// on a futex: under outside load they give their core away.
//
// Thread safety: one context serves one caller at a time. OpenBLAS keeps a single process-wide
// thread count, so two contexts used at once in one process share whichever count was set last;
// results do not depend on it.
class ComputeContext {
public:
    // Nanoseconds on a monotonic clock; regions are timed with it.
    using Clock = std::function<std::int64_t()>;

    // threadCount 0 means one thread per hardware thread. Without a clock, the steady clock.
    explicit ComputeContext(int threadCount = 0, Clock clock = {});
    ~ComputeContext();
    ComputeContext(const ComputeContext&) = delete;
    ComputeContext& operator=(const ComputeContext&) = delete;

    int threadCount() const { return threadCount_; }
    // The vector kernels for this CPU (see vectorKernels()).
    const VectorKernels& kernels() const { return kernels_; }

    // Runs `body` on the calling thread; its parallelFor calls are phases shared with up to
    // memberCount − 1 pool threads (memberCount is clamped to [1, threadCount()], and to 64).
    // Returns once the body has returned, and with it every range of its phases. An exception
    // thrown in a range ends the region: no later range starts, and it is rethrown here once the
    // ranges already running are done. A region started inside a region of the same context runs as
    // part of the outer one.
    //
    // More threads must never make the work slower. A region that says how much work it does
    // (`workSize`, in any unit that grows with its cost; 0: unknown) teaches the context which
    // member count does that work fastest, and the next such regions run with it: now and then
    // a few regions try half or twice as many members, each followed by one of the current
    // count, and the context moves there when nearly every one of them was clearly (a tenth)
    // faster per unit of work than the region after it. A region far slower per unit than the
    // usual (the machine got busy) brings the next trial forward. What is measured is the whole
    // region: members the system keeps off their cores, waking threads and waiting for each
    // other all count, so on a loaded machine the count that does best there wins.
    void parallelRegion(int memberCount, const std::function<void()>& body,
                        std::size_t workSize = 0);
    // How many members the next region may have at most (see parallelRegion).
    int regionMemberLimit() const { return chosenMembers_; }
    // Inside a region: how many members it was given (not all of them may join).
    int regionMemberCount() const { return static_cast<int>(regionMembers_); }

    // One phase of a plan (see parallelPhases): body(begin, end) over ranges of [0, count), as
    // parallelFor shares them.
    struct Phase {
        std::size_t count = 0;
        std::size_t minimumPerThread = 1;
        std::function<void(std::size_t begin, std::size_t end)> body;
    };
    // Runs `phases` in order as one region, like a region whose body calls parallelFor for each
    // of them and does nothing else. The difference is who starts the next phase: whichever
    // member finishes the last range of one, not the calling thread. On a loaded machine the
    // system keeps every thread off its core now and then, the caller as often as the others;
    // in a region the work stops while the caller is off, here it goes on while any member
    // runs. Members, timing (`workSize`) and exceptions as in parallelRegion; inside a region of
    // this context the phases run as phases of that region.
    void parallelPhases(int memberCount, std::span<const Phase> phases, std::size_t workSize = 0);

    // Calls body(begin, end) over disjoint ranges covering [0, count) and returns when all are
    // done. The ranges are a few times more than the threads taking part, with at least
    // `minimumPerThread` items per thread, and are handed out as threads come free. Outside a
    // region it is a region of its own (small counts run on the calling thread); inside one it
    // is the next phase of that region, shared by its members. Called from inside a range, it
    // runs on the calling thread.
    void parallelFor(std::size_t count, std::size_t minimumPerThread,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

    // Hands this context's thread count to OpenBLAS; called before every matrix product. With
    // `elementCount`, the count shrinks so that each thread gets a useful share of a small
    // matrix-vector product (waking threads costs more than they save there).
    void useForBLAS() const;
    void useForBLAS(std::size_t elementCount) const;

    // A work buffer of at least `size` floats that lives as long as the context, so repeated
    // forward passes reuse memory instead of faulting fresh pages in. Contents are undefined;
    // each slot is one buffer, so a stage uses distinct slots for buffers alive at once. Not
    // for use inside a region.
    float* scratch(std::size_t slot, std::size_t size);

    // Buffers that outlive one call but come back (see BufferPool); shared with what holds them.
    const std::shared_ptr<BufferPool>& bufferPool() const { return bufferPool_; }

private:
    // Members a region can have.
    static constexpr int memberLimit = 64;
    using RangeBody = std::function<void(std::size_t, std::size_t)>;

    // Ranges are claimed with tickets. Each member owns a claim counter that only ever grows,
    // over every phase of every region. In a phase of C ranges and M members, member v owns the
    // ranges [v·C/M, (v+1)·C/M), numbered on its counter from the value the counter had when the
    // phase was published; whoever raises the counter from one of those numbers runs that range.
    // A number below a phase's start belongs to an earlier phase, one at or past its end to a
    // later one, so a thread that read a phase long ago can never claim a range of another.
    struct alignas(64) ClaimCounter {
        std::atomic<std::uint64_t> value{0};
    };
    // What the caller publishes of a phase. Two slots, by the parity of the phase's number: a
    // slot is written again only two phases later, when every range of its phase is done.
    struct PhaseSlot {
        std::atomic<const RangeBody*> body{nullptr};
        std::atomic<std::size_t> count{0};
        std::atomic<std::uint32_t> chunks{0};
        std::atomic<std::uint32_t> members{0};
        std::atomic<std::uint64_t> finishTarget{0}; // `finished_` once the phase is done
        std::atomic<std::uint32_t> planIndex{0};
        std::atomic<std::uint32_t> planLength{0}; // 0: a phase the caller publishes
        std::array<std::atomic<std::uint64_t>, memberLimit> claimStarts{};
    };
    // A phase as one thread read it.
    struct PhaseView {
        const RangeBody* body = nullptr;
        std::size_t count = 0;
        std::uint32_t chunks = 0;
        std::uint32_t members = 0;
        std::uint64_t finishTarget = 0;
        std::uint32_t planIndex = 0;
        std::uint32_t planLength = 0;
        std::array<std::uint64_t, memberLimit> claimStarts{};
    };

    void runRegion(std::uint32_t members, const std::function<void()>& body);
    // The member count for the next timed region of at most `most` members, and what its
    // time teaches (`current`: the count it would have had without a trial).
    int membersForTimedRegion(int most);
    void learn(int members, int current, std::int64_t nanoseconds, std::size_t workSize);
    void workerLoop(int index);
    // Caller: publishes a phase, takes its part and waits until every range is done.
    void runPhase(std::size_t count, std::size_t chunkCount, const RangeBody& body);
    // How many members a phase of `count` items is worth, and the ranges it is cut into (see
    // parallelFor).
    struct Split {
        std::size_t parts;
        std::size_t chunks;
    };
    Split splitFor(std::size_t count, std::size_t minimumPerThread, bool inRegion) const;
    // Claims the next numbers on every member's counter for a phase and adds its ranges to
    // `finishTarget_`. Caller only.
    PhaseView prepare(std::size_t count, std::uint32_t chunks, const RangeBody& body);
    // Makes `phase` the newest and wakes the members that sleep; after this, `phase` may be
    // gone. The caller publishes, and in a plan the member that ended the phase before.
    void publish(const PhaseView& phase);
    // Caller: each phase as a parallelFor of its own.
    void runEachPhase(std::span<const Phase> phases);
    // Caller: the body of parallelPhases inside its region.
    void runPlan(std::span<const Phase> phases);
    // Caller, after a range of a plan failed: lets the plan run out (no range starts any more).
    void drainPlan();
    // Pool thread `index`: takes part in phase `number` if that is still the newest.
    void joinPhase(int index, std::uint32_t number);
    // Runs ranges of `phase` as member `me` (see runShare); in a plan, a member that ends a
    // phase starts the next and goes on with it.
    void takePart(std::uint32_t me, PhaseView phase);
    // Claims and runs ranges of `phase` as member `me`, its own first, and counts them done.
    // An exception in a range cancels the region and ends the claiming. True when this member
    // ended the phase (counted its last ranges).
    bool runShare(std::uint32_t me, const PhaseView& phase);
    // Adds ranges done to `finished_`; true when that ended the phase. Wakes the caller when it
    // ended a phase after which nobody else will.
    bool countFinished(std::uint64_t done, const PhaseView& phase);
    void cancel(std::exception_ptr error);
    // Caller, after a cancellation: claims every range nobody has started, so none starts; true
    // when that ended the phase.
    bool closePhase(const PhaseView& phase);
    // Caller: waits until `finished_` reaches `target`, or with `untilCancelled` until the
    // region is cancelled: spins briefly, then sleeps.
    void waitFinished(std::uint64_t target, bool untilCancelled);
    // Caller: waits until `ready()` holds; whoever makes it hold wakes the caller if asleep.
    template <typename Ready> void waitCaller(const Ready& ready);

    int threadCount_;
    const VectorKernels& kernels_;
    std::vector<std::thread> workers_;

    // The number of the newest phase; pool threads wait on it (a futex word, each on its bit).
    alignas(64) std::atomic<std::uint32_t> published_{0};
    std::atomic<std::uint64_t> idleSleepers_{0}; // bit k: pool thread k is asleep on published_
    std::atomic<bool> stopping_{false};
    PhaseSlot phases_[2];
    std::unique_ptr<ClaimCounter[]> claims_;             // per member
    alignas(64) std::atomic<std::uint64_t> finished_{0}; // ranges done, over every phase
    std::atomic<std::uint32_t> finishWake_{0};           // a futex word the caller sleeps on
    std::atomic<bool> callerAsleep_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex errorMutex_;
    std::exception_ptr error_; // under errorMutex_: the first exception thrown in a range
    // Caller only: the running region and where the phases have got to.
    std::size_t regionMembers_ = 1;
    std::uint64_t finishTarget_ = 0;
    std::array<std::uint64_t, memberLimit> claimEnds_{};
    // The newest phase's number. Written by whoever publishes, one after the other: the next
    // publisher has seen every range of the phase before done.
    std::uint32_t phaseNumber_ = 0;
    // The running plan's phases, written by the caller before its first is published; its
    // phase k has the number planFirstNumber_ + k.
    std::vector<PhaseView> planViews_;
    std::uint32_t planFirstNumber_ = 0;
    // Caller only: what the timed regions taught (see parallelRegion).
    Clock clock_;
    int chosenMembers_;
    // Nanoseconds per unit of work of the last few regions run with recentMembers_.
    std::array<double, 3> recentCosts_{};
    int recentCount_ = 0;
    int recentNext_ = 0;
    int recentMembers_ = 0;
    int regionsSinceTrial_ = 0;
    int trialInterval_;
    int trialMembers_ = 0;   // the count on trial, 0 when none
    double trialCost_ = 0.0; // of the trial's last region, waiting for its pair
    int trialRuns_ = 0;
    int pairedRuns_ = 0; // regions of the current count, each after one of the trial
    int trialWins_ = 0;
    bool trialUpNext_ = false;
    // The context whose region or range runs on this thread, and whether a range does.
    static thread_local const ComputeContext* member_;
    static thread_local bool insideRange_;

    std::vector<std::vector<float>> scratch_;
    std::shared_ptr<BufferPool> bufferPool_;
};

} // namespace sorvel::whisper
