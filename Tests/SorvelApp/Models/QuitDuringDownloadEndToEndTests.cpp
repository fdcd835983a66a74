// The built `sorvel` quitting while it downloads its dictation model from the local hub (served
// slowly), and another copy started while it ends.
#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "LocalModelHub.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "Support/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString applicationId = QStringLiteral("com.sorvel.app");
const std::string weightsRequest = "GET /openai/whisper-tiny/resolve/main/model.safetensors";
const std::string weightsClosed =
    "/openai/whisper-tiny/resolve/main/model.safetensors closed by the client";

// One running copy of the application; its standard error is collected as it arrives.
class Copy {
public:
    Copy() {
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { errors_ += process_.readAllStandardError().toStdString(); });
        process_.start(builtAppExecutable(), {});
        process_.waitForStarted();
    }
    ~Copy() {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid(), SIGCONT);
            process_.kill();
            process_.waitForFinished();
        }
    }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    const std::string& errors() const { return errors_; }
    bool logged(const std::string& text) const { return errors_.find(text) != std::string::npos; }
    bool endedWithStatusZero() const {
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QProcess process_;
    std::string errors_;
};

bool nameOwnedBy(const QString& name, pid_t pid) {
    const auto owner = QDBusConnection::sessionBus().interface()->servicePid(name);
    return owner.isValid() && static_cast<pid_t>(owner.value()) == pid;
}

// The visible main window ("Sorvel") of the copy, or "".
std::string mainWindow(pid_t pid) {
    std::string id = runCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " --name '^Sorvel$' 2>/dev/null")
                         .output;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

class QuitDuringDownloadEndToEndWithTray : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("SORVEL_TEST_ROOT");
        ASSERT_NE(root, nullptr) << "run through the private-desktop wrapper";
        hub = std::make_unique<LocalModelHub>(fs::path(root) / "hub");
        ::setenv("HF_ENDPOINT", hub->endpoint().c_str(), 1);
        const auto weightBytes = hub->publishCraftedCheckpoint("openai/whisper-tiny");
        // 40 pieces half a second apart: only a stopped transfer ends within the limits below.
        const auto chunk = std::max<std::uintmax_t>(weightBytes / 40, 1);
        hub->setBehaviour(R"({"openai/whisper-tiny/model.safetensors": {"mode": "slow", )"
                          R"("chunk": )" +
                          std::to_string(chunk) + R"(, "delay": 0.5}})");
        // A set-up user with dictation on: its model is prepared from the start.
        const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Sorvel";
        fs::create_directories(config);
        std::ofstream(config / "defaults.json")
            << nlohmann::json{{"com.sorvel.app.settings.hasCompletedOnboarding", true},
                              {"com.sorvel.app.legal.acknowledgedVersion", "2026-09-10.1"},
                              {"com.sorvel.app.legal.shownVersion", "2026-09-10.1"},
                              {"com.sorvel.app.settings.dictationEnabled", true},
                              {"com.sorvel.app.settings.dictationWhisperModel", "tiny"}};
    }

    // Waits until the copy is receiving the weights.
    void waitForTheTransfer(const Copy& copy) {
        ASSERT_TRUE(waitFor(
            [&] {
                const auto requests = hub->requests();
                return std::find(requests.begin(), requests.end(), weightsRequest) !=
                       requests.end();
            },
            60s))
            << copy.errors();
    }

    std::unique_ptr<LocalModelHub> hub;
};

TEST_F(QuitDuringDownloadEndToEndWithTray, QuitEndsTheProcessAtOnceAndClosesTheTransfer) {
    Copy first;
    waitForTheTransfer(first);
    ASSERT_TRUE(waitFor([&] { return nameOwnedBy(applicationId, first.pid()); })) << first.errors();

    const auto quitAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !first.running(); }, 30s)) << first.errors();
    const auto took = std::chrono::steady_clock::now() - quitAt;
    // A few seconds at most on a loaded machine; the transfer alone would take minutes.
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_TRUE(first.endedWithStatusZero()) << first.errors();
    ASSERT_TRUE(waitFor([&] { return !hub->transfers().empty(); }));
    EXPECT_EQ(hub->transfers(), std::vector<std::string>{weightsClosed});
    // Nothing of the stopped download passes for the model.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));

    // The next start downloads it afresh and owns the name.
    Copy next;
    ASSERT_TRUE(waitFor([&] { return nameOwnedBy(applicationId, next.pid()); })) << next.errors();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto requests = hub->requests();
            return std::count(requests.begin(), requests.end(), weightsRequest) == 2;
        },
        60s))
        << next.errors();
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !next.running(); }, 30s)) << next.errors();
    EXPECT_TRUE(next.endedWithStatusZero()) << next.errors();
}

TEST_F(QuitDuringDownloadEndToEndWithTray, AStartWhileTheFirstCopyEndsWaitsForItAndOpensItsWindow) {
    Copy first;
    waitForTheTransfer(first);
    ASSERT_TRUE(waitFor([&] { return nameOwnedBy(applicationId, first.pid()); })) << first.errors();
    const QString quitting = applicationId + ".Quitting";
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    // Held in the middle of its ending, as a slow machine would hold it.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!bus->isServiceRegistered(quitting).value() && first.running() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    ASSERT_TRUE(nameOwnedBy(quitting, first.pid()))
        << "the first copy ended before it could be held\n"
        << first.errors();
    // Held before or after it gave up the application's name: a start waits for it either way.

    Copy second;
    ASSERT_TRUE(waitFor([&] { return second.logged("this copy waits for it to end"); }, 60s))
        << second.errors();
    EXPECT_TRUE(second.running());
    const pid_t firstPID = first.pid();
    ::kill(firstPID, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return !first.running(); }, 30s)) << first.errors();
    EXPECT_TRUE(first.endedWithStatusZero()) << first.errors();
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    // The hub notices the closed connection at its next write.
    ASSERT_TRUE(waitFor([&] { return !hub->transfers().empty(); }));
    EXPECT_EQ(hub->transfers().front(), weightsClosed);

    EXPECT_TRUE(waitFor([&] { return !mainWindow(second.pid()).empty(); }, 60s)) << second.errors();
    EXPECT_TRUE(second.logged("[SingleInstanceGuard] The running copy (pid " +
                              std::to_string(firstPID) +
                              ") has ended; this copy starts in its place"))
        << second.errors();
    EXPECT_FALSE(second.logged("not responding")) << second.errors();
    EXPECT_FALSE(second.logged("did not answer OpenMainWindow")) << second.errors();
    EXPECT_TRUE(nameOwnedBy(applicationId, second.pid()));
    ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !second.running(); }, 30s)) << second.errors();
    EXPECT_TRUE(second.endedWithStatusZero()) << second.errors();
}

} // namespace
} // namespace sorvel::test
