#pragma once

// A scene for importing watch-folder files for real: a watch folder, a vault, an offline queue
// folder and a ledger under a temporary folder, the test process's own Trash, real audio files,
// and a transcriber that reads each file and hears words unless the audio is silent.

#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Pipeline/UniqueNoteDates.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "Support/WavFile.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sorvel {
inline void PrintTo(const WatchFileOutcome& outcome, std::ostream* out) {
    *out << outcome.description();
}
inline void PrintTo(WatchLedgerState state, std::ostream* out) {
    *out << watchLedgerStateName(state);
}
} // namespace sorvel

namespace sorvel::test {

// Reads the whole file like the speech engine does; silence gives no segment, anything else
// one segment of words. Remembers every file it was given with its size at that moment.
class ListeningTranscriber final : public Transcribing {
public:
    struct Call {
        std::filesystem::path audio;
        std::uintmax_t sizeBytes;
    };

    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>&, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({audio, std::filesystem::file_size(audio)});
        }
        if (during)
            during(audio);
        AudioFileReader reader(audio);
        const auto samples = reader.readMonoResampled(AudioFileReader::speechSampleRateHz, stop);
        const float peak =
            std::accumulate(samples.begin(), samples.end(), 0.0f,
                            [](float m, float s) { return std::max(m, std::abs(s)); });
        if (peak < 1e-4f)
            return {{}, "en", {}};
        const double seconds = static_cast<double>(samples.size()) / 16000.0;
        return {{{0.0, std::max(seconds, 0.5), "Remember to water the plants."}}, "en", {}};
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Runs before the file is read, on the processing thread.
    std::function<void(const std::filesystem::path&)> during;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// One second of a 16 kHz tone, or of silence. The first sample carries a trace of the file's
// name far below hearing, so that memos of different names are different recordings, as real
// ones are: the very same bytes under another name are the same memo.
inline void writeToneWav(const std::filesystem::path& file, bool silent = false) {
    auto samples = silence(16000, 1.0);
    if (!silent)
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440.0 * i / 16000.0));
    const auto trace = std::hash<std::string>{}(file.filename().native()) % 97 + 1;
    samples[0] += static_cast<float>(trace) * 1e-7f;
    writeFloatWav(file, 16000, {samples});
}

// writeToneWav as the first part of a memo whose writer paused: its header already speaks for
// the whole memo, `restBytes` more samples than the file holds, as a writer that fills in its
// sizes ahead of the samples leaves it.
inline void writeCutToneWav(const std::filesystem::path& file, std::uint32_t restBytes) {
    writeToneWav(file);
    auto bytes = readTextFile(file);
    const auto grow = [&](std::size_t at) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size =
                (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        size += restBytes;
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    grow(4);
    grow(bytes.find("data") + 4);
    writeTextFile(file, bytes);
}

// An AAC file made by ffmpeg from a generated tone, with a comment naming its file so that
// memos of different names are different recordings; fails the test when ffmpeg is missing.
inline void writeToneM4A(const std::filesystem::path& file) {
    const auto trace = std::to_string(std::hash<std::string>{}(file.filename().native()));
    const auto result = runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1:sample_rate=16000 "
        "-c:a aac -metadata comment=" +
        trace + " -f mp4 " + shellQuoted(file.string()));
    ASSERT_EQ(result.exitCode, 0) << "ffmpeg could not make " << file;
}

// An Ogg Opus file made by ffmpeg's libopus; fails the test when ffmpeg is missing.
inline void writeToneOpus(const std::filesystem::path& file) {
    const auto result = runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 "
        "-c:a libopus -f ogg " +
        shellQuoted(file.string()));
    ASSERT_EQ(result.exitCode, 0) << "ffmpeg could not make " << file;
}

// Files directly in a folder whose names do not begin with ".", sorted.
inline std::vector<std::string> visibleNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end;
         it.increment(ignored))
        if (it->path().filename().native().front() != '.')
            names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// Where the user files a memo's note after its import, with notes written to the vault's
// "Notes" folder: renamed, moved within it or out of it, or another output folder chosen.
struct FiledNote {
    const char* situation;
    std::filesystem::path userPlace; // relative to the vault; empty: where it was written
    std::filesystem::path notesFolder = "Notes";
};

inline std::vector<FiledNote> filedNotes() {
    return {
        {"renamed", std::filesystem::path("Notes") / "Groceries.md"},
        {"moved into a folder", std::filesystem::path("Notes") / "Errands" / "Groceries.md"},
        {"moved out of the notes folder", std::filesystem::path("Archive") / "Groceries.md"},
        {"the output folder changed", {}, "Inbox"},
    };
}

struct ImportScene {
    // A fresh scene, or (in a child process) the scene its parent made at `existing`.
    explicit ImportScene(std::optional<std::filesystem::path> existing = std::nullopt)
        : base(existing ? *existing : owned.emplace("import").path()) {
        std::filesystem::create_directories(watch);
        std::filesystem::create_directories(vault);
        std::filesystem::create_directories(queue);
    }

    std::optional<TemporaryDirectory> owned;
    std::filesystem::path base;
    std::filesystem::path watch = base / "Watch";
    std::filesystem::path vault = base / "Vault";
    std::filesystem::path queue = base / "Queue";
    std::shared_ptr<WatchFolderLedger> ledger =
        std::make_shared<WatchFolderLedger>(base / "ledger");
    std::shared_ptr<ListeningTranscriber> transcriber = std::make_shared<ListeningTranscriber>();
    // When set, transcribes instead of `transcriber`.
    std::shared_ptr<Transcribing> speechEngine;
    // When set, summarizes every note, as the summary service does with a key.
    std::shared_ptr<const Summarizing> summarizer;
    // What notesDestination answers.
    std::optional<std::filesystem::path> destination = vault;
    // What vaultFolder answers: the vault, of which the notes folder may be a part.
    std::optional<std::filesystem::path> vaultRoot = vault;
    // When set, an unwritable vault queues the note as a file in `queue`, named as the note.
    bool queueEnabled = false;
    // What the application's vault check answers; false stands for the bare folder of a drive
    // that is not mounted.
    bool vaultThere = true;
    double titleDate = 1772719629; // 2026-03-05T14:07:09Z
    std::vector<std::string> runnerLog;
    PipelineRunner::TrashMove trashMove = PipelineRunner::defaultTrashMove();
    // Varnistel names the source file in the note; the generic template does not.
    NoteTemplate noteTemplate = NoteTemplate::varnistel;
    LogSink runnerSink;    // empty: collect into runnerLog
    LogSink processorSink; // empty: the processor's own lines go to standard error
    // The notes' clock, and the one dating the program hands every runner.
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<NoteDating> dates = std::make_shared<UniqueNoteDates>();

    PipelineRunner makeRunner(NoteKind kind, std::optional<double> duration,
                              std::optional<std::string> sourceFilename) {
        LogSink sink = runnerSink;
        if (!sink)
            sink = [this](const std::string& line) { runnerLog.push_back(line); };
        std::optional<SummarizationConfig> summarization;
        if (summarizer)
            summarization = SummarizationConfig{
                .apiKey = "stand-in key", .model = "stand-in", .customInstructions = std::nullopt};
        return PipelineRunner({.transcriber = speechEngine ? speechEngine : transcriber,
                               .clock = clock,
                               .ids = std::make_shared<SystemIDGenerator>(),
                               .labels = {"Me", "Participants"},
                               .noteTemplate = noteTemplate,
                               .whisperModel = "tiny",
                               .summarizer = summarizer,
                               .summarization = summarization,
                               .noteKind = kind,
                               .durationSeconds = duration,
                               .sourceFilename = std::move(sourceFilename),
                               .log = std::move(sink),
                               .moveToTrash = trashMove,
                               .dates = dates});
    }

    WatchFileProcessor::Operations operations() {
        WatchFileProcessor::Operations ops{
            .makeRunner =
                [this](NoteKind kind, std::optional<double> duration,
                       std::optional<std::string> name) {
                    return makeRunner(kind, duration, std::move(name));
                },
            .notesDestination = [this] { return destination; },
            .vaultFolder = [this] { return vaultRoot; },
            .vaultIsThere = [this] { return vaultThere; },
            .noteExistsInQueue =
                [this](const std::string& name) { return std::filesystem::exists(queue / name); },
            .queuedNoteDigest =
                [this](const std::string& name) { return WatchFileDigest::ofFile(queue / name); },
            .removeFromQueue =
                [this](const std::string& name, const std::string& sha256) {
                    const auto digest = WatchFileDigest::ofFile(queue / name);
                    return digest && digest->hexadecimal() == sha256 &&
                           std::filesystem::remove(queue / name);
                },
            .clock = [this] { return titleDate; },
        };
        if (processorSink)
            ops.log = processorSink;
        if (queueEnabled)
            ops.onVaultUnwritable =
                [this](const std::string& text, const std::string& name,
                       const std::optional<WatchFolderLedger::Replacement>& replaces) {
                    // The earlier note's place and digest, as the queue keeps them.
                    if (replaces)
                        writeTextFile(queue / ("." + name + ".replaces"),
                                      replaces->place + "\n" + replaces->sha256);
                    writeTextFile(queue / name, text);
                };
        return ops;
    }

    // Delivers the queued notes as the offline queue's flush does: a whole note that takes an
    // earlier note's place is written under a hidden name and swapped in by NoteSwap.
    void flushQueue(NoteReplacement::Rename rename = NoteReplacement::systemRename) {
        for (const auto& name : visibleNames(queue)) {
            const auto text = readTextFile(queue / name);
            const auto replaces = queue / ("." + name + ".replaces");
            if (!std::filesystem::exists(replaces)) {
                writeTextFile(*destination / name, text);
                std::filesystem::remove(queue / name);
                continue;
            }
            const auto record = readTextFile(replaces);
            const auto hidden = *destination / (".whole-" + name);
            const NoteSwap::Request request{.root = NoteSwap::root(*destination, vaultRoot),
                                            .earlier = record.substr(0, record.find('\n')),
                                            .earlierSha256 = record.substr(record.find('\n') + 1),
                                            .whole = hidden,
                                            .wholeSha256 =
                                                WatchFileDigest::ofBytes(text)->hexadecimal()};
            // What a stopped flush left under the hidden name is of no use unless it is this note.
            if (std::filesystem::exists(hidden) && readTextFile(hidden) != text)
                std::filesystem::remove(hidden);
            auto swapped = NoteSwap(rename).swap(request);
            if (swapped.result == NoteSwap::Result::failed && !std::filesystem::exists(hidden)) {
                writeTextFile(hidden, text);
                swapped = NoteSwap(rename).swap(request);
            }
            if (swapped.result == NoteSwap::Result::failed)
                return; // stays queued, as a stopped flush leaves it
            std::filesystem::remove(hidden);
            if (swapped.result == NoteSwap::Result::earlierEdited ||
                swapped.result == NoteSwap::Result::earlierGone)
                writeTextFile(*destination / name, text);
            std::filesystem::remove(queue / name);
            std::filesystem::remove(replaces);
        }
    }

    std::shared_ptr<WatchFileProcessor> processor() {
        return std::make_shared<WatchFileProcessor>(operations());
    }

    std::vector<std::string> notes() const { return visibleNames(vault); }

    // Every note anywhere in the vault.
    std::vector<std::filesystem::path> allNotes() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(vault))
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Notes go to the vault's "Notes" folder from now on.
    void writeNotesToTheirFolder() {
        destination = vault / "Notes";
        std::filesystem::create_directories(*destination);
    }

    // The user files the note as `filed` says; where it is now.
    std::filesystem::path file(const std::filesystem::path& note, const FiledNote& filed) {
        const auto place = filed.userPlace.empty() ? note : vault / filed.userPlace;
        std::filesystem::create_directories(place.parent_path());
        std::filesystem::rename(note, place);
        destination = vault / filed.notesFolder;
        std::filesystem::create_directories(*destination);
        return place;
    }

    // Imports the file while its writer adds `more` bytes during the hearing, as a recorder that
    // reopens its file does: the note is of the first part, and the grown file stays in the
    // folder with its record at that note.
    WatchFileOutcome importWhileItGrows(WatchFileProcessing& processing,
                                        const std::filesystem::path& file,
                                        const std::string& more = std::string(3200, '\0'),
                                        std::stop_token stop = {}) {
        auto before = transcriber->during;
        bool grown = false;
        transcriber->during = [&](const std::filesystem::path&) {
            if (!std::exchange(grown, true))
                std::ofstream(file, std::ios::binary | std::ios::app) << more;
        };
        auto outcome = processing.process(file, *ledger, std::move(stop));
        transcriber->during = std::move(before);
        return outcome;
    }

    static bool trashed(const std::string& name) {
        return std::filesystem::exists(trashFilesFolder() / name) &&
               std::filesystem::exists(trashFilesFolder().parent_path() / "info" /
                                       (name + ".trashinfo"));
    }
};

} // namespace sorvel::test
