#pragma once

#include "Support/RequestSeenLatch.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel::test {

// What the server received for one request.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;
    double arrivalSeconds = 0; // on the server's monotonic clock
};

// A real HTTPS server on 127.0.0.1 (scripted_https_server.py beside this file) with a
// certificate for 127.0.0.1 made by openssl for this test. Each request gets the next
// scripted answer (the last one repeats; see the script for the answer fields). Each recorded
// request arrives at `requestSeen` (from a reader thread of this object), so a test can act
// once the server has seen a request. The server stops when the object goes away.
class LocalHTTPSServer {
public:
    enum class Certificate {
        signedByTestCA, // caFile() trusts it
        signedByOtherCA // a CA nobody trusts: every client must refuse it
    };

    explicit LocalHTTPSServer(
        const nlohmann::json& answers, Certificate certificate = Certificate::signedByTestCA,
        std::shared_ptr<RequestSeenLatch> requestSeen = std::make_shared<RequestSeenLatch>());
    ~LocalHTTPSServer();
    LocalHTTPSServer(const LocalHTTPSServer&) = delete;
    LocalHTTPSServer& operator=(const LocalHTTPSServer&) = delete;

    int port() const { return port_; }
    std::string endpoint() const; // https://127.0.0.1:<port>/v1/messages
    std::filesystem::path caFile() const { return directory_ / "ca.pem"; }

    std::vector<RecordedRequest> requests() const;
    const RequestSeenLatch& requestSeen() const { return *requestSeen_; }
    // Server times at which a client dropped a connection the server was stalling.
    std::vector<double> droppedConnections() const;
    // The server's monotonic clock, for comparing with arrival times.
    static double serverNow();

private:
    void stop();

    TemporaryDirectory directory_;
    int pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    std::shared_ptr<RequestSeenLatch> requestSeen_;
    int outputFd_ = -1;
    std::thread reader_;
};

} // namespace sorvel::test
