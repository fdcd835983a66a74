/*
 * Runs a Python HTTPS server as a child process for a test and reads back what it received. The
 * constructor copies a day's cached openssl certificates and the JSON answers into a folder of the
 * object's own, spawns the script with pipes on its standard input and output, and takes the port
 * from the first output line. From then on a reader thread turns each "seen" line into an arrival
 * at the latch. requests() and droppedConnections() parse requests.jsonl in that folder. stop()
 * must end the child before it joins the thread, since the thread leaves its loop when the pipe
 * ends.
 */
#include "Support/LocalHTTPSServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace sorvel::test {

namespace {

// Goes through the shell, so quoting and redirections in the command work; a non-zero status
// throws with the whole command in the message.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// A test CA, a second CA nobody trusts, and a certificate for 127.0.0.1 signed by one of them.
void makeCertificates(const std::filesystem::path& dir, LocalHTTPSServer::Certificate which) {
    // Quoted so that a folder name with spaces stays one word in the shell commands below.
    const std::string d = "'" + dir.string() + "'";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string quiet = " 2>>" + d + "/openssl.log";
    run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj '/CN=Sorvel Test CA'" + quiet);
    run("openssl req -x509" + key + " -keyout " + d + "/other.key -out " + d +
        "/other.pem -days 2 -subj '/CN=Untrusted CA'" + quiet);
    run("openssl req" + key + " -keyout " + d + "/server.key -out " + d +
        "/server.csr -subj '/CN=127.0.0.1'" + quiet);
    writeTextFile(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // The choice affects the signature alone. ca.pem is made in both cases, so with "other" the
    // file caFile() names exists but does not verify the server.
    const std::string ca = which == LocalHTTPSServer::Certificate::signedByTestCA ? "ca" : "other";
    run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/" + ca + ".pem -CAkey " + d +
        "/" + ca + ".key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d +
        "/ext.cnf" + quiet);
}

// The certificates for WHICH, made once a day for every server of every test process: four
// openssl runs per server added up to seconds of a loaded machine's time over the suite. They
// are valid for two days, so a set made today always has a day left. Made beside their place and
// renamed into it, so that a process never sees a half-made set.
std::filesystem::path sharedCertificates(LocalHTTPSServer::Certificate which) {
    // Whole days since the epoch, rounded down: 172900 seconds give 2. The number goes into the
    // folder name, so a new day leads to a new set.
    const auto today = std::chrono::duration_cast<std::chrono::days>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const bool testCA = which == LocalHTTPSServer::Certificate::signedByTestCA;
    const auto cache = sharedCacheFolder();
    const auto folder =
        cache / ("https-certificates-" + std::string(testCA ? "test-ca-" : "other-ca-") +
                 std::to_string(today));
    // Existence is enough of a check, because a folder gets this name by the rename below, after
    // its certificates are complete.
    if (std::filesystem::exists(folder))
        return folder;
    // mkdtemp writes the unique name over the X characters in place. The folder lies in the cache
    // itself, so the rename stays within one parent folder and need not cross file systems.
    std::string pattern = (cache / "https-certificates-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for certificates in " + pattern);
    const std::filesystem::path made = pattern;
    makeCertificates(made, which);
    std::error_code error;
    // Renaming onto a folder that already has files in it fails. The error_code overload turns
    // that into a value, so losing the race leads to the other process's set and not to an
    // exception.
    std::filesystem::rename(made, folder, error);
    if (error) // another process put its set there first
        std::filesystem::remove_all(made, error);
    return folder;
}

// Collects output up to the first newline and returns everything read so far, which may include
// the beginning of later lines. The caller must keep what follows the newline.
std::string readPortLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (line.find('\n') == std::string::npos) {
        // Worked out anew on each pass, so the 90 seconds bound the whole wait and not each single
        // read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            throw std::runtime_error("the test HTTPS server did not start");
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("the test HTTPS server exited at start");
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

} // namespace

LocalHTTPSServer::LocalHTTPSServer(const nlohmann::json& answers, Certificate certificate,
                                   std::shared_ptr<RequestSeenLatch> requestSeen)
    : directory_("https-server"), requestSeen_(std::move(requestSeen)) {
    // Each server works on its own copies, so the shared set stays as it was made and caFile() can
    // point into this object's folder.
    for (const auto& entry : std::filesystem::directory_iterator(sharedCertificates(certificate)))
        std::filesystem::copy_file(entry.path(), directory_ / entry.path().filename());
    writeTextFile(directory_ / "script.json", answers.dump());

    int input[2];
    int output[2];
    // Close-on-exec keeps the original pipe descriptors out of the child. The copies that dup2
    // puts at 0 and 1 do not carry the flag, so those two survive the exec.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string log = (directory_ / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string script =
        std::string(SORVEL_SOURCE_DIR) + "/Tests/Support/scripted_https_server.py";
    const std::string dir = directory_.path().string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), dir.c_str(), nullptr};
    const int spawned =
        posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too. If this process kept the write end of the output
    // pipe, the reads would not see its end after the child exits.
    close(input[0]);
    close(output[1]);
    stdinFd_ = input[1];
    if (spawned != 0) {
        close(output[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }
    outputFd_ = output[0];
    std::string rest;
    // A constructor that throws gets no destructor call, so the child and both descriptors have to
    // be released here. The reader thread has not started yet, and stop() skips the join.
    try {
        rest = readPortLine(outputFd_);
        // stoi stops at the first character that is not a digit, so "43117\nseen\n" gives 43117.
        port_ = std::stoi(rest);
    } catch (...) {
        stop();
        throw;
    }
    // Every further line says the server recorded one more request.
    rest.erase(0, rest.find('\n') + 1);
    // Takes its own copy of the text that came in along with the port. If the first read returned
    // "43117\nseen\nse", the thread starts with "seen\nse": it reports one arrival and keeps "se"
    // until the remainder of that line is read.
    reader_ = std::thread([this, rest]() mutable {
        char buffer[256];
        for (;;) {
            for (auto at = rest.find('\n'); at != std::string::npos; at = rest.find('\n')) {
                if (rest.compare(0, at, "seen") == 0)
                    requestSeen_->arrive();
                rest.erase(0, at + 1);
            }
            const ssize_t n = read(outputFd_, buffer, sizeof buffer);
            if (n <= 0)
                return; // the server is gone
            rest.append(buffer, static_cast<size_t>(n));
        }
    });
}

LocalHTTPSServer::~LocalHTTPSServer() {
    stop();
}

// Can be called again without effect, because each handle is reset once released; the destructor
// relies on that. The output descriptor is closed last, after the join, since the reader thread
// uses it until then.
void LocalHTTPSServer::stop() {
    if (stdinFd_ >= 0)
        close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (reader_.joinable())
        reader_.join(); // the server's end closed its output
    if (outputFd_ >= 0)
        close(outputFd_);
    outputFd_ = -1;
}

std::string LocalHTTPSServer::endpoint() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/v1/messages";
}

// Parses the file afresh at each call, so the result holds the requests recorded up to now.
// Entries with an "event" key are not requests and are passed over; a missing field makes at()
// throw.
std::vector<RecordedRequest> LocalHTTPSServer::requests() const {
    std::vector<RecordedRequest> requests;
    std::ifstream in(directory_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line);
        if (entry.contains("event"))
            continue;
        RecordedRequest request;
        request.method = entry.at("method");
        request.path = entry.at("path");
        for (const auto& header : entry.at("headers"))
            request.headers.emplace_back(header.at(0), header.at(1));
        request.body = entry.at("body");
        request.arrivalSeconds = entry.at("t");
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<double> LocalHTTPSServer::droppedConnections() const {
    std::vector<double> times;
    std::ifstream in(directory_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line);
        // Request entries have no "event" key, so value() falls back to the empty string and they
        // do not match.
        if (entry.value("event", "") == "closed")
            times.push_back(entry.at("t"));
    }
    return times;
}

double LocalHTTPSServer::serverNow() {
    // Python's time.monotonic() reads CLOCK_MONOTONIC on Linux.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds with a fraction: 12 s and 500000000 ns give 12.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace sorvel::test
