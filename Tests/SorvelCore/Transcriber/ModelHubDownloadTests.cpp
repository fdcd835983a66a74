// The download path against a stand-in model hub on 127.0.0.1 (ModelHubTestServer.py), with
// real files and the real coordinator and gate; only the engine is a fake.
#include "ModelTestSupport.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/HTTPDownloader.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelHubDownloader.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace sorvel;
using namespace sorvel::test;
using namespace sorvel::modeltest;
using Kind = ModelPreparationState::Kind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* tinyRepository = "openai/whisper-tiny";
// Behaviours are keyed by repository and file name, so this string selects the weights file in the
// hub's behaviour table. It can be built during static initialisation because tinyRepository is
// constexpr.
const std::string weights = std::string(tinyRepository) + "/model.safetensors";

// GoogleTest builds a new fixture object for each test, so the hub, its request log, its
// behaviours and the engine counts are not shared between tests. By the time a test body runs, the
// repository is published and the hub endpoint is in use. A test only has to set the behaviour it
// needs before the first load.
class ModelHubDownload : public ::testing::Test {
protected:
    ModelHubDownload() : root_("hub"), server_(root_.path()) {
        published_ = server_.publish(tinyRepository, 200'000);
        useHubEndpoint(server_);
    }

    // Gives the path under the default base folder, worked out with the manager's own functions. A
    // test that passes its own base folder has to compute the path from that base instead, as the
    // table of bad downloads does.
    fs::path tinyFolder() const {
        return ModelManager::expectedModelFolder(WhisperModel::tiny,
                                                 ModelManager::modelFolderURL());
    }

    // The model folder holds exactly what the hub published.
    void expectPublishedFiles(const fs::path& folder) {
        // Only the published names are compared, byte for byte. Additional files in the folder
        // pass, which the test with user-notes.txt relies on.
        for (const auto& [name, bytes] : published_)
            EXPECT_EQ(readTextFile(folder / name), bytes) << name;
        // The staging folder must be gone after a success, so a finished download leaves one copy
        // of the files and nothing half-done beside it.
        EXPECT_FALSE(fs::exists(ModelHubDownloader::stagingFolder(folder)));
    }

    // Slow enough that several progress reports happen and callers can join.
    nlohmann::json slowWeights() const {
        // The small chunks and the delay stretch only the weights transfer; the other five files
        // are served as usual. Tests that need other timings write their own table instead.
        return {{weights, {{"mode", "slow"}, {"chunk", 16'000}, {"delay", 0.03}}}};
    }

    // Declared before server_, because members are built in declaration order and the server is
    // constructed from this path. Destruction runs in reverse, so the server goes before the
    // folder it was given.
    TemporaryDirectory root_;
    HubTestServer server_;
    // Maps each file name to its expected bytes. A test that replaces a file on the server and
    // then calls expectPublishedFiles must make the same change here.
    std::map<std::string, std::string> published_;
    // Counts the engines it is asked for, which lets a test show that a failed download never got
    // as far as creating one.
    FakeEngineFactory factory_;
};

// Shared event list for cross-thread ordering checks.
struct Events {
    // Guards list, because state callbacks add events from the loading threads while the test
    // thread polls through indexOf.
    std::mutex lock;
    std::vector<std::string> list;
    void add(const std::string& event) {
        std::lock_guard guard(lock);
        list.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can search or compare it while other
    // threads keep adding.
    std::vector<std::string> get() {
        std::lock_guard guard(lock);
        return list;
    }
    // -1 when the event has not happened (yet).
    ptrdiff_t indexOf(const std::string& event) {
        // Searches one snapshot, so both iterators belong to the same vector even if events arrive
        // meanwhile. With {"first checking", "first preparing"} the result for "first preparing"
        // is 1.
        const auto all = get();
        const auto found = std::find(all.begin(), all.end(), event);
        return found == all.end() ? -1 : found - all.begin();
    }
};

} // namespace

TEST_F(ModelHubDownload, ACompleteFolderIsUsedWithoutAnyRequest) {
    writeCheckpoint(tinyFolder(), 64);
    StateRecorder states;
    StderrCapture capture;
    // The empty braces are a default stop token, which can never be triggered, so this load cannot
    // be cancelled.
    auto engine = ModelManager::loadEngine(WhisperModel::tiny, states.callback(), {}, factory_);
    const auto log = capture.stop();
    // The unfiltered list covers HEAD as well as GET, so not even the sizes may be asked for when
    // the folder is complete.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_NE(log.find("Model 'tiny' found complete at " + tinyFolder().string() +
                       " (model files reused locally)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(states.kindsWithoutDownloads(),
              (std::vector<Kind>{Kind::checking, Kind::preparing, Kind::ready}));
    EXPECT_TRUE(states.downloadFractions().empty());
}

TEST_F(ModelHubDownload, DownloadsEveryFileIntoPlaceWithProgressOverAllBytes) {
    // The weights come the way the hub sends large files: a redirect that names the size.
    server_.setBehaviour(
        {{weights,
          {{"mode", "redirect"}, {"cdn_mode", "slow"}, {"chunk", 16'000}, {"delay", 0.02}}}});
    StateRecorder states;
    StderrCapture capture;
    auto engine = ModelManager::loadEngine(WhisperModel::tiny, states.callback(), {}, factory_);
    const auto log = capture.stop();

    expectPublishedFiles(tinyFolder());
    EXPECT_EQ(engine->modelFolder(), tinyFolder());
    EXPECT_EQ(states.kindsWithoutDownloads(),
              (std::vector<Kind>{Kind::checking, Kind::preparing, Kind::ready}));
    // Sorted order, a last value of 1.0 and a second-to-last value below 1.0 together mean that
    // 1.0 is reported exactly once. A run such as 0.4, 1.0, 1.0 would fail. The size check also
    // guards the index size() - 2.
    const auto fractions = states.downloadFractions();
    ASSERT_GE(fractions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_LT(fractions[fractions.size() - 2], 1.0);

    // Sizes first (HEAD for every file), then one GET per file.
    const auto requests = server_.requests();
    // A position of 0 from rfind with start 0 means "begins with", so this finds the first GET in
    // the order the hub logged its requests.
    const auto firstGet = std::find_if(requests.begin(), requests.end(),
                                       [](const std::string& r) { return r.rfind("GET", 0) == 0; });
    // Counting stops at the first GET, so a size request sent between two downloads would be
    // missed and the count would fall below six. The total needed for the fractions has to be
    // known before any file is fetched.
    EXPECT_EQ(std::count_if(requests.begin(), firstGet,
                            [](const std::string& r) { return r.rfind("HEAD /openai", 0) == 0; }),
              6);
    EXPECT_EQ(server_.requests("GET").size(), 7u) << "six files, the weights through the redirect";

    const auto lines = linesOf(log);
    EXPECT_EQ(lines.front(), "Making model 'tiny' available in " +
                                 ModelManager::modelFolderURL().string() + "...");
    // Both ends of the logged range are checked: the line for 0% shows that progress is reported
    // from the start, not only once a good part has arrived.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  model 'tiny': 100%"), lines.end()) << log;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  model 'tiny': 0%"), lines.end()) << log;
    EXPECT_EQ(lines.back(), "Model 'tiny' ready at " + tinyFolder().string());
}

TEST_F(ModelHubDownload, TwoConcurrentLoadsShareOneDownloadThroughThePreparationGate) {
    server_.setBehaviour(slowWeights());
    Events events;
    // The name is captured by value because load returns as soon as the thread is started, and a
    // reference to its parameter would then dangle. Events and the fixture outlive both loads, so
    // they can be captured by reference.
    const auto load = [&](const std::string& who) {
        return runAsync([&, who] {
            return ModelManager::loadEngine(
                WhisperModel::tiny,
                [&, who](const ModelPreparationState& s) {
                    // Download fractions are left out because their number depends on timing; what
                    // remains is a fixed list that can be compared whole.
                    if (s.kind != Kind::downloading)
                        events.add(who + " " + s.description());
                },
                {}, factory_);
        });
    };
    StderrCapture capture;
    auto first = load("first");
    // The state "checking" is reported only by the load that owns the gate. Waiting for it here
    // makes sure that the first load is inside before the second starts; otherwise either one
    // could win and the order below would be random.
    ASSERT_TRUE(eventually([&] { return events.indexOf("first checking") == 0; }));
    auto second = load("second");
    first.get();
    second.get();
    const auto log = capture.stop();

    // The second load reports nothing until the first is ready, so the gate is held over the whole
    // load, engine creation included, and not just over the download.
    EXPECT_EQ(events.get(),
              (std::vector<std::string>{"first checking", "first preparing", "first ready",
                                        "second checking", "second preparing", "second ready"}));
    // Six files give six GETs. A second download would make twelve, and the next check would find
    // two requests for the weights.
    EXPECT_EQ(server_.requests("GET").size(), 6u) << "one download only";
    EXPECT_EQ(server_.requests("GET /openai/whisper-tiny/resolve/main/model.safetensors").size(),
              1u);
    EXPECT_NE(log.find("Model 'tiny' found complete at"), std::string::npos)
        << "the second load found the folder the first one downloaded";
    expectPublishedFiles(tinyFolder());
}

TEST_F(ModelHubDownload, ALateJoinerFirstReceivesTheLatestFraction) {
    // Slower still, so the joiner surely arrives while the download runs.
    server_.setBehaviour({{weights, {{"mode", "slow"}, {"chunk", 16'000}, {"delay", 0.08}}}});
    // One lock serves both lists, since the callbacks run on other threads while the test thread
    // reads first.
    std::mutex lock;
    std::vector<double> first, second;
    StderrCapture capture;
    // Calls ensureModel directly, not loadEngine, so the preparation gate does not put the callers
    // in line. The second one can join the running download and receive its progress.
    auto a = runAsync([&] {
        return ModelManager::ensureModel(WhisperModel::tiny, [&](double f) {
            std::lock_guard guard(lock);
            first.push_back(f);
        });
    });
    // The joiner starts only after a fifth of the work is reported. Starting both at once would
    // leave open which caller began the download and what the joiner's first fraction should be.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !first.empty() && first.back() >= 0.2;
    }));
    auto b = runAsync([&] {
        return ModelManager::ensureModel(WhisperModel::tiny, [&](double f) {
            std::lock_guard guard(lock);
            second.push_back(f);
        });
    });
    EXPECT_EQ(a.get(), tinyFolder());
    EXPECT_EQ(b.get(), tinyFolder());
    capture.stop();
    // Both futures have been collected by now, so the calls that fill these lists have returned
    // and the lists can be read without the lock.
    ASSERT_FALSE(second.empty());
    EXPECT_GE(second.front(), 0.2) << "the joiner starts from the progress already made";
    // From its first fraction on, the joiner saw exactly what the first caller saw.
    const auto start = std::find(first.begin(), first.end(), second.front());
    // If first is 0.0, 0.1, 0.2, 0.3, 1.0 and second begins with 0.2, then second must be exactly
    // 0.2, 0.3, 1.0. Comparing doubles for equality works because both callers are handed the same
    // values, not values computed separately.
    ASSERT_NE(start, first.end());
    EXPECT_EQ(std::vector<double>(start, first.end()), second);
    EXPECT_EQ(server_.requests("GET").size(), 6u);
}

TEST_F(ModelHubDownload, BadDownloadsFailClearlyAndLeaveNothingComplete) {
    // A case can change how a file is served through behaviour, what it contains through
    // replacedFile, or both. expectedDetail is only a part of the message, so the wording around
    // it may vary.
    struct Case {
        std::string name;
        nlohmann::json behaviour;
        std::optional<std::pair<std::string, std::string>> replacedFile;
        std::string expectedDetail;
    };
    // The first four cases break the transfer itself. In the last two the files arrive without a
    // transfer error and it is their content that must be refused: cut-off JSON and a malformed
    // weights file.
    const std::vector<Case> cases{
        {"failure in mid-file",
         {{weights, {{"mode", "fail-midway"}}}},
         std::nullopt,
         "Transferred a partial file"},
        {"not found",
         {{std::string(tinyRepository) + "/preprocessor_config.json", {{"mode", "404"}}}},
         std::nullopt,
         "HTTP status 404"},
        {"redirect loop", {{weights, {{"mode", "redirect-loop"}}}}, std::nullopt, "redirects"},
        {"stall", {{weights, {{"mode", "stall"}, {"chunk", 100}}}}, std::nullopt, "too slow"},
        {"configuration not JSON", nlohmann::json::object(),
         std::make_pair("config.json", "{\"d_model\": 8,"), "config.json is not valid JSON"},
        {"truncated weights", nlohmann::json::object(),
         std::make_pair("model.safetensors", safetensorsBytes(4000, 2500)),
         "model.safetensors is malformed"},
    };
    // With these limits the stall case ends after about a second below 1,000 bytes per second, so
    // the test does not have to wait for the default limits.
    HTTPDownloader::Options quickToGiveUp;
    quickToGiveUp.stallBytesPerSecond = 1000;
    quickToGiveUp.stallSeconds = 1;
    quickToGiveUp.connectTimeoutSeconds = 5;
    const ModelHubDownloader hub(server_.endpoint(), HTTPDownloader(quickToGiveUp));
    // Adapts the hub object to the manager's downloader signature. It holds hub by reference, so
    // hub has to outlive the loop below.
    const ModelManager::Downloader downloader = [&](WhisperModel m, const fs::path& b,
                                                    const ProgressCallback& p, std::stop_token t) {
        return hub.download(m, b, p, t);
    };
    StderrCapture capture;
    for (const auto& c : cases) {
        // A new base folder for each case keeps files from an earlier case from making the next
        // one look complete.
        TemporaryDirectory base("base");
        // Publishing again undoes the replacement made by the case before. Without it the broken
        // config.json would still be there in the truncated weights case and could give the wrong
        // error. It has to come before replaceFile.
        published_ = server_.publish(tinyRepository, 200'000);
        if (c.replacedFile)
            server_.replaceFile(tinyRepository, c.replacedFile->first, c.replacedFile->second);
        server_.setBehaviour(c.behaviour);
        try {
            ModelManager::ensureModel(WhisperModel::tiny, base.path(), downloader, nullptr);
            // Records the failure and goes on, so one case without an error does not hide the
            // results of the cases after it.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SorvelError& error) {
            EXPECT_EQ(error.errorCase(), SorvelError::Case::modelUnavailable) << c.name;
            // The fixed start shows that the manager wrapped the error and names the model; the
            // detail checked next shows that the cause was kept.
            EXPECT_EQ(error.message().rfind("Downloading model 'tiny' failed: ", 0), 0u)
                << c.name << ": " << error.message();
            EXPECT_NE(error.message().find(c.expectedDetail), std::string::npos)
                << c.name << ": " << error.message();
        }
        const auto folder = ModelManager::expectedModelFolder(WhisperModel::tiny, base.path());
        EXPECT_FALSE(ModelManager::isModelComplete(folder)) << c.name;
        EXPECT_FALSE(fs::exists(ModelHubDownloader::stagingFolder(folder))) << c.name;
    }
    capture.stop();
}

TEST_F(ModelHubDownload, AFailedLoadLeavesNothingCompleteAndTheNextAttemptDownloadsAgain) {
    server_.setBehaviour({{weights, {{"mode", "fail-midway"}}}});
    StateRecorder states;
    StderrCapture capture;
    try {
        ModelManager::loadEngine(WhisperModel::tiny, states.callback(), {}, factory_);
        FAIL() << "expected modelUnavailable";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::modelUnavailable);
        EXPECT_EQ(
            error.message().rfind("Downloading model 'tiny' failed: Transferred a partial file", 0),
            0u)
            << error.message();
    }
    // Checked on disk and through isReady, because a later load decides by completeness whether it
    // may skip the download.
    EXPECT_FALSE(ModelManager::isModelComplete(tinyFolder()));
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    EXPECT_EQ(factory_.createCount.load(), 0);
    // The list ends at "checking": "preparing" belongs to engine creation, which is not reached
    // when the files are missing.
    EXPECT_EQ(states.kindsWithoutDownloads(), std::vector<Kind>{Kind::checking});

    // An empty table puts the hub back to normal serving. The load that follows also shows that
    // the failed one gave the preparation gate back, since it would otherwise wait forever.
    server_.setBehaviour(nlohmann::json::object());
    EXPECT_NO_THROW(ModelManager::loadEngine(WhisperModel::tiny, nullptr, {}, factory_));
    capture.stop();
    expectPublishedFiles(tinyFolder());
    EXPECT_TRUE(ModelManager::isReady(WhisperModel::tiny));
}

TEST_F(ModelHubDownload, UnknownSizesCountOnlyTheKnownFilesAndReachOneAtTheEnd) {
    // The tokenizer comes chunked with no size anywhere; the weights have one.
    const std::string tokenizer = std::string(tinyRepository) + "/tokenizer.json";
    // The file is changed on the server and in published_ alike, because expectPublishedFiles
    // compares the folder with published_.
    server_.replaceFile(tinyRepository, "tokenizer.json", std::string(60'000, 't'));
    published_["tokenizer.json"] = std::string(60'000, 't');
    server_.setBehaviour({{tokenizer, {{"mode", "chunked"}, {"chunk", 10'000}, {"delay", 0.02}}},
                          {weights, {{"mode", "slow"}, {"chunk", 25'000}, {"delay", 0.01}}}});
    std::vector<double> fractions;
    StderrCapture capture;
    ModelManager::ensureModel(WhisperModel::tiny, [&](double f) { fractions.push_back(f); });
    capture.stop();
    expectPublishedFiles(tinyFolder());
    ASSERT_GE(fractions.size(), 3u);
    // The tokenizer's 60,000 bytes cannot be part of the total, so the known files alone could
    // reach their full size while it is still arriving. The fraction must stay below 1 until the
    // whole download is finished.
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(
        std::all_of(fractions.begin(), fractions.end() - 1, [](double f) { return f < 1; }));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

TEST_F(ModelHubDownload, LeftoversAreNeverTrustedAndAnIncompleteFolderIsCompleted) {
    const auto folder = tinyFolder();
    // A crashed earlier run left a staging folder that even looks complete.
    const auto staging = ModelHubDownloader::stagingFolder(folder);
    // The checkpoint is written first and config.json is then overwritten, so the text "stale" is
    // what a reused staging folder would carry into the model folder, where expectPublishedFiles
    // would notice it.
    writeCheckpoint(staging, 8);
    writeTextFile(staging / "config.json", "stale");
    // The model folder itself has a stale tokenizer and a file of the user's.
    fs::create_directories(folder);
    // With only these two files the folder is incomplete, so a download must run. The old
    // tokenizer has to be replaced even though a file of that name is already in place.
    writeTextFile(folder / "tokenizer.json", "old tokenizer");
    writeTextFile(folder / "user-notes.txt", "keep me");
    StderrCapture capture;
    EXPECT_EQ(ModelManager::ensureModel(WhisperModel::tiny, nullptr), folder);
    capture.stop();
    expectPublishedFiles(folder);
    // This rules out swapping the whole model folder for the staging folder: the download may only
    // put its own files in and must leave others alone.
    EXPECT_EQ(readTextFile(folder / "user-notes.txt"), "keep me");
}

TEST_F(ModelHubDownload, CancellationDuringADownloadClosesTheTransferAndLeavesNothingComplete) {
    // So slow that the transfer could never end within the test's limits on its own.
    server_.setBehaviour({{weights, {{"mode", "slow"}, {"chunk", 2'000}, {"delay", 0.5}}}});
    std::stop_source stop;
    StateRecorder states;
    StderrCapture capture;
    auto load = runAsync([&] {
        return ModelManager::loadEngine(WhisperModel::tiny, states.callback(), stop.get_token(),
                                        factory_);
    });
    // Waits for the request for the weights, so the stop arrives during that transfer and not
    // during the size requests or an earlier file.
    ASSERT_TRUE(eventually(
        [&] {
            return !server_
                        .requests("GET /" + std::string(tinyRepository) +
                                  "/resolve/main/model.safetensors")
                        .empty();
        },
        30s));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    // Waiting with a limit before get turns a stop that is ignored into a failed assertion instead
    // of a test that blocks on the future.
    ASSERT_EQ(load.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(load.get(), CancellationError);
    // The time is measured from the stop request. Three seconds is far less than the slow body
    // needs, so the load must have ended because of the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 3s);
    // The hub saw the client go away in mid-body.
    ASSERT_TRUE(eventually([&] { return !server_.transfers().empty(); }));
    EXPECT_EQ(server_.transfers(),
              std::vector<std::string>{"/openai/whisper-tiny/resolve/main/model.safetensors "
                                       "closed by the client"});
    // Nothing of it is left to pass for a model; only the weights were asked for in full.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    // Not only is the model incomplete, its folder does not exist at all: files finished before
    // the weights were not moved into place one by one.
    EXPECT_FALSE(fs::exists(tinyFolder()));
    EXPECT_FALSE(fs::exists(ModelHubDownloader::stagingFolder(tinyFolder())));
    EXPECT_EQ(factory_.createCount.load(), 0);
    EXPECT_EQ(states.kindsWithoutDownloads(), std::vector<Kind>{Kind::checking});

    // The next attempt downloads afresh and completes.
    server_.setBehaviour(nlohmann::json::object());
    EXPECT_NO_THROW(ModelManager::loadEngine(WhisperModel::tiny, nullptr, {}, factory_));
    capture.stop();
    expectPublishedFiles(tinyFolder());
    // One request belongs to the cancelled attempt and one to the attempt that completed.
    EXPECT_EQ(server_.requests("GET /openai/whisper-tiny/resolve/main/model.safetensors").size(),
              2u);
}

TEST_F(ModelHubDownload, PreparingThenUsingASessionLoadsTwiceButDownloadsOnce) {
    // Both the preparation and the session load through this one function, so all engines come
    // from factory_ and its counts cover both loads.
    const SpeechModelLoader loader = [&](WhisperModel m, const ModelStateCallback& s,
                                         std::stop_token t) {
        return ModelManager::loadEngine(m, s, t, factory_);
    };
    StderrCapture capture;
    EXPECT_EQ(ModelManager::prepareModel(WhisperModel::tiny, nullptr, {}, loader), tinyFolder());
    // Taken after the preparation, this count includes HEAD and GET, so the later comparison shows
    // that the session's load did not contact the hub at all.
    const auto requestsAfterPrepare = server_.requests().size();
    SpeechModelSession session(loader);
    StateRecorder states;
    session.withEngine(WhisperModel::tiny, states.callback(), [](SpeechModelEngine&) { return 0; });
    session.release();
    capture.stop();
    EXPECT_EQ(factory_.createCount.load(), 2);
    // The first engine is the one prepareModel made. It was unloaded once by the preparation, and
    // the session neither reused it nor unloaded it again.
    EXPECT_EQ(factory_.created.at(0)->unloadCount.load(), 1);
    EXPECT_EQ(server_.requests().size(), requestsAfterPrepare);
    EXPECT_EQ(states.kindsWithoutDownloads(),
              (std::vector<Kind>{Kind::checking, Kind::preparing, Kind::ready}));
}

TEST_F(ModelHubDownload, HTTPDownloaderSizesStatusesAndCancellation) {
    const HTTPDownloader http;
    const auto url = [&](const std::string& file) {
        return server_.endpoint() + "/openai/whisper-tiny/resolve/main/" + file;
    };
    server_.setBehaviour(
        {{weights, {{"mode", "redirect"}}},
         {std::string(tinyRepository) + "/tokenizer.json", {{"mode", "chunked"}}},
         {std::string(tinyRepository) + "/config.json", {{"mode", "stall"}, {"chunk", 10}}}});
    EXPECT_EQ(http.contentLength(url("model.safetensors"), {}),
              published_["model.safetensors"].size());
    EXPECT_EQ(http.contentLength(url("tokenizer_config.json"), {}),
              published_["tokenizer_config.json"].size());
    // A chunked answer has no length, and that is reported as nullopt. Callers can thus tell an
    // unknown size from an empty file.
    EXPECT_EQ(http.contentLength(url("tokenizer.json"), {}), std::nullopt);
    try {
        http.contentLength(url("missing.bin"), {});
        ADD_FAILURE() << "expected a status error";
    } catch (const HTTPDownloadError& error) {
        // The kind separates an answer with an error status from a connection that failed; the
        // status code is checked only for the first.
        EXPECT_EQ(error.kind(), HTTPDownloadError::Kind::status);
        EXPECT_EQ(error.statusCode(), 404);
    }
    TemporaryDirectory dir("http");
    try {
        // Nothing is expected to listen on port 1, so the connection is refused and no status
        // exists. The text comes from libcurl.
        http.downloadToFile("http://127.0.0.1:1/none", dir / "x", nullptr, {});
        ADD_FAILURE() << "expected a transport error";
    } catch (const HTTPDownloadError& error) {
        EXPECT_EQ(error.kind(), HTTPDownloadError::Kind::transport);
        EXPECT_NE(std::string(error.what()).find("Couldn't connect to server"), std::string::npos)
            << error.what();
    }

    // A stop request ends a stalled transfer promptly with the plain cancellation error.
    std::stop_source stop;
    // The transfer runs on another thread because it stalls after the first bytes and would block
    // the test before it could request the stop.
    auto stalled = runAsync([&] {
        return http.downloadToFile(url("config.json"), dir / "config.json", nullptr,
                                   stop.get_token());
    });
    // Stopped once the hub has the request, so the transfer is really under way.
    ASSERT_TRUE(eventually(
        [&] {
            return !server_.requests("GET /openai/whisper-tiny/resolve/main/config.json").empty();
        },
        30s));
    stop.request_stop();
    ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(stalled.get(), CancellationError);

    // A progress callback that throws stops the transfer; its exception reaches the caller
    // instead of unwinding through libcurl.
    int calls = 0;
    try {
        http.downloadToFile(url("model.safetensors"), dir / "weights",
                            [&](std::uint64_t) {
                                ++calls;
                                throw std::runtime_error("progress display gone");
                            },
                            {});
        ADD_FAILURE() << "the callback's exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "progress display gone");
    }
    // The callback throws on its first call and must not be called again, although more of the
    // body could still arrive.
    EXPECT_EQ(calls, 1);
}
