/*
 * Keeps one current microphone take and hands its file back when the take ends. start() readies
 * the private folder, gets a platform recorder running and only then swaps it in as the current
 * take under lock_; stop() claims that take, sleeps out the tail, stops the recorder and chooses
 * by duration between the file and the Trash. Since the two may overlap, each take has a
 * sessionToken_, and comparing tokens tells a stop whether the current take is still its own.
 */
#include "SorvelCore/Dictation/DictationRecorder.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Dictation/PulseAudioDictationRecorderFactory.hpp"
#include "SorvelCore/Summarizer/SystemRetrySleeper.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

namespace sorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* creationFailurePrefix = "Failed to create the dictation audio recorder: ";
constexpr const char* refusedRecordingMessage =
    "The dictation audio recorder failed to start recording.";
// 0.25 s becomes 250,000,000 ns, the unit the sleeper is given.
constexpr std::uint64_t tailNanoseconds =
    static_cast<std::uint64_t>(DictationRecorder::tailDuration * 1e9);

SorvelError creationFailure(const std::string& text) {
    return SorvelError::captureFailed(creationFailurePrefix + text);
}

} // namespace

DictationRecorder::DictationRecorder(MicrophoneAuthorization authorization)
    : DictationRecorder(Dependencies{.authorization = std::move(authorization)}) {}

DictationRecorder::DictationRecorder(Dependencies dependencies)
    : authorization_(std::move(dependencies.authorization)),
      recorderFactory_(dependencies.recorderFactory
                           ? std::move(dependencies.recorderFactory)
                           : std::make_shared<PulseAudioDictationRecorderFactory>()),
      recordingsDirectory_(dependencies.recordingsDirectory.value_or(defaultRecordingsDirectory())),
      clock_(dependencies.clock ? std::move(dependencies.clock)
                                : std::make_shared<const SystemClock>()),
      sleeper_(dependencies.sleeper ? std::move(dependencies.sleeper)
                                    : std::make_shared<const SystemRetrySleeper>()),
      moveToTrash_(dependencies.moveToTrash ? std::move(dependencies.moveToTrash)
                                            : TrashMover(&FailedAudioFolder::moveToTrash)) {}

DictationRecorder::~DictationRecorder() {
    std::shared_ptr<DictationAudioRecorder> recorder;
    {
        // The recorder is moved out under the lock but stopped after its release, since stopping
        // can block on the platform.
        std::lock_guard guard(lock_);
        recorder = std::move(recorder_);
    }
    if (recorder)
        recorder->stop();
}

void DictationRecorder::start() {
    authorization_.assertAuthorized();
    const auto directory = preparedRecordingsDirectory();
    // The sweep has to come before this take's file is created, or it would trash that file too.
    std::call_once(leftoversSwept_, [&] { trashLeftoversOfEarlierRuns(directory); });

    fs::path file;
    std::unique_ptr<DictationAudioRecorder> made;
    try {
        file = directory / (randomUUIDString() + ".wav");
        made = recorderFactory_->makeRecorder(file);
    } catch (const std::exception& error) {
        throw creationFailure(error.what());
    }
    // Runs without lock_, because the platform may need up to its ready timeout to answer.
    if (!made->record())
        throw SorvelError::captureFailed(refusedRecordingMessage); // dropping it removes its file

    std::shared_ptr<DictationAudioRecorder> orphan;
    std::optional<fs::path> orphanFile;
    {
        std::lock_guard guard(lock_);
        // Unequal tokens mean no stop() has claimed the current take. With session 3 running and
        // claimedToken_ at 2 it is orphaned here; once a stop has set claimedToken_ to 3, that
        // stop holds its own reference and the take is merely replaced.
        if (recorder_ && claimedToken_ != sessionToken_) {
            // Nobody will ever stop this take: without this the microphone stayed open.
            orphan = std::move(recorder_);
            orphanFile = recordingURL_;
        }
        recorder_ = std::move(made);
        recordingURL_ = file;
        startedAt_ = clock_->now();
        ++sessionToken_;
    }
    if (orphan) {
        orphan->stop();
        if (orphanFile)
            trashIgnoringFailure(*orphanFile);
    }
}

std::optional<fs::path> DictationRecorder::stop() {
    std::shared_ptr<DictationAudioRecorder> recorder;
    fs::path file;
    double startedAt = 0;
    std::int64_t captured = 0;
    {
        std::lock_guard guard(lock_);
        if (!recorder_ || !recordingURL_ || !startedAt_)
            return std::nullopt;
        // The copied shared pointer keeps the recorder alive through the tail even if start()
        // replaces recorder_ meanwhile.
        recorder = recorder_;
        file = *recordingURL_;
        startedAt = *startedAt_;
        captured = sessionToken_;
        claimedToken_ = captured;
    }
    sleeper_->sleep(tailNanoseconds, {});
    recorder->stop();
    // Read after the recorder has stopped, so the tail counts: a 0.1 s hold gives about 0.35 s and
    // is discarded, a 0.2 s hold gives about 0.45 s and is kept.
    const double duration = clock_->now() - startedAt;
    {
        std::lock_guard guard(lock_);
        // A start() during the tail has raised sessionToken_, say from 3 to 4; clearing the fields
        // then would lose the new take.
        if (stopOwnsSession(captured, sessionToken_)) {
            recorder_.reset();
            recordingURL_.reset();
            startedAt_.reset();
        }
    }
    if (shouldDiscard(duration, minimumDuration)) {
        trashIgnoringFailure(file);
        return std::nullopt;
    }
    return file;
}

bool DictationRecorder::shouldDiscard(double duration, double minimum) {
    return duration < minimum;
}

bool DictationRecorder::stopOwnsSession(std::int64_t captured, std::int64_t current) {
    return captured == current;
}

fs::path DictationRecorder::defaultRecordingsDirectory() {
    const auto cache = XDGPaths::cacheHome();
    if (!cache)
        return {};
    return *cache / "Sorvel" / "dictation-recordings";
}

fs::path DictationRecorder::preparedRecordingsDirectory() {
    // An empty path, as when there is no cache folder, is reported here at start() and not at
    // construction.
    if (recordingsDirectory_.empty())
        throw creationFailure(std::generic_category().message(ENOENT));
    // A folder that already exists is no error, and its mode is reset below as well.
    std::error_code error;
    fs::create_directories(recordingsDirectory_, error);
    // Takes are private speech: only the owner may list or read them.
    if (!error)
        fs::permissions(recordingsDirectory_, fs::perms::owner_all, fs::perm_options::replace,
                        error);
    if (error)
        throw creationFailure(error.message());
    return recordingsDirectory_;
}

void DictationRecorder::trashLeftoversOfEarlierRuns(const fs::path& directory) {
    // Paths are gathered first because moving entries away during the walk could disturb the
    // listing. A listing error ends the walk, and what was gathered is still trashed.
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        leftovers.push_back(it->path());
    for (const auto& item : leftovers)
        trashIgnoringFailure(item);
}

void DictationRecorder::trashIgnoringFailure(const fs::path& file) const {
    try {
        moveToTrash_(file);
    } catch (const std::exception&) {
        // The take stays in the private folder; the next run's sweep tries again.
    }
}

} // namespace sorvel
