/*
 * Builds the parts a PipelineRunner needs and lets a test change them before the run. A test
 * creates a PipelineScene, scripts an answer for each track, sets the fields that should differ
 * and then calls runner(), which reads the fields at that moment. The scripted transcriber, the
 * default Trash move and the summarizing callback append to one shared event list, so the order of
 * steps can be checked; a summarizer joins in when it is built with the same list. The free
 * helpers turn thrown errors and folder contents into values a test can compare.
 */
#pragma once

// A scene for pipeline runs against real files: a session folder with real audio, a vault
// folder, the test process's own Trash, and scripted stand-ins for the transcriber and the
// summarizer that write every call into one shared event log.

#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/ComponentLog.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel::test {

using Events = std::shared_ptr<std::vector<std::string>>;

inline TranscriptSegment speech(double start, double end, std::string text) {
    return {start, end, std::move(text)};
}

// The defaults describe a segment dropped at the silence floor with both levels known; pass
// std::nullopt for a level that was not measured.
inline FilteredTranscriptSegment dropped(double start, double end, std::string text,
                                         FilterReason reason = FilterReason::silenceFloor,
                                         std::optional<double> peak = -62.5,
                                         std::optional<double> sustained = -70.0) {
    return {start, end, std::move(text), reason, peak, sustained};
}

// Answers per file name with a transcript or an error; can act while "transcribing".
class ScriptedTranscriber final : public Transcribing {
public:
    // What one call does: during runs first, then error is thrown if set, and only otherwise is
    // the transcript returned.
    struct Answer {
        TrackTranscript transcript;
        std::exception_ptr error;
        std::function<void()> during;
    };

    explicit ScriptedTranscriber(Events events) : events_(std::move(events)) {}

    // Looks the answer up by file name alone, so tracks of the same name in different folders
    // share one. It takes no lock, so calls on one object have to follow one another.
    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>& languageHint,
                               std::stop_token stop) override {
        const auto name = audio.filename().string();
        // Logged before the lookup, so a call that fails still leaves its trace.
        events_->push_back("transcribe " + name + " hint=" + languageHint.value_or("none"));
        // False for a default-made token, which shows whether the caller passed on a real one.
        stopPossible.push_back(stop.stop_possible());
        const auto found = answers.find(name);
        // A forgotten answer fails loudly instead of passing for an empty transcript.
        if (found == answers.end())
            throw std::runtime_error("no scripted answer for " + name);
        if (found->second.during)
            found->second.during();
        if (found->second.error)
            std::rethrow_exception(found->second.error);
        // Returned as a copy, so the same file can be transcribed again with the same result.
        return found->second.transcript;
    }

    std::map<std::string, Answer> answers;
    std::vector<bool> stopPossible;

private:
    Events events_;
};

// Records every request and answers with a result or an error.
class RecordingSummarizer final : public Summarizing {
public:
    // The order of the fields matters: summarize fills them by position.
    struct Request {
        std::string transcript;
        std::optional<std::string> personalNotes;
        SummaryFormat format;
        std::optional<std::string> customInstructions;
        std::string apiKey;
        std::string model;
        TranscriptSourceMode sourceMode;
    };

    RecordingSummarizer(Events events, SummaryResult result)
        : events_(std::move(events)), result_(std::move(result)) {}
    // With an error set, each call is recorded and then throws it; the result stays at its default
    // and is not used.
    RecordingSummarizer(Events events, std::exception_ptr error)
        : events_(std::move(events)), error_(std::move(error)) {}

    using Summarizing::summarize;
    // Forwards to the overload with a source mode, so a call through either one is recorded
    // exactly once, here as perChannel.
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            std::stop_token stop) const override {
        return summarize(transcript, personalNotes, format, customInstructions, apiKey, model,
                         TranscriptSourceMode::perChannel, std::move(stop));
    }
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            TranscriptSourceMode sourceMode, std::stop_token stop) const override {
        // Guards this object's own lists. The event list is shared with other parts of the scene,
        // which do not take this lock.
        std::lock_guard lock(mutex_);
        events_->push_back("summarize");
        stopPossible.push_back(stop.stop_possible());
        requests.push_back(
            {transcript, personalNotes, format, customInstructions, apiKey, model, sourceMode});
        // Thrown only after the request is stored, so a test can inspect what a failed call was
        // asked.
        if (error_)
            std::rethrow_exception(error_);
        return result_;
    }

    // Mutable because summarize is const. Tests read it without the lock, so only once the run is
    // over.
    mutable std::vector<Request> requests;
    mutable std::vector<bool> stopPossible;

private:
    Events events_;
    SummaryResult result_;
    std::exception_ptr error_;
    mutable std::mutex mutex_;
};

// Gives the listed suffixes in turn, then repeats the last.
class SequenceIDGenerator final : public IDGenerator {
public:
    // The list must not be empty, since the index of the last value is computed as size minus one.
    explicit SequenceIDGenerator(std::vector<std::string> values) : values_(std::move(values)) {}
    std::string hex4() const override {
        std::lock_guard lock(mutex_);
        // With four values the fifth call has next_ at 4, which is cut to 3, so the last value
        // repeats.
        const auto value = values_[std::min(next_, values_.size() - 1)];
        ++next_;
        return value;
    }

private:
    std::vector<std::string> values_;
    mutable std::size_t next_ = 0;
    mutable std::mutex mutex_;
};

inline constexpr double may14At0930 = 1715679000;      // 2024-05-14T09:30:00Z
// The 42 seconds tell a date taken from the clock apart from one read from a file name, which
// knows only minutes.
inline constexpr double may14At0930And42 = 1715679042; // 2024-05-14T09:30:42Z

// Always hands back an error so the caller can go on comparing. If call throws nothing, or another
// standard exception, the test is marked as failed and noTranscript is only a filler. Exceptions
// outside std::exception pass through.
template <typename F> SorvelError sorvelErrorFrom(F&& call) {
    try {
        call();
    } catch (const SorvelError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error was thrown: " << other.what();
        return SorvelError::noTranscript();
    }
    ADD_FAILURE() << "no SorvelError was thrown";
    return SorvelError::noTranscript();
}

// Non-hidden files of a folder, sorted by name.
inline std::vector<std::string> visibleFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // A missing folder, or a plain file in its place, gives an empty list instead of an exception.
    if (!std::filesystem::is_directory(folder, ignored))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().front() != '.')
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are initialized in the order they are declared and build on each other: root before the
// paths, session before its files, events before the transcriber that shares it. Keep that order
// when adding fields.
struct PipelineScene {
    TemporaryDirectory root{"pipeline"};
    std::filesystem::path session = root / "session";
    std::filesystem::path vault = root / "vault";
    std::filesystem::path mic = session / "mic.wav";
    std::filesystem::path system = session / "system.wav";
    std::filesystem::path notes = session / "notes.md";
    Events events = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> logLines;
    std::shared_ptr<ScriptedTranscriber> transcriber =
        std::make_shared<ScriptedTranscriber>(events);
    // Empty by default, as is the configuration below it, so a test that wants a summary has to
    // set them.
    std::shared_ptr<const Summarizing> summarizer;
    std::optional<SummarizationConfig> summarization;
    std::shared_ptr<const IDGenerator> ids = std::make_shared<FixedIDGenerator>("3f0a");
    std::shared_ptr<const Clock> clock = std::make_shared<FixedClock>(may14At0930And42);
    SpeakerLabels labels{"Me", "Participants"};
    NoteTemplate noteTemplate = NoteTemplate::generic;
    NoteKind kind = NoteKind::meeting;
    std::optional<double> durationSeconds;
    std::optional<std::string> sourceFilename;
    PipelineRunner::TrashMove trashMove;
    // None: the runner's own dating.
    std::shared_ptr<NoteDating> dates;

    PipelineScene() {
        std::filesystem::create_directories(session);
        std::filesystem::create_directories(vault);
        // Real audio: a second of a quiet tone on each track.
        auto samples = silence(16000, 1.0);
        // A square wave: 16 samples up and 16 down at 16000 samples a second make 500 Hz.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i % 32 < 16) ? 0.1f : -0.1f;
        writeFloatWav(mic, 16000, {samples});
        writeFloatWav(system, 16000, {samples});
        // The same words as personalNotes in meeting(), which passes the text itself; there the
        // file is only something to clean up.
        writeTextFile(notes, "Ask about the budget.");
    }

    // Replaces any earlier answer for the file. For an error or an action during the call, set the
    // entry in answers directly.
    void answer(const std::filesystem::path& track, TrackTranscript transcript) {
        transcriber->answers[track.filename().string()] = {std::move(transcript), nullptr, {}};
    }

    void speechOnBothTracks() {
        // The two tracks do not overlap in time, so the order of the speakers is clear.
        answer(mic, {{speech(0.0, 2.0, "Hello everyone.")}, "en", {}});
        answer(system, {{speech(2.5, 4.0, "Hi, good morning.")}, "en", {}});
    }

    PipelineRunner runner() {
        PipelineRunner::TrashMove move = trashMove;
        // The default logs the item and then really moves it. A test's own trashMove replaces
        // both, so no trash event appears unless it writes one.
        if (!move) {
            // The lambda keeps its own pointer to the list and does not depend on the scene.
            auto log = events;
            move = [log](const std::filesystem::path& item) {
                log->push_back("trash " + item.filename().string());
                FailedAudioFolder::moveToTrash(item);
            };
        }
        return PipelineRunner({.transcriber = transcriber,
                               .clock = clock,
                               .ids = ids,
                               .labels = labels,
                               .noteTemplate = noteTemplate,
                               .whisperModel = "large-v3-turbo",
                               .summarizer = summarizer,
                               .summarization = summarization,
                               .onSummarizing = [log = events] { log->push_back("onSummarizing"); },
                               .noteKind = kind,
                               .durationSeconds = durationSeconds,
                               .sourceFilename = sourceFilename,
                               .log = componentLog("PipelineRunner", logLines),
                               .moveToTrash = std::move(move),
                               .dates = dates});
    }

    // The ordinary meeting: both tracks and the notes file, all to be cleaned.
    PipelineRunner::RunRequest meeting() {
        // Each call returns a new request, so a test can change its copy freely. The callbacks and
        // the planned file name are left unset, and the tracks are listed twice: as input and for
        // cleaning.
        return {.micURL = mic,
                .systemURL = system,
                .title = "Weekly sync",
                .vaultFolder = vault,
                .audioToClean = {mic, system},
                .languageHint = "en",
                .personalNotes = "Ask about the budget.",
                .sessionArtifactsToClean = {notes}};
    }

    // The Trash belongs to the process's data home, not to the scene, so scenes in one process
    // share it. The data home must be known, as the result is used unchecked.
    static std::filesystem::path trashFiles() { return *XDGPaths::dataHome() / "Trash" / "files"; }
    static bool inTrash(const std::string& name) {
        return std::filesystem::exists(trashFiles() / name);
    }
    // Hidden files are left out, so a leftover temp file does not show here.
    std::vector<std::string> vaultNotes() const { return visibleFiles(vault); }
    std::string noteText(const std::string& name) const { return readTextFile(vault / name); }
};

} // namespace sorvel::test
