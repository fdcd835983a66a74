#pragma once

#include "SorvelCore/CaptureEngine/MicrophoneAuthorization.hpp"
#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Dictation/DictationAudioRecorderFactory.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Summarizer/RetrySleeper.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sorvel {

// Records the microphone for one push-to-talk utterance into "<UUID>.wav" (16 kHz, mono,
// 16-bit PCM) in a private folder, and gives the file back when the take is long enough.
//
// Never asks for microphone access: the authorization check only asserts it. Takes live in
// the recordings folder (mode 0700, files 0600); whatever an earlier run left there goes to the
// Trash at this recorder's first start (the application builds one recorder per process).
//
// Threads: start() and stop() may run on different threads at once. One lock guards the
// current take (platform recorder, file, start time, session token) and which session a stop
// has claimed; it is never held while sleeping, stopping a platform recorder or trashing.
// Nothing is logged.
class DictationRecorder final : public DictationRecording {
public:
    // How long a stop lets the take run on, so the last syllable is not cut off.
    static constexpr double tailDuration = 0.25;
    // Shorter takes (tail included) were a slip of the trigger: they go to the Trash.
    static constexpr double minimumDuration = 0.4;

    using TrashMover = std::function<void(const std::filesystem::path& item)>;

    // What the recorder works with. Empty members take the production defaults.
    struct Dependencies {
        MicrophoneAuthorization authorization{};
        // Default: the sound server (PulseAudioDictationRecorderFactory).
        std::shared_ptr<DictationAudioRecorderFactory> recorderFactory{};
        // Default: defaultRecordingsDirectory().
        std::optional<std::filesystem::path> recordingsDirectory{};
        // Measures a take's duration. Default: SystemClock.
        std::shared_ptr<const Clock> clock{};
        // Waits out the tail. Default: SystemRetrySleeper.
        std::shared_ptr<const RetrySleeper> sleeper{};
        // Default: FailedAudioFolder::moveToTrash.
        TrashMover moveToTrash{};
    };

    explicit DictationRecorder(MicrophoneAuthorization authorization);
    explicit DictationRecorder(Dependencies dependencies);
    // A take still recording is stopped; its file stays for the next run's sweep.
    ~DictationRecorder() override;
    DictationRecorder(const DictationRecorder&) = delete;
    DictationRecorder& operator=(const DictationRecorder&) = delete;

    // Throws SorvelError::captureFailed: the authorization check's own error unchanged;
    // "Failed to create the dictation audio recorder: " + the platform's or library's text
    // when the folder, the file or the sound-server connection cannot be made; "The dictation
    // audio recorder failed to start recording." when the server refuses the stream or does not
    // make it ready within 2 s. A failed start leaves no file and the current take untouched.
    //
    // A start while a take is recording that no stop() has claimed stops that take and moves
    // its file to the Trash (a start during a stop's tail leaves the earlier take to that stop).
    void start() override;

    // Blocks for tailDuration, then stops the take: none when nothing is recording, and none
    // (the file in the Trash, a Trash failure ignored) when the take lasted less than
    // minimumDuration from start to the end of the tail; else the file, which the caller owns
    // from then on. A start during the tail becomes the current take and is left alone.
    std::optional<std::filesystem::path> stop() override;

    // duration < minimum, strictly.
    static bool shouldDiscard(double duration, double minimum);
    // Whether a stop that captured this token still owns the current take.
    static bool stopOwnsSession(std::int64_t captured, std::int64_t current);
    // $XDG_CACHE_HOME/Sorvel/dictation-recordings; empty when the user has no cache folder.
    static std::filesystem::path defaultRecordingsDirectory();

private:
    std::filesystem::path preparedRecordingsDirectory();
    void trashLeftoversOfEarlierRuns(const std::filesystem::path& directory);
    void trashIgnoringFailure(const std::filesystem::path& file) const;

    MicrophoneAuthorization authorization_;
    std::shared_ptr<DictationAudioRecorderFactory> recorderFactory_;
    std::filesystem::path recordingsDirectory_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const RetrySleeper> sleeper_;
    TrashMover moveToTrash_;
    std::once_flag leftoversSwept_;

    std::mutex lock_;
    // --- Guarded by lock_ ---
    std::shared_ptr<DictationAudioRecorder> recorder_;
    std::optional<std::filesystem::path> recordingURL_;
    std::optional<double> startedAt_;
    std::int64_t sessionToken_ = 0;
    // The session a stop() has taken over; a start never orphan-stops that one.
    std::int64_t claimedToken_ = 0;
};

} // namespace sorvel
