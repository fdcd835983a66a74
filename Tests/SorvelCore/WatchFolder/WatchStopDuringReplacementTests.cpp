// A memo whose first part got a note, and whose whole recording then arrives, ends with one note
// of the whole wherever the program stops on the way: right after the first part's note, after
// the whole note was written, after it took the first note's place, or after the whole file went
// to the Trash. The stop is made in the process itself: the step's hook throws, the processor is
// dropped, and a fresh one starts over the same ledger, vault and folders, as a start after a
// crash does.

#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include "SorvelCore/Summarizer/Summarizing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

// What a step's hook throws to stop the processing there.
struct Stopped {};

// Says how many bytes it was given, so that a note tells which recording it is of.
class SizeSayingTranscriber final : public Transcribing {
public:
    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>&, std::stop_token) override {
        const auto size = std::filesystem::file_size(audio);
        ++calls;
        if (during)
            during();
        return {{{0.0, 1.0, heard(size)}}, "en", {}};
    }

    static std::string heard(std::uintmax_t size) {
        return "Heard " + std::to_string(size) + " bytes.";
    }

    std::atomic<int> calls = 0;
    // Runs after the size is taken, as a writer that goes on during the hearing.
    std::function<void()> during;
};

// The stand-in for the summary service: keeps every transcript it was asked to summarize.
class CountingSummarizer final : public Summarizing {
public:
    using Summarizing::summarize;
    SummaryResult summarize(const std::string& transcript, const std::optional<std::string>&,
                            SummaryFormat, const std::optional<std::string>&, const std::string&,
                            const std::string&, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        transcripts_.push_back(transcript);
        return {"A summary.", {}, {}};
    }

    std::size_t summariesSaying(const std::string& words) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& transcript : transcripts_)
            count += transcript.find(words) != std::string::npos;
        return count;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> transcripts_;
};

// Where the user keeps the first part's note.
enum class Filed { underItsName, renamed, movedUnderItsName };
// How the whole recording comes.
enum class Writer {
    shortThenWhole, // the short memo is delivered, then the whole one under its name
    holdsTheFile,   // the writer keeps the file open and goes on while the first part is heard
    reopensTheFile, // the writer closes after the first part and reopens the name for the rest
};
// Where the program stops.
enum class Stop { firstNoteWritten, wholeNoteWritten, swapped, trashed };

const char* nameOf(Filed filed) {
    switch (filed) {
    case Filed::underItsName:
        return "first note under its name";
    case Filed::renamed:
        return "first note renamed";
    case Filed::movedUnderItsName:
        return "first note moved under its name";
    }
    return "";
}

const char* nameOf(Writer writer) {
    switch (writer) {
    case Writer::shortThenWhole:
        return "short memo, then the whole one";
    case Writer::holdsTheFile:
        return "a writer holding the file";
    case Writer::reopensTheFile:
        return "a writer reopening it";
    }
    return "";
}

const char* nameOf(Stop stop) {
    switch (stop) {
    case Stop::firstNoteWritten:
        return "stop after the first note was written";
    case Stop::wholeNoteWritten:
        return "stop after the whole note was written";
    case Stop::swapped:
        return "stop after the swap";
    case Stop::trashed:
        return "stop after the Trash move";
    }
    return "";
}

// The folders whose contents are put back as they were at one moment: what a stop right then
// leaves of them, whatever the abandoned processor did afterwards.
class Frozen {
public:
    Frozen(std::vector<std::filesystem::path> folders, std::filesystem::path keep)
        : folders_(std::move(folders)), keep_(std::move(keep)) {}

    void freeze() {
        for (std::size_t i = 0; i < folders_.size(); ++i)
            if (std::filesystem::exists(folders_[i]))
                std::filesystem::copy(folders_[i], keep_ / std::to_string(i),
                                      std::filesystem::copy_options::recursive);
        frozen_ = true;
    }

    void putBack() {
        if (!frozen_)
            return;
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            std::filesystem::remove_all(folders_[i]);
            if (std::filesystem::exists(keep_ / std::to_string(i)))
                std::filesystem::rename(keep_ / std::to_string(i), folders_[i]);
        }
    }

private:
    std::vector<std::filesystem::path> folders_;
    std::filesystem::path keep_;
    bool frozen_ = false;
};

void append(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// One row: the first part is heard and its note filed as `filed` says, the rest of the
// recording arrives as `writer` delivers it, the program stops as `stop` says, and starts again.
void stopAndStart(Filed filed, Writer writer, Stop stop) {
    std::filesystem::remove_all(trashFilesFolder());
    ImportScene scene;
    auto transcriber = std::make_shared<SizeSayingTranscriber>();
    auto summarizer = std::make_shared<CountingSummarizer>();
    scene.speechEngine = transcriber;
    scene.summarizer = summarizer;
    const auto file = scene.watch / "memo.wav";
    // What the writer adds after its first part: samples that go on where it stopped.
    const std::string rest(16000, '\x11');
    // A writer that reopens the name writes its header once, ahead of the samples: the first
    // part it leaves already speaks for the whole memo. The other writers' first part says it
    // holds all there is, as a short memo or a header kept up to date does.
    if (writer == Writer::reopensTheFile)
        writeCutToneWav(file, static_cast<std::uint32_t>(rest.size()));
    else
        writeToneWav(file);
    const auto firstPart = readTextFile(file);
    const auto whole = firstPart + rest;

    // The first part is heard; the holding writer goes on meanwhile.
    bool stopAtFirstNote = stop == Stop::firstNoteWritten;
    scene.runnerSink = [&](const std::string& line) {
        if (stopAtFirstNote && line.find("Note written: ") != std::string::npos) {
            stopAtFirstNote = false;
            throw Stopped{};
        }
    };
    if (writer == Writer::holdsTheFile)
        transcriber->during = [&, grown = false]() mutable {
            if (!std::exchange(grown, true))
                append(file, rest);
        };
    const auto first = scene.processor()->process(file, *scene.ledger);
    if (stop == Stop::firstNoteWritten) {
        ASSERT_EQ(first.kind, Kind::error) << first.description();
    }
    transcriber->during = nullptr;
    auto notes = scene.allNotes();
    ASSERT_EQ(notes.size(), 1u);
    const auto firstNote = notes[0];
    ASSERT_NE(readTextFile(firstNote).find(SizeSayingTranscriber::heard(firstPart.size())),
              std::string::npos);

    // The user files it.
    auto place = firstNote;
    if (filed == Filed::renamed)
        place = scene.vault / "Kill23 (mine).md";
    else if (filed == Filed::movedUnderItsName)
        place = scene.vault / "Errands" / firstNote.filename();
    std::filesystem::create_directories(place.parent_path());
    std::filesystem::rename(firstNote, place);

    // The rest of the recording arrives.
    if (writer == Writer::shortThenWhole) {
        writeTextFile(scene.base / "whole.wav", whole);
        std::filesystem::rename(scene.base / "whole.wav", file);
    } else if (writer == Writer::reopensTheFile) {
        append(file, rest);
    }

    // The whole file is taken up and stopped at the step.
    if (stop != Stop::firstNoteWritten) {
        Frozen ledger({scene.base / "ledger", scene.watch / WatchFolderLedger::folderRecordsName},
                      scene.base / "frozen");
        scene.trashMove = [&](const std::filesystem::path& item) {
            PipelineRunner::defaultTrashMove()(item);
            if (stop == Stop::trashed && item == file)
                ledger.freeze();
        };
        auto ops = scene.operations();
        ops.afterReplacementStep = [&](std::string_view step) {
            if ((stop == Stop::wholeNoteWritten && step == "written") ||
                (stop == Stop::swapped && step == "swapped"))
                throw Stopped{};
        };
        const auto stopped = WatchFileProcessor(ops).process(file, *scene.ledger);
        if (stop == Stop::trashed) {
            ledger.putBack();
        } else {
            ASSERT_EQ(stopped.kind, Kind::error) << stopped.description();
        }
        scene.trashMove = PipelineRunner::defaultTrashMove();
    }

    // The start.
    scene.runnerSink = nullptr;
    const auto firstNoteThere = replacedNoteOf(place);
    WatchFolderCopy started(scene, scene.ledger);
    started.coordinator.scan();

    EXPECT_TRUE(started.failures.empty()) << started.failures.front().reason;
    // A start that puts the whole note in the first note's place says so, naming the first note.
    if (stop == Stop::firstNoteWritten || stop == Stop::wholeNoteWritten) {
        EXPECT_EQ(started.notes, std::vector<WatchFileOutcome>{inPlaceOf(
                                     WatchFileOutcome::processed(place), firstNoteThere)});
    }
    EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{place});
    EXPECT_NE(readTextFile(place).find(SizeSayingTranscriber::heard(whole.size())),
              std::string::npos)
        << readTextFile(place);
    EXPECT_EQ(summarizer->summariesSaying(SizeSayingTranscriber::heard(whole.size())), 1u);
    EXPECT_EQ(transcriber->calls, 2);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
    // The recording's bytes in the Trash once: whole, or as its two parts.
    if (trashedCopies(whole) == 0) {
        EXPECT_EQ(trashedCopies(firstPart), 1u);
        EXPECT_EQ(trashedCopies(rest), 1u);
    } else {
        EXPECT_EQ(trashedCopies(whole), 1u);
    }
    const auto record = scene.ledger->entry(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, WatchLedgerState::done);
}

} // namespace

TEST(WatchStopDuringReplacement,
     AStartAfterAStopAtAnyStepLeavesOneNoteOfTheWholeWhereTheUserPutIt) {
    for (const auto filed : {Filed::underItsName, Filed::renamed, Filed::movedUnderItsName})
        for (const auto writer :
             {Writer::shortThenWhole, Writer::holdsTheFile, Writer::reopensTheFile})
            for (const auto stop :
                 {Stop::firstNoteWritten, Stop::wholeNoteWritten, Stop::swapped, Stop::trashed}) {
                SCOPED_TRACE(testing::Message()
                             << nameOf(filed) << "; " << nameOf(writer) << "; " << nameOf(stop));
                stopAndStart(filed, writer, stop);
            }
}
