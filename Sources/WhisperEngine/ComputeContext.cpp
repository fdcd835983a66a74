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

// Thrown in the caller's body once a range has failed, so that it leaves the region at once.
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
// A trial runs at most this many pairs of regions (one of the other count, one of the current)
// and moves to the other count when it wins this many of them.
constexpr int trialPairs = 5;
constexpr int trialWinsNeeded = 4;

// The bits of pool threads 1 … members − 1.
constexpr std::uint64_t poolBitsFor(uint32_t members) {
    return members >= 64 ? ~std::uint64_t{1} : ((std::uint64_t{1} << members) - 2);
}

} // namespace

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
    claims_ = std::make_unique<ClaimCounter[]>(
        static_cast<std::size_t>(std::min(threadCount_, memberLimit)));
    // Threads beyond the members a region can have would never take part.
    for (int i = 1; i < std::min(threadCount_, memberLimit); ++i)
        workers_.emplace_back([this, i] { workerLoop(i); });
}

ComputeContext::~ComputeContext() {
    stopping_.store(true);
    published_.fetch_add(1);
    futexWake(published_, INT_MAX);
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

void ComputeContext::parallelPhases(int memberCount, std::span<const Phase> phases,
                                    std::size_t workSize) {
    if (member_ == this) { // already a member: phases of the running region
        runEachPhase(phases);
        return;
    }
    parallelRegion(
        memberCount, [&] { runPlan(phases); }, workSize);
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
            pairedRuns_ = 0;
            trialWins_ = 0;
        }
    }
    if (trialMembers_ > most) // a smaller region than the one the trial was meant for
        trialMembers_ = 0;
    if (trialMembers_ == 0)
        return current;
    // Trial and current counts take turns, so that both meet the machine as it is meanwhile.
    return trialRuns_ == pairedRuns_ ? trialMembers_ : current;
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
    if (trialMembers_ != 0 && (members == trialMembers_ || members == current)) {
        if (members == trialMembers_) {
            trialCost_ = cost;
            ++trialRuns_;
            return;
        }
        // Each trial region against the region of the current count that follows it: on a
        // busy machine single regions wobble by several times (a thread the system holds back
        // stalls the one it falls in), so the trial has to win nearly every pair, not a sum or
        // a median that one stall can swing. Moving needs a clear gain: it costs too, as every
        // member's share of repeated work (the weights of a decoding step) has to come into
        // another thread's cache.
        ++pairedRuns_;
        if (trialCost_ < 0.9 * cost)
            ++trialWins_;
        // Decided as soon as the rest cannot change it: a count that is clearly slower costs
        // two regions.
        const bool moves = trialWins_ >= trialWinsNeeded;
        if (!moves && pairedRuns_ - trialWins_ <= trialPairs - trialWinsNeeded)
            return;
        recentCount_ = 0;
        recentNext_ = 0;
        if (moves) {
            chosenMembers_ = trialMembers_;
            recentMembers_ = trialMembers_;
            trialInterval_ = shortestTrialInterval;
        } else {
            recentMembers_ = current;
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
    if (trialMembers_ == 0 && recentCount_ > 0 && 2 * regionsSinceTrial_ >= trialInterval_ &&
        cost > 2.0 * medianOf(recentCosts_, recentCount_)) {
        // Far slower than usual: the machine may have got busy; see whether fewer do better.
        // Not before half the interval: on a busy machine such regions are common, and trials
        // that keep failing should stay rare.
        regionsSinceTrial_ = trialInterval_;
        trialUpNext_ = false;
    }
    recentCosts_[static_cast<std::size_t>(recentNext_)] = cost;
    recentNext_ = (recentNext_ + 1) % static_cast<int>(recentCosts_.size());
    recentCount_ = std::min(recentCount_ + 1, static_cast<int>(recentCosts_.size()));
}

void ComputeContext::runRegion(uint32_t members, const std::function<void()>& body) {
    // This thread may be a member of another context's region, even inside one of its ranges:
    // keep its place there.
    const ComputeContext* outer = member_;
    const bool outerInsideRange = insideRange_;
    member_ = this;
    insideRange_ = false;
    regionMembers_ = members;
    cancelled_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    try {
        body();
    } catch (...) {
        member_ = outer;
        insideRange_ = outerInsideRange;
        regionMembers_ = 1;
        // A range's exception ends the region with RegionCancelled; the range's is rethrown.
        if (cancelled_.load() && error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
        throw;
    }
    member_ = outer;
    insideRange_ = outerInsideRange;
    regionMembers_ = 1;
}

void ComputeContext::cancel(std::exception_ptr error) {
    {
        std::lock_guard lock(errorMutex_);
        if (!error_)
            error_ = std::move(error);
    }
    cancelled_.store(true);
    if (callerAsleep_.load()) {
        finishWake_.fetch_add(1);
        futexWake(finishWake_, 1);
    }
}

ComputeContext::Split ComputeContext::splitFor(std::size_t count, std::size_t minimumPerThread,
                                               bool inRegion) const {
    const std::size_t threads =
        inRegion ? regionMembers_ : static_cast<std::size_t>(std::min(threadCount_, memberLimit));
    const std::size_t possible =
        std::max<std::size_t>(1, count / std::max<std::size_t>(1, minimumPerThread));
    const std::size_t parts = std::min(threads, possible);
    // Inside a region taking a range costs no wake-up, so ranges are finer there: a member that
    // runs out of work waits at most about one small range for the others.
    return {.parts = parts,
            .chunks = parts <= 1 ? 1 : std::min(possible, (inRegion ? 32 : 4) * parts)};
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
    const auto [parts, chunks] = splitFor(count, minimumPerThread, inRegion);
    if (!inRegion && chunks <= 1) {
        body(0, count);
        return;
    }
    if (chunks <= 1) {
        // Nothing to share: publishing it would only wake threads.
        insideRange_ = true;
        try {
            body(0, count);
        } catch (...) {
            insideRange_ = false;
            throw;
        }
        insideRange_ = false;
        return;
    }
    if (inRegion) {
        runPhase(count, chunks, body);
        return;
    }
    runRegion(static_cast<uint32_t>(parts), [&] { runPhase(count, chunks, body); });
}

ComputeContext::PhaseView ComputeContext::prepare(std::size_t count, uint32_t chunks,
                                                  const RangeBody& body) {
    const auto members = static_cast<uint32_t>(regionMembers_);
    PhaseView phase;
    phase.body = &body;
    phase.count = count;
    phase.chunks = chunks;
    phase.members = members;
    for (uint32_t v = 0; v < members; ++v) {
        phase.claimStarts[v] = claimEnds_[v];
        claimEnds_[v] += (v + 1) * chunks / members - v * chunks / members;
    }
    finishTarget_ += chunks;
    phase.finishTarget = finishTarget_;
    return phase;
}

void ComputeContext::publish(const PhaseView& phase) {
    const uint32_t members = phase.members;
    const bool planned = phase.planLength != 0;
    // The phase before is done, so the slot of the one before it is free.
    const uint32_t number = ++phaseNumber_;
    PhaseSlot& slot = phases_[number % 2];
    // Pairs with the acquire fence in joinPhase: a thread that reads any of the values below
    // also sees that the phase this slot held before is no longer the newest.
    std::atomic_thread_fence(std::memory_order_release);
    slot.body.store(phase.body, std::memory_order_relaxed);
    slot.count.store(phase.count, std::memory_order_relaxed);
    slot.chunks.store(phase.chunks, std::memory_order_relaxed);
    slot.members.store(members, std::memory_order_relaxed);
    slot.finishTarget.store(phase.finishTarget, std::memory_order_relaxed);
    slot.planIndex.store(phase.planIndex, std::memory_order_relaxed);
    slot.planLength.store(phase.planLength, std::memory_order_relaxed);
    for (uint32_t v = 0; v < members; ++v)
        slot.claimStarts[v].store(phase.claimStarts[v], std::memory_order_relaxed);
    published_.store(number, std::memory_order_seq_cst);
    // One call wakes every sleeping member; threads of no part sleep on.
    const std::uint64_t asleep = idleSleepers_.load() & poolBitsFor(members);
    if (asleep != 0) {
        uint32_t bits = 0;
        for (std::uint64_t rest = asleep; rest != 0; rest &= rest - 1)
            bits |= wakeBitOf(std::countr_zero(rest));
        futexWakeBits(published_, bits);
    }
    // In a plan the caller may sleep until the next phase comes.
    if (planned && callerAsleep_.load()) {
        finishWake_.fetch_add(1);
        futexWake(finishWake_, 1);
    }
}

void ComputeContext::runPhase(std::size_t count, std::size_t chunkCount, const RangeBody& body) {
    const PhaseView phase = prepare(count, static_cast<uint32_t>(chunkCount), body);
    if (phase.members > 1)
        publish(phase);
    runShare(0, phase);
    if (!cancelled_.load())
        waitFinished(phase.finishTarget, true);
    if (cancelled_.load()) {
        // No range starts any more; those running touch the caller's data until they end.
        closePhase(phase);
        waitFinished(phase.finishTarget, false);
        throw RegionCancelled{};
    }
}

void ComputeContext::runEachPhase(std::span<const Phase> phases) {
    for (const Phase& phase : phases)
        parallelFor(phase.count, phase.minimumPerThread, phase.body);
}

void ComputeContext::runPlan(std::span<const Phase> phases) {
    if (regionMembers_ <= 1) {
        runEachPhase(phases);
        return;
    }
    planViews_.clear();
    for (const Phase& phase : phases)
        if (phase.count != 0)
            planViews_.push_back(prepare(
                phase.count,
                static_cast<uint32_t>(splitFor(phase.count, phase.minimumPerThread, true).chunks),
                phase.body));
    if (planViews_.empty())
        return;
    const auto length = static_cast<uint32_t>(planViews_.size());
    for (uint32_t k = 0; k < length; ++k) {
        planViews_[k].planIndex = k;
        planViews_[k].planLength = length;
    }
    const std::uint64_t planTarget = planViews_.back().finishTarget;
    planFirstNumber_ = phaseNumber_ + 1;
    uint32_t seen = planFirstNumber_;
    publish(planViews_.front());
    for (;;) {
        takePart(0, planViews_[seen - planFirstNumber_]);
        waitCaller([&] {
            return finished_.load() >= planTarget || cancelled_.load() || published_.load() != seen;
        });
        if (cancelled_.load()) {
            drainPlan();
            throw RegionCancelled{};
        }
        if (finished_.load() >= planTarget)
            return;
        seen = published_.load();
    }
}

void ComputeContext::drainPlan() {
    // Whoever ends a phase still starts the next, in which no range starts: each is closed in
    // turn, and the region ends when the last is done, with no range of it running.
    for (;;) {
        const uint32_t number = published_.load();
        const PhaseView& phase = planViews_[number - planFirstNumber_];
        const bool last = phase.planIndex + 1 == phase.planLength;
        if (closePhase(phase) && !last)
            publish(planViews_[phase.planIndex + 1]);
        if (last) {
            waitFinished(phase.finishTarget, false);
            return;
        }
        waitCaller([&] { return published_.load() != number; });
    }
}

void ComputeContext::takePart(uint32_t me, PhaseView phase) {
    while (runShare(me, phase) && phase.planIndex + 1 < phase.planLength) {
        // This member ended the phase: it starts the next itself, whoever else is held back.
        // Its view is copied first: once published, the plan may end and be rewritten.
        phase = planViews_[phase.planIndex + 1];
        publish(phase);
    }
}

bool ComputeContext::runShare(uint32_t me, const PhaseView& phase) {
    const uint32_t members = phase.members;
    const uint32_t chunks = phase.chunks;
    std::uint64_t uncounted = 0;
    for (uint32_t step = 0; step < members; ++step) {
        // Its own ranges first, then the others' in turn.
        const uint32_t v = (me + step) % members;
        std::atomic<std::uint64_t>& counter = claims_[v].value;
        const std::uint64_t claimStart = phase.claimStarts[v];
        const std::uint64_t claimEnd =
            claimStart + ((v + 1) * chunks / members - v * chunks / members);
        bool failed = false;
        for (;;) {
            if (cancelled_.load(std::memory_order_relaxed))
                break;
            std::uint64_t ticket = counter.load(std::memory_order_relaxed);
            if (ticket >= claimEnd)
                break;
            if (!counter.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
                continue;
            const std::size_t chunk = v * chunks / members + (ticket - claimStart);
            insideRange_ = true;
            try {
                (*phase.body)(phase.count * chunk / chunks, phase.count * (chunk + 1) / chunks);
            } catch (...) {
                cancel(std::current_exception());
                failed = true;
            }
            insideRange_ = false;
            ++uncounted;
            if (failed)
                break;
        }
        // Ranges done are counted before going on to another's: should this thread be held
        // back now, they do not keep the phase open.
        if (uncounted != 0 && countFinished(uncounted, phase))
            return true;
        uncounted = 0;
        if (failed || cancelled_.load(std::memory_order_relaxed))
            break;
    }
    return false;
}

bool ComputeContext::countFinished(std::uint64_t done, const PhaseView& phase) {
    // One count per member and phase: the shared line is written once, not per range.
    const std::uint64_t finished = finished_.fetch_add(done) + done;
    const bool ended = finished >= phase.finishTarget && finished - done < phase.finishTarget;
    // A phase inside a plan is followed by the next, whose publishing wakes the caller.
    if (ended && phase.planIndex + 1 >= phase.planLength && callerAsleep_.load()) {
        finishWake_.fetch_add(1);
        futexWake(finishWake_, 1);
    }
    return ended;
}

bool ComputeContext::closePhase(const PhaseView& phase) {
    std::uint64_t closed = 0;
    for (uint32_t v = 0; v < phase.members; ++v) {
        std::atomic<std::uint64_t>& counter = claims_[v].value;
        const std::uint64_t claimEnd =
            phase.claimStarts[v] +
            ((v + 1) * phase.chunks / phase.members - v * phase.chunks / phase.members);
        std::uint64_t ticket = counter.load();
        while (ticket < claimEnd && !counter.compare_exchange_weak(ticket, claimEnd)) {
        }
        if (ticket < claimEnd)
            closed += claimEnd - ticket;
    }
    if (closed == 0)
        return false;
    const std::uint64_t before = finished_.fetch_add(closed, std::memory_order_acq_rel);
    return before < phase.finishTarget && before + closed >= phase.finishTarget;
}

template <typename Ready> void ComputeContext::waitCaller(const Ready& ready) {
    // Sequentially consistent loads in `ready`: with the other threads' own, either this thread
    // sees what it waits for or they see it asleep and wake it.
    if (spinUntil(ready))
        return;
    while (!ready()) {
        callerAsleep_.store(true);
        const uint32_t seen = finishWake_.load();
        if (!ready())
            futexWait(finishWake_, seen);
        callerAsleep_.store(false);
    }
}

void ComputeContext::waitFinished(std::uint64_t target, bool untilCancelled) {
    waitCaller([&] { return finished_.load() >= target || (untilCancelled && cancelled_.load()); });
}

void ComputeContext::joinPhase(int index, uint32_t number) {
    if (stopping_.load(std::memory_order_relaxed))
        return;
    const PhaseSlot& slot = phases_[number % 2];
    PhaseView phase;
    phase.members = slot.members.load(std::memory_order_relaxed);
    if (static_cast<uint32_t>(index) >= std::min<uint32_t>(phase.members, memberLimit))
        return;
    phase.body = slot.body.load(std::memory_order_relaxed);
    phase.count = slot.count.load(std::memory_order_relaxed);
    phase.chunks = slot.chunks.load(std::memory_order_relaxed);
    phase.finishTarget = slot.finishTarget.load(std::memory_order_relaxed);
    phase.planIndex = slot.planIndex.load(std::memory_order_relaxed);
    phase.planLength = slot.planLength.load(std::memory_order_relaxed);
    for (uint32_t v = 0; v < phase.members; ++v)
        phase.claimStarts[v] = slot.claimStarts[v].load(std::memory_order_relaxed);
    // Read while the caller may already write the slot again for a later phase: only a view
    // taken while this phase was still the newest is used.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (published_.load(std::memory_order_relaxed) != number)
        return;
    // From here on a claimed range is one of this phase (see ClaimCounter): the phase, its
    // slot and its body stay as read until that range is counted.
    member_ = this;
    takePart(static_cast<uint32_t>(index), phase);
    member_ = nullptr;
}

void ComputeContext::workerLoop(int index) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    const uint32_t wakeBit = wakeBitOf(index);
    uint32_t seen = 0; // the newest phase this thread has looked at
    for (;;) {
        if (stopping_.load())
            return;
        const uint32_t number = published_.load(std::memory_order_acquire);
        if (number != seen) {
            seen = number;
            joinPhase(index, number);
            continue;
        }
        const auto published = [&] { return published_.load(std::memory_order_relaxed) != seen; };
        if (spinUntil(published))
            continue;
        idleSleepers_.fetch_or(bit);
        if (published_.load() == seen && !stopping_.load())
            futexWaitBits(published_, seen, wakeBit);
        idleSleepers_.fetch_and(~bit);
    }
}

} // namespace sorvel::whisper
