/*
 * Checks that the gate serves its callers strictly in arrival order, and that the session keeps
 * one engine resident, swaps it for another model and unloads it on release. Loads go through
 * RecordingLoader, whose fake engines count their own unloads. Concurrent cases run on runAsync
 * threads: latches hold a load or a body open, and eventually polls waiterCount so that the next
 * step starts from a known queue. Some tests pass the session a gate of their own to make that
 * queue visible.
 */
#include "ModelTestSupport.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelOperationGate.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace sorvel;
using namespace sorvel::modeltest;
using Kind = ModelPreparationState::Kind;
using namespace std::chrono_literals;

namespace {

// A loader that hands out FakeEngines and records the order of events around it.
struct RecordingLoader {
    std::mutex lock;
    std::vector<std::string> events;
    // Holds the engines of finished loads only, while calls counts attempts too: a during that
    // throws raises calls and leaves engines unchanged, so the two can differ.
    std::vector<std::shared_ptr<FakeEngine>> engines;
    std::atomic<int> calls{0};
    // Runs inside each load before the engine is made (may block or throw).
    std::function<void(WhisperModel, std::stop_token)> during;

    void note(const std::string& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    }

    // The returned loader points back to this object, so the tests declare it before the session
    // that uses it.
    SpeechModelLoader loader() {
        return [this](WhisperModel model, const ModelStateCallback& onState, std::stop_token stop) {
            calls.fetch_add(1);
            note("load " + std::string(model.rawValue()));
            if (onState)
                onState(ModelPreparationState::checking());
            if (during)
                during(model, stop);
            auto engine =
                std::make_shared<FakeEngine>(model, "/models/" + std::string(model.rawValue()));
            {
                std::lock_guard guard(lock);
                engines.push_back(engine);
            }
            if (onState)
                onState(ModelPreparationState::ready());
            return std::shared_ptr<SpeechModelEngine>(engine);
        };
    }
};

// A body that only gives back the engine's address, so that two uses can be compared. The pointer
// does not own the engine.
SpeechModelEngine* identity(SpeechModelEngine& engine) {
    return &engine;
}

} // namespace

// Waiters B, C and D acquire but do not release; the main thread releases for them, so ownership
// of the gate must not be tied to a thread. This lets the test pause after each hand-over and
// check that one release woke exactly one waiter.
TEST(ModelOperationGate, ServesWaitersInCallOrderAndHandsOverDirectly) {
    ModelOperationGate gate;
    gate.acquire(); // A
    std::mutex lock;
    std::vector<std::string> order;
    const auto waiter = [&](std::string name) {
        return runAsync([&, name] {
            gate.acquire();
            {
                std::lock_guard guard(lock);
                order.push_back(name);
            }
            return name;
        });
    };
    auto b = waiter("B");
    // C starts only after B is counted as waiting; otherwise the threads could reach acquire in
    // either order.
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 1; }));
    auto c = waiter("C");
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 2; }));

    gate.release(); // A -> B, never C
    ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(c.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(gate.waiterCount(), 1u);

    // A caller arriving now queues behind C: ownership went straight to B.
    auto d = waiter("D");
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 2; }));
    gate.release(); // B -> C
    ASSERT_EQ(c.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(d.wait_for(50ms), std::future_status::timeout);
    gate.release(); // C -> D
    ASSERT_EQ(d.wait_for(5s), std::future_status::ready);
    gate.release(); // D: now free
    EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "D"}));

    auto free = runAsync([&] {
        gate.acquire();
        gate.release();
    });
    EXPECT_EQ(free.wait_for(5s), std::future_status::ready) << "the gate stayed occupied";
}

TEST(ModelOperationGate, ManyCallersKeepStrictOrder) {
    ModelOperationGate gate;
    gate.acquire();
    std::vector<int> order;
    std::vector<std::future<void>> callers;
    for (int i = 0; i < 20; ++i) {
        callers.push_back(runAsync([&, i] {
            gate.acquire();
            order.push_back(i); // owners only: the gate is the lock
            gate.release();
        }));
        // Waits until caller i is queued before starting the next: 1 waiter after i = 0, 20 after
        // i = 19. Without this the expected order would depend on thread scheduling.
        ASSERT_TRUE(eventually([&] { return gate.waiterCount() == size_t(i) + 1; }));
    }
    // This one release starts a chain: each caller appends its number and then releases to the
    // next, so nothing more is needed from here.
    gate.release();
    for (auto& caller : callers)
        caller.get();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(SpeechModelSession, ReusesTheResidentEngineAndReportsOnlyReady) {
    RecordingLoader loads;
    SpeechModelSession session(loads.loader());
    StateRecorder first, second;
    auto* a = session.withEngine(WhisperModel::tiny, first.callback(), identity);
    auto* b = session.withEngine(WhisperModel::tiny, second.callback(), identity);
    EXPECT_EQ(a, b);
    EXPECT_EQ(loads.calls.load(), 1);
    EXPECT_EQ(first.kindsWithoutDownloads(), (std::vector<Kind>{Kind::checking, Kind::ready}));
    // The loader ran once, so this single ready state comes from the session itself; the loader
    // would have reported checking first.
    EXPECT_EQ(second.kindsWithoutDownloads(), (std::vector<Kind>{Kind::ready}));
    EXPECT_TRUE(session.isResident(WhisperModel::tiny));
    EXPECT_EQ(loads.engines[0]->unloadCount.load(), 0);

    // The body's result comes back; the engine's transcription passes through unchanged.
    const auto results = session.withEngine(WhisperModel::tiny, {}, [](SpeechModelEngine& e) {
        return e.transcribe("/a.caf", DecodingOptions{}, {});
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].segments.at(0).text, "/a.caf");
}

TEST(SpeechModelSession, AnotherModelUnloadsThePreviousBeforeLoading) {
    RecordingLoader loads;
    std::shared_ptr<FakeEngine> tinyEngine;
    // Runs after the load event is noted, so "load base" comes before the unload line in events.
    // tinyEngine is still null during the tiny load, so it is read for base only. A count of 1 at
    // this point shows that the old engine was unloaded before the new one was made.
    loads.during = [&](WhisperModel model, std::stop_token) {
        if (model == WhisperModel::base)
            loads.note("tiny unloads before base loads: " +
                       std::to_string(tinyEngine->unloadCount.load()));
    };
    SpeechModelSession session(loads.loader());
    session.withEngine(WhisperModel::tiny, {}, identity);
    tinyEngine = loads.engines.at(0);
    session.withEngine(WhisperModel::base, {}, identity);
    EXPECT_EQ(loads.events, (std::vector<std::string>{"load tiny", "load base",
                                                      "tiny unloads before base loads: 1"}));
    EXPECT_FALSE(session.isResident(WhisperModel::tiny));
    EXPECT_TRUE(session.isResident(WhisperModel::base));
    EXPECT_EQ(loads.engines.at(1)->unloadCount.load(), 0);
}

// The latches force the order: the body starts, release runs its callback, and only then does the
// body go on and look for the queued release. The callback must therefore run before release gets
// the gate; if it ran afterwards, body and release would wait for each other.
TEST(SpeechModelSession, ReleaseDuringABodyWaitsForItThenUnloads) {
    RecordingLoader loads;
    const auto gate = std::make_shared<ModelOperationGate>();
    SpeechModelSession session(loads.loader(), gate);
    session.withEngine(WhisperModel::small, {}, identity);
    std::latch bodyStarted(1), releaseStarted(1);
    auto use = runAsync([&] {
        return session.withEngine(WhisperModel::small, {}, [&](SpeechModelEngine& engine) {
            bodyStarted.count_down();
            releaseStarted.wait();
            // The release now waits behind this body, and nothing disturbs it.
            EXPECT_TRUE(eventually([&] { return gate->waiterCount() == 1; }));
            // Read inside the body, so 0 shows that the queued release had not unloaded the engine
            // in use.
            return dynamic_cast<FakeEngine&>(engine).unloadCount.load();
        });
    });
    bodyStarted.wait();
    std::atomic<bool> invalidated{false};
    auto release = runAsync([&] {
        session.release([&] {
            invalidated = true;
            releaseStarted.count_down();
        });
    });
    ASSERT_TRUE(eventually([&] { return invalidated.load(); }));
    EXPECT_FALSE(session.isResident(WhisperModel::small)) << "false as soon as release starts";
    EXPECT_EQ(use.get(), 0) << "unloaded while the body ran";
    release.get();
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 1);
    EXPECT_EQ(loads.calls.load(), 1);
    session.withEngine(WhisperModel::small, {}, identity);
    EXPECT_EQ(loads.calls.load(), 2) << "the next use loads again";
}

// The release arrives while the load is held in during, before the engine exists. The load still
// finishes and the body gets its engine with an unload count of 0, but the count is 1 by the time
// withEngine returns, and the release must not raise it to 2.
TEST(SpeechModelSession, ReleaseDuringALoadMakesAOneUseEngine) {
    RecordingLoader loads;
    std::latch loading(1), released(1);
    loads.during = [&](WhisperModel, std::stop_token) {
        loading.count_down();
        released.wait();
    };
    SpeechModelSession session(loads.loader());
    auto use = runAsync([&] {
        return session.withEngine(WhisperModel::tiny, {}, [&](SpeechModelEngine& engine) {
            return dynamic_cast<FakeEngine&>(engine).unloadCount.load();
        });
    });
    loading.wait();
    std::atomic<bool> invalidated{false};
    auto release = runAsync([&] { session.release([&] { invalidated = true; }); });
    ASSERT_TRUE(eventually([&] { return invalidated.load(); }));
    released.count_down();
    EXPECT_EQ(use.get(), 0) << "the fresh engine serves the waiting body";
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 1) << "unloaded before withEngine returned";
    release.get();
    EXPECT_FALSE(session.isResident(WhisperModel::tiny));
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 1) << "unloaded exactly once";
}

TEST(SpeechModelSession, CancellationIsNoticedOnlyWhileTheGateIsOwned) {
    RecordingLoader loads;
    const auto gate = std::make_shared<ModelOperationGate>();
    SpeechModelSession session(loads.loader(), gate);
    session.withEngine(WhisperModel::base, {}, identity);

    // Waiting behind a running use: the stop does not jump the queue; no load happens.
    std::latch bodyStarted(1), finishBody(1);
    auto holder = runAsync([&] {
        session.withEngine(WhisperModel::base, {}, [&](SpeechModelEngine&) {
            bodyStarted.count_down();
            finishBody.wait();
            return 0;
        });
    });
    bodyStarted.wait();
    std::stop_source stop;
    std::atomic<bool> bodyRan{false};
    // Asks for a model other than the resident one, so a load started in spite of the stop would
    // show as a second call and base would lose its place.
    auto waiter = runAsync([&] {
        session.withEngine(
            WhisperModel::tiny, {}, [&](SpeechModelEngine&) { return bodyRan = true; },
            stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return gate->waiterCount() == 1; })); // queued behind the body
    stop.request_stop();
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "waiting is not cancellable";
    EXPECT_EQ(gate->waiterCount(), 1u) << "the stopped caller still waits its turn";
    finishBody.count_down();
    holder.get();
    EXPECT_THROW(waiter.get(), CancellationError);
    EXPECT_FALSE(bodyRan);
    EXPECT_EQ(loads.calls.load(), 1);
    EXPECT_TRUE(session.isResident(WhisperModel::base)) << "the resident engine stays";
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 0);

    // Cancelled during a fresh load without release: the new engine stays resident.
    std::stop_source stopDuringLoad;
    // The stop is requested from inside the loader, which still returns normally. The load is
    // therefore complete when the stop is noticed: the body is skipped, but small stays resident.
    loads.during = [&](WhisperModel, std::stop_token) { stopDuringLoad.request_stop(); };
    EXPECT_THROW(session.withEngine(
                     WhisperModel::small, {}, [&](SpeechModelEngine&) { return bodyRan = true; },
                     stopDuringLoad.get_token()),
                 CancellationError);
    EXPECT_FALSE(bodyRan);
    EXPECT_TRUE(session.isResident(WhisperModel::small));
    // Index 1 is small: the cancelled tiny request made no engine, so the list holds base and
    // small.
    EXPECT_EQ(loads.engines.at(1)->unloadCount.load(), 0);
}

TEST(SpeechModelSession, LoaderAndBodyFailuresPassUnchanged) {
    RecordingLoader loads;
    SpeechModelSession session(loads.loader());
    // Throws after calls is raised but before an engine is made, so engines stays empty and at(0)
    // below is the engine of the second attempt.
    loads.during = [](WhisperModel, std::stop_token) {
        throw SorvelError::modelUnavailable("no weights");
    };
    try {
        session.withEngine(WhisperModel::tiny, {}, identity);
        FAIL() << "expected the loader's error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error, SorvelError::modelUnavailable("no weights"));
    }
    EXPECT_FALSE(session.isResident(WhisperModel::tiny));

    loads.during = nullptr;
    EXPECT_THROW(
        session.withEngine(WhisperModel::tiny, {},
                           [](SpeechModelEngine&) -> int { throw std::out_of_range("body"); }),
        std::out_of_range);
    EXPECT_EQ(loads.calls.load(), 2) << "the failed load is tried again";
    EXPECT_TRUE(session.isResident(WhisperModel::tiny)) << "a body failure evicts nothing";
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 0);
    session.withEngine(WhisperModel::tiny, {}, identity);
    // Still 2, one failed and one successful load: this use found the engine resident although the
    // previous body threw.
    EXPECT_EQ(loads.calls.load(), 2);
}

TEST(SpeechModelSession, ReleaseOfAnEmptySessionStillCallsBackAndFreesTheGate) {
    RecordingLoader loads;
    SpeechModelSession session(loads.loader());
    int invalidated = 0;
    // With nothing loaded there is no engine to unload, yet the callback must still run. The call
    // after it shows that the callback may also be left out.
    session.release([&] { ++invalidated; });
    session.release();
    EXPECT_EQ(invalidated, 1);
    auto use = runAsync([&] { return session.withEngine(WhisperModel::tiny, {}, identity); });
    ASSERT_EQ(use.wait_for(5s), std::future_status::ready) << "release left the gate owned";
    session.release();
    // The count is 1 because only this release found an engine; the two earlier ones ran before
    // the first load.
    EXPECT_EQ(loads.engines.at(0)->unloadCount.load(), 1);
}
