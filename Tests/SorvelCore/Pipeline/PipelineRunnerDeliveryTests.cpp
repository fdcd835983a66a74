// The note's identity and its delivery: fresh names with their attempts, planned names from an
// earlier attempt, the offline-queue hand-off and the two checkpoints around the write.
#include "PipelineRunnerFixture.hpp"

#include "SorvelCore/Pipeline/UniqueNoteDates.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sorvel;
using namespace sorvel::test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The name a fresh note gets from the scene's defaults: the clock's 09:30:42 gives 0930, the fixed
// generator gives 3f0a and the title "Weekly sync" gives the slug.
constexpr const char* weeklySyncNote = "2024-05-14-0930-3f0a-weekly-sync.md";

// Every file of the folder, hidden ones included.
std::vector<std::string> allFiles(const std::filesystem::path& folder) {
    // Temp files of the writer start with a dot, so a leftover one shows up here while
    // visibleFiles would skip it. The folder must exist: the iterator throws on a missing folder
    // or a plain file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so names are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks that a failed run left its inputs alone: all three files still exist, the microphone
// track is not in the Trash and the session has no failed folder. The Trash lies outside the
// scene, so this relies on no mic.wav being there beforehand.
void expectSourcesInPlace(const PipelineScene& scene) {
    for (const auto& file : {scene.mic, scene.system, scene.notes})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_FALSE(std::filesystem::exists(PipelineScene::trashFiles() / "mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(scene.session / "failed"));
}

// Makes the vault folder unusable the way an unmounted or read-only share is: as root,
// permissions do not stop a write, so a plain file takes the folder's place.
void replaceVaultWithAFile(const PipelineScene& scene) {
    // The rename has to come first, because the plain file needs the freed path. The real folder
    // lives on as vault-away, where a test can still look at what reached it.
    std::filesystem::rename(scene.vault, scene.root / "vault-away");
    writeTextFile(scene.vault, "not a folder");
}

} // namespace

// The generator hands out a new suffix per attempt and the first three names are occupied, so the
// run has to go through aaa1, aaa2 and aaa3 before aaa4 is free. The date part stays
// 2024-05-14-0930 throughout.
TEST(PipelineRunnerDelivery, ACollisionRetriesWithAFreshSuffixUnderTheSameDate) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    // The id line checked below is read from a note in this template.
    scene.noteTemplate = NoteTemplate::varnistel;
    scene.ids = std::make_shared<SequenceIDGenerator>(
        std::vector<std::string>{"aaa1", "aaa2", "aaa3", "aaa4"});
    // These names must match the planned ones exactly, slug included, or the run would succeed on
    // an earlier attempt.
    for (const auto* taken :
         {"2024-05-14-0930-aaa1-weekly-sync.md", "2024-05-14-0930-aaa2-weekly-sync.md",
          "2024-05-14-0930-aaa3-weekly-sync.md"})
        writeTextFile(scene.vault / taken, "someone else's note");
    std::vector<std::string> planned;
    auto args = scene.meeting();
    args.notePlannedCheckpoint = [&](const std::string& name, const std::string&) {
        planned.push_back(name);
    };

    const auto result = scene.runner().run(args);

    // The checkpoint hears of each name before its write is tried, the refused ones too, so the
    // last name it was given is the one in use.
    EXPECT_THAT(planned, ElementsAre("2024-05-14-0930-aaa1-weekly-sync.md",
                                     "2024-05-14-0930-aaa2-weekly-sync.md",
                                     "2024-05-14-0930-aaa3-weekly-sync.md",
                                     "2024-05-14-0930-aaa4-weekly-sync.md"));
    EXPECT_EQ(result.noteURL, scene.vault / planned.back());
    const auto note = scene.noteText(planned.back());
    // The id inside the note has to follow the suffix that won. A text built once for aaa1 and
    // reused for later attempts would fail here.
    EXPECT_THAT(note, HasSubstr("\nid: 2024-05-14-0930-aaa4\n"));
    // Attempts are counted from 1 and each line gives the name that was taken, not the next one to
    // be tried.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_THAT(scene.logLines,
                    ::testing::Contains("Note filename collision for 2024-05-14-0930-aaa" +
                                        std::to_string(attempt) +
                                        "-weekly-sync.md; retrying with a fresh suffix (attempt " +
                                        std::to_string(attempt) + ")."));
    EXPECT_EQ(scene.noteText("2024-05-14-0930-aaa1-weekly-sync.md"), "someone else's note");
}

// The scene's default generator returns 3f0a on each call, so each retry meets the same taken name
// and the run uses up its limit of 8 attempts.
TEST(PipelineRunnerDelivery, EightTakenNamesEndTheRunWithoutTouchingAnything) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    writeTextFile(scene.vault / weeklySyncNote, "the earlier note");
    // One list for three callbacks, so an unexpected call and its place in the order both show up
    // in a single comparison.
    std::vector<std::string> events;
    auto args = scene.meeting();
    args.notePlannedCheckpoint = [&](const std::string& name, const std::string&) {
        events.push_back("planned " + name);
    };
    args.noteWrittenCheckpoint = [&] { events.push_back("written"); };
    args.onVaultUnwritable = [&](const auto&, const auto&) { events.push_back("queued"); };

    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

    EXPECT_EQ(error, SorvelError::vaultUnwritable(
                         "Could not find a unique note filename in " + scene.vault.string() +
                         " after 8 attempts; the existing notes were left untouched."));
    // Eight planned events and nothing else: a collision is not handed to the queue, even though
    // the final error has the vaultUnwritable case.
    EXPECT_EQ(events, std::vector<std::string>(8, std::string("planned ") + weeklySyncNote));
    std::vector<std::string> collisions;
    for (const auto& line : scene.logLines)
        if (line.starts_with("Note filename collision"))
            collisions.push_back(line);
    // One line is expected per attempt, the eighth included, and all of them carry the same name.
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 8; ++attempt)
        expected.push_back(std::string("Note filename collision for ") + weeklySyncNote +
                           "; retrying with a fresh suffix (attempt " + std::to_string(attempt) +
                           ").");
    EXPECT_EQ(collisions, expected);
    // Hidden files are listed as well, so this also proves that eight refused writes left no temp
    // file behind.
    EXPECT_THAT(allFiles(scene.vault), ElementsAre(weeklySyncNote));
    EXPECT_EQ(scene.noteText(weeklySyncNote), "the earlier note");
    expectSourcesInPlace(scene);
}

// A planned name comes from an earlier attempt and fixes the note's identity: neither the new
// title nor the later clock may change it. The three names show what is accepted: a full name, one
// without an extension, and one without a slug whose hex digits are upper case.
TEST(PipelineRunnerDelivery, APlannedNameKeepsItsIdentityAndIsWrittenUnchanged) {
    for (const std::string planned :
         {"2024-05-14-0930-beef-old-title.md", "2024-05-14-0930-beef-old-title",
          "2024-05-14-0930-BEEF.md"}) {
        SCOPED_TRACE(planned);
        PipelineScene scene;
        scene.speechOnBothTracks();
        scene.noteTemplate = NoteTemplate::varnistel;
        // Were the date taken from the clock, created would show a day years after 2024-05-14 and
        // the check below would fail.
        scene.clock = std::make_shared<FixedClock>(1900000000); // a much later attempt
        int plannedCalls = 0;
        auto args = scene.meeting();
        args.title = "New title";
        args.plannedNoteFilename = planned;
        args.notePlannedCheckpoint = [&](const std::string&, const std::string&) {
            ++plannedCalls;
        };

        // The scene's generator would give 3f0a, so beef or BEEF in the result can only come from
        // the planned name.
        const auto result = scene.runner().run(args);

        EXPECT_EQ(result.noteURL, scene.vault / planned);
        EXPECT_THAT(allFiles(scene.vault), ElementsAre(planned));
        // The planned checkpoint is for newly made names. A name the caller supplied is already
        // known to it, so it is not reported back.
        EXPECT_EQ(plannedCalls, 0);
        const auto note = scene.noteText(planned);
        // The seconds are 00 because the file name holds only minutes.
        EXPECT_THAT(note, HasSubstr("\ncreated: 2024-05-14T09:30:00Z\n"));
        // "2024-05-14-0930-" is 16 characters long, so the four hex digits start at index 16.
        // Their case is kept: BEEF stays BEEF in the id.
        const auto suffix = planned.substr(16, 4);
        EXPECT_THAT(note, HasSubstr("\nid: 2024-05-14-0930-" + suffix + "\n"));
        EXPECT_TRUE(PipelineScene::inTrash("mic.wav"));
    }
}

// A name that cannot be read as date, suffix and slug ends the run instead of being replaced by a
// fresh one, since a new identity could leave two notes for one recording.
TEST(PipelineRunnerDelivery, APlannedNameOfTheWrongShapeIsRefusedBeforeAnyWrite) {
    // In order, the first seven fail on a missing suffix, three digits, five digits, two
    // characters that are not hex, a day that February does not have, and no date at all. The last
    // name holds a NUL, so its length is given: 22 characters, the NUL and "y.md" make 27, where a
    // plain literal would end at the NUL.
    const std::vector<std::string> names{
        "2024-05-14-0930.md",
        "2024-05-14-0930-3f0.md",
        "2024-05-14-0930-3f0ab-x.md",
        "2024-05-14-0930-3f!a-x.md",
        "2024-05-14-0930-3f_a-x.md",
        "2024-02-30-0930-3f0a-x.md",
        "weekly-sync.md",
        // Well shaped up to the slug, but not one name inside the vault.
        "2024-05-14-0930-3f0a-x/../../escaped.md",
        "2024-05-14-0930-3f0a-sub/note.md",
        std::string("2024-05-14-0930-3f0a-x\0y.md", 27),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        PipelineScene scene;
        scene.speechOnBothTracks();
        // One flag serves all three callbacks because none of them may run.
        bool called = false;
        auto args = scene.meeting();
        args.plannedNoteFilename = name;
        args.notePlannedCheckpoint = [&](const std::string&, const std::string&) { called = true; };
        args.noteWrittenCheckpoint = [&] { called = true; };
        args.onVaultUnwritable = [&](const auto&, const auto&) { called = true; };

        const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

        // The message quotes the name exactly as given, with slashes and the NUL byte.
        EXPECT_EQ(error, SorvelError::vaultUnwritable(
                             "Planned note filename '" + name +
                             "' does not match the YYYY-MM-DD-HHmm-<4hex>-<slug>.md shape; "
                             "refusing to guess a new identity."));
        EXPECT_FALSE(called);
        EXPECT_TRUE(allFiles(scene.vault).empty());
        // From the vault, "x/../../escaped.md" leads to the scene's root. The folder above it is
        // checked too, in case the path is resolved from one level higher.
        EXPECT_FALSE(std::filesystem::exists(scene.root / "escaped.md"));
        EXPECT_FALSE(std::filesystem::exists(scene.root.path().parent_path() / "escaped.md"));
        expectSourcesInPlace(scene);
    }
}

// With a planned name there is no other suffix to try, so a taken name ends the run at once
// instead of starting the retries a fresh name gets.
TEST(PipelineRunnerDelivery, APlannedNoteThatAlreadyExistsEndsTheRunAndMovesNothing) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    const std::string planned = "2024-05-14-0930-beef-weekly-sync.md";
    writeTextFile(scene.vault / planned, "written by the first attempt");
    // Neither checkpoint may run, nor the queue: an existing note means the vault can be reached,
    // so queueing a second copy would be wrong.
    bool called = false;
    auto args = scene.meeting();
    args.plannedNoteFilename = planned;
    args.notePlannedCheckpoint = [&](const std::string&, const std::string&) { called = true; };
    args.noteWrittenCheckpoint = [&] { called = true; };
    args.onVaultUnwritable = [&](const auto&, const auto&) { called = true; };

    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

    // The expected error is obtained by asking the writer itself for the same name, which shows
    // that the runner passes the writer's error on unchanged. This write is refused as well, so
    // the checks on the vault below still hold.
    const auto writers = sorvelErrorFrom([&] { VaultWriter().write("x", planned, scene.vault); });
    EXPECT_EQ(writers.errorCase(), SorvelError::Case::noteAlreadyExists);
    EXPECT_EQ(error, writers);
    EXPECT_FALSE(called);
    EXPECT_THAT(allFiles(scene.vault), ElementsAre(planned));
    EXPECT_EQ(scene.noteText(planned), "written by the first attempt");
    expectSourcesInPlace(scene);
}

// A note accepted by the queue counts as delivered: the run returns normally, the written
// checkpoint fires and the sources go to the Trash. This holds for fresh and planned names alike;
// they differ only in whether the planned checkpoint is called.
TEST(PipelineRunnerDelivery, AnUnwritableVaultHandsTheNoteToTheQueueAndStillCleansUp) {
    for (const bool plannedName : {false, true}) {
        SCOPED_TRACE(plannedName ? "planned name" : "fresh name");
        PipelineScene scene;
        scene.speechOnBothTracks();
        replaceVaultWithAFile(scene);
        const std::string name =
            plannedName ? "2024-05-14-0930-beef-weekly-sync.md" : weeklySyncNote;
        std::vector<std::string> events;
        std::string queuedText;
        auto args = scene.meeting();
        if (plannedName)
            args.plannedNoteFilename = name;
        args.notePlannedCheckpoint = [&](const std::string& n, const std::string&) {
            events.push_back("planned " + n);
        };
        args.onVaultUnwritable = [&](const std::string& text, const std::string& n) {
            events.push_back("queued " + n);
            queuedText = text;
        };
        // Noting whether the microphone file still exists at this moment pins the order: the
        // checkpoint must be stored before any source is moved, or a crash between the two could
        // lose track of a finished note.
        args.noteWrittenCheckpoint = [&] {
            events.push_back(std::string("written mic=") +
                             (std::filesystem::exists(scene.mic) ? "here" : "gone"));
        };

        const auto result = scene.runner().run(args);

        // A fresh name gives planned, queued, written; a planned name gives only queued, written.
        std::vector<std::string> expected;
        if (!plannedName)
            expected.push_back("planned " + name);
        expected.push_back("queued " + name);
        expected.push_back("written mic=here");
        EXPECT_EQ(events, expected);
        // Both fields are set for a queued note. The URL is the place the note is meant for,
        // although no file exists there yet.
        EXPECT_EQ(result.queuedNoteFilename, name);
        EXPECT_EQ(result.noteURL, scene.vault / name);
        // The validator returns a value only when it finds a problem. The queue must receive the
        // whole finished document, since the text it is given is all it has to write later.
        EXPECT_FALSE(NoteDocument::validateNoteDocument(queuedText).has_value()) << queuedText;
        EXPECT_THAT(queuedText, HasSubstr("Hello everyone."));
        EXPECT_THAT(scene.logLines,
                    ::testing::Contains("Note queued (vault unreachable): " + name));
        EXPECT_THAT(scene.logLines,
                    ::testing::Contains("Note queued: " + (scene.vault / name).string()));
        // An unreachable vault must not be taken for a taken name, which would use up attempts and
        // change the suffix.
        EXPECT_THAT(scene.logLines, ::testing::Not(::testing::Contains(HasSubstr("collision"))));
        EXPECT_TRUE(PipelineScene::inTrash("mic.wav"));
        EXPECT_TRUE(PipelineScene::inTrash("system.wav"));
        EXPECT_TRUE(PipelineScene::inTrash("notes.md"));
        // The file standing in the vault's place is neither replaced nor written to.
        EXPECT_EQ(readTextFile(scene.vault), "not a folder");
    }
}

// When the note can be stored nowhere, the run must fail and keep the sources. Without a callback
// the writer's error comes through as it is; when the callback throws, both reasons are joined in
// one message.
TEST(PipelineRunnerDelivery, AnUnwritableVaultWithoutAWorkingQueueEndsTheRun) {
    struct Case {
        std::string name;
        bool callback;
    };
    for (const auto& c : {Case{"no queue callback", false}, Case{"queue fails", true}}) {
        SCOPED_TRACE(c.name);
        PipelineScene scene;
        scene.speechOnBothTracks();
        replaceVaultWithAFile(scene);
        bool written = false;
        auto args = scene.meeting();
        if (c.callback)
            args.onVaultUnwritable = [](const std::string&, const std::string&) {
                // This text must come back at the end of the error message, so the user learns why
                // queueing failed too.
                throw std::runtime_error("queue folder is full");
            };
        args.noteWrittenCheckpoint = [&] { written = true; };

        const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

        EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
        // Only the start of the temp file's name is compared, because the rest of it is not known
        // to the test. The messages are therefore matched by their beginning and end.
        const std::string writerPrefix =
            "Could not write temp note at " + (scene.vault / ".sorvel-tmp-").string();
        if (c.callback) {
            EXPECT_THAT(error.message(), StartsWith("Vault unreachable (" + writerPrefix));
            EXPECT_THAT(error.message(),
                        EndsWith(": Not a directory) and the note could not be queued either: "
                                 "queue folder is full"));
        } else {
            EXPECT_THAT(error.message(), StartsWith(writerPrefix));
            // The system's text for a path that runs through a plain file, which is what
            // replaceVaultWithAFile sets up.
            EXPECT_THAT(error.message(), EndsWith(": Not a directory"));
        }
        EXPECT_FALSE(written);
        expectSourcesInPlace(scene);
    }
}

// The vault is there when the name is planned and gone when the note is written. A check made once
// at the start of the run would miss this, so the write itself has to lead to the queue.
TEST(PipelineRunnerDelivery, AVaultLostAfterThePlannedCheckpointGoesToTheQueue) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    std::vector<std::string> events;
    auto args = scene.meeting();
    args.notePlannedCheckpoint = [&](const std::string& name, const std::string&) {
        events.push_back("planned " + name);
        replaceVaultWithAFile(scene);
    };
    args.onVaultUnwritable = [&](const std::string&, const std::string& name) {
        events.push_back("queued " + name);
    };

    const auto result = scene.runner().run(args);

    // The queue gets the very name that was planned. A new one would leave the caller's stored
    // plan pointing at a note that never appears.
    EXPECT_THAT(events, ElementsAre(std::string("planned ") + weeklySyncNote,
                                    std::string("queued ") + weeklySyncNote));
    EXPECT_EQ(result.queuedNoteFilename, weeklySyncNote);
    // The folder was renamed inside the checkpoint, so anything written before it would be found
    // here. Nothing may reach the vault until the planned name has been reported.
    EXPECT_TRUE(allFiles(scene.root / "vault-away").empty());
}

// This checkpoint runs before the write, so its error can end the run with nothing to undo. The
// error arrives as thrown, unlike one from the written checkpoint, which is wrapped in
// cleanupCheckpointFailed.
TEST(PipelineRunnerDelivery, AFailingPlannedCheckpointEndsTheRunWithItsOwnError) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    auto args = scene.meeting();
    args.notePlannedCheckpoint = [](const std::string&, const std::string&) {
        throw SorvelError::recoveryFailed("manifest is read-only");
    };
    const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });
    EXPECT_EQ(error, SorvelError::recoveryFailed("manifest is read-only"));
    EXPECT_TRUE(allFiles(scene.vault).empty());
    expectSourcesInPlace(scene);
}

// Here the note already exists, so the run can neither report success nor clean up: without a
// stored checkpoint, the sources must stay. Both ways of delivery, vault and queue, have to behave
// the same.
TEST(PipelineRunnerDelivery, AFailingWrittenCheckpointLeavesTheNoteAndEverySource) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued note" : "written note");
        PipelineScene scene;
        scene.speechOnBothTracks();
        if (queued)
            replaceVaultWithAFile(scene);
        std::string queuedName;
        auto args = scene.meeting();
        args.onVaultUnwritable = [&](const std::string&, const std::string& name) {
            queuedName = name;
        };
        args.noteWrittenCheckpoint = [] { throw std::runtime_error("No space left on device"); };

        const auto error = sorvelErrorFrom([&] { scene.runner().run(args); });

        // The message names the vault path even for a queued note, and carries the callback's own
        // text in the middle.
        EXPECT_EQ(error,
                  SorvelError::cleanupCheckpointFailed(
                      "The note was written (" + (scene.vault / weeklySyncNote).string() +
                      ") but the cleanup checkpoint could not be persisted: No space left on "
                      "device. NO audio was moved -- every source file is untouched. Do NOT run "
                      "`sorvel recover` until the session manifest is writable again: recovery "
                      "would re-transcribe this audio and create a DUPLICATE note."));
        // In the queued case the vault is a plain file and holds no notes, so the name is checked
        // through the callback instead.
        if (queued)
            EXPECT_EQ(queuedName, weeklySyncNote);
        else
            EXPECT_THAT(scene.vaultNotes(), ElementsAre(weeklySyncNote));
        expectSourcesInPlace(scene);
        EXPECT_THAT(scene.logLines,
                    ::testing::Not(::testing::Contains("Moving source audio to Trash...")));
    }
}

namespace {

// Gives one shared first suffix, so concurrent runs race for one name, then suffixes of its own.
class RacingIDGenerator final : public IDGenerator {
public:
    explicit RacingIDGenerator(std::string own) : own_(std::move(own)) {}
    // The counter is read and raised in one step: the first call sees 0 and returns the shared
    // suffix, later calls return the run's own.
    std::string hex4() const override { return calls_++ == 0 ? "0000" : own_; }

private:
    std::string own_;
    // Mutable because hex4 is const in the interface.
    mutable std::atomic<int> calls_{0};
};

} // namespace

// All runs share clock and title, so each first tries the name with 0000. One gets it and the
// others must notice that and retry with abc0 to abc3, which cannot collide again. A check for
// existence followed by a separate write could let two runs take the same name.
TEST(PipelineRunnerDelivery, ConcurrentRunsIntoOneVaultNeverOverwriteEachOther) {
    constexpr int runs = 4;
    TemporaryDirectory shared("vault");
    std::vector<std::unique_ptr<PipelineScene>> scenes;
    for (int i = 0; i < runs; ++i) {
        auto scene = std::make_unique<PipelineScene>();
        // The run's number is spoken in its transcript, so each note can be traced to the run that
        // wrote it.
        scene->answer(scene->mic, {{speech(0, 1, "Run " + std::to_string(i) + ".")}, "en", {}});
        // An empty transcript still has to be scripted, because the transcriber throws for a file
        // without an answer.
        scene->answer(scene->system, {{}, "en", {}});
        scene->ids = std::make_shared<RacingIDGenerator>("abc" + std::to_string(i));
        scene->trashMove = [](const std::filesystem::path&) {}; // the Trash is not under test
        scenes.push_back(std::move(scene));
    }
    // Sized before the threads start: each thread writes only its own slot, so no lock is needed
    // and the vector never moves.
    std::vector<std::optional<PipelineRunResult>> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            auto args = scenes[i]->meeting();
            args.vaultFolder = shared.path();
            // An exception that leaves a thread's function ends the whole process. Swallowed here,
            // it leaves the slot empty, and the check on the results reports that run.
            try {
                results[i] = scenes[i]->runner().run(args);
            } catch (...) {
            }
        });
    for (auto& thread : threads)
        thread.join();

    // Four visible files mean that no note replaced another; the loop then checks that each result
    // points to its own text.
    EXPECT_EQ(visibleFiles(shared.path()).size(), static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        // Stops the test before an empty result is read.
        ASSERT_TRUE(results[i].has_value()) << i;
        EXPECT_THAT(readTextFile(results[i]->noteURL), HasSubstr("Run " + std::to_string(i) + "."));
    }
}

// Two recordings heard alike and finished within one second (a meeting and a memo, or two
// memos) are two notes: the second is dated a second later, so they never share an identity.
TEST(PipelineRunnerDelivery, TwoRunsInOneSecondGetDatesASecondApart) {
    // Shared by both scenes. Their clocks show the same second, so only this object can know that
    // 09:30:42 has been given out.
    const auto dates = std::make_shared<UniqueNoteDates>();
    std::vector<std::string> notes;
    // Each scene has its own vault and its own suffix, so no name collision can hide or cause the
    // difference in dates.
    for (const auto* suffix : {"3f0a", "77c1"}) {
        PipelineScene scene;
        scene.speechOnBothTracks();
        scene.ids = std::make_shared<FixedIDGenerator>(suffix);
        scene.dates = dates;
        const auto result = scene.runner().run(scene.meeting());
        notes.push_back(readTextFile(result.noteURL));
    }
    EXPECT_THAT(notes[0], HasSubstr("\ndate: 2024-05-14T09:30:42Z\n"));
    EXPECT_THAT(notes[1], HasSubstr("\ndate: 2024-05-14T09:30:43Z\n"));
    ASSERT_TRUE(NoteIdentity::of(notes[0]));
    EXPECT_NE(NoteIdentity::of(notes[0]), NoteIdentity::of(notes[1]));
}

// A date a recorded note carries is passed over, whoever handed it out; the minute of the file
// name follows the date.
TEST(PipelineRunnerDelivery, AFreshNoteIsNeverDatedLikeARecordedOne) {
    PipelineScene scene;
    scene.speechOnBothTracks();
    std::vector<double> asked;
    // Reports each second before 09:31:00 as recorded: 42 + 18 = 60, so 09:30:42 to 09:30:59 are
    // taken and the search has to cross into the next minute.
    scene.dates = std::make_shared<UniqueNoteDates>([&](double second) {
        asked.push_back(second);
        return second < may14At0930And42 + 18;
    });
    std::vector<std::string> planned;
    auto args = scene.meeting();
    args.notePlannedCheckpoint = [&](const std::string& name, const std::string&) {
        planned.push_back(name);
    };

    const auto result = scene.runner().run(args);

    // A name built from the clock instead of the final date would say 0930 here.
    EXPECT_THAT(planned, ElementsAre("2024-05-14-0931-3f0a-weekly-sync.md"));
    EXPECT_THAT(readTextFile(result.noteURL), HasSubstr("\ndate: 2024-05-14T09:31:00Z\n"));
    // 18 refused seconds and the free one make 19 questions, so the search moves one second at a
    // time and runs once for the whole note.
    EXPECT_EQ(asked.size(), 19u);
}

// Each row gives the times asked for in order, the seconds already recorded and the dates
// expected. An ask is cut down to its whole second and then moved forward until that second is
// neither handed out nor recorded.
TEST(UniqueNoteDates, HandsOutEachWholeSecondOnce) {
    struct Row {
        const char* situation;
        std::vector<double> asks;
        std::vector<double> recorded;
        std::vector<double> dates;
    };
    const double t = may14At0930And42;
    // For "three in one second", t, t + 0.2 and t + 0.9 all fall to t and become t, t + 1 and t +
    // 2. The row with an earlier ask after a later one shows that single seconds are remembered,
    // not just the latest: t is still free after t + 5.
    const std::vector<Row> rows = {
        {"one note", {t + 0.75}, {}, {t}},
        {"three in one second", {t, t + 0.2, t + 0.9}, {}, {t, t + 1, t + 2}},
        {"a later ask takes its own second", {t, t + 5}, {}, {t, t + 5}},
        {"an earlier ask after a later one", {t + 5, t}, {}, {t + 5, t}},
        {"recorded before", {t, t}, {t, t + 1}, {t + 2, t + 3}},
        {"handed out, then recorded", {t, t + 1}, {t + 1}, {t, t + 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // A new object per row, so dates handed out in one row do not count in the next. Comparing
        // doubles for equality works because whole seconds of this size are held exactly.
        UniqueNoteDates dates([&](double second) {
            return std::find(row.recorded.begin(), row.recorded.end(), second) !=
                   row.recorded.end();
        });
        std::vector<double> given;
        for (const double now : row.asks)
            given.push_back(dates.dateFor(now));
        EXPECT_EQ(given, row.dates);
    }
}
