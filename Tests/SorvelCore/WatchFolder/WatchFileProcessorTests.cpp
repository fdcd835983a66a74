// One file at a time through the processor, with the real ledger, pipeline, vault writer,
// failed/ folder and Trash: the main path, every resume from the ledger's checkpoints, and the
// failures with their exact texts.

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
using Kind = WatchFileOutcome::Kind;

namespace {

// Each test gets a fixture of its own, so the folders, the ledger and the scripted transcriber
// start afresh. Tests steer a run by changing members of the scene (destination, queueEnabled,
// trashMove, runnerSink, the transcriber's during hook) before they call process(), and some
// change them again between two calls.
struct WatchFileProcessorTest : ::testing::Test {
    ImportScene scene;

    // Two calls in one test stand for two scans of the folder. Both are given the same ledger, so
    // what the second one does follows from the record and the files that the first one left
    // behind.
    WatchFileOutcome process(const std::filesystem::path& file) {
        return scene.processor()->process(file, *scene.ledger);
    }

    // Uses EXPECT and not ASSERT, because an ASSERT can return only from a void function. With no
    // record it falls back to discovered; the failed EXPECT still fails the test, even where the
    // caller was hoping for discovered.
    WatchLedgerState state(const std::filesystem::path& file) {
        const auto record = scene.ledger->entry(file);
        EXPECT_TRUE(record) << "no ledger record for " << file;
        return record ? record->state : WatchLedgerState::discovered;
    }

    // A plausible note name that the pipeline could have planned earlier.
    static std::string plannedName() { return "2026-03-05-1407-b7c2-memo.md"; }
};

TEST_F(WatchFileProcessorTest, NewFileBecomesANoteAndItsSourceGoesToTheTrash) {
    const auto file = scene.watch / "Weekly_groceries.wav";
    writeToneWav(file);

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    ASSERT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(outcome.noteURL, scene.vault / scene.notes().front());
    const auto note = readTextFile(outcome.noteURL);
    // The title has the underscore of the file name turned into a space. This search therefore
    // cannot be met by the source file name, which is looked for separately with its underscore
    // and extension.
    EXPECT_NE(note.find("Weekly groceries"), std::string::npos) << note;
    EXPECT_NE(note.find("Remember to water the plants."), std::string::npos) << note;
    EXPECT_NE(note.find("Weekly_groceries.wav"), std::string::npos) << note; // source file
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(ImportScene::trashed("Weekly_groceries.wav"));
    // The source has already left the folder, so the record must be found by the path alone. It
    // keeps the bare note name, while the outcome gives the full path in the vault.
    const auto record = scene.ledger->entry(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, WatchLedgerState::done);
    EXPECT_EQ(record->planned, scene.notes().front());
    // The transcriber read the source itself, once.
    ASSERT_EQ(scene.transcriber->calls().size(), 1u);
    EXPECT_EQ(scene.transcriber->calls()[0].audio, file);
}

// Quit stops the import while the file is read: nothing is written or moved, and the next pass
// imports the file as if for the first time.
TEST_F(WatchFileProcessorTest, AStoppedImportLeavesTheFileForALaterPassThatImportsItOnce) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    std::stop_source quit;
    // The stop is requested before the call, so the token is already stopped on entry. That makes
    // the interruption certain without a second thread or any timing.
    quit.request_stop();

    const auto stopped = scene.processor()->process(file, *scene.ledger, quit.get_token());

    EXPECT_EQ(stopped.kind, Kind::error) << stopped.description();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(scene.notes().empty());
    EXPECT_FALSE(scene.ledger->isProcessed(file));

    const auto later = process(file);

    ASSERT_EQ(later.kind, Kind::processed) << later.description();
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(ImportScene::trashed("memo.wav"));
}

TEST_F(WatchFileProcessorTest, AFinishedFileIsSkippedWithoutTouchingAnything) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    // Discovery is recorded while the file exists, so that the record can tell this file from
    // another one. A record made before there is a file does not count as finished for it, as a
    // later test shows.
    scene.ledger->recordDiscovered(file);
    scene.ledger->markDone(file);
    // The whole JSON text is kept for the comparison at the end. That also catches a skip that
    // leaves the state at done but writes some other field anew.
    const auto before =
        readTextFile(scene.ledger->baseDirectory() / (WatchFolderLedger::pathKey(file) + ".json"));

    EXPECT_EQ(process(file), WatchFileOutcome::skippedAlreadyProcessed());
    EXPECT_TRUE(scene.notes().empty());
    EXPECT_TRUE(scene.transcriber->calls().empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(
        readTextFile(scene.ledger->baseDirectory() / (WatchFolderLedger::pathKey(file) + ".json")),
        before);
}

// Where an interrupted import left its checkpoint and its note, and what the next run does.
struct ResumeCase {
    const char* name;
    // The last checkpoint the interrupted run reached. The test records planned for every row and
    // adds noteWritten on top when the row asks for it, so the only values that make sense here
    // are these two.
    WatchLedgerState recorded;
    bool noteInVault;
    bool noteInQueue;
    // The source is deleted after the checkpoints are recorded, as if the earlier run had been cut
    // off between removing it and marking the record done.
    bool sourceGone;
    // The test checks processed and queued; a row with another kind ends in FAIL.
    Kind expected;
    bool transcribes; // the file is processed again under the planned name
};

// Joins the fixture with the table of cases. Each row runs as a separate test with a new scene, so
// a note or record of one row cannot help another.
class WatchFileProcessorResume : public WatchFileProcessorTest,
                                 public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(WatchFileProcessorResume, ResumesFromTheCheckpointWithoutASecondNote) {
    const auto& c = GetParam();
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    // The order matters: the file must exist when it is recorded, the planned name must precede
    // noteWritten, and the source may go only after that. Take plannedNoteNeverWritten: the record
    // says planned and no note is in the vault or the queue, so the file is heard once and its
    // note gets the planned name.
    scene.ledger->recordDiscovered(file);
    scene.ledger->recordPlanned(file, plannedName());
    if (c.recorded == WatchLedgerState::noteWritten)
        scene.ledger->recordNoteWritten(file, plannedName());
    if (c.noteInVault)
        writeTextFile(scene.vault / plannedName(), "the note written before the crash");
    if (c.noteInQueue)
        writeTextFile(scene.queue / plannedName(), "the note queued before the crash");
    if (c.sourceGone)
        std::filesystem::remove(file);

    const auto outcome = process(file);

    // The outcome is compared as a whole, not just by kind: a resumed import must report the same
    // vault path or queued name that the interrupted one had planned.
    switch (c.expected) {
    case Kind::processed:
        EXPECT_EQ(outcome, WatchFileOutcome::processed(scene.vault / plannedName()));
        break;
    case Kind::queued:
        EXPECT_EQ(outcome, WatchFileOutcome::queued(plannedName()));
        break;
    default:
        FAIL() << "unexpected case";
    }
    EXPECT_EQ(scene.transcriber->calls().size(), c.transcribes ? 1u : 0u);
    // A queued note must stay in the queue, so the vault is empty for those rows. For the others
    // the vault holds exactly one note under the planned name, whether it was found there or
    // written now.
    EXPECT_EQ(scene.notes(), c.expected == Kind::queued ? std::vector<std::string>{}
                                                        : std::vector<std::string>{plannedName()});
    // The placeholder text must survive. A resume that found the note but wrote it again would
    // pass the checks on names and fail here.
    if (c.noteInVault) {
        EXPECT_EQ(readTextFile(scene.vault / plannedName()), "the note written before the crash");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    // With the source already gone there is nothing to put in the Trash, yet the record must still
    // reach done.
    EXPECT_EQ(ImportScene::trashed("memo.wav"), !c.sourceGone);
    EXPECT_EQ(state(file), WatchLedgerState::done);
    EXPECT_EQ(scene.ledger->plannedNoteFilename(file), plannedName());
}

// The test library finds this through argument-dependent lookup, so it has to stay in the
// namespace of ResumeCase. Without it a failing row would be printed as raw bytes instead of its
// name.
void PrintTo(const ResumeCase& c, std::ostream* out) {
    *out << c.name;
}

// After the name, the columns are the checkpoint, note in vault, note in queue, source gone,
// expected kind and whether the file is heard again. The name becomes the end of the test's name,
// so it must be unique and made of letters and digits. For either checkpoint, a missing note means
// a new transcription: the record alone does not prove that the note is there.
INSTANTIATE_TEST_SUITE_P(
    Checkpoints, WatchFileProcessorResume,
    ::testing::Values(ResumeCase{"plannedNoteInVault", WatchLedgerState::planned, true, false,
                                 false, Kind::processed, false},
                      ResumeCase{"plannedNoteInQueue", WatchLedgerState::planned, false, true,
                                 false, Kind::queued, false},
                      ResumeCase{"plannedNoteNeverWritten", WatchLedgerState::planned, false, false,
                                 false, Kind::processed, true},
                      ResumeCase{"noteWrittenInVault", WatchLedgerState::noteWritten, true, false,
                                 false, Kind::processed, false},
                      ResumeCase{"noteWrittenInQueue", WatchLedgerState::noteWritten, false, true,
                                 false, Kind::queued, false},
                      ResumeCase{"noteWrittenButDeleted", WatchLedgerState::noteWritten, false,
                                 false, false, Kind::processed, true},
                      ResumeCase{"noteWrittenSourceGone", WatchLedgerState::noteWritten, true,
                                 false, true, Kind::processed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchFileProcessorTest, WithoutAQueueLookupANoteOnlyInTheQueueIsWrittenAgain) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    scene.ledger->recordDiscovered(file);
    scene.ledger->recordPlanned(file, plannedName());
    writeTextFile(scene.queue / plannedName(), "queued");
    auto ops = scene.operations();
    // This empties the callback. The processor has to take that as "not known to be in the queue"
    // and go on, since calling an empty std::function throws std::bad_function_call. The note is
    // then made again under its planned name, in the vault.
    ops.noteExistsInQueue = {};

    const auto outcome = WatchFileProcessor(ops).process(file, *scene.ledger);

    EXPECT_EQ(outcome, WatchFileOutcome::processed(scene.vault / plannedName()));
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);
}

TEST_F(WatchFileProcessorTest, ARecordOfAnotherFileUnderTheSameNameIsNotReused) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    scene.ledger->recordDiscovered(file);
    scene.ledger->recordPlanned(file, plannedName());
    // Another recording takes the name: a new file object, another size.
    std::filesystem::remove(file);
    // At 16000 Hz these 24000 samples last 1.5 seconds. The path and its record are unchanged, so
    // only what the record knows of the file itself can show that this is another one.
    writeFloatWav(file, 16000, {std::vector<float>(24000, 0.25f)});

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    ASSERT_EQ(scene.notes().size(), 1u);
    // The planned name belongs to the earlier recording, even though no note was ever written
    // under it. The new file gets a name of its own, and the ledger's plan is replaced by that
    // name.
    EXPECT_NE(scene.notes().front(), plannedName());
    EXPECT_EQ(scene.ledger->plannedNoteFilename(file), scene.notes().front());
}

TEST_F(WatchFileProcessorTest, APlannedNameOfTheWrongShapeIsNotHandedToThePipeline) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    scene.ledger->recordDiscovered(file);
    // A name from the pipeline looks like 2026-03-05-1407-b7c2-memo.md, with a date, a time and a
    // short code before the title. This one has none of them, so it must not be used as a plan.
    scene.ledger->recordPlanned(file, "Shopping.md");
    // The note has to exist for the test to mean anything. A resume that asked only whether the
    // planned name is in the vault would find it, take the import as complete and put the
    // recording in the Trash unheard.
    writeTextFile(scene.vault / "Shopping.md", "the user's own note");

    const auto outcome = process(file);

    // Neither taken for this file's note (the user's note stays as it was) nor a reason to fail.
    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    EXPECT_NE(outcome.noteURL.filename(), "Shopping.md");
    EXPECT_EQ(readTextFile(scene.vault / "Shopping.md"), "the user's own note");
    // The user's note and the new one.
    EXPECT_EQ(scene.notes().size(), 2u);
    EXPECT_EQ(state(file), WatchLedgerState::done);
}

TEST_F(WatchFileProcessorTest, AFinishedRecordWithoutIdentityDoesNotLendItsNoteName) {
    // The record was made while nothing could be read at the path, so it cannot tell files
    // apart; its note is still in the vault.
    const auto file = scene.watch / "memo.wav";
    scene.ledger->recordDiscovered(file);
    scene.ledger->recordPlanned(file, plannedName());
    scene.ledger->markDone(file);
    writeTextFile(scene.vault / plannedName(), "the earlier recording's note");
    // Written only after the record is complete. Had the file been there from the start, the
    // record would know it and the run would be skipped as already processed. Here a done record
    // and an existing note are both present, and still the file must be heard.
    writeToneWav(file);

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    EXPECT_NE(outcome.noteURL.filename(), plannedName());
    EXPECT_EQ(readTextFile(scene.vault / plannedName()), "the earlier recording's note");
    EXPECT_EQ(scene.notes().size(), 2u);
    EXPECT_EQ(state(file), WatchLedgerState::done);
}

TEST_F(WatchFileProcessorTest, ANewFileUnderADoneNameIsProcessedAgain) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    ASSERT_EQ(process(file).kind, Kind::processed);
    // Another recording dropped under the name: another file object, other bytes.
    writeFloatWav(file, 16000, {std::vector<float>(12000, 0.2f)});

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    EXPECT_EQ(scene.notes().size(), 2u);
    EXPECT_EQ(state(file), WatchLedgerState::done);
}

TEST_F(WatchFileProcessorTest, AFileThatDoesNotOpenAsAudioGoesToFailedUnderAFreeName) {
    const auto first = scene.watch / "x.m4a";
    writeTextFile(first, "this is not audio at all");

    const auto outcome = process(first);

    const auto failed = scene.watch / "failed";
    EXPECT_EQ(outcome.kind, Kind::failedPreserved) << outcome.description();
    EXPECT_EQ(outcome.preservedURL, failed / "x.m4a");
    EXPECT_EQ(readTextFile(failed / "x.m4a"), "this is not audio at all");
    const auto record = scene.ledger->entry(first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, WatchLedgerState::failed);
    ASSERT_TRUE(record->reason);
    // rfind with position 0 looks at the start of the text only, so this means "begins with". The
    // cause that follows comes from the audio reader and is not fixed here; the next check merely
    // asks that there is one.
    EXPECT_EQ(record->reason->rfind("Could not open audio file x.m4a: ", 0), 0u) << *record->reason;
    EXPECT_GT(record->reason->size(), std::string("Could not open audio file x.m4a: ").size());
    const auto sidecar = readTextFile(failed / "x.m4a.error.txt");
    EXPECT_NE(sidecar.find(*record->reason), std::string::npos) << sidecar;
    // The reason the panel and the notification give is the one the sidecar gives.
    EXPECT_EQ(outcome.message, *record->reason);
    // The file is turned down before the transcriber is asked, so audio that cannot be opened
    // costs no speech recognition.
    EXPECT_TRUE(scene.transcriber->calls().empty());
    EXPECT_TRUE(scene.notes().empty());

    writeTextFile(first, "garbage again");
    // The failed record for this path does not keep a new file under the same name from being
    // tried. The number goes before the extension and the sidecar adds its ending to the whole
    // name, giving x-2.m4a and x-2.m4a.error.txt, so the first pair stays as it was.
    EXPECT_EQ(process(first).preservedURL, failed / "x-2.m4a");
    EXPECT_EQ(readTextFile(failed / "x-2.m4a"), "garbage again");
    EXPECT_TRUE(std::filesystem::exists(failed / "x-2.m4a.error.txt"));
}

TEST_F(WatchFileProcessorTest, SilentAudioIsSetAsideAsNoTranscript) {
    const auto file = scene.watch / "quiet.wav";
    writeToneWav(file, true);

    const auto outcome = process(file);

    // A silent file does open as audio, so the run gets as far as looking for speech. The result
    // is still permanent: the source is kept under failed/ with a sidecar, and the fixed reason is
    // checked in the record.
    EXPECT_EQ(outcome, WatchFileOutcome::failedPreserved(scene.watch / "failed" / "quiet.wav"));
    EXPECT_TRUE(std::filesystem::exists(scene.watch / "failed" / "quiet.wav.error.txt"));
    const auto record = scene.ledger->entry(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, WatchLedgerState::failed);
    EXPECT_EQ(record->reason, "No transcript produced");
    EXPECT_TRUE(scene.notes().empty());
}

TEST_F(WatchFileProcessorTest, NoTranscriptWithoutAPreservedCopyStillSetsTheSourceAside) {
    // The transcriber itself reports "no transcript", so the pipeline moves nothing.
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    // The hook runs inside the transcriber's call, so what it throws reaches the pipeline as the
    // transcriber's own failure.
    scene.transcriber->during = [](const std::filesystem::path&) {
        throw SorvelError::noTranscript();
    };

    const auto outcome = process(file);

    // This is the same result as for silent audio. Since the pipeline has moved nothing, the
    // processor must move the source itself; otherwise the record would say failed while the file
    // still lay in the watch folder.
    EXPECT_EQ(outcome, WatchFileOutcome::failedPreserved(scene.watch / "failed" / "memo.wav"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(scene.watch / "failed" / "memo.wav"));
    EXPECT_EQ(scene.ledger->entry(file)->reason, "No transcript produced");
}

TEST_F(WatchFileProcessorTest, WithoutAVaultTheFileStaysAndNothingIsLeftInScratch) {
    // No destination at all means that no vault is configured. That is a different case from a
    // configured vault that cannot be written, which ends in the queue or in an error.
    scene.destination.reset();
    // An m4a is handed over as it is, while an Opus file is decoded into the scratch folder first.
    // Both are tried, because only the second could leave something behind there.
    const auto wav = scene.watch / "x.m4a";
    writeToneM4A(wav);
    const auto opus = scene.watch / "voice.opus";
    writeToneOpus(opus);
    auto ops = scene.operations();
    const auto scratch = scene.base / "scratch";
    // The folder is made on demand, each time it is asked for. The check that it is empty relies
    // on this: is_empty throws for a path that does not exist, so the test also needs the Opus
    // file to have got as far as asking for the folder.
    ops.scratchDirectory = [&] {
        std::filesystem::create_directories(scratch);
        return scratch;
    };
    WatchFileProcessor processor(ops);

    EXPECT_EQ(processor.process(wav, *scene.ledger),
              WatchFileOutcome::waitingForVault(
                  "No vault configured; x.m4a left in place for a later scan"));
    EXPECT_EQ(processor.process(opus, *scene.ledger),
              WatchFileOutcome::waitingForVault(
                  "No vault configured; voice.opus left in place for a later scan"));
    // A file with no bytes yet waits for them, and is still told to have no vault to go to.
    const auto empty = scene.watch / "empty.wav";
    writeTextFile(empty, "");
    EXPECT_EQ(processor.process(empty, *scene.ledger),
              WatchFileOutcome::waitingForVault(
                  "No vault configured; empty.wav left in place for a later scan"));

    // The state stays discovered, not failed, so a scan made after a vault is chosen can take
    // these files up. The empty file is left out of the loop, so nothing is asserted about its
    // record.
    for (const auto& file : {wav, opus}) {
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(state(file), WatchLedgerState::discovered);
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    EXPECT_TRUE(scene.transcriber->calls().empty());
}

TEST_F(WatchFileProcessorTest, OggOpusIsConvertedTranscribedAndItsScratchFileDeleted) {
    // The second name is in capitals, so the choice of the decoder must not depend on the case of
    // the extension.
    for (const auto* name : {"voice.opus", "VOICE2.OGG"}) {
        SCOPED_TRACE(name);
        const auto file = scene.watch / name;
        writeToneOpus(file);

        const auto outcome = process(file);

        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_TRUE(ImportScene::trashed(name));
        // The transcriber's list grows over both turns of the loop, so the last entry is the one
        // for this file. The path it was given is the decoded copy, not the user's file as for a
        // WAV.
        const auto audio = scene.transcriber->calls().back().audio;
        EXPECT_EQ(audio.extension(), ".m4a");
        EXPECT_EQ(audio.parent_path(), OggOpusDecoder::defaultScratchDirectory());
        EXPECT_FALSE(std::filesystem::exists(audio));
        // The copy must be deleted outright. A check that it has left the scratch folder would
        // also pass if it had been moved to the Trash like a source.
        EXPECT_FALSE(std::filesystem::exists(trashFilesFolder() / audio.filename()));
        EXPECT_NE(readTextFile(outcome.noteURL).find(name), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(OggOpusDecoder::defaultScratchDirectory()));
}

// Names in the Trash, each with the path its info file says it came from.
std::map<std::string, std::string> trashContents() {
    std::map<std::string, std::string> contents;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it(trashFilesFolder(), ignored), end;
         !ignored && it != end; it.increment(ignored)) {
        const auto name = it->path().filename().string();
        const auto info =
            readTextFile(trashFilesFolder().parent_path() / "info" / (name + ".trashinfo"));
        // The leading newline ties the search to the start of a line, and 6 is the length of
        // "\nPath=". In "[Trash Info]\nPath=/w/a.wav\n" the match is at 12, the value starts at 18
        // and the next newline is at 26, so 26 - 12 - 6 = 8 characters are taken. Without a
        // closing newline the count is huge and substr stops at the end. The value is returned as
        // stored, with no percent-decoding.
        const auto start = info.find("\nPath=");
        contents[name] = start == std::string::npos
                             ? ""
                             : info.substr(start + 6, info.find('\n', start + 6) - start - 6);
    }
    return contents;
}

TEST_F(WatchFileProcessorTest, AnOggOpusImportPutsOnlyTheUsersFileInTheTrash) {
    // The decoded copy is the program's own scratch file, whatever way the import ends.
    enum class Ending { noted, runFails, silent, noVault };
    // The test environment must set this variable, because getenv returns null when it is missing
    // and a path cannot be built from that.
    const auto cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME"));
    for (const auto ending : {Ending::noted, Ending::runFails, Ending::silent, Ending::noVault}) {
        SCOPED_TRACE(static_cast<int>(ending));
        const std::string name = "voice" + std::to_string(static_cast<int>(ending)) + ".opus";
        const auto file = scene.watch / name;
        if (ending == Ending::silent)
            ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "anullsrc=r=48000:cl=mono -t 1 -c:a libopus -f ogg " +
                                 shellQuoted(file.string()))
                          .exitCode,
                      0);
        else
            writeToneOpus(file);
        // The scene is shared by all four turns, so the hook and the destination are put back
        // before the current ending changes them. Otherwise the crash set up for runFails would
        // also hit the silent turn after it.
        scene.transcriber->during = {};
        if (ending == Ending::runFails)
            scene.transcriber->during = [](const std::filesystem::path&) {
                throw std::runtime_error("speech model crashed");
            };
        scene.destination = scene.vault;
        if (ending == Ending::noVault)
            scene.destination.reset();
        // Taken just before the run. A successful import may add one entry, the user's file with
        // its original path; the other three endings must leave the map exactly as it was. The
        // silent file is no exception, since it goes to failed/ and not to the Trash.
        auto before = trashContents();

        const auto outcome = process(file);

        const Kind expected[] = {Kind::processed, Kind::error, Kind::failedPreserved,
                                 Kind::waitingForVault};
        EXPECT_EQ(outcome.kind, expected[static_cast<int>(ending)]) << outcome.description();
        if (ending == Ending::noted)
            before[name] = file.string();
        EXPECT_EQ(trashContents(), before);
        // This looks at where each item came from, so a decoded copy would be noticed under
        // whatever name the Trash gave it.
        for (const auto& [trashed, origin] : trashContents())
            EXPECT_NE(origin.rfind(cache.string(), 0), 0u) << trashed << " came from " << origin;
        EXPECT_TRUE(std::filesystem::is_empty(OggOpusDecoder::defaultScratchDirectory()));
    }
}

TEST_F(WatchFileProcessorTest, ScratchFileIsDeletedAlsoWhenTheRunFails) {
    const auto file = scene.watch / "voice.ogg";
    writeToneOpus(file);
    scene.transcriber->during = [](const std::filesystem::path&) {
        throw std::runtime_error("speech model crashed");
    };

    const auto outcome = process(file);

    // An ordinary exception from the transcriber is a retryable error, unlike noTranscript, which
    // sets the file aside. The message is passed on unchanged.
    EXPECT_EQ(outcome, WatchFileOutcome::error("speech model crashed"));
    EXPECT_TRUE(std::filesystem::is_empty(OggOpusDecoder::defaultScratchDirectory()));
    EXPECT_TRUE(std::filesystem::exists(file));
    // Still discovered, so no note name had been planned when the transcriber failed. A failure
    // later on, while the note is being written, leaves the record at planned.
    EXPECT_EQ(state(file), WatchLedgerState::discovered);
}

TEST_F(WatchFileProcessorTest, AnOggFileThatIsNotOggOpusFailsPermanently) {
    const auto file = scene.watch / "x.ogg";
    // The bytes are m4a under an .ogg name. The extension sends the file to the Ogg decoder, which
    // then finds that the container is wrong; the m4a inside is not tried as such.
    writeToneM4A(file);

    const auto outcome = process(file);

    const auto reason = scene.ledger->entry(file)->reason.value_or("");
    // The reason in the outcome must be the one in the record. Only its beginning is fixed below,
    // as the detail inside corruptContainer( ) belongs to the decoder.
    EXPECT_EQ(outcome, WatchFileOutcome::failedPreserved(scene.watch / "failed" / "x.ogg", reason));
    EXPECT_EQ(reason.rfind("Could not decode ogg/opus file x.ogg: corruptContainer(", 0), 0u)
        << reason;
}

TEST_F(WatchFileProcessorTest, RetryableFailuresLeaveTheFileAndTheLedgerAsTheyWere) {
    const auto file = scene.watch / "memo.opus";
    writeToneOpus(file);
    auto ops = scene.operations();
    // The callback fails before any decoding starts. This says nothing about the file itself, so
    // the result is an error to retry and the file must not go to failed/.
    ops.scratchDirectory = []() -> std::filesystem::path {
        throw std::runtime_error("No cache folder");
    };
    EXPECT_EQ(WatchFileProcessor(ops).process(file, *scene.ledger),
              WatchFileOutcome::error(
                  "Could not prepare the decode scratch directory for memo.opus: No cache folder"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(state(file), WatchLedgerState::discovered);

    // A source gone before its turn is nothing to import: no failure, and no record.
    const auto gone = scene.watch / "gone.opus";
    // Compare the resume case whose source is gone: there a record with a written note exists and
    // the run completes it. Here there is no record, so the run is skipped and must not create one
    // for a file that is not there.
    EXPECT_EQ(process(gone), WatchFileOutcome::skippedAlreadyProcessed());
    EXPECT_FALSE(scene.ledger->entry(gone));
}

TEST_F(WatchFileProcessorTest, ALedgerThatCannotBeWrittenLeavesTheFileForALaterScan) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    // A regular file stands where a parent folder would have to be, so making the ledger folder
    // fails for any user. Taking away write permission would not stop a run as root.
    writeTextFile(scene.base / "blocked", "a file where the ledger folder should be");
    const WatchFolderLedger blocked(scene.base / "blocked" / "ledger");

    const auto outcome = scene.processor()->process(file, blocked);

    ASSERT_EQ(outcome.kind, Kind::error);
    // Discovery is recorded before the import proper. If that fails the run must end there: a note
    // made without a record could not be recognised on the next scan, and the file would be
    // imported twice. This message carries the full path, while many of the others give just the
    // file name.
    EXPECT_EQ(outcome.message.rfind("Could not record discovery for " + file.string() + ": ", 0),
              0u)
        << outcome.message;
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(scene.notes().empty());
}

TEST_F(WatchFileProcessorTest, WhenFailedCannotBeMadeTheAudioStaysAndTheErrorSaysSo) {
    const auto file = scene.watch / "x.m4a";
    writeTextFile(file, "not audio");
    // As with the ledger, a regular file under the name keeps the folder from being made. Only the
    // parts of the message around the system's own error text are compared.
    writeTextFile(scene.watch / "failed", "a file where the folder should be");

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::error);
    EXPECT_EQ(outcome.message.rfind("Permanent file failure (Could not open audio file x.m4a: ", 0),
              0u)
        << outcome.message;
    EXPECT_NE(outcome.message.find("), but the audio could NOT be fully preserved under failed/: "),
              std::string::npos);
    EXPECT_NE(outcome.message.find(". The entry stays retryable; fix the cause and it will be "
                                   "retried on a later scan."),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));
    // The record must not say failed while the audio still lies in the watch folder. At
    // discovered, a later scan tries again to set it aside.
    EXPECT_EQ(state(file), WatchLedgerState::discovered);
}

TEST_F(WatchFileProcessorTest, AnUnwritableVaultQueuesTheNote) {
    // A folder that is set as the vault but was never created, like a drive that is not connected.
    scene.destination = scene.base / "Unplugged";
    scene.queueEnabled = true;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::queued) << outcome.description();
    EXPECT_TRUE(std::filesystem::exists(scene.queue / outcome.noteFilename));
    // A queued note counts as complete: its text is stored in the queue, so the source may go to
    // the Trash and the file need not be imported again when the vault comes back.
    EXPECT_EQ(state(file), WatchLedgerState::done);
    EXPECT_EQ(scene.ledger->plannedNoteFilename(file), outcome.noteFilename);
    EXPECT_TRUE(ImportScene::trashed("memo.wav"));

    // Without a queue the same vault is a retryable error.
    scene.queueEnabled = false;
    const auto second = scene.watch / "second.wav";
    writeToneWav(second);
    const auto failed = process(second);
    ASSERT_EQ(failed.kind, Kind::error);
    EXPECT_EQ(failed.message.rfind("vaultUnwritable(", 0), 0u) << failed.message;
    EXPECT_TRUE(std::filesystem::exists(second));
    // The name is recorded before the note is written, so this failure leaves it in the record. A
    // retry can then look for that note, or write it under the same name, instead of making a
    // second one.
    EXPECT_EQ(state(second), WatchLedgerState::planned);
}

TEST_F(WatchFileProcessorTest, ASourceThatCannotGoToTheTrashLeavesTheCleanupPending) {
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    scene.trashMove = [](const std::filesystem::path&) {
        throw SorvelError::captureFailed("Could not move it to Trash: the Trash is full");
    };

    const auto outcome = process(file);

    ASSERT_EQ(outcome.kind, Kind::cleanupPending) << outcome.description();
    EXPECT_EQ(outcome.strandedAudio, std::vector<std::filesystem::path>{file});
    EXPECT_EQ(outcome.noteURL, scene.vault / scene.notes().at(0));
    // The state stays at noteWritten because done would make later scans skip the file, and the
    // stranded audio would remain in the folder for good.
    EXPECT_EQ(state(file), WatchLedgerState::noteWritten);

    // The next scan only cleans up.
    scene.trashMove = PipelineRunner::defaultTrashMove();
    // The note is found through the record, so the transcriber's count stays at one and the
    // outcome names the note of the first run.
    EXPECT_EQ(process(file), WatchFileOutcome::processed(outcome.noteURL));
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);
    EXPECT_EQ(state(file), WatchLedgerState::done);
}

TEST_F(WatchFileProcessorTest, AFileReplacedDuringTheImportStaysForANewPass) {
    // The old audio becomes the note and goes to the Trash from the descriptor held since the
    // read; the file moved over it while it was read is neither trashed nor taken as done, and
    // the next pass makes it a note of its own.
    for (const std::string name : {"memo.ogg", "memo.wav"}) {
        SCOPED_TRACE(name);
        const auto file = scene.watch / name;
        const auto replacement = scene.base / ("small" + file.extension().string());
        if (file.extension() == ".ogg") {
            writeToneOpus(file);
            writeToneOpus(replacement);
        } else {
            writeToneWav(file);
            // Half a second of other audio, 4000 samples at 8000 Hz, so the bytes cannot be
            // mistaken for a longer version of the old file.
            writeFloatWav(replacement, 8000, {std::vector<float>(4000, 0.2f)});
        }
        const auto newBytes = readTextFile(replacement);
        const auto oldBytes = readTextFile(file);
        // Copies are counted by their contents, because the old and the new file share one name
        // and a name alone could not say which of them is in the Trash.
        const auto oldTrashed = trashedCopies(oldBytes);
        const auto notesBefore = scene.notes().size();
        // The swap happens while the transcriber works, after the source has been opened. The hook
        // then clears itself: the second pass runs the transcriber again, and by then the
        // replacement has been moved, so another rename would throw.
        scene.transcriber->during = [&](const std::filesystem::path&) {
            std::filesystem::rename(replacement, file);
            scene.transcriber->during = {};
        };

        const auto outcome = process(file);

        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_EQ(scene.notes().size(), notesBefore + 1);
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(readTextFile(file), newBytes);
        EXPECT_EQ(trashedCopies(oldBytes), oldTrashed + 1);
        EXPECT_EQ(trashedCopies(newBytes), 0u);
        // The record still tells the bytes that were heard; the next pass decides anew.
        EXPECT_EQ(state(file), WatchLedgerState::noteWritten);
        EXPECT_EQ(scene.ledger->entry(file)->audioSha256,
                  WatchFileDigest::ofBytes(oldBytes)->hexadecimal());
        // The state alone would suggest that only cleanup is left. It is the comparison with the
        // file now under the name that makes the ledger call it unprocessed, and so the second
        // pass hears it.
        EXPECT_FALSE(scene.ledger->isProcessed(file));

        const auto again = process(file);

        ASSERT_EQ(again.kind, Kind::processed) << again.description();
        EXPECT_NE(again.noteURL, outcome.noteURL);
        EXPECT_EQ(scene.notes().size(), notesBefore + 2);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(trashedCopies(newBytes), 1u);
        EXPECT_EQ(trashedCopies(oldBytes), oldTrashed + 1);
        EXPECT_EQ(state(file), WatchLedgerState::done);
    }
}

TEST_F(WatchFileProcessorTest, AFileThatChangesAfterItWasReadIsNotTrashedButLeftForANewPass) {
    // Between the read and the Trash move the bytes are rewritten in place (size and time put
    // back), or more are appended, or a writer opens the file and holds it. Only the bytes that
    // became the note may go to the Trash: a change is imported anew, a file that only grew is
    // imported whole into the place of its first note, and a held file waits for its writer to
    // close. The log says which of these it was.
    enum class Change { rewrittenInPlace, appended, heldOpenForWriting, replaced };
    const std::map<Change, std::string> reasons{
        {Change::rewrittenInPlace, "it changed after it was read"},
        {Change::appended, "it changed after it was read"},
        {Change::heldOpenForWriting, "a writer has it open"},
        {Change::replaced, "another file took its place"},
    };
    for (const auto change : {Change::rewrittenInPlace, Change::appended,
                              Change::heldOpenForWriting, Change::replaced}) {
        SCOPED_TRACE(static_cast<int>(change));
        const std::string name = "memo" + std::to_string(static_cast<int>(change)) + ".wav";
        const auto file = scene.watch / name;
        writeToneWav(file);
        const auto readBytes = readTextFile(file);
        int writer = -1;
        std::vector<std::string> lines;
        // The runner's log serves as the signal for the right moment: the change is made from
        // inside the call that reports the note, before the runner goes on to the source. The
        // wording searched for must match the runner's, or no change happens at all.
        scene.runnerSink = [&](const std::string& line) {
            lines.push_back(line);
            // Between the note and the move of its source.
            if (line.find("] Note written: ") == std::string::npos)
                return;
            if (change == Change::replaced) {
                // Other audio of another length, renamed over the name.
                writeTextFile(scene.base / "new.wav", readBytes + std::string(3200, '\0'));
                std::filesystem::rename(scene.base / "new.wav", file);
                return;
            }
            // The times are read before the file is touched, so that they can be put back after an
            // in-place rewrite. An ASSERT in this hook ends the hook only; the import around it
            // goes on.
            struct stat before {};
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            if (change == Change::rewrittenInPlace) {
                // The last samples fall silent: the same length of other audio.
                const std::string flipped(64, '\0');
                // If the recording already ended in 64 zero bytes, overwriting them with zeros
                // would change nothing and the case would prove nothing.
                ASSERT_NE(readBytes.substr(readBytes.size() - flipped.size()), flipped);
                ASSERT_EQ(::pwrite(writer, flipped.data(), flipped.size(),
                                   static_cast<off_t>(readBytes.size() - flipped.size())),
                          static_cast<ssize_t>(flipped.size()));
            } else if (change == Change::appended) {
                const std::string more(3200, '\0');
                ASSERT_EQ(::pwrite(writer, more.data(), more.size(),
                                   static_cast<off_t>(readBytes.size())),
                          static_cast<ssize_t>(more.size()));
            }
            if (change != Change::heldOpenForWriting) {
                ::close(writer);
                writer = -1;
                // Done after the write, since writing sets a new modification time. With the
                // length and both times as before, a check of size and time alone would miss the
                // change. In the held case the descriptor stays open instead, until the first run
                // has been checked.
                if (change == Change::rewrittenInPlace) {
                    const timespec times[2] = {before.st_atim, before.st_mtim};
                    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                }
            }
        };

        const auto outcome = process(file);

        scene.runnerSink = {};
        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[PipelineRunner] Leaving " + file.string() +
                                 " in place: " + reasons.at(change) + "."),
                  1)
            << testing::PrintToString(lines);
        // Nothing is said to go to the Trash that stays.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[PipelineRunner] Moving source audio to Trash..."),
                  0)
            << testing::PrintToString(lines);
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(trashFilesFolder() / name));
        EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed" / name));
        // The record still tells the bytes that were heard and their note.
        EXPECT_EQ(state(file), WatchLedgerState::noteWritten);
        EXPECT_EQ(scene.ledger->entry(file)->audioSha256,
                  WatchFileDigest::ofBytes(readBytes)->hexadecimal());
        const auto leftBytes = readTextFile(file);
        // Confirms that the hook did what the row claims: three of the changes leave other bytes
        // in the folder, and a writer that merely holds the file leaves the same ones.
        EXPECT_EQ(leftBytes != readBytes, change != Change::heldOpenForWriting);
        // The writer has to let go before the second pass, or that pass would leave the file in
        // place for the same reason as the first.
        if (writer >= 0)
            ::close(writer);
        const auto callsBefore = scene.transcriber->calls().size();
        const auto notesAfterFirst = scene.notes().size();

        const auto again = process(file);

        ASSERT_EQ(again.kind, Kind::processed) << again.description();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(state(file), WatchLedgerState::done);
        ASSERT_TRUE(ImportScene::trashed(name));
        EXPECT_EQ(readTextFile(trashFilesFolder() / name), leftBytes);
        if (change == Change::heldOpenForWriting) {
            // The same bytes: their note stands, and they are not heard again.
            EXPECT_EQ(again.noteURL, outcome.noteURL);
            EXPECT_EQ(scene.transcriber->calls().size(), callsBefore);
        } else {
            // Grown (in place, or put in its place with more after the same bytes): the whole
            // file's note takes the first one's place; other bytes get their own.
            const bool grew = change == Change::appended || change == Change::replaced;
            // For appended and replaced, the new file starts with all the old bytes, so the note's
            // path stays the same and the count of notes grows by 0. For rewrittenInPlace the last
            // 64 bytes differ, so the path is new and the count grows by 1.
            EXPECT_EQ(again.noteURL == outcome.noteURL, grew);
            EXPECT_EQ(scene.notes().size(), notesAfterFirst + (grew ? 0 : 1));
            ASSERT_EQ(scene.transcriber->calls().size(), callsBefore + 1);
            EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, leftBytes.size());
        }
    }
}

TEST_F(WatchFileProcessorTest, WhatHappensToTheFileDuringItsImportLeavesOneNoteOfItsBytes) {
    // While the file is heard, or once its note is written: its time set anew (a touch, a sync
    // client), the same bytes written again in place or renamed over it (a download again),
    // deleted, or moved out of the folder. The bytes decide: the memo has one note and is heard
    // once; its bytes reach the Trash once when they are still in the folder, and never when
    // the user took them away. Its record keeps what it knows of them and is finished.
    enum class Change { touched, rewritten, downloadedAgain, deleted, movedAway };
    enum class When { whileHeard, afterTheNote };
    int index = 0;
    for (const auto change : {Change::touched, Change::rewritten, Change::downloadedAgain,
                              Change::deleted, Change::movedAway})
        for (const auto when : {When::whileHeard, When::afterTheNote}) {
            // Taken away while the pipeline still reads it, it fails as a file that left.
            if (when == When::whileHeard &&
                (change == Change::deleted || change == Change::movedAway))
                continue;
            SCOPED_TRACE(testing::Message() << "change " << static_cast<int>(change) << ", when "
                                            << static_cast<int>(when));
            // The number goes up only for rows that are run: five changes at two moments, less the
            // two skipped, give "memo 1.wav" to "memo 8.wav". Separate names keep the records and
            // the Trash entries of the rows apart.
            const std::string name = "memo " + std::to_string(++index) + ".wav";
            const auto file = scene.watch / name;
            const auto away = scene.base / name;
            // A recording of its own for each row.
            auto samples = silence(16000, 1.0);
            // The buffer is filled with a sine of 300 + 20 * index Hz, from 320 Hz in the first
            // row to 460 Hz in the last. Different bytes matter here because the contents decide
            // whether a file is known.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] =
                    0.3f * static_cast<float>(std::sin(2 * 3.14159265 * (300.0 + index * 20) *
                                                       static_cast<double>(i) / 16000.0));
            writeFloatWav(file, 16000, {samples});
            const auto bytes = readTextFile(file);
            const auto notesBefore = scene.notes().size();
            const auto heardBefore = scene.transcriber->calls().size();
            bool applied = false;
            const auto apply = [&] {
                // exchange sets the flag and returns its old value, so the change is made once,
                // however often the hook is called. A second call could otherwise move or rename a
                // file that is no longer there and throw.
                if (std::exchange(applied, true))
                    return;
                switch (change) {
                case Change::touched: {
                    // Sets the access and modification times to a fixed moment and leaves the
                    // bytes alone, which is what must not count as a new recording.
                    const timespec times[2] = {{.tv_sec = 1700000000, .tv_nsec = 0},
                                               {.tv_sec = 1700000000, .tv_nsec = 0}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                    break;
                }
                case Change::rewritten:
                    writeTextFile(file, bytes);
                    break;
                case Change::downloadedAgain:
                    // The rename puts a different file object with equal bytes under the name. An
                    // inode number alone would call this another recording, so the contents must
                    // be compared.
                    writeTextFile(scene.base / "download.part", bytes);
                    std::filesystem::rename(scene.base / "download.part", file);
                    break;
                case Change::deleted:
                    std::filesystem::remove(file);
                    break;
                case Change::movedAway:
                    std::filesystem::rename(file, away);
                    break;
                }
            };
            if (when == When::whileHeard)
                scene.transcriber->during = [&](const std::filesystem::path&) { apply(); };
            else
                scene.runnerSink = [&](const std::string& line) {
                    if (line.find("] Note written: ") != std::string::npos)
                        apply();
                };
            std::vector<std::string> lines;
            auto operations = scene.operations();
            // Collects the processor's own log lines, while runnerSink receives the pipeline
            // runner's. Both are needed: one to time the change, the other to check below that the
            // same bytes were not reported as another recording.
            operations.log = [&](const std::string& line) { lines.push_back(line); };
            WatchFileProcessor processor(operations);

            const auto outcome = processor.process(file, *scene.ledger);
            // Both hooks are cleared before the extra pass, which should find a quiet folder. That
            // pass may complete what the first had to leave in place, so the final checks hold for
            // the two together.
            scene.transcriber->during = {};
            scene.runnerSink = {};
            // A pass after it, as the folder's next scan makes.
            if (std::filesystem::exists(file))
                processor.process(file, *scene.ledger);

            ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
            EXPECT_EQ(scene.notes().size(), notesBefore + 1);
            EXPECT_EQ(scene.transcriber->calls().size(), heardBefore + 1);
            EXPECT_FALSE(std::filesystem::exists(file));
            const bool taken = change == Change::deleted || change == Change::movedAway;
            EXPECT_EQ(ImportScene::trashed(name), !taken);
            EXPECT_EQ(std::filesystem::exists(away), change == Change::movedAway);
            for (const auto& line : lines)
                EXPECT_EQ(line.find("Another recording took the name"), std::string::npos) << line;
            const auto record = scene.ledger->entry(file);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->state, WatchLedgerState::done);
            EXPECT_EQ(record->planned, outcome.noteURL.filename());
            // The digest must be that of the original bytes, whatever was done to the file, and
            // the digest of the note must have survived the extra pass as well.
            EXPECT_EQ(record->audioSha256, WatchFileDigest::ofBytes(bytes)->hexadecimal());
            EXPECT_TRUE(record->noteSha256);
        }
}

// Whether the kernel shows a read lease on the inode being broken by a waiting writer.
bool leaseBreaking(ino_t inode) {
    const auto locks = readTextFile("/proc/locks");
    const std::string tail = ":" + std::to_string(inode) + " ";
    std::size_t start = 0;
    while (start < locks.size()) {
        const auto end = std::min(locks.find('\n', start), locks.size());
        const auto line = locks.substr(start, end - start);
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
            line.find(tail) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

TEST_F(WatchFileProcessorTest, AWriterThatOpensTheFileDuringTheTrashMoveWritesItBackInTheFolder) {
    // The read lease is held across the move, so a writer that opens the file meanwhile waits;
    // once the lease goes it would append to the file wherever it is. The move is made only
    // after that writer is seen waiting.
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    const auto readBytes = readTextFile(file);
    // The inode number is what the kernel's list of locks shows, so it is read up front to find
    // this file's lease there.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const std::string appended = "bytes written while the memo went to the Trash";
    std::thread writer;
    bool writerSeenWaiting = false;
    scene.trashMove = [&](const std::filesystem::path& item) {
        // The thread copies the path, because the parameter is a reference that may be gone before
        // the thread ends. The text can be taken by reference, as the test joins the thread before
        // leaving. The open call blocks here until the lease is given up.
        writer = std::thread([item, &appended] {
            const int fd = ::open(item.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0)
                return;
            EXPECT_EQ(::write(fd, appended.data(), appended.size()),
                      static_cast<ssize_t>(appended.size()));
            ::close(fd);
        });
        // The wait is limited to 20 seconds and the move is made in either case. If the writer is
        // never seen waiting, the test fails at the check of the flag instead of hanging.
        writerSeenWaiting = waitUntil([&] { return leaseBreaking(info.st_ino); }, 20s);
        PipelineRunner::defaultTrashMove()(item);
    };

    const auto outcome = process(file);
    // The thread is started only if the Trash move is reached, and joining one that never ran
    // would throw. The join comes before the first ASSERT, because leaving the test with a running
    // thread would end the whole program.
    if (writer.joinable())
        writer.join();

    ASSERT_TRUE(writerSeenWaiting) << "the writer never waited for the lease";
    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    ASSERT_TRUE(std::filesystem::exists(file)) << "the file stayed in the Trash";
    // Both parts must be there in order: the writer's bytes reached the same file that had been
    // moved, and the file came back with them. The Trash must keep neither the file nor its info
    // entry.
    EXPECT_EQ(readTextFile(file), readBytes + appended);
    EXPECT_FALSE(std::filesystem::exists(trashFilesFolder() / "memo.wav"));
    EXPECT_FALSE(
        std::filesystem::exists(trashFilesFolder().parent_path() / "info" / "memo.wav.trashinfo"));
    EXPECT_EQ(state(file), WatchLedgerState::noteWritten);
    EXPECT_NE(std::find(scene.runnerLog.begin(), scene.runnerLog.end(),
                        "[PipelineRunner] A writer opened " + file.string() +
                            " while it was moved to the Trash; it is back in place for a new "
                            "pass."),
              scene.runnerLog.end())
        << testing::PrintToString(scene.runnerLog);

    // What the writer added is imported with the rest, and only then does it go.
    scene.trashMove = PipelineRunner::defaultTrashMove();
    const auto notesBefore = scene.notes().size();
    const auto again = process(file);
    ASSERT_EQ(again.kind, Kind::processed) << again.description();
    // The file only grew: the whole file's note takes the first one's place.
    EXPECT_EQ(again.noteURL, outcome.noteURL);
    EXPECT_EQ(scene.notes().size(), notesBefore);
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, readBytes.size() + appended.size());
    ASSERT_TRUE(ImportScene::trashed("memo.wav"));
    EXPECT_EQ(readTextFile(trashFilesFolder() / "memo.wav"), readBytes + appended);
}

TEST_F(WatchFileProcessorTest, AFileReplacedDuringASilentImportIsNotSetAside) {
    // The speech engine reads the decoded copy, so the silence heard is the old file's.
    const auto file = scene.watch / "quiet.ogg";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=mono -t 1 "
                         "-c:a libopus -f ogg " +
                         shellQuoted(file.string()))
                  .exitCode,
              0);
    const auto replacement = scene.base / "spoken.ogg";
    writeToneOpus(replacement);
    scene.transcriber->during = [&](const std::filesystem::path&) {
        std::filesystem::rename(replacement, file);
        scene.transcriber->during = {};
    };

    const auto outcome = process(file);

    // The silence says nothing about the file now under the name. Treating it as a permanent
    // failure would put an unheard recording into failed/, so the run ends in a retryable error
    // and the record stays at discovered.
    EXPECT_EQ(outcome, WatchFileOutcome::error("quiet.ogg was replaced while it was imported; "
                                               "the new file is left for a new pass"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed" / "quiet.ogg"));
    EXPECT_EQ(state(file), WatchLedgerState::discovered);
    EXPECT_EQ(process(file).kind, Kind::processed);
    // The silent recording gave no note, so the single one comes from the file that replaced it.
    EXPECT_EQ(scene.notes().size(), 1u);
}

TEST_F(WatchFileProcessorTest, AFileThatDoesNotOpenWhileAWriterHoldsItWaitsAndFailsOnlyOnceLeft) {
    // Recorders in the middle of their work: an m4a whose index is still to come, and an Ogg
    // Opus file whose new chained stream has only its headers so far. While a writer holds the
    // file it is not set aside but left for a new pass; once nobody holds it, as unchanged, it
    // goes to failed/.
    writeToneM4A(scene.base / "whole.m4a");
    writeToneOpus(scene.base / "first.opus");
    writeToneOpus(scene.base / "second.opus");
    const auto m4a = readTextFile(scene.base / "whole.m4a");
    const auto second = readTextFile(scene.base / "second.opus");
    const std::size_t audioPage = oggAudioStart(second);
    // If the position were npos, substr would take the whole second stream, and the resumed file
    // would be complete and decode normally.
    ASSERT_NE(audioPage, std::string::npos);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"index to come.m4a", m4a.substr(0, m4a.size() / 2)},
        {"resumed.ogg", readTextFile(scene.base / "first.opus") + second.substr(0, audioPage)},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        const auto file = scene.watch / name;
        writeTextFile(file, bytes);
        // Nothing is written through this descriptor; that it is open for writing is all that
        // counts. It is closed before the checks, so the second pass sees the same bytes with no
        // writer.
        const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);

        const auto held = process(file);

        ::close(writer);
        EXPECT_EQ(held, WatchFileOutcome::error(name + " is still being written; it is left for "
                                                       "a new pass"));
        EXPECT_EQ(readTextFile(file), bytes);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed" / name));
        EXPECT_EQ(state(file), WatchLedgerState::discovered);

        // The bytes are those of the first pass, so the one difference is that no writer is left.
        // That alone turns the retryable error into a permanent failure.
        const auto failed = process(file);
        EXPECT_EQ(failed.kind, Kind::failedPreserved) << failed.description();
        EXPECT_EQ(failed.preservedURL, scene.watch / "failed" / name);
        EXPECT_EQ(state(file), WatchLedgerState::failed);
    }
    EXPECT_TRUE(scene.transcriber->calls().empty());
    EXPECT_TRUE(scene.notes().empty());
}

TEST_F(WatchFileProcessorTest, AFileReplacedDuringACleanupOnlyResumeStaysForANewPass) {
    // Killed after the queued note was recorded; the file under the name changes while the
    // resume looks for that note.
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    // The records are made for the original file, so they hold its identity. After the swap the
    // same record still names the queued note but no longer fits the file in the folder.
    scene.ledger->recordDiscovered(file);
    scene.ledger->recordPlanned(file, plannedName());
    writeTextFile(scene.queue / plannedName(), "# queued note");
    scene.ledger->recordNoteWritten(file, plannedName());
    const auto replacement = scene.base / "other.wav";
    writeFloatWav(replacement, 8000, {std::vector<float>(4000, 0.2f)});
    const auto newBytes = readTextFile(replacement);
    auto ops = scene.operations();
    // The lookup is the last chance to act before the cleanup, so the swap is made inside it. The
    // test for the replacement keeps this to one rename if the processor asks more than once.
    ops.noteExistsInQueue = [&](const std::string& name) {
        if (std::filesystem::exists(replacement))
            std::filesystem::rename(replacement, file);
        return std::filesystem::exists(scene.queue / name);
    };

    const auto outcome = WatchFileProcessor(ops).process(file, *scene.ledger);

    // The interrupted import is still reported as complete, because its note is in the queue. What
    // the swap changes is the cleanup: the file now under the name is not the one the note was
    // made from, so it must not be trashed.
    EXPECT_EQ(outcome, WatchFileOutcome::queued(plannedName()));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(readTextFile(file), newBytes);
    // The record still names the queued note; the new bytes are a memo of their own.
    EXPECT_EQ(state(file), WatchLedgerState::noteWritten);
    EXPECT_FALSE(scene.ledger->matchesRecordedIdentity(file));
    EXPECT_TRUE(scene.transcriber->calls().empty());
    EXPECT_EQ(WatchFileProcessor(scene.operations()).process(file, *scene.ledger).kind,
              Kind::processed);
    // The first note is in the queue and not in the vault, so this is the note of the new
    // recording.
    EXPECT_EQ(scene.notes().size(), 1u);
}

TEST_F(WatchFileProcessorTest, DurationIsReadFromTheAudio) {
    const auto file = scene.watch / "long.wav";
    writeFloatWav(file, 8000, {std::vector<float>(20000, 0.1f)});
    // 20000 samples at 8000 Hz are 2.5 seconds, a value a double holds exactly. If nothing could
    // be read, -1 makes the comparison fail instead of reading an empty optional.
    EXPECT_DOUBLE_EQ(WatchFileProcessor::readAudioDuration(file).value_or(-1), 2.5);
    writeTextFile(scene.watch / "text.wav", "not audio");
    // Text under an audio name and a missing file both give an empty result. Neither throws, and
    // neither is reported as a duration of zero.
    EXPECT_FALSE(WatchFileProcessor::readAudioDuration(scene.watch / "text.wav"));
    EXPECT_FALSE(WatchFileProcessor::readAudioDuration(scene.watch / "missing.wav"));
}

} // namespace
