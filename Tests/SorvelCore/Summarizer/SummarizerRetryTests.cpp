/*
 * Checks when AnthropicSummarizer tries again, how long it waits in between, and how its overall
 * deadline and a caller's stop request end the work. Scripted operations with a recording sleeper
 * cover the retry rules without real waiting. Other tests use real waits and threads to check
 * cancellation and the deadline. The last group sends requests through CurlHTTPTransport to a
 * local HTTPS server and judges the timing by what that server recorded. Results, summarizer
 * errors and other exceptions are folded into one Outcome value so that they can be compared
 * directly.
 */
#include "SummarizerTestPrinting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/LocalHTTPSServer.hpp"

#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Summarizer/AnthropicSummarizer.hpp"
#include "SorvelCore/Summarizer/SystemRetrySleeper.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <mutex>
#include <thread>
#include <variant>

using namespace sorvel;
using sorvel::test::LocalHTTPSServer;
using sorvel::test::waitUntil;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Time bounds taken on the server's clock leave this much room for a loaded machine.
constexpr double loadAllowanceSeconds = 10.0;

namespace {

// Records each wait instead of sleeping; a stop requested before a wait cancels it.
class RecordingSleeper : public RetrySleeper {
public:
    // The wait is recorded before the stop is checked, so a cancelled wait still shows up in
    // waits().
    void sleep(std::uint64_t nanoseconds, std::stop_token stop) const override {
        const std::lock_guard lock(mutex_);
        waits_.push_back(nanoseconds);
        throwIfCancelled(stop);
    }
    // Returns a copy made under the lock, so the caller can compare it while sleep may still be
    // adding entries.
    std::vector<std::uint64_t> waits() const {
        const std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    // Mutable because sleep is const in the interface; the mutex is mutable for the same reason.
    mutable std::vector<std::uint64_t> waits_;
};

// A client that is never used: retry and deadline are tested on operations of their own.
AnthropicClient unusedClient() {
    return AnthropicClient(std::make_shared<CurlHTTPTransport>(),
                           "https://127.0.0.1:9/v1/messages");
}

const SummaryResult okResult{"ok", {}, {}};

// An operation that fails with the given errors one attempt after the other, then succeeds.
struct ScriptedOperation {
    std::vector<std::exception_ptr> failures;
    // Counted inside a const call operator, hence mutable. Tests pass the operation by std::cref
    // so that the count ends up in the object they inspect; a copy would keep its own.
    mutable int attempts = 0;
    // The counter moves on before the outcome is chosen, so failing attempts count too. With two
    // failures, calls 0 and 1 throw and call 2 returns okResult, leaving attempts at 3.
    SummaryResult operator()(std::stop_token) const {
        const int index = attempts++;
        if (index < static_cast<int>(failures.size()))
            std::rethrow_exception(failures[index]);
        return okResult;
    }
};

// Each argument keeps its own static type in the exception pointer, so one script can mix
// summarizer errors, cancellation and standard exceptions.
template <typename... Errors> std::vector<std::exception_ptr> errors(Errors... e) {
    return {std::make_exception_ptr(e)...};
}

// One second in nanoseconds, the unit the sleeper receives; s / 2 is half a second.
constexpr std::uint64_t s = 1'000'000'000;

// What a retry ended with, for comparing in tables.
using Outcome = std::variant<SummaryResult, SummarizerError, std::string>;

// The first matching handler wins, so the general std::exception handler has to come last. It
// reduces an unrelated error to its message: runtime_error("serializer") becomes the text
// "serializer". Cancellation becomes a fixed text that the tables can name.
Outcome outcomeOf(const std::function<SummaryResult()>& run) {
    try {
        return run();
    } catch (const SummarizerError& error) {
        return error;
    } catch (const CancellationError&) {
        return std::string("CancellationError");
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

double retrySecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

namespace sorvel {
// GoogleTest finds PrintTo by argument-dependent lookup. Outcome is a std::variant, but its
// template arguments include types from sorvel, so that namespace is searched and this overload
// has to live there.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    if (const auto* error = std::get_if<SummarizerError>(&outcome))
        PrintTo(*error, out);
    else if (const auto* result = std::get_if<SummaryResult>(&outcome))
        PrintTo(*result, out);
    else
        *out << std::get<std::string>(outcome);
}
} // namespace sorvel

// Network, overloaded and rate-limited errors are tried again, up to three attempts in total;
// every other error in the table ends the call after one attempt with no wait. A wait lies only
// between attempts, so three failures record two waits and the last error is the one reported.
TEST(SummarizerRetry, WaitsAndAttemptsFollowTheErrorKind) {
    using E = SummarizerError;
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> failures;
        std::vector<std::uint64_t> waits;
        Outcome outcome;
        int attempts;
    };
    // Rate-limited waits are held between zero and the ceiling of 2 seconds: 10 gives 2 s, 0.5
    // gives half a second, -5 gives 0 and infinity gives 2 s. Without a usable number (absent or
    // NaN) the wait falls back to the short backoff of 1 s, then 2 s. The reported error keeps its
    // original payload, such as 7.0, even though a wait would have been cut.
    const std::vector<Case> cases{
        {"success at once", {}, {}, okResult, 1},
        {"network twice", errors(E::network("a"), E::network("b")), {1 * s, 2 * s}, okResult, 3},
        {"network three times",
         errors(E::network("a"), E::network("b"), E::network("c")),
         {1 * s, 2 * s},
         E::network("c"),
         3},
        {"overloaded once", errors(E::overloaded()), {1 * s}, okResult, 2},
        {"overloaded then network",
         errors(E::overloaded(), E::network("x"), E::overloaded()),
         {1 * s, 2 * s},
         E::overloaded(),
         3},
        {"rate limited 10 s", errors(E::rateLimited(10.0)), {2 * s}, okResult, 2},
        {"rate limited 0.5 s", errors(E::rateLimited(0.5)), {s / 2}, okResult, 2},
        {"rate limited without seconds",
         errors(E::rateLimited(std::nullopt), E::rateLimited(std::nullopt)),
         {1 * s, 2 * s},
         okResult,
         3},
        {"rate limited last attempt keeps its payload",
         errors(E::rateLimited(1.0), E::rateLimited(1.0), E::rateLimited(7.0)),
         {1 * s, 1 * s},
         E::rateLimited(7.0),
         3},
        {"rate limited negative", errors(E::rateLimited(-5.0)), {0}, okResult, 2},
        {"rate limited not a number", errors(E::rateLimited(NAN)), {1 * s}, okResult, 2},
        {"rate limited infinite", errors(E::rateLimited(INFINITY)), {2 * s}, okResult, 2},
        {"authentication",
         errors(E::authenticationFailed("x")),
         {},
         E::authenticationFailed("x"),
         1},
        {"billing", errors(E::billing("billing_error")), {}, E::billing("billing_error"), 1},
        {"invalid request",
         errors(E::invalidRequest("unknown")),
         {},
         E::invalidRequest("unknown"),
         1},
        {"invalid response", errors(E::invalidResponse("r")), {}, E::invalidResponse("r"), 1},
        {"refused", errors(E::refused("m")), {}, E::refused("m"), 1},
        {"timed out", errors(E::timedOut()), {}, E::timedOut(), 1},
        {"missing key", errors(E::missingAPIKey()), {}, E::missingAPIKey(), 1},
        {"network then permanent",
         errors(E::network("a"), E::billing("b")),
         {1 * s},
         E::billing("b"),
         2},
        {"not a summarizer error",
         errors(std::runtime_error("serializer")),
         {},
         std::string("serializer"),
         1},
        {"cancellation", errors(CancellationError()), {}, std::string("CancellationError"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sleeper and operation for each case, so that waits and attempts start from zero.
        const auto sleeper = std::make_shared<RecordingSleeper>();
        const AnthropicSummarizer summarizer(unusedClient(), 3, 2.0, 90.0, sleeper);
        const ScriptedOperation operation{c.failures};
        const auto outcome =
            outcomeOf([&] { return summarizer.withTransientRetry(std::cref(operation)); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(operation.attempts, c.attempts);
        EXPECT_EQ(sleeper->waits(), c.waits);
    }
}

TEST(SummarizerRetry, LimitsComeFromTheSummarizer) {
    using E = SummarizerError;
    const auto sleeper = std::make_shared<RecordingSleeper>();
    // With a limit of one attempt the first failure is already final, so a normally retried
    // network error comes back without any wait.
    const AnthropicSummarizer once(unusedClient(), 1, 2.0, 90.0, sleeper);
    const ScriptedOperation failing{errors(E::network("only"))};
    EXPECT_EQ(outcomeOf([&] { return once.withTransientRetry(std::cref(failing)); }),
              Outcome(E::network("only")));
    EXPECT_EQ(failing.attempts, 1);
    // The same sleeper serves the next summarizer, so it has to be empty here for the full list of
    // waits compared below to be right.
    EXPECT_TRUE(sleeper->waits().empty());

    // The ceiling bounds rate-limited waits only.
    const AnthropicSummarizer lowCeiling(unusedClient(), 5, 0.25, 90.0, sleeper);
    // Four failures and a success use up the five attempts. The network error waits 1 s; the rate
    // limit without seconds would back off 2 s but is cut to 0.25 s; the overload waits its full 2
    // s despite the ceiling; and 0.1 s is below the ceiling, so it stays.
    const ScriptedOperation mixed{errors(E::network("a"), E::rateLimited(std::nullopt),
                                         E::overloaded(), E::rateLimited(0.1))};
    EXPECT_EQ(outcomeOf([&] { return lowCeiling.withTransientRetry(std::cref(mixed)); }),
              Outcome(okResult));
    EXPECT_EQ(sleeper->waits(), (std::vector<std::uint64_t>{1 * s, s / 4, 2 * s, s / 10}));

    // The argument is the zero-based index of the attempt that failed: 1 second after the first, 2
    // seconds after any later one checked here.
    EXPECT_EQ(AnthropicSummarizer::shortBackoff(0), 1.0);
    EXPECT_EQ(AnthropicSummarizer::shortBackoff(1), 2.0);
    EXPECT_EQ(AnthropicSummarizer::shortBackoff(7), 2.0);
    // Each row breaks one limit: zero attempts, a negative ceiling, a deadline that is not a
    // number, an infinite ceiling and a negative deadline. The constructor has to refuse them
    // before any work starts.
    for (const auto& [attempts, ceiling, deadline] : std::vector<std::tuple<int, double, double>>{
             {0, 2, 90}, {3, -1, 90}, {3, 2, NAN}, {3, INFINITY, 90}, {3, 2, -0.5}})
        EXPECT_THROW(AnthropicSummarizer(unusedClient(), attempts, ceiling, deadline),
                     std::invalid_argument);
}

// No sleeper is passed, so the summarizer uses its default one and the wait takes real time unless
// the stop ends it.
TEST(SummarizerRetry, StoppingDuringARealWaitEndsWithCancellationAtOnce) {
    const AnthropicSummarizer summarizer(unusedClient());
    std::atomic<int> attempts = 0;
    std::stop_source stop;
    std::latch attempted(1);
    // Declared after the latch and the stop source it refers to, so its destructor joins the
    // thread while both still exist.
    std::jthread canceller([&] {
        attempted.wait(); // the wait before the second attempt follows
        stop.request_stop();
    });
    const auto start = Clock::now();
    const auto outcome = outcomeOf([&] {
        return summarizer.withTransientRetry(
            [&](std::stop_token) -> SummaryResult {
                // Only the first attempt may count down: lowering a latch below zero is undefined
                // behaviour, and an unexpected second attempt should show up as a failed count
                // instead.
                if (++attempts == 1)
                    attempted.count_down();
                throw SummarizerError::network("down");
            },
            stop.get_token());
    });
    EXPECT_EQ(outcome, Outcome(std::string("CancellationError")));
    EXPECT_EQ(attempts, 1);
    EXPECT_LT(retrySecondsSince(start), 0.9); // less than the 1-second wait
}

TEST(SystemRetrySleeper, SleepsTheGivenTime) {
    const SystemRetrySleeper sleeper;
    const auto start = Clock::now();
    // 300'000'000 ns is 0.3 s, the lower bound checked next.
    sleeper.sleep(300'000'000, {});
    EXPECT_GE(retrySecondsSince(start), 0.3);
    EXPECT_LT(retrySecondsSince(start), 1.0);
    std::stop_source stopped;
    stopped.request_stop();
    // The stop is already requested before the call, so the sleeper has to throw instead of
    // completing the ten seconds.
    EXPECT_THROW(sleeper.sleep(10 * s, stopped.get_token()), CancellationError);
}

TEST(SummarizerDeadline, TheFirstToFinishDecidesAndTheLoserHasEndedOnReturn) {
    const AnthropicSummarizer summarizer(unusedClient(), 3, 2.0, 0.3);
    std::atomic<bool> operationEnded = false;
    auto start = Clock::now();
    // An operation that notices its stop late still ends before the deadline returns.
    const auto never = outcomeOf([&] {
        // The operation polls for the stop that the deadline sends after 0.3 s, then deliberately
        // lingers another 150 ms before returning a result.
        return summarizer.withOverallDeadline([&](std::stop_token stop) -> SummaryResult {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            operationEnded = true;
            return okResult; // lost the race: discarded
        });
    });
    EXPECT_EQ(never, Outcome(SummarizerError::timedOut()));
    // The operation uses local variables of this test by reference, so withOverallDeadline must
    // not return while it is still running. The flag is set at its very end to prove that.
    EXPECT_TRUE(operationEnded);
    // 0.3 s of deadline plus 0.15 s of lingering gives 0.45 s; a shorter time would mean the call
    // returned without waiting for the operation.
    EXPECT_GE(retrySecondsSince(start), 0.45);
    EXPECT_LT(retrySecondsSince(start), 1.5);

    const AnthropicSummarizer longDeadline(unusedClient());
    // The clock restarts so that the bound below covers just the two calls under the long
    // deadline. An error and a result both have to pass through unchanged.
    start = Clock::now();
    EXPECT_EQ(outcomeOf([&] {
                  return longDeadline.withOverallDeadline([](std::stop_token) -> SummaryResult {
                      throw SummarizerError::refused("m");
                  });
              }),
              Outcome(SummarizerError::refused("m")));
    EXPECT_EQ(outcomeOf([&] {
                  return longDeadline.withOverallDeadline([](std::stop_token) { return okResult; });
              }),
              Outcome(okResult));
    EXPECT_LT(retrySecondsSince(start), 1.5); // the 90-second timer was cancelled at once
}

TEST(SummarizerDeadline, StoppingTheCallerStopsTheOperation) {
    const AnthropicSummarizer summarizer(unusedClient());
    std::stop_source stop;
    std::atomic<bool> operationSawStop = false;
    std::latch running(1);
    // Waits until the operation is running, so the stop reaches work in progress and not a call
    // that has yet to begin.
    std::jthread canceller([&] {
        running.wait();
        stop.request_stop();
    });
    const auto start = Clock::now();
    const auto outcome = outcomeOf([&] {
        return summarizer.withOverallDeadline(
            [&](std::stop_token token) -> SummaryResult {
                running.count_down();
                while (!token.stop_requested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                operationSawStop = true;
                // The operation answers the stop with a network error, yet the caller must see
                // CancellationError: a stop by the caller takes precedence over whatever the
                // operation ends with.
                throw SummarizerError::network("cancelled");
            },
            stop.get_token());
    });
    EXPECT_EQ(outcome, Outcome(std::string("CancellationError")));
    EXPECT_TRUE(operationSawStop);
    EXPECT_LT(retrySecondsSince(start), 1.5);
}

namespace {

// Trusts the server through its own CA file and keeps three attempts and the 2-second ceiling;
// only the deadline varies. No sleeper is given, so waits between requests are real.
AnthropicSummarizer retrySummarizerFor(const LocalHTTPSServer& server,
                                       double deadlineSeconds = 90.0) {
    return AnthropicSummarizer(
        AnthropicClient(std::make_shared<CurlHTTPTransport>(server.caFile()), server.endpoint()), 3,
        2.0, deadlineSeconds);
}

// The summary is JSON carried as a string inside the JSON body, so it is dumped once for the text
// field and again with the whole body.
json successAnswer() {
    const json payload = {
        {"summary_markdown", "ok"}, {"decisions", json::array()}, {"action_items", json::array()}};
    return {{"status", 200},
            {"body", json{{"content", {{{"type", "text"}, {"text", payload.dump()}}}},
                          {"stop_reason", "end_turn"}}
                         .dump()}};
}

// Works on arrival times recorded by the server. n requests give n - 1 gaps; starting at index 1
// makes none or one request yield an empty list.
std::vector<double> arrivalGaps(const LocalHTTPSServer& server) {
    const auto requests = server.requests();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < requests.size(); ++i)
        gaps.push_back(requests[i].arrivalSeconds - requests[i - 1].arrivalSeconds);
    return gaps;
}

} // namespace

// The script answers successive requests with a closed connection, a status 500 and a success.
// Both failures have to count as network errors, so the gaps show the short backoff: about 1 s,
// then about 2 s. The upper bounds leave room for the exchange itself.
TEST(SummarizerRetryTiming, NetworkFailuresAreRetriedAfterOneThenTwoSeconds) {
    LocalHTTPSServer server(json::array({{{"close", true}}, {{"status", 500}}, successAnswer()}));
    const auto result =
        retrySummarizerFor(server).summarize("t", SummaryFormat::meeting, std::nullopt, "k", "m");
    EXPECT_EQ(result.summaryMarkdown, "ok");
    const auto gaps = arrivalGaps(server);
    // Both gaps are read by index, so a missing request has to end the test here.
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_GE(gaps[0], 1.0);
    EXPECT_LT(gaps[0], 1.8);
    EXPECT_GE(gaps[1], 2.0);
    EXPECT_LT(gaps[1], 2.9);
}

// The server asks for 10 seconds, but the summarizer's ceiling is 2, so the second request has to
// arrive between 2 and 3 seconds after the first.
TEST(SummarizerRetryTiming, ALongRetryAfterWaitsOnlyTheCeiling) {
    LocalHTTPSServer server(
        json::array({{{"status", 429}, {"headers", {{"Retry-After", "10"}}}}, successAnswer()}));
    EXPECT_EQ(retrySummarizerFor(server)
                  .summarize("t", SummaryFormat::meeting, std::nullopt, "k", "m")
                  .summaryMarkdown,
              "ok");
    const auto gaps = arrivalGaps(server);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_GE(gaps[0], 2.0);
    EXPECT_LT(gaps[0], 3.0);
}

TEST(SummarizerRetryTiming, AnAuthenticationFailureIsSentExactlyOnce) {
    // A success is scripted behind the 401, so a wrongly repeated request would succeed and run
    // into FAIL().
    LocalHTTPSServer server(json::array(
        {{{"status", 401},
          {"body", R"({"type":"error","error":{"type":"authentication_error","message":"x"}})"}},
         successAnswer()}));
    try {
        retrySummarizerFor(server).summarize("t", SummaryFormat::meeting, std::nullopt, "bad", "m");
        FAIL() << "no error";
    } catch (const SummarizerError& error) {
        EXPECT_EQ(error, SummarizerError::authenticationFailed("authentication_error"));
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SummarizerRetryTiming, ASilentServerEndsAtTheDeadlineWithTheConnectionDropped) {
    LocalHTTPSServer server(json::array({{{"stall", true}}}));
    const auto summarizer = retrySummarizerFor(server, 1.0);
    const auto start = Clock::now();
    // A second start time on the server's clock, because the moment of the drop is recorded on
    // that clock and can't be compared with the local one.
    const double startOnServer = LocalHTTPSServer::serverNow();
    try {
        summarizer.summarize("t", SummaryFormat::meeting, std::nullopt, "k", "m");
        FAIL() << "no error";
    } catch (const SummarizerError& error) {
        EXPECT_EQ(error, SummarizerError::timedOut());
    }
    EXPECT_GE(retrySecondsSince(start), 1.0);
    EXPECT_EQ(server.requests().size(), 1u);
    // The server may notice the closed connection only after summarize has returned, so the test
    // polls for it before reading the list.
    ASSERT_TRUE(waitUntil([&] { return !server.droppedConnections().empty(); }));
    const auto dropped = server.droppedConnections();
    ASSERT_EQ(dropped.size(), 1u);
    // Timed by the server's clock, with room for a loaded machine on top of the deadline.
    EXPECT_GE(dropped[0] - startOnServer, 1.0);
    EXPECT_LT(dropped[0] - startOnServer, 1.0 + loadAllowanceSeconds);
}

TEST(SummarizerRetryTiming, StoppingTheCallerAbandonsTheExchange) {
    LocalHTTPSServer server(json::array({{{"stall", true}}}));
    const auto summarizer = retrySummarizerFor(server);
    std::stop_source stop;
    // The stop comes from a second thread because summarize blocks this one until it ends.
    std::jthread canceller([&] {
        // Only once the server holds the request is there an exchange to abandon.
        if (server.requestSeen().await())
            stop.request_stop();
    });
    EXPECT_THROW(summarizer.summarize("t", std::nullopt, SummaryFormat::meeting, std::nullopt, "k",
                                      "m", TranscriptSourceMode::perChannel, stop.get_token()),
                 CancellationError);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // dropped[0] is read below, so the test must not go on without at least one recorded drop.
    ASSERT_TRUE(waitUntil([&] { return !server.droppedConnections().empty(); }));
    const auto dropped = server.droppedConnections();
    EXPECT_EQ(dropped.size(), 1u);
    // The server would stall for minutes; it saw the connection go soon after the request.
    EXPECT_LT(dropped[0] - requests[0].arrivalSeconds, loadAllowanceSeconds);
}
