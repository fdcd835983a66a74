/*
 * Exercises coroutine, worker-thread and queued-call helpers, and a change-notifying setter,
 * against a running Qt event loop. Coroutines suspend on a gate signal that the test emits, so the
 * test decides when work ends. Results land in locals reached through pointers or references, and
 * waitFor or awaitTask lets the event loop run until they arrive. Those locals must therefore
 * outlive the coroutines, worker calls and callbacks that write to them.
 */
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/QueuedCall.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

using test::awaitTask;
using test::waitFor;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Finishes when the test emits the gate's signal.
QCoro::Task<int> valueAfter(CompletionNotifier* gate, int value) {
    // A QCoro task starts running when it is called, so it is already listening here before the
    // caller can emit the signal; an emission before the call would be missed.
    co_await qCoro(gate, &CompletionNotifier::finished);
    co_return value;
}

QCoro::Task<int> failureAfter(CompletionNotifier* gate) {
    co_await qCoro(gate, &CompletionNotifier::finished);
    // The exception is held in the task and rethrown to whoever awaits it, not to the code that
    // emitted the signal.
    throw Failure("it failed");
}

// Takes the completion by value so that the coroutine frame owns a copy across the suspension,
// even after the caller drops its own. Value and exception both end as one string, so a test can
// compare outcome and order in a single vector.
QCoro::Task<> collect(Completion<int> completion, std::vector<std::string>* seen, std::string who) {
    try {
        const int value = co_await completion.wait();
        seen->push_back(who + "=" + std::to_string(value));
    } catch (const Failure& failure) {
        seen->push_back(who + " threw " + failure.what());
    }
}

TEST(Completion, EveryWaiterBeforeAndAfterTheEndGetsTheResult) {
    CompletionNotifier gate;
    std::vector<std::string> seen;
    // The optional lets the test destroy this handle at a chosen moment, while the waiters are
    // still suspended.
    std::optional<Completion<int>> completion(Completion<int>(valueAfter(&gate, 42)));
    auto first = collect(*completion, &seen, "first");
    auto second = collect(*completion, &seen, "second");
    EXPECT_FALSE(completion->isFinished());
    EXPECT_TRUE(seen.empty());

    const Completion<int> copy = *completion;
    completion.reset(); // waiters and copies keep the work alive
    Q_EMIT gate.finished();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_TRUE(copy.isFinished());

    // No event loop runs between this call and the check below, so waiting on finished work has to
    // continue without suspending.
    auto late = collect(copy, &seen, "late");
    EXPECT_EQ(seen, (std::vector<std::string>{"first=42", "second=42", "late=42"}));
    EXPECT_EQ(awaitTask(copy.wait()), 42);
}

TEST(Completion, EveryWaiterGetsTheSameException) {
    CompletionNotifier gate;
    std::vector<std::string> seen;
    const Completion<int> completion(failureAfter(&gate));
    auto early = collect(completion, &seen, "early");
    Q_EMIT gate.finished();
    // The early waiter resumes from the event loop, a late one at once: the late one comes once
    // the early one has had its answer, so the order below is the order of asking.
    ASSERT_TRUE(waitFor([&] { return completion.isFinished() && seen.size() == 1; }));
    auto late = collect(completion, &seen, "late");
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"early threw it failed", "late threw it failed"}));
}

QCoro::Task<> signalled(CompletionNotifier* gate, int* runs) {
    co_await qCoro(gate, &CompletionNotifier::finished);
    // Counts runs of the work itself: it would reach 2 if each waiter started its own.
    ++*runs;
}

TEST(Completion, VoidWorkAndAnAlreadyFinishedValue) {
    CompletionNotifier gate;
    int runs = 0;
    const Completion<> completion(signalled(&gate, &runs));
    int resumed = 0;
    // The lambda captures nothing and takes its state as parameters, because parameters are copied
    // into the coroutine frame while captures would stay in the lambda object.
    auto waiter = [](Completion<> c, int* count) -> QCoro::Task<> {
        co_await c.wait();
        ++*count;
    };
    auto a = waiter(completion, &resumed);
    auto b = waiter(completion, &resumed);
    Q_EMIT gate.finished();
    ASSERT_TRUE(waitFor([&] { return resumed == 2; }));
    EXPECT_EQ(runs, 1); // the work ran once for both waiters
    awaitTask(completion.wait());

    // Built from a value with no task behind it, so it counts as finished before any event is
    // processed.
    const auto done = Completion<std::string>::finished("ready");
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(awaitTask(done.wait()), "ready");
}

TEST(BackgroundWorkers, RunsOnAWorkerAndResumesOnTheGuiThread) {
    BackgroundWorkers workers;
    QThread* const gui = QThread::currentThread();
    auto flow = [](BackgroundWorkers* w, QThread* guiThread) -> QCoro::Task<std::string> {
        // The thread pointer is only compared, never dereferenced, so it does not matter whether
        // the worker thread still exists.
        const QThread* ran =
            co_await w->run([](std::stop_token) { return QThread::currentThread(); });
        // Each failure returns its own text, so the comparison in the test reports which half of
        // the round trip went wrong.
        if (ran == guiThread)
            co_return "ran on the GUI thread";
        if (QThread::currentThread() != guiThread)
            co_return "resumed off the GUI thread";
        co_return "ok";
    };
    EXPECT_EQ(awaitTask(flow(&workers, gui)), "ok");
}

TEST(BackgroundWorkers, TheCallsOwnExceptionReachesTheAwaiter) {
    BackgroundWorkers workers;
    // The explicit int return type is needed because a body that only throws would deduce void;
    // the second call covers that void case.
    EXPECT_THROW(awaitTask(workers.run([](std::stop_token) -> int { throw Failure("disk full"); })),
                 Failure);
    EXPECT_THROW(awaitTask(workers.run([](std::stop_token) { throw Failure("void too"); })),
                 Failure);
}

TEST(BackgroundWorkers, RequestStopReachesRunningAndLaterCalls) {
    BackgroundWorkers workers;
    std::atomic<bool> started = false;
    // Spins until its token reports a stop, so it can only return "stopped" if the request reaches
    // a call already in progress.
    auto running = workers.run([&](std::stop_token token) {
        started = true;
        while (!token.stop_requested())
            std::this_thread::yield();
        return std::string("stopped");
    });
    // Without this wait the stop could come before the call had begun, and the running case would
    // go untested.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    workers.requestStop();
    EXPECT_EQ(awaitTask(std::move(running)), "stopped");
    // The stop is lasting: a call handed over afterwards sees it at once in its token.
    EXPECT_TRUE(
        awaitTask(workers.run([](std::stop_token token) { return token.stop_requested(); })));
}

TEST(BackgroundWorkers, TheCallersTokenStopsOnlyItsCall) {
    BackgroundWorkers workers;
    std::stop_source caller;
    std::atomic<int> started = 0;
    // Returns only after a stop, so awaiting it before the caller's request would never end.
    auto waitForStop = [&](std::stop_token token) {
        ++started;
        while (!token.stop_requested())
            std::this_thread::yield();
        return true;
    };
    auto stoppedByCaller = workers.run(waitForStop, caller.get_token());
    // Awaited while the first call may still be spinning, so the two need separate workers. Its
    // token must read false, as no stop has been requested for it.
    auto other = workers.run([](std::stop_token token) { return token.stop_requested(); });
    EXPECT_FALSE(awaitTask(std::move(other)));
    ASSERT_TRUE(waitFor([&] { return started == 1; }));
    caller.request_stop();
    EXPECT_TRUE(awaitTask(std::move(stoppedByCaller)));
    // A stop from the caller's source must not spread back to the workers as a whole.
    EXPECT_FALSE(workers.stopRequested());
}

TEST(QueuedCall, RunsTheHandlerOnTheContextsThreadWithCopiedArguments) {
    QObject context;
    std::vector<std::string> received;
    QThread* ranOn = nullptr;
    // The template arguments give the signature the caller uses. The text is passed by reference,
    // yet the handler runs later, so the queued call has to hold its own copy.
    const auto callback =
        queuedOn<const std::string&, int>(&context, [&](const std::string& text, int n) {
            ranOn = QThread::currentThread();
            received.push_back(text + std::to_string(n));
        });
    std::thread caller([&] {
        std::string temporary = "level ";
        callback(temporary, 3);
        // Changes the string after the call, and the thread's end destroys it; a kept reference
        // could not yield "level 3".
        temporary = "overwritten";
    });
    // After the join the callback has certainly been invoked, so an empty vector means the call is
    // waiting, not that it has yet to be made.
    caller.join();
    EXPECT_TRUE(received.empty()); // queued, not run on the caller's thread
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received.front(), "level 3");
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(QueuedCall, CallsAfterTheContextIsGoneAreDropped) {
    auto* context = new QObject;
    int runs = 0;
    const auto callback = queuedOn<>(context, [&] { ++runs; });
    callback();     // queued while the context lives
    delete context; // its pending call goes with it
    callback();     // after: nothing is queued
    bool markerFired = false;
    // A count that stays at zero gives nothing to wait for, so this timer shows that the event
    // loop has turned and had its chance to deliver a leftover call.
    QTimer::singleShot(0, [&] { markerFired = true; });
    ASSERT_TRUE(waitFor([&] { return markerFired; }));
    EXPECT_EQ(runs, 0);
}

// Covers both signal shapes assignAndNotify accepts: one carrying the new value and one without
// arguments. Because Q_OBJECT is used in a .cpp file, the .moc include at the end is needed to
// supply the signal code.
class Model : public QObject {
    Q_OBJECT
public:
    void setTitle(const QString& title) {
        assignAndNotify(this, title_, title, &Model::titleChanged);
    }
    void setNotice(std::optional<QString> notice) {
        assignAndNotify(this, notice_, std::move(notice), &Model::noticeChanged);
    }
Q_SIGNALS:
    void titleChanged(const QString& title);
    void noticeChanged();

private:
    QString title_;
    std::optional<QString> notice_;
};

TEST(ObservableProperty, NotifiesOnlyOnARealChange) {
    Model model;
    QStringList titles;
    int notices = 0;
    QObject::connect(&model, &Model::titleChanged, [&](const QString& t) { titles.append(t); });
    QObject::connect(&model, &Model::noticeChanged, [&] { ++notices; });
    model.setTitle(QStringLiteral("Standup"));
    model.setTitle(QStringLiteral("Standup"));
    model.setTitle(QString());
    // Three assignments give two signals: the repeated "Standup" is silent, while going back to an
    // empty title counts as a change.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Standup"), QString()}));
    model.setNotice(QStringLiteral("Vault unreachable"));
    model.setNotice(QStringLiteral("Vault unreachable"));
    model.setNotice(std::nullopt);
    model.setNotice(std::nullopt);
    // Empty to text and text to empty are the two changes; each repeat, including the second
    // nullopt, adds nothing.
    EXPECT_EQ(notices, 2);
}

} // namespace
} // namespace sorvel

#include "AsyncHelpersTests.moc"
