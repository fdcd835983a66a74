/*
 * Exercises the HTTP side of the summarizer at two levels: AnthropicClient, which turns a body and
 * a key into a request and a bad status or transport failure into a SummarizerError, and
 * CurlHTTPTransport beneath it. Tests that need no network give the client a FakeTransport whose
 * function records the request or throws. The others start a LocalHTTPSServer with a scripted list
 * of answers, point a client or a bare transport at it and read back what the server received. The
 * memory test at the end takes its figures from /proc, so it depends on Linux.
 */
#include "SummarizerTestPrinting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/LocalHTTPSServer.hpp"

#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Platform/HTTPTransportError.hpp"
#include "SorvelCore/Summarizer/AnthropicClient.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

using namespace sorvel;
using sorvel::test::LocalHTTPSServer;
using json = nlohmann::json;

namespace {

// Answers through a function, for the parts of the client that need no network.
class FakeTransport : public HTTPTransport {
public:
    // Taking the answer as a function lets one class record a request, return a canned response or
    // throw in place of a failing network.
    explicit FakeTransport(std::function<HTTPResponse(const HTTPRequest&)> answer)
        : answer_(std::move(answer)) {}
    // The stop token is ignored, so a test of cancellation has to throw from the function or use
    // the real transport.
    HTTPResponse send(const HTTPRequest& request, std::stop_token) const override {
        return answer_(request);
    }

private:
    std::function<HTTPResponse(const HTTPRequest&)> answer_;
};

// The transport gets the server's own CA file so that certificate checking stays on and can still
// succeed against a local server.
AnthropicClient clientFor(const LocalHTTPSServer& server) {
    return AnthropicClient(std::make_shared<CurlHTTPTransport>(server.caFile()), server.endpoint());
}

const std::string smallBody = R"({"model":"m","max_tokens":1})";

// The error send fails with, or nullopt when it succeeded.
template <typename Call> std::optional<SummarizerError> summarizerErrorOf(Call&& call) {
    // Only SummarizerError becomes a value. An exception of another type leaves this function and
    // fails the calling test, so it cannot pass for success.
    try {
        call();
    } catch (const SummarizerError& error) {
        return error;
    }
    return std::nullopt;
}

// The steady clock does not jump when the system time is adjusted, which the time-out bounds below
// rely on.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(AnthropicClient, SendsExactlyTheRequestFieldsToTheServer) {
    LocalHTTPSServer server(json::array({{{"status", 200}, {"body", "{\"ok\":true}"}}}));
    const auto client = clientFor(server);
    // ordered_json keeps the keys as inserted (z, a, text), where plain json would sort them. The
    // order matters because the received body is compared as text.
    const nlohmann::ordered_json body = {
        {"z", "last?"}, {"a", {1, 2.5, true, nullptr}}, {"text", "é \"q\"\n"}};
    // The key is one blank, not an empty string, which shows that the client itself does not trim
    // or reject it.
    EXPECT_EQ(client.send(body.dump(), " "), "{\"ok\":true}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/messages");
    // In this raw literal the backslashes are part of the JSON text: the quotes and the line break
    // arrive escaped, while é arrives as plain UTF-8.
    const std::string compact = R"({"z":"last?","a":[1,2.5,true,null],"text":"é \"q\"\n"})";
    EXPECT_EQ(requests[0].body, compact);
    // Comparing the whole list fixes the order and also catches extra fields, such as the Accept
    // header curl adds by default. Content-Length counts bytes, so é counts as two.
    const std::vector<std::pair<std::string, std::string>> expectedHeaders{
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"content-type", "application/json"},
        {"x-api-key", ""}, // HTTP strips the blanks around a value: the field arrives empty
        {"anthropic-version", "2023-06-01"},
        {"Content-Length", std::to_string(compact.size())},
    };
    EXPECT_EQ(requests[0].headers, expectedHeaders);
}

TEST(AnthropicClient, RequestCarriesMethodHeadersInOrderAndTheTimeout) {
    // Filled through the lambda's reference capture while send runs; the copy is needed because
    // the assertions look at the request after send has returned.
    HTTPRequest seen;
    const AnthropicClient client(std::make_shared<FakeTransport>([&](const HTTPRequest& r) {
        seen = r;
        return HTTPResponse{200, {}, "ok"};
    }));
    // No endpoint was passed to the constructor, so this is the default one.
    EXPECT_EQ(client.endpoint(), "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(client.send(smallBody, "sk-1"), "ok");
    EXPECT_EQ(seen.url, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.timeoutSeconds, 60.0);
    EXPECT_EQ(seen.headerFields, (std::vector<std::pair<std::string, std::string>>{
                                     {"content-type", "application/json"},
                                     {"x-api-key", "sk-1"},
                                     {"anthropic-version", "2023-06-01"}}));
    EXPECT_EQ(seen.body, R"({"model":"m","max_tokens":1})");
}

TEST(AnthropicClient, EndpointMustBeHTTPSToTheMessagesPath) {
    const auto transport = std::make_shared<FakeTransport>([](const HTTPRequest&) {
        return HTTPResponse{200, {}, ""};
    });
    EXPECT_NO_THROW(AnthropicClient(transport, "https://127.0.0.1:4433/v1/messages"));
    // Each entry departs from the accepted form in its own way: plain http, another path, a query,
    // user and password, a fragment, no URL at all, a file scheme. The check sits in the
    // constructor, so a bad endpoint fails before send can hand over a key.
    for (const char* bad :
         {"http://127.0.0.1/v1/messages", "https://127.0.0.1/v1/other",
          "https://127.0.0.1/v1/messages?x=1", "https://u:p@127.0.0.1/v1/messages",
          "https://127.0.0.1/v1/messages#f", "not a url", "file:///v1/messages"})
        EXPECT_THROW(AnthropicClient(transport, bad), std::invalid_argument) << bad;
}

TEST(AnthropicClient, ClassifiesEveryStatusOfTheTableFromARealServer) {
    // One scripted answer with the outcome it must lead to; body is compared only for rows that
    // expect success.
    struct Row {
        json answer;
        std::optional<SummarizerError> expected; // nullopt: success
        std::string body = {};
    };
    // The type is taken as json rather than as a string so that a row can pass a number, as the
    // 413 row with 42 does.
    const auto errorBody = [](const json& type) {
        return json{{"type", "error"}, {"error", {{"type", type}, {"message", "m"}}}}.dump();
    };
    // The error text comes from error.type in the body. An empty body, cut-off JSON, a type that
    // is not a string, an error that is not an object or an array at the top gives "unknown", but
    // for 402 the fallback is "billing_error". Server errors are split: 500 and 504 count as
    // network, 502 and 503 as invalidResponse, and 529 has its own case. The 299 row shows that
    // success is wider than 200 and that a successful body is not parsed here.
    const std::vector<Row> rows{
        {{{"status", 401}, {"body", errorBody("authentication_error")}},
         SummarizerError::authenticationFailed("authentication_error")},
        {{{"status", 401}, {"body", ""}}, SummarizerError::authenticationFailed("unknown")},
        {{{"status", 403}, {"body", errorBody("permission_error")}},
         SummarizerError::authenticationFailed("permission_error")},
        {{{"status", 402}, {"body", "<html>Payment Required</html>"}},
         SummarizerError::billing("billing_error")},
        {{{"status", 402}, {"body", errorBody("credit_exhausted")}},
         SummarizerError::billing("credit_exhausted")},
        {{{"status", 413}, {"body", errorBody(42)}}, SummarizerError::invalidRequest("unknown")},
        {{{"status", 413}, {"body", R"({"error":"request_too_large"})"}},
         SummarizerError::invalidRequest("unknown")},
        {{{"status", 413}, {"body", R"([{"error":{"type":"x"}}])"}},
         SummarizerError::invalidRequest("unknown")},
        {{{"status", 400}, {"body", errorBody("invalid_request_error")}},
         SummarizerError::invalidRequest("invalid_request_error")},
        {{{"status", 404}, {"body", "{\"error\":{\"type\":"}},
         SummarizerError::invalidRequest("unknown")},
        {{{"status", 429}, {"headers", {{"Retry-After", "1.5"}}}, {"body", errorBody("rate")}},
         SummarizerError::rateLimited(1.5)},
        {{{"status", 429}, {"headers", {{"retry-after", "7"}}}}, SummarizerError::rateLimited(7)},
        {{{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}},
         SummarizerError::rateLimited(std::nullopt)},
        {{{"status", 429}, {"headers", {{"Retry-After", "3s"}}}},
         SummarizerError::rateLimited(std::nullopt)},
        {{{"status", 429}}, SummarizerError::rateLimited(std::nullopt)},
        {{{"status", 500}, {"body", errorBody("api_error")}},
         SummarizerError::network("server error 500")},
        {{{"status", 502}}, SummarizerError::invalidResponse("unexpected status 502")},
        {{{"status", 503}}, SummarizerError::invalidResponse("unexpected status 503")},
        {{{"status", 504}}, SummarizerError::network("server error 504")},
        {{{"status", 529}, {"body", errorBody("overloaded_error")}}, SummarizerError::overloaded()},
        {{{"status", 300}, {"headers", {{"Location", "https://127.0.0.1:1/"}}}},
         SummarizerError::invalidResponse("unexpected status 300")},
        {{{"status", 299}, {"body", "not JSON at all"}}, std::nullopt, "not JSON at all"},
        {{{"status", 200}, {"body", ""}}, std::nullopt, ""},
    };
    // Answers are queued in row order and the calls are made in the same order, so call i meets
    // answer i. A single extra request would shift all later rows.
    json answers = json::array();
    for (const auto& row : rows)
        answers.push_back(row.answer);
    LocalHTTPSServer server(answers);
    const auto client = clientFor(server);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].answer.dump());
        std::string body;
        // The body is assigned inside the callable, so it stays empty when send throws.
        const auto error = summarizerErrorOf([&] { body = client.send(smallBody, "k"); });
        EXPECT_EQ(error, rows[i].expected);
        if (!rows[i].expected) {
            EXPECT_EQ(body, rows[i].body);
        }
    }
    EXPECT_EQ(server.requests().size(), rows.size()); // nothing retried, no redirect followed
}

TEST(AnthropicClient, RetryAfterParsesWholeNumbersTheStrtodWay) {
    // The whole value must be used up as a number in strtod's syntax, so signs, exponents,
    // hexadecimal and inf pass while "3s" and "1,5" do not. Leading blanks are refused although
    // strtod itself would skip them. The NUL case is written as two literals because "\05" would
    // be read as one octal escape, and it gives the length 3 so that the string does not end at
    // the NUL.
    const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> cases{
        {"1.5", 1.5},
        {"10", 10.0},
        {"0", 0.0},
        {"-3", -3.0},
        {"1e2", 100.0},
        {"0x10", 16.0},
        {"inf", INFINITY},
        {" 1.5", std::nullopt},
        {"1.5 ", std::nullopt},
        {"\t2", std::nullopt},
        {"", std::nullopt},
        {"1,5", std::nullopt},
        {"3s", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {std::string("1\0"
                     "5",
                     3),
         std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(AnthropicClient::parseRetryAfter(value), expected) << value.value_or("<absent>");
    // NaN is unequal to itself, so this case cannot stand in the table above and is checked with
    // isnan.
    const auto notANumber = AnthropicClient::parseRetryAfter(std::string("nan"));
    ASSERT_TRUE(notANumber.has_value());
    EXPECT_TRUE(std::isnan(*notANumber));
}

TEST(AnthropicClient, TransportFailuresBecomeSummarizerErrors) {
    // The inner lambda copies fail, because the client outlives this call. The return after fail()
    // only gives the lambda its result type, as the functions passed below all throw.
    const auto failingWith = [](std::function<void()> fail) {
        return AnthropicClient(std::make_shared<FakeTransport>([fail](const HTTPRequest&) {
            fail();
            return HTTPResponse{200, {}, ""};
        }));
    };
    // A time-out keeps its own error case, whereas the other transport failure below becomes
    // network with the transport's text.
    const auto timedOut = failingWith([] {
        throw HTTPTransportError(HTTPTransportError::Kind::timedOut, "Timeout was reached");
    });
    EXPECT_EQ(summarizerErrorOf([&] { timedOut.send(smallBody, "k"); }),
              SummarizerError::timedOut());
    const auto refused = failingWith([] {
        throw HTTPTransportError(HTTPTransportError::Kind::other, "Couldn't connect to server");
    });
    EXPECT_EQ(summarizerErrorOf([&] { refused.send(smallBody, "k"); }),
              SummarizerError::network("Couldn't connect to server"));
    // An error that already is a SummarizerError must pass through unchanged; wrapping it as
    // network would lose the billing case.
    const auto passedOn = failingWith([] { throw SummarizerError::billing("from transport"); });
    EXPECT_EQ(summarizerErrorOf([&] { passedOn.send(smallBody, "k"); }),
              SummarizerError::billing("from transport"));
    const auto nonHTTP = failingWith([] { throw SummarizerError::network("non-HTTP response"); });
    EXPECT_EQ(summarizerErrorOf([&] { nonHTTP.send(smallBody, "k"); }),
              SummarizerError::network("non-HTTP response"));
    // Cancellation thrown by the transport keeps its type, so it is checked with EXPECT_THROW
    // instead of summarizerErrorOf.
    const auto cancelled = failingWith([] { throw CancellationError(); });
    EXPECT_THROW(cancelled.send(smallBody, "k"), CancellationError);
}

TEST(CurlHTTPTransport, BrokenExchangesFailAsNetworkWithCurlsText) {
    // The exchanges break at three points: before any answer, within a body of 100000 bytes, and
    // with a first line that is not HTTP. The expected texts below must stay in this order.
    LocalHTTPSServer server(json::array({
        {{"close", true}},
        {{"status", 200}, {"body", std::string(100000, 'x')}, {"close_mid_body", true}},
        {{"raw", "SSH-2.0-OpenSSH_9.2\r\n\r\n"}},
    }));
    const auto client = clientFor(server);
    for (const char* expectedStart :
         {"Server returned nothing", "Transferred a partial file", "Unsupported protocol"}) {
        const auto error = summarizerErrorOf([&] { client.send(smallBody, "k"); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), SummarizerError::Case::network);
        // rfind with position 0 finds the text only at the very start, so this is a prefix test
        // that leaves whatever follows open.
        EXPECT_EQ(error->text().rfind(expectedStart, 0), 0u) << error->text();
    }
}

TEST(CurlHTTPTransport, RefusesACertificateItCannotVerify) {
    LocalHTTPSServer server(json::array({{{"status", 200}, {"body", "secret answer"}}}),
                            LocalHTTPSServer::Certificate::signedByOtherCA);
    // Tries both ways of choosing trusted CAs: the server's CA file, which did not sign this
    // certificate, and the transport's default without a file.
    for (const auto& transport : {std::make_shared<CurlHTTPTransport>(server.caFile()),
                                  std::make_shared<CurlHTTPTransport>()}) {
        const AnthropicClient client(transport, server.endpoint());
        const auto error = summarizerErrorOf([&] { client.send(smallBody, "sk-secret-key"); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), SummarizerError::Case::network);
        EXPECT_NE(error->text().find("certificate"), std::string::npos) << error->text();
        EXPECT_EQ(std::string(error->what()).find("sk-secret-key"), std::string::npos);
    }
    // The handshake fails before an HTTP request is sent, so the server has neither the body nor
    // the key.
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHTTPTransport, NoServerListeningFailsAsNetwork) {
    // The server is started only to obtain a port number and is gone when the inner scope ends,
    // which leaves a port where very probably nothing listens.
    int port = 0;
    {
        LocalHTTPSServer server(json::array());
        port = server.port();
    }
    const AnthropicClient client(std::make_shared<CurlHTTPTransport>(),
                                 "https://127.0.0.1:" + std::to_string(port) + "/v1/messages");
    const auto error = summarizerErrorOf([&] { client.send(smallBody, "k"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), SummarizerError::Case::network);
    EXPECT_EQ(error->text().rfind("Couldn't connect to server", 0), 0u) << error->text();
}

TEST(CurlHTTPTransport, AKeyWithALineBreakIsRefusedAndNeverEchoed) {
    LocalHTTPSServer server(json::array({{{"status", 200}}}));
    const auto client = clientFor(server);
    // Put into a header unchecked, the text after the line break would become a header line of its
    // own. The search below uses only "sk-abc", the part before the break, so that a partial echo
    // is found too.
    const std::string key = "sk-abc\r\nX-Injected: 1";
    const auto error = summarizerErrorOf([&] { client.send(smallBody, key); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), SummarizerError::Case::network);
    EXPECT_EQ(std::string(error->what()).find("sk-abc"), std::string::npos) << error->what();
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHTTPTransport, TimeOutOfTheRequestIsReportedAsTimedOut) {
    LocalHTTPSServer server(json::array({{{"stall", true}}}));
    // Uses the transport directly because the client sets its own 60 seconds, far too long for a
    // test.
    const CurlHTTPTransport transport(server.caFile());
    HTTPRequest request;
    request.url = server.endpoint();
    request.method = "POST";
    request.body = "{}";
    request.timeoutSeconds = 0.5;
    const auto start = std::chrono::steady_clock::now();
    try {
        transport.send(request);
        FAIL() << "no time-out";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut) << error.what();
    }
    // The lower bound lies 0.05 s under the limit of 0.5 s to allow for timer rounding; the upper
    // one leaves room for a slow machine but would expose a limit that is ignored.
    EXPECT_GE(secondsSince(start), 0.45);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST(CurlHTTPTransport, StopAbandonsTheExchangeAtOnceAndDropsTheConnection) {
    LocalHTTPSServer server(json::array({{{"stall", true}}}));
    const auto client = clientFor(server);
    std::stop_source stop;
    // Waits until the server has seen the request, so that the stop hits a running exchange and
    // not one that has yet to start. Being declared after server and stop, the thread is joined
    // before either is destroyed.
    std::jthread canceller([&] {
        if (server.requestSeen().await())
            stop.request_stop();
    });
    const auto error = summarizerErrorOf([&] { client.send(smallBody, "k", stop.get_token()); });
    // A stop during a curl transfer surfaces as a network error with this text, not as a
    // CancellationError.
    EXPECT_EQ(error, SummarizerError::network("cancelled"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server notices the dropped connection within its polling interval.
    ASSERT_TRUE(sorvel::test::waitUntil([&] { return !server.droppedConnections().empty(); }));
    const auto dropped = server.droppedConnections();
    EXPECT_EQ(dropped.size(), 1u);
    // The server would stall for minutes; by its clock the client left soon after asking.
    EXPECT_LT(dropped[0] - requests[0].arrivalSeconds, 10.0);
}

TEST(CurlHTTPTransport, TensOfMegabytesArriveWholeWhenTheRequestSetsNoCap) {
    // Each body part is a text with a repeat count: 10 bytes times 3,000,000 gives the 30,000,000
    // checked below. The bare transport is used because the client stops at 8388608 bytes.
    LocalHTTPSServer server(
        json::array({{{"status", 200}, {"body_parts", {{"0123456789", 3'000'000}}}}}));
    const CurlHTTPTransport transport(server.caFile());
    HTTPRequest request;
    request.url = server.endpoint();
    const auto body = transport.send(request).body;
    ASSERT_EQ(body.size(), 30'000'000u);
    // The last ten bytes must be a whole repeat, which shows that the tail was neither lost nor
    // shifted.
    EXPECT_EQ(body.substr(29'999'990), "0123456789");
}

TEST(CurlHTTPTransport, AnAnswerPastTheCapStopsTheTransfer) {
    struct Case {
        std::size_t bodyBytes;
        bool fits;
    };
    // The cap counts header lines too: a body of the cap's size itself does not fit.
    const std::size_t cap = 64 * 1024;
    // With a cap of 65536, a body of 63536 leaves 2000 bytes for the header lines and fits, while
    // a body of 65536 goes over through its headers alone. The last case, 3276800 bytes, is far
    // past the cap.
    for (const auto& c :
         {Case{1000, true}, Case{cap - 2000, true}, Case{cap, false}, Case{50 * cap, false}}) {
        SCOPED_TRACE(c.bodyBytes);
        LocalHTTPSServer server(
            json::array({{{"status", 200}, {"body_parts", {{"x", c.bodyBytes}}}}}));
        const CurlHTTPTransport transport(server.caFile());
        HTTPRequest request;
        request.url = server.endpoint();
        request.maxResponseBytes = cap;
        try {
            EXPECT_EQ(transport.send(request).body.size(), c.bodyBytes);
            EXPECT_TRUE(c.fits);
        } catch (const HTTPTransportError& error) {
            EXPECT_FALSE(c.fits);
            EXPECT_EQ(error.kind(), HTTPTransportError::Kind::responseTooLarge);
            EXPECT_STREQ(error.what(), "answer larger than 65536 bytes");
        }
    }
}

namespace {
// A field of /proc/self/status in kB (VmRSS, VmHWM).
long statusKilobytes(const std::string& field) {
    // A line looks like "VmRSS:   1234 kB". The colon in the comparison keeps a longer field name
    // from matching, and stol skips the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    ADD_FAILURE() << field << " not in /proc/self/status";
    return 0;
}
} // namespace

TEST(AnthropicClient, AHundredMegabyteAnswerIsCutOffWithBoundedMemory) {
    LocalHTTPSServer server(
        json::array({{{"status", 200}, {"body_parts", {{std::string(1000, 'z'), 100'000}}}}}));
    const auto client = clientFor(server);
    // Reset the peak to the present size, so the peak after the call is this call's own.
    {
        // The inner scope closes the stream, which flushes the write before the figures are read.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = statusKilobytes("VmRSS");
    // Checks that the reset took effect. Otherwise a peak left by an earlier test would be charged
    // to this call.
    ASSERT_LE(statusKilobytes("VmHWM"), before + 1024);
    try {
        client.send(smallBody, "k");
        FAIL() << "a 100 MB answer was accepted";
    } catch (const SummarizerError& error) {
        // 8388608 is 8 * 1024 * 1024, the cap the client puts on its requests; going past it is
        // reported as invalidResponse, not as network.
        EXPECT_EQ(error, SummarizerError::invalidResponse("answer larger than 8388608 bytes"));
    }
    EXPECT_LT(statusKilobytes("VmHWM") - before, 100 * 1024);
}
