#include "WhisperEngine/ComputeContext.hpp"

#include <cblas.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>
#include <utility>

namespace sorvel::whisper {

namespace {

using std::size_t;
using std::uint32_t;

// How long a waiting thread spins before it sleeps. Long enough to bridge the usual gap between
// two phases of a decoding step (a futex sleep and wake-up costs more than that, on virtual
// machines several times more), short enough that a loaded machine loses little to it.
constexpr auto spinLimit = std::chrono::microseconds(10);

// Thrown inside the members of a cancelled region so that they leave it at once.
struct RegionCancelled {};

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    // Returns at once when the word no longer holds `expected`; spurious returns are fine,
    // every caller checks its condition again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// The same for waiters that say which of 32 bits they wait for: a wake names the bits it ends.
void futexWaitBits(std::atomic<uint32_t>& word, uint32_t expected, uint32_t bits) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            nullptr, nullptr, bits);
}

void futexWakeBits(std::atomic<uint32_t>& word, uint32_t bits) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX,
            nullptr, nullptr, bits);
}

// The futex bit pool thread k waits for (threads 32 apart share one).
constexpr uint32_t wakeBitOf(int index) {
    return 1u << (index % 32);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until `ready()` holds or the spin limit has passed; true when it holds.
template <typename Ready> bool spinUntil(const Ready& ready) {
    const auto deadline = std::chrono::steady_clock::now() + spinLimit;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (ready())
                return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

// Regions between two trials of another member count: the fewest after a move, doubling after
// every trial that did not pay, up to the most.
constexpr int shortestTrialInterval = 8;
constexpr int longestTrialInterval = 64;

// The seats of pool threads 1 … members − 1.
constexpr std::uint64_t seatsFor(uint32_t members) {
    return members >= 64 ? ~std::uint64_t{1} : ((std::uint64_t{1} << members) - 2);
}

} // namespace

thread_local ComputeContext::MemberProgress* ComputeContext::progress_ = nullptr;
thread_local int ComputeContext::memberIndex_ = 0;
thread_local const ComputeContext* ComputeContext::member_ = nullptr;
thread_local bool ComputeContext::insideRange_ = false;

ComputeContext::ComputeContext(int threadCount, Clock clock)
    : threadCount_(threadCount > 0
                       ? threadCount
                       : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      kernels_(vectorKernels()), clock_(clock ? std::move(clock) : Clock([] {
          return std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      })),
      chosenMembers_(threadCount_), trialInterval_(shortestTrialInterval),
      bufferPool_(std::make_shared<BufferPool>(std::size_t{256} << 20)) {
    region_.claims = std::make_unique<ClaimCounter[]>(
        static_cast<std::size_t>(std::min(threadCount_, memberLimit)));
    // Threads beyond the members a region can have would never get a seat.
    for (int i = 1; i < std::min(threadCount_, memberLimit); ++i)
        workers_.emplace_back([this, i] { workerLoop(i); });
}

ComputeContext::~ComputeContext() {
    stopping_.store(true);
    epoch_.fetch_add(1);
    futexWake(epoch_, INT_MAX);
    for (auto& worker : workers_)
        worker.join();
}

void ComputeContext::useForBLAS() const {
    openblas_set_num_threads(threadCount_);
}

void ComputeContext::useForBLAS(std::size_t elementCount) const {
    constexpr std::size_t elementsPerThread = 1u << 18; // a 1 MB share of the matrix
    const auto useful = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threadCount_),
                              std::max<std::size_t>(1, elementCount / elementsPerThread)));
    openblas_set_num_threads(useful);
}

float* ComputeContext::scratch(std::size_t slot, std::size_t size) {
    if (scratch_.size() <= slot)
        scratch_.resize(slot + 1);
    if (scratch_[slot].size() < size)
        scratch_[slot].resize(size);
    return scratch_[slot].data();
}

void ComputeContext::parallelRegion(int memberCount, const std::function<void()>& body,
                                    std::size_t workSize) {
    if (member_ == this) { // already a member: the body's phases belong to the running region
        body();
        return;
    }
    const int most = std::clamp(memberCount, 1, std::min(threadCount_, memberLimit));
    if (workSize == 0 || most == 1) {
        runRegion(static_cast<uint32_t>(std::min(most, chosenMembers_)), body);
        return;
    }
    const int current = std::min(most, chosenMembers_);
    const int members = membersForTimedRegion(most);
    const std::int64_t start = clock_();
    runRegion(static_cast<uint32_t>(members), body);
    learn(members, current, clock_() - start, workSize);
}

int ComputeContext::membersForTimedRegion(int most) {
    const int current = std::min(most, chosenMembers_);
    if (trialMembers_ == 0 && ++regionsSinceTrial_ >= trialInterval_) {
        regionsSinceTrial_ = 0;
        const int up = std::min(most, 2 * current);
        const int down = std::max(1, current / 2);
        int candidate = trialUpNext_ ? up : down;
        if (candidate == current)
            candidate = trialUpNext_ ? down : up;
        trialUpNext_ = !trialUpNext_;
        if (candidate != current) {
            trialMembers_ = candidate;
            trialRuns_ = 0;
        }
    }
    if (trialMembers_ > most) // a smaller region than the one the trial was meant for
        trialMembers_ = 0;
    return trialMembers_ != 0 ? trialMembers_ : current;
}

namespace {

// The median of the first `count` (1 to 3) values; of two, the larger.
double medianOf(const std::array<double, 3>& values, int count) {
    if (count < 3)
        return count == 1 ? values[0] : std::max(values[0], values[1]);
    return std::max(std::min(values[0], values[1]),
                    std::min(std::max(values[0], values[1]), values[2]));
}

} // namespace

void ComputeContext::learn(int members, int current, std::int64_t nanoseconds,
                           std::size_t workSize) {
    const double cost =
        static_cast<double>(std::max<std::int64_t>(1, nanoseconds)) / static_cast<double>(workSize);
    if (trialMembers_ != 0 && members == trialMembers_) {
        trialCosts_[static_cast<std::size_t>(trialRuns_)] = cost;
        if (++trialRuns_ < static_cast<int>(trialCosts_.size()))
            return;
        // Medians of as many regions on both sides: on a busy machine single regions wobble
        // by several times, and a minimum would hide the stalls that more members bring.
        const double trial = medianOf(trialCosts_, trialRuns_);
        const bool known = recentMembers_ == current && recentCount_ > 0;
        // Moving needs a clear gain: it costs too, as every member's share of repeated work
        // (the weights of a decoding step) has to come into another thread's cache.
        if (!known || trial < 0.9 * medianOf(recentCosts_, recentCount_)) {
            chosenMembers_ = trialMembers_;
            recentCosts_ = trialCosts_;
            recentCount_ = trialRuns_;
            recentNext_ = 0;
            recentMembers_ = trialMembers_;
            trialInterval_ = shortestTrialInterval;
        } else {
            trialInterval_ = std::min(2 * trialInterval_, longestTrialInterval);
        }
        trialMembers_ = 0;
        return;
    }
    if (recentMembers_ != members) {
        recentMembers_ = members;
        recentCount_ = 0;
        recentNext_ = 0;
    }
    if (trialMembers_ == 0 && recentCount_ > 0 &&
        cost > 2.0 * medianOf(recentCosts_, recentCount_)) {
        // Far slower than usual: the machine may have got busy; see whether fewer do better.
        regionsSinceTrial_ = trialInterval_;
        trialUpNext_ = false;
    }
    recentCosts_[static_cast<std::size_t>(recentNext_)] = cost;
    recentNext_ = (recentNext_ + 1) % static_cast<int>(recentCosts_.size());
    recentCount_ = std::min(recentCount_ + 1, static_cast<int>(recentCosts_.size()));
}

void ComputeContext::runRegion(uint32_t members, const std::function<void()>& body) {
    region_.body = &body;
    region_.memberCount = members;
    for (uint32_t k = 0; k < members; ++k)
        region_.claims[k].value.store(0, std::memory_order_relaxed);
    region_.finished.store(0, std::memory_order_relaxed);
    region_.error = nullptr;
    left_.store(0, std::memory_order_relaxed);
    const std::uint64_t seats = seatsFor(members);
    if (members > 1) {
        gate_.store(seats);
        epoch_.fetch_add(1);
        // One call wakes every sleeping member; threads of no seat sleep on.
        const std::uint64_t asleep = idleSleepers_.load() & seats;
        if (asleep != 0) {
            uint32_t bits = 0;
            for (std::uint64_t rest = asleep; rest != 0; rest &= rest - 1)
                bits |= wakeBitOf(std::countr_zero(rest));
            futexWakeBits(epoch_, bits);
        }
    }

    // This thread may be a member of another context's region, even inside one of its ranges:
    // keep its place there.
    const ComputeContext* outer = member_;
    MemberProgress* const outerProgress = progress_;
    const int outerIndex = memberIndex_;
    const bool outerInsideRange = insideRange_;
    member_ = this;
    memberIndex_ = 0;
    insideRange_ = false;
    runMember();
    member_ = outer;
    progress_ = outerProgress;
    memberIndex_ = outerIndex;
    insideRange_ = outerInsideRange;

    if (members > 1) {
        // No seat can be taken once the gate is closed; wait for those who took one.
        const auto empty = static_cast<uint32_t>(std::popcount(gate_.exchange(0) & seats));
        const uint32_t joined = members - 1 - empty;
        const auto allLeft = [&] { return left_.load(std::memory_order_acquire) >= joined; };
        if (!spinUntil(allLeft)) {
            while (!allLeft()) {
                leftSleepers_.fetch_add(1);
                const uint32_t seen = left_.load();
                if (seen < joined)
                    futexWait(left_, seen);
                leftSleepers_.fetch_sub(1);
            }
        }
    }
    region_.body = nullptr;
    if (region_.error)
        std::rethrow_exception(std::exchange(region_.error, nullptr));
}

void ComputeContext::runMember() {
    MemberProgress progress;
    progress_ = &progress;
    try {
        (*region_.body)();
    } catch (const RegionCancelled&) {
        // Another member's exception ended the region; that one is rethrown to the caller.
    } catch (...) {
        cancel(std::current_exception());
    }
    progress_ = nullptr;
}

void ComputeContext::cancel(std::exception_ptr error) {
    {
        std::lock_guard lock(region_.errorMutex);
        if (!region_.error)
            region_.error = std::move(error);
    }
    region_.finished.fetch_or(cancelledBit);
    futexWake(region_.finished, INT_MAX);
}

void ComputeContext::parallelFor(std::size_t count, std::size_t minimumPerThread,
                                 const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0)
        return;
    if (insideRange_ || (member_ != nullptr && member_ != this)) {
        body(0, count);
        return;
    }
    const bool inRegion = member_ == this;
    const std::size_t threads = inRegion
                                    ? region_.memberCount
                                    : static_cast<std::size_t>(std::min(threadCount_, memberLimit));
    const std::size_t possible =
        std::max<std::size_t>(1, count / std::max<std::size_t>(1, minimumPerThread));
    const std::size_t parts = std::min(threads, possible);
    // Inside a region taking a range costs no wake-up, so ranges are finer there: a member that
    // runs out of work waits at most about one small range for the others.
    const std::size_t chunks = parts <= 1 ? 1 : std::min(possible, (inRegion ? 32 : 4) * parts);
    if (inRegion) {
        runPhase(count, chunks, body);
        return;
    }
    if (parts <= 1) {
        body(0, count);
        return;
    }
    struct Phase {
        ComputeContext* context;
        std::size_t count;
        std::size_t chunks;
        const std::function<void(std::size_t, std::size_t)>* body;
    } phase{this, count, chunks, &body};
    runRegion(static_cast<uint32_t>(parts),
              [&phase] { phase.context->runPhase(phase.count, phase.chunks, *phase.body); });
}

void ComputeContext::runPhase(std::size_t count, std::size_t chunkCount,
                              const std::function<void(std::size_t, std::size_t)>& body) {
    Region& region = region_;
    MemberProgress& progress = *progress_;
    const auto members = static_cast<uint32_t>(region.memberCount);
    const auto chunks = static_cast<uint32_t>(chunkCount);
    const uint32_t end = progress.phaseEnd + chunks;
    progress.phaseEnd = end;
    // Member v's ranges of this phase are [v·C/M, (v+1)·C/M), numbered from claimStarts[v] on
    // its counter; every member reckons the same numbers, as every member makes the same calls.
    std::array<uint32_t, memberLimit> claimStarts;
    for (uint32_t v = 0; v < members; ++v) {
        claimStarts[v] = progress.claimEnds[v];
        progress.claimEnds[v] += (v + 1) * chunks / members - v * chunks / members;
    }
    // A member only gets here once every earlier phase is finished, so every number below a
    // start is gone: whatever it claims below an end belongs to this phase.
    uint32_t done = 0;
    const auto me = static_cast<uint32_t>(memberIndex_);
    try {
        for (uint32_t step = 0; step < members; ++step) {
            // Its own ranges first, then the others' in turn.
            const uint32_t v = (me + step) % members;
            std::atomic<uint32_t>& counter = region.claims[v].value;
            const uint32_t claimEnd = progress.claimEnds[v];
            for (;;) {
                if (region.finished.load(std::memory_order_relaxed) & cancelledBit)
                    throw RegionCancelled{};
                uint32_t ticket = counter.load(std::memory_order_relaxed);
                if (ticket >= claimEnd)
                    break;
                if (!counter.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
                    continue;
                const std::size_t chunk = v * chunks / members + (ticket - claimStarts[v]);
                insideRange_ = true;
                body(count * chunk / chunkCount, count * (chunk + 1) / chunkCount);
                insideRange_ = false;
                ++done;
            }
        }
    } catch (...) {
        insideRange_ = false;
        throw;
    }
    // One count per member and phase: the shared line is written once, not per range.
    if (done != 0) {
        const uint32_t finished = region.finished.fetch_add(done) + done;
        if ((finished & ~cancelledBit) == end && region.sleepers.load() > 0)
            futexWake(region.finished, INT_MAX);
    }
    waitFinished(end);
}

void ComputeContext::waitFinished(uint32_t target) {
    Region& region = region_;
    const auto reached = [&](uint32_t value) {
        return (value & cancelledBit) != 0 || value >= target;
    };
    const auto ready = [&] { return reached(region.finished.load(std::memory_order_acquire)); };
    if (!spinUntil(ready)) {
        while (!ready()) {
            region.sleepers.fetch_add(1);
            const uint32_t seen = region.finished.load();
            if (!reached(seen))
                futexWait(region.finished, seen);
            region.sleepers.fetch_sub(1);
        }
    }
    if (region.finished.load(std::memory_order_acquire) & cancelledBit)
        throw RegionCancelled{};
}

void ComputeContext::workerLoop(int index) {
    const std::uint64_t seat = index < memberLimit ? std::uint64_t{1} << index : 0;
    const uint32_t wakeBit = wakeBitOf(index);
    for (;;) {
        const uint32_t epoch = epoch_.load();
        if ((gate_.load() & seat) != 0 && (gate_.fetch_and(~seat) & seat) != 0) {
            member_ = this;
            memberIndex_ = index;
            runMember();
            member_ = nullptr;
            // From here on the caller may start the next region: region_ is not touched again.
            left_.fetch_add(1);
            if (leftSleepers_.load() > 0)
                futexWake(left_, 1);
            continue;
        }
        if (stopping_.load())
            return;
        const auto woken = [&] { return epoch_.load(std::memory_order_relaxed) != epoch; };
        if (spinUntil(woken))
            continue;
        idleSleepers_.fetch_or(seat);
        if (epoch_.load() == epoch && !stopping_.load())
            futexWaitBits(epoch_, epoch, wakeBit);
        idleSleepers_.fetch_and(~seat);
    }
}

} // namespace sorvel::whisper
