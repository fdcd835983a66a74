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
#include <thread>
#include <vector>

namespace sorvel::whisper {

// The threads one run of the engine computes with: a small pool for element-wise work and the
// thread count handed to OpenBLAS before each matrix product.
//
// Work is handed out in parallel regions. A region is a piece of code that up to N threads (the
// caller and pool threads) run together; each parallelFor inside it is one phase whose ranges
// the members share out, and no member leaves a phase before all its ranges are done, so every
// phase sees everything the earlier ones wrote. Member k of a region is always the caller (k 0)
// or pool thread k, and it first takes the ranges of its own part of every phase, the same part
// each time: repeated steps over the same weights then find each thread's share in its own
// cache. A member that runs out of ranges takes those the others have not started. Members that
// wait spin for a few microseconds only, then sleep on a futex: under outside load they give
// their core away. A pool thread that joins late skips the phases already done, and the caller
// alone can finish every range, so a thread the system holds back delays only the range it is
// working on.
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

    // Runs `body` on the calling thread and on up to memberCount − 1 pool threads (memberCount
    // is clamped to [1, threadCount()], and to 64); returns when every member has left it. Every
    // member must make the same sequence of parallelFor calls with the same arguments, and write
    // shared memory only inside them: code between them runs on every member. An exception
    // thrown inside the region ends the remaining phases for every member and is rethrown here.
    // A region started inside a region of the same context runs as part of the outer one.
    //
    // More threads must never make the work slower. A region that says how much work it does
    // (`workSize`, in any unit that grows with its cost; 0: unknown) teaches the context which
    // member count does that work fastest, and the next such regions run with it: now and then
    // a few regions try half or twice as many members, and the context moves there when they
    // were clearly (a tenth) faster per unit of work. A region far slower per unit than the usual
    // (the machine got busy) starts such a trial at once. What is measured is the whole region:
    // members the system keeps off their cores, waking threads and waiting for each other
    // all count, so on a loaded machine fewer members win.
    void parallelRegion(int memberCount, const std::function<void()>& body,
                        std::size_t workSize = 0);
    // How many members the next region may have at most (see parallelRegion).
    int regionMemberLimit() const { return chosenMembers_; }
    // Inside a region: how many members it was given (not all of them may join).
    int regionMemberCount() const { return static_cast<int>(region_.memberCount); }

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
    // What the members of the running region share. Phases are numbered by their ranges: a
    // phase owns the tickets [start, end) of a count that only grows during the region.
    //
    // Each member owns a claim counter. In every phase member k owns the ranges
    // [k·C/M, (k+1)·C/M) of the phase's C ranges, numbered on its counter after those it owned
    // in the earlier phases of the region; whoever raises the counter from one of those numbers
    // runs that range. Counters only grow, so a number below a phase's end is one of its ranges.
    struct alignas(64) ClaimCounter {
        std::atomic<std::uint32_t> value{0};
    };
    struct Region {
        const std::function<void()>* body = nullptr;
        std::size_t memberCount = 1;
        std::unique_ptr<ClaimCounter[]> claims;             // per member
        alignas(64) std::atomic<std::uint32_t> finished{0}; // ranges done, plus cancelledBit;
                                                            // a futex word
        std::atomic<std::uint32_t> sleepers{0};             // members asleep on `finished`
        std::mutex errorMutex;
        std::exception_ptr error; // under errorMutex: the first exception thrown inside
    };
    // What one member has gone through in the running region: the end of the last phase on the
    // shared count of ranges and on every member's claim counter.
    struct MemberProgress {
        std::uint32_t phaseEnd = 0;
        std::array<std::uint32_t, 64> claimEnds{}; // memberLimit entries
    };
    static constexpr std::uint32_t cancelledBit = 1u << 31;
    // Members a region can have: the caller and the pool threads with a seat bit in `gate_`.
    static constexpr int memberLimit = 64;

    void runRegion(std::uint32_t members, const std::function<void()>& body);
    // The member count for the next timed region of at most `most` members, and what its
    // time teaches (`current`: the count it would have had without a trial).
    int membersForTimedRegion(int most);
    void learn(int members, int current, std::int64_t nanoseconds, std::size_t workSize);
    void workerLoop(int index);
    // Runs the region body as one member; records an exception and cancels the region.
    void runMember();
    void runPhase(std::size_t count, std::size_t chunkCount,
                  const std::function<void(std::size_t, std::size_t)>& body);
    void cancel(std::exception_ptr error);
    // Waits until `finished` reaches `target` (or the region is cancelled): spins briefly, then
    // sleeps.
    void waitFinished(std::uint32_t target);

    int threadCount_;
    const VectorKernels& kernels_;
    std::vector<std::thread> workers_;

    // Pool thread k joins the open region by clearing bit k of `gate_`, its seat; the caller
    // closes the gate when it is done, and seats not taken by then stay empty.
    std::atomic<std::uint64_t> gate_{0};
    std::atomic<std::uint32_t> epoch_{0}; // futex word idle workers sleep on, each on its bit
    std::atomic<std::uint64_t> idleSleepers_{0}; // bit k: pool thread k is asleep on epoch_
    std::atomic<std::uint32_t> left_{0};         // members that left the region; a futex word
    std::atomic<std::uint32_t> leftSleepers_{0};
    std::atomic<bool> stopping_{false};
    Region region_;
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
    int trialMembers_ = 0; // the count on trial, 0 when none
    std::array<double, 3> trialCosts_{};
    int trialRuns_ = 0;
    bool trialUpNext_ = false;
    // Per member: where it is in the running region, and its index there.
    static thread_local MemberProgress* progress_;
    static thread_local int memberIndex_;
    static thread_local const ComputeContext* member_; // the context whose region runs here
    static thread_local bool insideRange_;

    std::vector<std::vector<float>> scratch_;
    std::shared_ptr<BufferPool> bufferPool_;
};

} // namespace sorvel::whisper
