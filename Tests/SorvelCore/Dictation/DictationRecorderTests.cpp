// The recorder's bookkeeping over a scripted platform recorder, a manual clock and a sleeper
// that advances it: durations, the tail, overlapping starts and stops, failures, the folder.
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationRecorder.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/SorvelErrorCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>

using namespace sorvel;
using sorvel::test::errorFrom;
using sorvel::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Time here moves only when a test or the sleeper calls advance, so every duration in these tests
// is an exact sum and no test waits in real time.
class ManualClock final : public Clock {
public:
    double now() const override { return seconds.load(); }
    void advance(double by) { seconds = seconds.load() + by; }
    std::atomic<double> seconds{0};
};

// Advances the clock by what it is asked to sleep, running a scripted action meanwhile.
class ScriptedSleeper final : public RetrySleeper {
public:
    explicit ScriptedSleeper(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    // Returns at once: it notes the request, runs the scripted action and only then moves the
    // clock. A start() made by the action therefore still sees the time at which the sleep began.
    // The stop token is ignored.
    void sleep(std::uint64_t nanoseconds, std::stop_token) const override {
        sleeps.push_back(nanoseconds);
        if (duringSleep) {
            // The action is moved out and the member cleared before the call, so it runs for one
            // sleep only, even if it causes another sleep itself. The explicit null is needed
            // because a moved-from std::function has no specified state.
            auto action = std::move(duringSleep);
            duringSleep = nullptr;
            action();
        }
        clock_->advance(static_cast<double>(nanoseconds) / 1e9);
    }
    // Mutable because sleep() is const in the interface, yet has to record the call and use up the
    // action.
    mutable std::vector<std::uint64_t> sleeps;
    mutable std::function<void()> duringSleep;

private:
    std::shared_ptr<ManualClock> clock_;
};

// Shared between a take and the factory's list, so a test can still read it after the recorder has
// destroyed the take.
struct TakeState {
    fs::path file;
    bool recording = false;
    int stops = 0;
};

class ScriptedTake final : public DictationAudioRecorder {
public:
    ScriptedTake(std::shared_ptr<TakeState> state, bool refuse)
        : state_(std::move(state)), refuse_(refuse) {}
    bool record() override {
        // A refused take reports false and never counts as recording.
        state_->recording = !refuse_;
        return !refuse_;
    }
    void stop() override {
        ++state_->stops;
        state_->recording = false;
    }

private:
    std::shared_ptr<TakeState> state_;
    bool refuse_;
};

// Writes a small file for every take, as the platform would, and hands out scripted takes.
class ScriptedFactory final : public DictationAudioRecorderFactory {
public:
    std::unique_ptr<DictationAudioRecorder> makeRecorder(const fs::path& file) override {
        // Thrown before the file is written and the take is listed, so a failed creation leaves
        // both the folder's contents and takes as they were.
        if (failure)
            throw std::runtime_error(failure);
        std::ofstream(file) << "RIFF";
        takes.push_back(std::make_shared<TakeState>(TakeState{file}));
        // The value of refuse is copied into the take, so changing it later affects only later
        // takes. A refused take still has its file and its entry in takes.
        return std::make_unique<ScriptedTake>(takes.back(), refuse);
    }
    std::vector<std::shared_ptr<TakeState>> takes;
    const char* failure = nullptr;
    bool refuse = false;
};

// The callbacks given to the recorder capture this harness, so it must outlive the recorder. The
// tests declare it first, which destroys it last.
struct Harness {
    TemporaryDirectory tmp{"dictation"};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedSleeper> sleeper = std::make_shared<ScriptedSleeper>(clock);
    std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>();
    std::mutex trashedLock;
    std::vector<fs::path> trashed;
    bool trashFails = false;
    MicrophoneAuthorization::Status status = MicrophoneAuthorization::Status::authorized;

    // Not created by the harness: the tests use its absence to show that a call never got as far
    // as preparing storage.
    fs::path folder() const { return tmp / "takes"; }

    std::unique_ptr<DictationRecorder> recorder(bool realTrash = false) {
        // The status is read through the harness on each query, so a test can change it after the
        // recorder is built.
        DictationRecorder::Dependencies dependencies{
            .authorization = MicrophoneAuthorization([this] { return status; }),
            .recorderFactory = factory,
            .recordingsDirectory = folder(),
            .clock = clock,
            .sleeper = sleeper,
        };
        // With realTrash the dependency keeps its default, and the tests then look for the files
        // in the Trash under the XDG data home.
        if (!realTrash)
            dependencies.moveToTrash = [this](const fs::path& item) {
                // Throws before the item is noted, so trashed lists only moves that succeeded.
                if (trashFails)
                    throw SorvelError::captureFailed("no Trash here");
                std::lock_guard guard(trashedLock);
                trashed.push_back(item);
            };
        return std::make_unique<DictationRecorder>(std::move(dependencies));
    }
};

fs::path trashFolder() {
    return *XDGPaths::dataHome() / "Trash";
}

} // namespace

TEST(DictationRecorder, StopBeforeStartTouchesNothing) {
    Harness h;
    auto recorder = h.recorder();
    EXPECT_EQ(recorder->stop(), std::nullopt);
    EXPECT_TRUE(h.factory->takes.empty());
    EXPECT_TRUE(h.trashed.empty());
    EXPECT_TRUE(h.sleeper->sleeps.empty());
    EXPECT_FALSE(fs::exists(h.folder()));
}

// The limit applies to the held time plus the 0.25 s tail. Holding for 0.14 s gives 0.39 s and the
// take is trashed; holding for 0.15 s gives 0.40 s and it is kept.
TEST(DictationRecorder, TheTakesDurationWithItsTailDecidesKeepOrTrash) {
    struct Case {
        double heldSeconds; // from start() to stop(); the 0.25 s tail follows
        bool kept;
    };
    for (const auto& c : {Case{0.14, false}, Case{0.15, true}, Case{3.0, true}, Case{0.0, false}}) {
        // A fresh harness for each case, so the counts of takes and sleeps start from zero.
        Harness h;
        auto recorder = h.recorder(true);
        recorder->start();
        ASSERT_EQ(h.factory->takes.size(), 1u);
        const auto take = h.factory->takes[0];
        EXPECT_TRUE(take->recording);
        h.clock->advance(c.heldSeconds);
        const auto result = recorder->stop();
        // One tail of 0.25 s is slept even when the take was held for no time at all.
        EXPECT_EQ(h.sleeper->sleeps, (std::vector<std::uint64_t>{250'000'000}));
        EXPECT_EQ(take->stops, 1);
        if (c.kept) {
            EXPECT_EQ(result, take->file) << c.heldSeconds;
            EXPECT_TRUE(fs::exists(take->file));
        } else {
            EXPECT_EQ(result, std::nullopt) << c.heldSeconds;
            EXPECT_FALSE(fs::exists(take->file));
            const auto name = take->file.filename().string();
            // The freedesktop.org Trash layout: the item lies in files, and its record in info has
            // the same name plus .trashinfo.
            EXPECT_TRUE(fs::exists(trashFolder() / "files" / name)) << c.heldSeconds;
            EXPECT_TRUE(fs::exists(trashFolder() / "info" / (name + ".trashinfo")));
        }
        // The take was handed over: a second stop finds nothing.
        EXPECT_EQ(recorder->stop(), std::nullopt);
        EXPECT_EQ(take->stops, 1);
    }
    // The comparison is strict: a take exactly as long as the minimum is kept.
    EXPECT_TRUE(DictationRecorder::shouldDiscard(0.39, 0.4));
    EXPECT_FALSE(DictationRecorder::shouldDiscard(0.4, 0.4));
    EXPECT_TRUE(DictationRecorder::stopOwnsSession(3, 3));
    EXPECT_FALSE(DictationRecorder::stopOwnsSession(3, 4));
}

TEST(DictationRecorder, AStartDuringTheTailBecomesTheNextTake) {
    Harness h;
    auto recorder = h.recorder();
    recorder->start();
    h.clock->advance(1);
    // Runs inside the first stop(), while it sleeps the tail. That stop must still finish and
    // return the take it began with, and leave the newer one recording.
    h.sleeper->duringSleep = [&] { recorder->start(); };
    const auto first = recorder->stop();
    ASSERT_EQ(h.factory->takes.size(), 2u);
    const auto earlier = h.factory->takes[0];
    const auto newer = h.factory->takes[1];
    EXPECT_EQ(first, earlier->file);
    EXPECT_EQ(earlier->stops, 1);
    EXPECT_TRUE(newer->recording);
    EXPECT_EQ(newer->stops, 0);
    EXPECT_TRUE(h.trashed.empty());

    h.clock->advance(1);
    // The newer take began at 1 s on the manual clock, before the tail was added. This stop ends
    // at 2.5 s, so the take lasts 1.5 s and is kept.
    EXPECT_EQ(recorder->stop(), newer->file);
    EXPECT_EQ(newer->stops, 1);
    EXPECT_EQ(recorder->stop(), std::nullopt);
}

TEST(DictationRecorder, AStartOverAnUnclaimedTakeStopsAndTrashesIt) {
    Harness h;
    auto recorder = h.recorder(true);
    recorder->start();
    // No stop() came in between, so nobody has claimed the first take. The second start stops it
    // once and moves its file to the Trash.
    recorder->start();
    ASSERT_EQ(h.factory->takes.size(), 2u);
    const auto orphan = h.factory->takes[0];
    EXPECT_FALSE(orphan->recording);
    EXPECT_EQ(orphan->stops, 1);
    EXPECT_FALSE(fs::exists(orphan->file));
    EXPECT_TRUE(fs::exists(trashFolder() / "files" / orphan->file.filename()));

    h.clock->advance(1);
    EXPECT_EQ(recorder->stop(), h.factory->takes[1]->file);
    for (const auto& take : h.factory->takes)
        EXPECT_FALSE(take->recording);
}

TEST(DictationRecorder, FailedStartsLeaveNoFileAndTheCurrentTakeAlone) {
    Harness h;
    auto recorder = h.recorder();
    // The last status is cast from a bare number: a value that is not a plain authorization must
    // be refused like the others.
    for (const auto status :
         {MicrophoneAuthorization::Status::denied, MicrophoneAuthorization::Status::notDetermined,
          static_cast<MicrophoneAuthorization::Status>(7)}) {
        h.status = status;
        // The expected error is taken from the authorization check itself, so this shows that
        // start() passes it on unchanged, whatever its wording.
        const auto expected =
            errorFrom([&] { MicrophoneAuthorization([=] { return status; }).assertAuthorized(); });
        EXPECT_EQ(errorFrom([&] { recorder->start(); }), expected);
    }
    // Authorization is checked before the folder is made or the factory is asked.
    EXPECT_FALSE(fs::exists(h.folder()));
    EXPECT_TRUE(h.factory->takes.empty());

    h.status = MicrophoneAuthorization::Status::authorized;
    recorder->start();
    const auto current = h.factory->takes[0];

    // Here the factory throws, and its message is appended to the recorder's own prefix. Further
    // down the factory succeeds but record() returns false, which has a separate message.
    h.factory->failure = "Connection refused";
    EXPECT_EQ(errorFrom([&] { recorder->start(); }),
              SorvelError::captureFailed(
                  "Failed to create the dictation audio recorder: Connection refused"));
    h.factory->failure = nullptr;
    h.factory->refuse = true;
    EXPECT_EQ(
        errorFrom([&] { recorder->start(); }),
        SorvelError::captureFailed("The dictation audio recorder failed to start recording."));
    // The running take survives both failures, so it may be given up only once its replacement is
    // really recording.
    EXPECT_TRUE(current->recording);

    h.clock->advance(1);
    EXPECT_EQ(recorder->stop(), current->file);
}

TEST(DictationRecorder, AnUnmakeableFolderIsACreationFailure) {
    Harness h;
    // A regular file in the place of a parent folder makes creating the folder fail.
    test::writeTextFile(h.tmp / "blocker", "a file where a folder should be");
    // Authorization is left at its default here, and start() must get past it to reach the folder
    // error.
    auto recorder = std::make_unique<DictationRecorder>(DictationRecorder::Dependencies{
        .recorderFactory = h.factory,
        .recordingsDirectory = h.tmp / "blocker" / "takes",
    });
    EXPECT_EQ(errorFrom([&] { recorder->start(); }),
              SorvelError::captureFailed(
                  "Failed to create the dictation audio recorder: Not a directory"));
    EXPECT_TRUE(h.factory->takes.empty());
}

TEST(DictationRecorder, TakesArePrivateAndEarlierLeftoversGoToTheTrashOnce) {
    Harness h;
    fs::create_directories(h.folder());
    // Opened to everybody first, so the check below proves that start() tightens a folder that
    // already exists.
    fs::permissions(h.folder(), fs::perms::all);
    test::writeTextFile(h.folder() / "0B8E6C0A-52F1-4E8B-9A35-6A1F0C2D7E44.wav", "old take");
    test::writeTextFile(h.folder() / "stray", "old");
    auto recorder = h.recorder();
    recorder->start();
    EXPECT_EQ(fs::status(h.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        std::lock_guard guard(h.trashedLock);
        std::vector<fs::path> swept = h.trashed;
        // Directory iteration has no fixed order, so the paths are sorted before they are
        // compared.
        std::sort(swept.begin(), swept.end());
        EXPECT_EQ(swept,
                  (std::vector<fs::path>{h.folder() / "0B8E6C0A-52F1-4E8B-9A35-6A1F0C2D7E44.wav",
                                         h.folder() / "stray"}));
    }
    const auto name = h.factory->takes[0]->file.filename().string();
    EXPECT_EQ(h.factory->takes[0]->file.parent_path(), h.folder());
    // The name is an upper-case version 4 UUID: the third group begins with 4 and the fourth with
    // 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        name,
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.wav")))
        << name;

    h.clock->advance(1);
    const auto kept = recorder->stop();
    // The kept take still lies in the folder at this point. Sweeping on every start would trash a
    // file already handed to the caller.
    recorder->start();
    h.clock->advance(1);
    recorder->stop();
    EXPECT_EQ(h.trashed.size(), 2u); // the second start swept nothing
    EXPECT_TRUE(fs::exists(*kept));
}

TEST(DictationRecorder, ATrashFailureIsIgnored) {
    Harness h;
    h.trashFails = true;
    auto recorder = h.recorder();
    recorder->start();
    // The clock was not advanced, so the take lasts only the 0.25 s tail and is to be discarded.
    // The move throws, yet stop() still reports no take.
    EXPECT_EQ(recorder->stop(), std::nullopt);
    EXPECT_TRUE(fs::exists(h.factory->takes[0]->file)); // stays in the private folder
}

TEST(DictationRecorder, DefaultFolderIsUnderTheUsersCache) {
    EXPECT_EQ(DictationRecorder::defaultRecordingsDirectory(),
              *XDGPaths::cacheHome() / "Sorvel" / "dictation-recordings");
}
