// A memo that grew after its first note: the note of the whole file takes the first one's
// place, wherever the process is killed on the way and whether or not the drive can exchange
// two names.

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"
#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

[[noreturn]] void die() {
    raise(SIGKILL);
    std::abort();
}

void grow(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(3200, '\0');
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// Where the child is killed: after one of the processor's own steps, or (`exchanged`) inside
// the exchange, between swapping the two names and removing what was displaced.
// `queued`: right after the whole file's note was handed to the offline queue; `flushStopped`:
// the same, and the first flush after the restart stops between its exchange and the removal of
// what that displaced.
const std::vector<std::string> killSteps = {"planned", "written", "recorded",    "exchanged",
                                            "swapped", "queued",  "flushStopped"};

bool isQueuedStep(const std::string& step) {
    return step == "queued" || step == "flushStopped";
}

} // namespace

// Entry point of the child process; does nothing in an ordinary test run.
TEST(WatchNoteReplacementChild, Run) {
    const char* base = std::getenv("SORVEL_REPLACEMENT_BASE");
    if (base == nullptr)
        GTEST_SKIP() << "runs only as the child of WatchNoteReplacement crash tests";
    const std::string step = std::getenv("SORVEL_REPLACEMENT_STEP");
    ImportScene scene{std::filesystem::path(base)};
    // The vault's drive goes away while the whole file is heard, and its note is queued.
    scene.queueEnabled = isQueuedStep(step);
    if (scene.queueEnabled)
        scene.transcriber->during = [&](const std::filesystem::path&) {
            std::filesystem::rename(scene.vault, scene.base / "drive");
        };
    auto ops = scene.operations();
    if (scene.queueEnabled)
        ops.onVaultUnwritable = [&, queue = ops.onVaultUnwritable](
                                    const std::string& text, const std::string& name,
                                    const std::optional<WatchFolderLedger::Replacement>& replaces) {
            queue(text, name, replaces);
            die();
        };
    ops.afterReplacementStep = [&](std::string_view done) {
        if (done == step)
            die();
    };
    ops.renameNote = [&](const std::filesystem::path& from, const std::filesystem::path& to,
                         unsigned int flags) {
        const int error = NoteReplacement::systemRename(from, to, flags);
        if (step == "exchanged" && flags == RENAME_EXCHANGE && error == 0)
            die();
        return error;
    };
    WatchFileProcessor(ops).process(scene.watch / "memo.wav", *scene.ledger);
    FAIL() << "the child was not killed at " << step;
}

TEST(WatchNoteReplacement, AKillAtEveryStepOfTheReplacementLeavesOneNoteAfterTheRestart) {
    // Each step, with the first note where it was written, moved by its user into a folder, or
    // renamed by its user.
    enum class Filed { asWritten, moved, renamed };
    for (const auto filed : {Filed::asWritten, Filed::moved, Filed::renamed})
        for (const auto& step : killSteps) {
            SCOPED_TRACE(testing::Message() << step
                                            << (filed == Filed::moved     ? ", first note moved"
                                                : filed == Filed::renamed ? ", first note renamed"
                                                                          : ""));
            ImportScene scene;
            const auto file = scene.watch / "memo.wav";
            writeToneWav(file);
            const auto first = scene.importWhileItGrows(*scene.processor(), file);
            ASSERT_EQ(first.kind, Kind::processed) << first.description();
            const auto firstName = first.noteURL.filename().string();
            const auto partNote = readTextFile(first.noteURL);
            ASSERT_TRUE(std::filesystem::exists(file));
            const auto place = filed == Filed::moved     ? scene.vault / "Errands" / firstName
                               : filed == Filed::renamed ? scene.vault / "Groceries (mine).md"
                                                         : first.noteURL;
            std::filesystem::create_directories(place.parent_path());
            std::filesystem::rename(first.noteURL, place);

            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
                setenv("SORVEL_REPLACEMENT_BASE", scene.base.c_str(), 1);
                setenv("SORVEL_REPLACEMENT_STEP", step.c_str(), 1);
                execl("/proc/self/exe", "replacement-child",
                      "--gtest_filter=WatchNoteReplacementChild.Run", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            // The restart, with the vault's drive back; the queue's flush follows it, putting a
            // queued whole note where the first note is.
            const bool queued = isQueuedStep(step);
            if (queued)
                std::filesystem::rename(scene.base / "drive", scene.vault);
            const auto whole = readTextFile(file);
            const auto trashedBefore = trashedCopies(whole);
            scene.queueEnabled = queued;
            std::vector<std::string> lines;
            auto restarted = scene.operations();
            restarted.log = [&](const std::string& line) { lines.push_back(line); };
            const auto outcome = WatchFileProcessor(restarted).process(file, *scene.ledger);
            if (queued) {
                ASSERT_EQ(visibleNames(scene.queue).size(), 1u);
                if (step == "flushStopped") {
                    scene.flushQueue([](const std::filesystem::path& from,
                                        const std::filesystem::path& to, unsigned int flags) {
                        const int error = NoteReplacement::systemRename(from, to, flags);
                        if (flags == RENAME_EXCHANGE && error == 0)
                            throw std::runtime_error("stopped after the exchange");
                        return error;
                    });
                    ASSERT_EQ(visibleNames(scene.queue).size(), 1u) << "the stopped flush";
                }
                scene.flushQueue();
                EXPECT_TRUE(visibleNames(scene.queue).empty());
            }

            if (queued)
                EXPECT_EQ(outcome.kind, Kind::queued) << outcome.description();
            else
                EXPECT_TRUE(outcome.kind == Kind::processed ||
                            outcome.kind == Kind::skippedAlreadyProcessed)
                    << outcome.description();
            EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{place});
            EXPECT_NE(readTextFile(place), partNote) << "the first part's note";
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(trashedCopies(whole), trashedBefore + 1);
            const auto record = scene.ledger->entry(file);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->state, WatchLedgerState::done);
            EXPECT_FALSE(record->replacesNote);
            // The record names the note in its place; a queued one knows the place the flush put
            // it in.
            EXPECT_EQ(record->noteSha256, WatchFileDigest::ofFile(place)->hexadecimal());
            if (queued || filed == Filed::renamed)
                EXPECT_EQ(record->notePlace,
                          place.lexically_relative(scene.vault).generic_string());
            else
                EXPECT_EQ(record->planned, firstName);
            // A name the record can find the note by again, whatever name the user gave it.
            EXPECT_TRUE(WatchFileFacts::usablePlannedName(record->planned)) << *record->planned;
            // Only a whole note that was never written is heard again.
            EXPECT_EQ(scene.transcriber->calls().size(), step == "planned" ? 2u : 1u);
            // The first note was replaced, wherever the user put it: nothing says otherwise.
            for (const auto& said : {"changed", "removed", "kept", "gone"})
                EXPECT_FALSE(anyLineHas(lines, said)) << testing::PrintToString(lines);
        }
}

TEST(WatchNoteReplacement, AMemoThatGrowsTwiceAcrossAKillStillHasOneNote) {
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    const auto first = scene.importWhileItGrows(*scene.processor(), file);
    ASSERT_EQ(first.kind, Kind::processed) << first.description();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
        setenv("SORVEL_REPLACEMENT_BASE", scene.base.c_str(), 1);
        setenv("SORVEL_REPLACEMENT_STEP", "written", 1);
        execl("/proc/self/exe", "replacement-child", "--gtest_filter=WatchNoteReplacementChild.Run",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // More arrives before the restart: the half-made replacement is finished first, and the
    // note of all of it then takes that one's place.
    grow(file);
    const auto whole = readTextFile(file);
    const auto outcome = scene.processor()->process(file, *scene.ledger);

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    EXPECT_EQ(scene.notes(), std::vector<std::string>{first.noteURL.filename().string()});
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
    EXPECT_EQ(trashedCopies(whole), 1u);
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
}

TEST(WatchNoteReplacement, ADriveThatCannotExchangeNamesStillGetsOneNoteUnlessTheUserEditedIt) {
    struct Row {
        const char* situation;
        bool edited;
        std::size_t notes;
        const char* said;
    };
    const std::vector<Row> rows = {
        {"untouched", false, 1, "this drive cannot exchange two names"},
        {"edited by the user", true, 2, "was changed since it was written"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        ImportScene scene;
        std::vector<std::string> lines;
        std::vector<unsigned int> flagsAsked;
        auto ops = scene.operations();
        ops.log = [&](const std::string& line) { lines.push_back(line); };
        // As exFAT, NFS, SMB and many FUSE mounts answer.
        ops.renameNote = [&](const std::filesystem::path& from, const std::filesystem::path& to,
                             unsigned int flags) {
            flagsAsked.push_back(flags);
            return flags == RENAME_EXCHANGE ? EINVAL
                                            : NoteReplacement::systemRename(from, to, flags);
        };
        WatchFileProcessor processor(ops);
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto first = scene.importWhileItGrows(processor, file);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        if (row.edited)
            std::ofstream(first.noteURL, std::ios::app) << "\nMy own words.\n";
        const auto whole = readTextFile(file);
        const auto trashedBefore = trashedCopies(whole);

        const auto outcome = processor.process(file, *scene.ledger);

        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_EQ(scene.notes().size(), row.notes) << testing::PrintToString(scene.notes());
        EXPECT_EQ(outcome.noteURL == first.noteURL, !row.edited);
        EXPECT_TRUE(anyLineHas(lines, row.said)) << testing::PrintToString(lines);
        EXPECT_FALSE(anyLineHas(lines, row.edited ? "cannot exchange" : "changed since"))
            << testing::PrintToString(lines);
        EXPECT_EQ(trashedCopies(whole), trashedBefore + 1);
        if (row.edited) {
            EXPECT_NE(readTextFile(first.noteURL).find("My own words."), std::string::npos);
        }
        // An edited note is kept without being touched; an untouched one was tried for an
        // exchange first.
        EXPECT_EQ(std::find(flagsAsked.begin(), flagsAsked.end(), RENAME_EXCHANGE) !=
                      flagsAsked.end(),
                  !row.edited);
        EXPECT_FALSE(scene.ledger->entry(file)->replacesNote);
    }
}

TEST(WatchNoteReplacement, TwoCopiesWithLedgersOfTheirOwnGiveOneNoteOfAMemoThatGrewDuringAnImport) {
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    auto ledgerX = scene.ledger;
    auto ledgerY = std::make_shared<WatchFolderLedger>(scene.base / "ledger of Y");
    // The writer's second part arrives while copy X hears the first.
    bool secondPart = false;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        if (!std::exchange(secondPart, true))
            grow(file);
    };
    {
        WatchFolderCopy x(scene, ledgerX);
        x.coordinator.scan();
        ASSERT_EQ(x.notes.size(), 1u);
        EXPECT_TRUE(x.failures.empty());
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << "the grown memo left with its first note";
    const auto firstName = scene.notes();
    ASSERT_EQ(firstName.size(), 1u);
    const auto partNote = readTextFile(scene.vault / firstName[0]);
    const auto whole = readTextFile(file);
    const auto trashedBefore = trashedCopies(whole);

    // Copy Y takes the whole file: it goes on from X's record and replaces X's note.
    WatchFolderCopy y(scene, ledgerY);
    y.coordinator.scan();

    EXPECT_TRUE(y.failures.empty());
    EXPECT_EQ(scene.notes(), firstName);
    EXPECT_NE(readTextFile(scene.vault / firstName[0]), partNote) << "still the first part's";
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(trashedCopies(whole), trashedBefore + 1);
    EXPECT_EQ(ledgerY->entry(file)->state, WatchLedgerState::done);

    // X starts again later: its unfinished record is finished, with no note of its own.
    WatchFolderCopy restartedX(scene, ledgerX);
    restartedX.coordinator.scan();
    EXPECT_EQ(scene.notes(), firstName);
    EXPECT_TRUE(restartedX.failures.empty());
    EXPECT_EQ(ledgerX->entry(file)->state, WatchLedgerState::done);
}

TEST(WatchNoteReplacement, ACopyAloneOnItsFolderGoesOnFromItsOwnRecordOfAGrownMemo) {
    // The record it keeps with the folder is its own copy of its own record: nobody else's to
    // take over.
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    bool secondPart = false;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        if (!std::exchange(secondPart, true))
            grow(file);
    };
    WatchFolderCopy alone(scene, scene.ledger);
    alone.coordinator.scan();
    ASSERT_TRUE(std::filesystem::exists(file)) << "the grown memo left with its first note";
    const auto firstName = scene.notes();
    const auto whole = readTextFile(file);

    alone.coordinator.scan();

    EXPECT_EQ(scene.notes(), firstName);
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(alone.failures.empty());
    for (const auto& line : alone.lines)
        EXPECT_EQ(line.find("another copy"), std::string::npos) << line;
}

TEST(WatchNoteReplacement, AFirstNoteTheUserRenamedOrMovedIsReplacedWhereTheUserPutIt) {
    // The user files the first note, in the notes folder or out of it, or chooses another output
    // folder, before the memo grows.
    for (const auto& filed : filedNotes()) {
        SCOPED_TRACE(filed.situation);
        ImportScene scene;
        scene.writeNotesToTheirFolder();
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto first = scene.importWhileItGrows(*scene.processor(), file);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        const auto partNote = readTextFile(first.noteURL);
        const auto userPlace = scene.file(first.noteURL, filed);
        const auto whole = readTextFile(file);

        const auto outcome = scene.processor()->process(file, *scene.ledger);

        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_EQ(outcome.noteURL, userPlace);
        EXPECT_NE(readTextFile(userPlace), partNote) << "still the first part's note";
        // Nothing beside it: no note under the first note's old name, none other.
        EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{userPlace});
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
        EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
    }
}
