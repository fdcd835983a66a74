#pragma once

// Real session folders for processing and recovery tests: a store, CAF tracks written by our
// own writer, notes files, a vault folder, and a runner with a scripted transcriber.

#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TrashFolders.hpp"

#include <cmath>
#include <mutex>
#include <vector>

namespace sorvel::test {

// Writes a CAF track of the given length (a quiet tone; 0 frames gives a header-only file).
inline void writeTrack(const std::filesystem::path& file, double seconds) {
    CAFTrackWriter writer(file, AudioStreamDescription::float32Interleaved(16000, 1));
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.2f);
    if (!samples.empty())
        writer.append(samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)));
    writer.close();
}

// Answers every file with the same segments and records which files it was asked for.
class RecordingTranscriber final : public Transcribing {
public:
    explicit RecordingTranscriber(std::vector<TranscriptSegment> segments)
        : segments_(std::move(segments)) {}
    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>& hint, std::stop_token) override {
        std::lock_guard lock(mutex_);
        files_.push_back(audio);
        return {segments_, hint.value_or("en"), {}};
    }
    std::vector<std::filesystem::path> files() {
        std::lock_guard lock(mutex_);
        return files_;
    }

private:
    std::mutex mutex_;
    std::vector<TranscriptSegment> segments_;
    std::vector<std::filesystem::path> files_;
};

inline PipelineRunner makeRunner(std::shared_ptr<Transcribing> transcriber) {
    return PipelineRunner({.transcriber = std::move(transcriber),
                           .clock = std::make_shared<FixedClock>(1772719629.0),
                           .ids = std::make_shared<FixedIDGenerator>("a1b2"),
                           .labels = SpeakerLabels{"Me", "Participants"},
                           .noteTemplate = NoteTemplate::generic,
                           .whisperModel = "tiny",
                           .noteKind = NoteKind::meeting,
                           .log = [](const std::string&) {}});
}

// The non-hidden Markdown files of a folder.
inline std::vector<std::filesystem::path> notesIn(const std::filesystem::path& vault) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(vault))
        return out;
    for (const auto& entry : std::filesystem::directory_iterator(vault)) {
        const auto name = entry.path().filename().string();
        if (entry.path().extension() == ".md" && name.front() != '.')
            out.push_back(entry.path());
    }
    return out;
}

struct SessionBench {
    TemporaryDirectory tmp{"sessions"};
    SessionStore store{tmp / "recordings"};
    std::filesystem::path vault = tmp / "vault";

    SessionBench() { std::filesystem::create_directories(vault); }

    // A session with the given suffix and start time, its tracks written for the given
    // lengths (negative: no file), and the status set.
    std::filesystem::path session(const std::string& suffix, double startedAt, double micSeconds,
                                  double systemSeconds,
                                  SessionStatus status = SessionStatus::interrupted) {
        const auto dir =
            store.createSession(FixedClock(startedAt), FixedIDGenerator(suffix), 16000, 1)
                .directory;
        if (micSeconds >= 0)
            writeTrack(dir / "mic.caf", micSeconds);
        if (systemSeconds >= 0)
            writeTrack(dir / "system.caf", systemSeconds);
        store.updateStatus(dir, status);
        return dir;
    }
};

} // namespace sorvel::test
