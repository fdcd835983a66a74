/*
 * Drives the model manager through logging, ensuring, loading and preparing, with fake engines and
 * mostly with checkpoints written straight to disk or injected downloaders, so no test needs a
 * hub. Loads pass one shared preparation gate, then report checking, preparing and ready in that
 * order. For this reason several tests end with one more load: it could not finish if an earlier
 * failure or cancellation had kept the gate. The fake factory keeps the engines it made, so unload
 * counts can be read after the manager has let go of them.
 */
#include "ModelTestSupport.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelHubDownloader.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace sorvel;
using namespace sorvel::test;
using namespace sorvel::modeltest;
using Kind = ModelPreparationState::Kind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Makes the model complete in the default base folder, so no download is needed.
fs::path installModel(WhisperModel model) {
    // Helps only callers that use the default base folder. Tests that pass their own base write
    // the checkpoint there themselves.
    const auto folder = ModelManager::expectedModelFolder(model, ModelManager::modelFolderURL());
    writeCheckpoint(folder, 64);
    return folder;
}

// Returns the error by value so that callers can compare code and message in one step. An
// exception of another type is not caught and fails the test by itself.
SorvelError modelErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SorvelError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a SorvelError";
    // Something must be returned when nothing was thrown. This error differs from the
    // modelUnavailable errors the callers expect, so their comparison fails as well.
    return SorvelError::noTranscript();
}

} // namespace

TEST(ModelManagerProgress, LogsWholePercentsAndPassesTheFractionUnrounded) {
    std::vector<double> received;
    const auto progress =
        ModelManager::loggingProgress(WhisperModel::tiny, [&](double f) { received.push_back(f); });
    StderrCapture capture;
    // The values are out of order on purpose, since the function neither sorts nor holds back a
    // smaller value. Rounding is to the nearest percent: 0.426 gives 43, 0.004 gives 0, 0.999
    // gives 100 and 0.005, exactly half a percent, gives 1.
    for (double fraction : {0.426, 0.004, 0.999, 0.005, 1.0})
        progress(fraction);
    // Values that are not finite are dropped altogether. Seven calls are made, but five lines are
    // logged and five fractions passed on.
    progress(std::numeric_limits<double>::quiet_NaN());
    progress(std::numeric_limits<double>::infinity());
    const auto lines = linesOf(capture.stop());
    EXPECT_EQ(lines, (std::vector<std::string>{"  model 'tiny': 43%", "  model 'tiny': 0%",
                                               "  model 'tiny': 100%", "  model 'tiny': 1%",
                                               "  model 'tiny': 100%"}));
    EXPECT_EQ(received, (std::vector<double>{0.426, 0.004, 0.999, 0.005, 1.0}));

    // Without a callback it only logs.
    StderrCapture again;
    // The log uses the model's full identifier, not the short name of the enumerator.
    ModelManager::loggingProgress(WhisperModel::turbo, nullptr)(0.5);
    EXPECT_EQ(again.stop(), "  model 'large-v3-v20240930_turbo_632MB': 50%\n");

    // A caller's sink gets the same lines, without a prefix, and stderr none.
    std::vector<std::string> toSink;
    // This capture is here to show that stderr stays empty: a sink replaces the default output and
    // is not an addition to it.
    StderrCapture quiet;
    ModelManager::loggingProgress(WhisperModel::tiny, nullptr,
                                  [&](const std::string& line) { toSink.push_back(line); })(0.25);
    EXPECT_EQ(quiet.stop(), "");
    EXPECT_EQ(toSink, std::vector<std::string>{"  model 'tiny': 25%"});
}

TEST(ModelManagerEnsure, ACompleteFolderIsReusedWithoutDownloading) {
    TemporaryDirectory base("base");
    const auto folder = ModelManager::expectedModelFolder(WhisperModel::small, base.path());
    writeCheckpoint(folder, 16);
    int downloads = 0;
    StderrCapture capture;
    const auto result = ModelManager::ensureModel(
        WhisperModel::small, base.path(),
        [&](WhisperModel, const fs::path&, const ProgressCallback&, std::stop_token) -> fs::path {
            // A call would show twice, in the counter and in a result that is not the expected
            // folder.
            ++downloads;
            return "/nowhere";
        },
        nullptr);
    const auto lines = linesOf(capture.stop());
    EXPECT_EQ(result, folder);
    EXPECT_EQ(downloads, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Making model 'small' available in " + base.path().string() + "...");
    EXPECT_EQ(lines[1], "Model 'small' found complete at " + folder.string() +
                            " (model files reused locally)");
}

TEST(ModelManagerEnsure, DownloadFailuresBecomeModelUnavailableButCancellationDoesNot) {
    TemporaryDirectory base("base");
    // Throws a plain runtime_error, not a SorvelError, so the check below shows that the manager
    // does the wrapping and adds the model's name in front of the original text.
    const auto failing = [](WhisperModel, const fs::path&, const ProgressCallback&,
                            std::stop_token) -> fs::path {
        throw std::runtime_error("Couldn't connect to server");
    };
    StderrCapture capture;
    EXPECT_EQ(modelErrorOf([&] {
                  ModelManager::ensureModel(WhisperModel::base, base.path(), failing, nullptr);
              }),
              SorvelError::modelUnavailable(
                  "Downloading model 'base' failed: Couldn't connect to server"));
    // Cancellation has to keep its own type. Wrapped as modelUnavailable, a load the user stopped
    // could not be told from a failed one.
    const auto cancelled = [](WhisperModel, const fs::path&, const ProgressCallback&,
                              std::stop_token) -> fs::path { throw CancellationError(); };
    EXPECT_THROW(ModelManager::ensureModel(WhisperModel::base, base.path(), cancelled, nullptr),
                 CancellationError);

    // A successful download is announced with the folder it gave.
    const auto fine = [&](WhisperModel, const fs::path&, const ProgressCallback& p,
                          std::stop_token) -> fs::path {
        // The downloader is handed a progress callback that leads on to the caller's, so this 0.5
        // has to turn up in fractions unchanged.
        p(0.5);
        // This is neither the expected model folder nor a folder that exists. The manager returns
        // and announces what the downloader gave, without working out the path again or checking
        // the files there.
        return base / "somewhere";
    };
    std::vector<double> fractions;
    EXPECT_EQ(ModelManager::ensureModel(WhisperModel::base, base.path(), fine,
                                        [&](double f) { fractions.push_back(f); }),
              base / "somewhere");
    EXPECT_EQ(fractions, std::vector<double>{0.5});
    const auto log = capture.stop();
    EXPECT_NE(log.find("Model 'base' ready at " + (base / "somewhere").string() + "\n"),
              std::string::npos)
        << log;
}

TEST(ModelManagerEnsure, AnUncreatableBaseFolderIsReported) {
    TemporaryDirectory dir("data");
    // A regular file stands where the data folder should be, so creating a folder below it fails
    // with "Not a directory" whatever the user's permissions are.
    writeTextFile(dir / "file", "not a folder");
    ::setenv("XDG_DATA_HOME", (dir / "file").c_str(), 1);
    EXPECT_EQ(
        modelErrorOf([] { ModelManager::ensureModel(WhisperModel::tiny, nullptr); }),
        SorvelError::modelUnavailable("Could not create Sorvel model folder: Not a directory"));
    FakeEngineFactory factory;
    StateRecorder states;
    EXPECT_THROW(ModelManager::loadEngine(WhisperModel::tiny, states.callback(), {}, factory),
                 SorvelError);
    // The load reports "checking" before the base folder is created, so that state is still seen
    // although the load fails right after it.
    EXPECT_EQ(states.kindsWithoutDownloads(), std::vector<Kind>{Kind::checking});
    EXPECT_EQ(factory.createCount.load(), 0);
}

TEST(ModelManagerLoad, ReportsCheckingPreparingReadyAndHandsOutTheEngine) {
    const auto folder = installModel(WhisperModel::tiny);
    FakeEngineFactory factory;
    StateRecorder states;
    StderrCapture capture;
    auto engine = ModelManager::loadEngine(WhisperModel::tiny, states.callback(), {}, factory);
    capture.stop();
    EXPECT_EQ(engine->modelFolder(), folder);
    // Compares the full list, not the one with downloads filtered out, so a download state
    // reported for a model already on disk would fail here.
    EXPECT_EQ(states.states(),
              (std::vector<ModelPreparationState>{ModelPreparationState::checking(),
                                                  ModelPreparationState::preparing(),
                                                  ModelPreparationState::ready()}));
}

TEST(ModelManagerLoad, EngineCreationFailuresAreClassified) {
    installModel(WhisperModel::base);
    FakeEngineFactory factory;
    // Stands for an engine that cannot read its files. The message gets a different opening from a
    // download failure, which tells the user that the files were there but could not be used.
    factory.onCreate = [](const fs::path&, std::stop_token) {
        throw std::runtime_error("config.json: unexpected end of input");
    };
    StateRecorder states;
    StderrCapture capture;
    EXPECT_EQ(modelErrorOf([&] {
                  ModelManager::loadEngine(WhisperModel::base, states.callback(), {}, factory);
              }),
              SorvelError::modelUnavailable(
                  "Could not prepare the speech model. config.json: unexpected end of input"));
    factory.onCreate = [](const fs::path&, std::stop_token) { throw CancellationError(); };
    EXPECT_THROW(ModelManager::loadEngine(WhisperModel::base, states.callback(), {}, factory),
                 CancellationError);
    // The recorder was used for the failed and the cancelled load, so one pass over it covers
    // both.
    for (const auto kind : states.kindsWithoutDownloads())
        EXPECT_NE(kind, Kind::ready);
    // The gate was given back on both paths.
    factory.onCreate = nullptr;
    // A gate still held by one of the two loads would make this call wait forever, because its
    // empty stop token cannot end the wait.
    EXPECT_NO_THROW(ModelManager::loadEngine(WhisperModel::base, nullptr, {}, factory));
}

TEST(ModelManagerLoad, CancellationAtEachPointGivesThePlainCancellationError) {
    installModel(WhisperModel::small);
    FakeEngineFactory factory;
    StderrCapture capture;

    // Before the gate is owned: noticed once the gate is reached; nothing is done.
    {
        // The test itself takes the gate, so the load below has to queue behind it.
        ModelManager::preparationGate().acquire();
        std::stop_source stop;
        StateRecorder states;
        auto load = runAsync([&] {
            return ModelManager::loadEngine(WhisperModel::small, states.callback(),
                                            stop.get_token(), factory);
        });
        // The stop must come while the load is queued. Requested earlier, it could be seen before
        // the load reached the gate, and another path would be tested.
        ASSERT_TRUE(eventually([] { return ModelManager::preparationGate().waiterCount() == 1; }));
        stop.request_stop();
        // A stop request does not cut the wait for the gate short: the load is still queued 50 ms
        // later and throws only after the release.
        EXPECT_EQ(load.wait_for(50ms), std::future_status::timeout);
        ModelManager::preparationGate().release();
        EXPECT_THROW(load.get(), CancellationError);
        // Not even "checking" is reported, because the stop is looked at before any state is sent.
        EXPECT_TRUE(states.states().empty());
        EXPECT_EQ(factory.createCount.load(), 0);
    }
    // While the engine is created: the created engine is unloaded first, ready never comes.
    {
        std::stop_source stop;
        // The stop comes from inside the factory, which ignores it and still delivers an engine.
        // The manager then owns an engine nobody will receive and has to unload it before
        // throwing.
        factory.onCreate = [&](const fs::path&, std::stop_token) { stop.request_stop(); };
        StateRecorder states;
        EXPECT_THROW(ModelManager::loadEngine(WhisperModel::small, states.callback(),
                                              stop.get_token(), factory),
                     CancellationError);
        ASSERT_EQ(factory.created.size(), 1u);
        EXPECT_EQ(factory.created[0]->unloadCount.load(), 1);
        EXPECT_EQ(states.kindsWithoutDownloads(),
                  (std::vector<Kind>{Kind::checking, Kind::preparing}));
    }
    // The gate is free again after both.
    factory.onCreate = nullptr;
    // Runs on its own thread with a time limit, so a gate that was not given back shows as a
    // timeout instead of hanging the test.
    auto after = runAsync(
        [&] { return ModelManager::loadEngine(WhisperModel::small, nullptr, {}, factory); });
    EXPECT_EQ(after.wait_for(5s), std::future_status::ready);
}

TEST(ModelManagerPrepare, HoldsReadyBackUntilTheEngineIsUnloaded) {
    const auto folder = installModel(WhisperModel::tiny);
    FakeEngineFactory factory;
    std::vector<std::string> events;
    const SpeechModelLoader loader = [&](WhisperModel m, const ModelStateCallback& onState,
                                         std::stop_token t) {
        return ModelManager::loadEngine(m, onState, t, factory);
    };
    const ModelStateCallback onState = [&](const ModelPreparationState& state) {
        // Records how often the first engine had been unloaded at the moment each state arrived.
        // Before an engine exists there is nothing to ask, so the count is 0.
        const int unloads = factory.created.empty() ? 0 : factory.created[0]->unloadCount.load();
        events.push_back(state.description() + " unloads=" + std::to_string(unloads));
    };
    StderrCapture capture;
    // The inner load reports ready while its engine is still loaded. In the events it appears with
    // unloads=1, so prepareModel keeps that state back and passes it on only after the unload.
    EXPECT_EQ(ModelManager::prepareModel(WhisperModel::tiny, onState, {}, loader), folder);
    EXPECT_EQ(events, (std::vector<std::string>{"checking unloads=0", "preparing unloads=0",
                                                "ready unloads=1"}));

    // Cancelled after loading: the model is unloaded and ready never comes.
    events.clear();
    std::stop_source stop;
    factory.onCreate = [&](const fs::path&, std::stop_token) {};
    // Requests the stop after the inner load has finished, so loadEngine does not notice it. Only
    // prepareModel can react, with a loaded engine in hand and a ready state held back.
    const SpeechModelLoader stoppingLoader = [&](WhisperModel m, const ModelStateCallback& s,
                                                 std::stop_token t) {
        auto engine = loader(m, s, t);
        stop.request_stop();
        return engine;
    };
    EXPECT_THROW(
        ModelManager::prepareModel(WhisperModel::tiny, onState, stop.get_token(), stoppingLoader),
        CancellationError);
    EXPECT_EQ(factory.created.at(1)->unloadCount.load(), 1);
    // The counter in these events belongs to the first engine, which was unloaded in the first
    // half, so it reads 1 from the start. The second engine is checked separately above.
    EXPECT_EQ(events, (std::vector<std::string>{"checking unloads=1", "preparing unloads=1"}));
    EXPECT_TRUE(ModelManager::isModelComplete(folder)) << "the model stays on disk";
}

TEST(ModelManagerLoad, ThePreparationGateIsAlwaysTakenAfterASessionsOwnGate) {
    // Two sessions loading through the manager while each also releases: the gates nest the
    // same way everywhere, so this never deadlocks.
    installModel(WhisperModel::tiny);
    installModel(WhisperModel::base);
    FakeEngineFactory factory;
    const SpeechModelLoader loader = [&](WhisperModel m, const ModelStateCallback& s,
                                         std::stop_token t) {
        return ModelManager::loadEngine(m, s, t, factory);
    };
    // Each session has its own gate and both share the preparation gate, so a load holds two gates
    // at once. Two sessions are needed to have loads compete for the shared one.
    SpeechModelSession first(loader), second(loader);
    StderrCapture capture;
    std::vector<std::future<void>> users;
    for (int worker = 0; worker < 4; ++worker) {
        users.push_back(runAsync([&, worker] {
            // Workers 0 and 2 share the first session, 1 and 3 the second, so there is competition
            // within each session as well as between them.
            auto& session = worker % 2 == 0 ? first : second;
            for (int i = 0; i < 25; ++i) {
                // The worker number shifts the pattern: worker 0 asks for base at i = 0, 3, 6 and
                // worker 2 at i = 1, 4, 7. Users of one session therefore often want different
                // models and force it to switch engines.
                const auto model = (i + worker) % 3 == 0 ? WhisperModel::base : WhisperModel::tiny;
                session.withEngine(model, {}, [](SpeechModelEngine&) { return 0; });
                // Each worker releases five times in its 25 rounds, at different points: worker 1
                // at i = 1, 6, 11, 16 and 21.
                if (i % 5 == worker)
                    session.release();
            }
        }));
    }
    for (auto& user : users)
        ASSERT_EQ(user.wait_for(30s), std::future_status::ready) << "deadlock between gates";
    // A session may still hold the last engine it loaded. Both are released after the workers have
    // finished, so the count of unloads below is final.
    first.release();
    second.release();
    // Every engine that was made was unloaded exactly once.
    for (const auto& engine : factory.created)
        EXPECT_EQ(engine->unloadCount.load(), 1);
}

TEST(ModelManagerEnsure, AnEndpointThatIsNotHTTPIsRefusedBeforeAnyTransfer) {
    ::setenv("HF_ENDPOINT", "file:///etc", 1);
    StderrCapture capture;
    // The call has no downloader argument, so it takes the default path that reads the hub address
    // from the environment. The refused address is repeated in the message, which helps to find a
    // wrong setting.
    EXPECT_EQ(
        modelErrorOf([] { ModelManager::ensureModel(WhisperModel::tiny, nullptr); }),
        SorvelError::modelUnavailable("Downloading model 'tiny' failed: The model hub "
                                      "address is not an http or https address: file:///etc"));
    capture.stop();
    // The address is refused before the staging folder is made, so a wrong setting leaves no
    // staging folder behind.
    EXPECT_FALSE(fs::exists(ModelHubDownloader::stagingFolder(
        ModelManager::expectedModelFolder(WhisperModel::tiny, ModelManager::modelFolderURL()))));
}
