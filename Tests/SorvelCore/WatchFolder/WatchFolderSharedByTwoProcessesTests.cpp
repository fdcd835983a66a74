// Two copies of the application over one watch folder: two real processes, each with its own
// coordinator, processor and live pipeline, sharing one ledger or (two users, two HOMEs) each
// with its own. Every file becomes exactly one note; the copy that finds the folder busy leaves
// the files to the other and says so, and takes them over when that copy dies.

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Entry point of each copy; does nothing in an ordinary test run. The first file this copy
// starts to transcribe is announced with a marker file, and the copy then waits for the
// parent's "go", so the parent can see whether both copies are inside one import at once.
TEST(WatchFolderCopyChild, Run) {
    const char* base = std::getenv("SORVEL_WATCH_COPY_BASE");
    if (base == nullptr)
        GTEST_SKIP() << "runs only as a child of the two-copies test";
    const std::string name = std::getenv("SORVEL_WATCH_COPY_NAME");
    ImportScene scene{std::filesystem::path(base)};
    bool announced = false;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        if (announced)
            return;
        announced = true;
        writeTextFile(scene.base / ("inside-" + name), "");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.base / "go"); }, 120s));
    };
    std::ofstream log(scene.base / ("log-" + name));
    WatchFolderCoordinator coordinator(
        {.processor = scene.processor(),
         .ledger = scene.ledger,
         .monitor = std::make_shared<FakeWatchFolderMonitor>(),
         .folder = [&] { return std::optional(scene.watch); },
         .isPaused = [] { return false; },
         .log = [&](const std::string& line) { log << line << std::endl; }});
    coordinator.setOnFailure([&](const WatchFolderFailure& failure) {
        log << "failure " << failure.file.filename().string() << ": " << failure.reason
            << std::endl;
    });
    coordinator.scan();
}

// Starts this test program again as a child running one case, with the scene's folder and
// further variables in its environment.
pid_t startChild(const ImportScene& scene, const char* testCase,
                 const std::vector<std::pair<std::string, std::string>>& variables) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
        setenv("SORVEL_WATCH_COPY_BASE", scene.base.c_str(), 1);
        for (const auto& [name, value] : variables)
            setenv(name.c_str(), value.c_str(), 1);
        const std::string filter = std::string("--gtest_filter=") + testCase;
        execl("/proc/self/exe", "watch-copy", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

pid_t startCopy(const ImportScene& scene, const std::string& name) {
    return startChild(scene, "WatchFolderCopyChild.Run", {{"SORVEL_WATCH_COPY_NAME", name}});
}

// A coordinator in this process over the scene's folder, with a monitor that never reports a
// change: whatever it imports it finds by itself.
struct SecondCopy {
    std::shared_ptr<WatchFolderLedger> ledger;
    std::mutex mutex;
    std::vector<WatchFileOutcome> notes;
    std::vector<std::string> failures;
    std::vector<std::string> log;
    WatchFolderCoordinator coordinator;

    SecondCopy(ImportScene& scene, std::shared_ptr<WatchFolderLedger> ownLedger,
               double stabilityIntervalSeconds = 0)
        : ledger(std::move(ownLedger)),
          coordinator({.processor = scene.processor(),
                       .ledger = ledger,
                       .monitor = std::make_shared<FakeWatchFolderMonitor>(),
                       .folder = [&scene] { return std::optional(scene.watch); },
                       .isPaused = [] { return false; },
                       .stabilityIntervalSeconds = stabilityIntervalSeconds,
                       .log =
                           [this](const std::string& line) {
                               std::lock_guard lock(mutex);
                               log.push_back(line);
                           }}) {
        coordinator.setOnNoteProcessed([this](const WatchFileOutcome& outcome) {
            std::lock_guard lock(mutex);
            notes.push_back(outcome);
        });
        coordinator.setOnFailure([this](const WatchFolderFailure& failure) {
            std::lock_guard lock(mutex);
            failures.push_back(failure.file.filename().string() + ": " + failure.reason);
        });
    }

    std::vector<WatchFileOutcome> noteOutcomes() {
        std::lock_guard lock(mutex);
        return notes;
    }
    std::vector<std::string> reportedFailures() {
        std::lock_guard lock(mutex);
        return failures;
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(mutex);
        return log;
    }
};

TEST(WatchFolderSharedByTwoProcesses, EachFileBecomesOneNoteAndTheIdleCopySaysWhy) {
    ImportScene scene;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("meet" + std::to_string(i + 1) + ".wav");
        writeFloatWav(scene.watch / names.back(), 16000,
                      {std::vector<float>(16000 + i, 0.2f)}); // distinct bytes
        setModificationTime(scene.watch / names.back(), 1772700000 + i);
    }

    const pid_t copies[2] = {startCopy(scene, "a"), startCopy(scene, "b")};
    ASSERT_GT(copies[0], 0);
    ASSERT_GT(copies[1], 0);
    int status[2] = {-1, -1};
    const auto reap = [&](int i) {
        if (status[i] == -1 && waitpid(copies[i], &status[i], WNOHANG) != copies[i])
            status[i] = -1;
        return status[i] != -1;
    };
    const auto inside = [&](const std::string& name) {
        return std::filesystem::exists(scene.base / ("inside-" + name));
    };
    // Let the copies go once one of them imports and the other either imports too (two
    // imports of one folder at once: the fault) or has ended.
    const bool settled = waitUntil(
        [&] {
            const bool a = inside("a"), b = inside("b");
            return (a && b) || (a && reap(1)) || (b && reap(0));
        },
        120s);
    writeTextFile(scene.base / "go", "");
    for (int i = 0; i < 2; ++i) {
        if (status[i] == -1) {
            ASSERT_EQ(waitpid(copies[i], &status[i], 0), copies[i]);
        }
    }
    ASSERT_TRUE(settled);
    for (int s : status)
        EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << s;

    EXPECT_EQ(scene.notes().size(), names.size());
    EXPECT_FALSE(inside("a") && inside("b")) << "both copies imported at once";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / name));
        EXPECT_TRUE(ImportScene::trashed(name));
        EXPECT_EQ(scene.ledger->entry(scene.watch / name)->state, WatchLedgerState::done);
    }
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
    const std::string idle = inside("a") ? "b" : "a";
    const auto log = readTextFile(scene.base / ("log-" + idle));
    EXPECT_NE(log.find("[WatchFolderCoordinator] Another process is importing the watch folder " +
                       scene.watch.string() + "; its files are left to that process."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("failure"), std::string::npos) << log;
}

// How the first copy's import of the file ends.
enum class FirstCopyEnd {
    trashRefused,   // the note is written; its Trash refuses the source, which stays
    stopsAfterNote, // killed right after the note reached the vault, before any checkpoint after
};

// Entry point of the first copy, with a ledger of its own; does nothing in an ordinary run.
TEST(WatchFolderFirstCopyChild, Run) {
    const char* base = std::getenv("SORVEL_WATCH_COPY_BASE");
    const char* end = std::getenv("SORVEL_WATCH_FIRST_COPY_END");
    if (base == nullptr || end == nullptr)
        GTEST_SKIP() << "runs only as a child of the separate-ledgers test";
    ImportScene scene{std::filesystem::path(base)};
    scene.ledger = std::make_shared<WatchFolderLedger>(scene.base / "ledger-first");
    if (std::getenv("SORVEL_WATCH_GENERIC_TEMPLATE") != nullptr)
        scene.noteTemplate = NoteTemplate::generic;
    switch (static_cast<FirstCopyEnd>(std::atoi(end))) {
    case FirstCopyEnd::trashRefused:
        scene.trashMove = [](const std::filesystem::path& item) {
            throw SorvelError::captureFailed("Could not move " + item.string() +
                                             " to Trash: Operation not supported");
        };
        break;
    case FirstCopyEnd::stopsAfterNote:
        scene.runnerSink = [](const std::string& line) {
            if (line.find("] Note written: ") != std::string::npos)
                raise(SIGKILL);
        };
        break;
    }
    WatchFolderCoordinator coordinator({.processor = scene.processor(),
                                        .ledger = scene.ledger,
                                        .monitor = std::make_shared<FakeWatchFolderMonitor>(),
                                        .folder = [&] { return std::optional(scene.watch); },
                                        .isPaused = [] { return false; }});
    std::vector<WatchFileOutcome> outcomes;
    coordinator.setOnNoteProcessed([&](const WatchFileOutcome& o) { outcomes.push_back(o); });
    coordinator.scan();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, WatchFileOutcome::Kind::cleanupPending)
        << outcomes[0].description();
}

TEST(WatchFolderSharedByTwoProcesses,
     ACopyWithItsOwnLedgerFinishesTheOthersImportWithoutASecondNote) {
    // With either template: only one of them names the source file in the note, and the note
    // written for these bytes must be told by something every note has.
    struct Row {
        FirstCopyEnd end;
        NoteTemplate noteTemplate;
    };
    std::vector<Row> rows;
    for (const auto noteTemplate : {NoteTemplate::varnistel, NoteTemplate::generic})
        for (const auto end : {FirstCopyEnd::trashRefused, FirstCopyEnd::stopsAfterNote})
            rows.push_back({end, noteTemplate});
    for (const auto& [end, noteTemplate] : rows) {
        const bool generic = noteTemplate == NoteTemplate::generic;
        SCOPED_TRACE(std::to_string(static_cast<int>(end)) + (generic ? " generic" : " varnistel"));
        ImportScene scene;
        scene.noteTemplate = noteTemplate;
        const std::string name = "standup-" + std::to_string(static_cast<int>(end)) + ".wav";
        const auto file = scene.watch / name;
        writeToneWav(file);

        std::vector<std::pair<std::string, std::string>> variables{
            {"SORVEL_WATCH_FIRST_COPY_END", std::to_string(static_cast<int>(end))}};
        if (generic)
            variables.emplace_back("SORVEL_WATCH_GENERIC_TEMPLATE", "1");
        const pid_t first = startChild(scene, "WatchFolderFirstCopyChild.Run", variables);
        ASSERT_GT(first, 0);
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, 0), first);
        if (end == FirstCopyEnd::stopsAfterNote)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto firstNotes = scene.notes();
        ASSERT_EQ(firstNotes.size(), 1u);
        ASSERT_TRUE(std::filesystem::exists(file));

        SecondCopy second(scene, std::make_shared<WatchFolderLedger>(scene.base / "ledger-second"));
        second.coordinator.scan();

        EXPECT_EQ(scene.notes(), firstNotes);
        EXPECT_TRUE(scene.transcriber->calls().empty()) << "the second copy heard it again";
        EXPECT_EQ(second.noteOutcomes(),
                  std::vector{WatchFileOutcome::processed(scene.vault / firstNotes[0])});
        EXPECT_TRUE(second.reportedFailures().empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(ImportScene::trashed(name));
        const auto record = second.ledger->entry(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, WatchLedgerState::done);
        EXPECT_EQ(record->planned, firstNotes[0]);
        const auto lines = second.logLines();
        const std::string state = end == FirstCopyEnd::trashRefused ? "noteWritten" : "planned";
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[WatchFolderCoordinator] Took over another copy's record of " +
                                 file.string() + " (" + state + ", note " + firstNotes[0] +
                                 "); its import goes on from there."),
                  1)
            << testing::PrintToString(lines);

        // A further scan, or a third copy, finds nothing left to do.
        SecondCopy third(scene, std::make_shared<WatchFolderLedger>(scene.base / "ledger-third"));
        third.coordinator.scan();
        second.coordinator.scan();
        EXPECT_EQ(scene.notes(), firstNotes);
        EXPECT_TRUE(third.noteOutcomes().empty());
    }
}

// Entry point of a copy that watches the folder live with a ledger of its own until the parent
// says "stop"; does nothing in an ordinary run.
TEST(WatchFolderLiveCopyChild, Run) {
    const char* base = std::getenv("SORVEL_WATCH_COPY_BASE");
    const char* name = std::getenv("SORVEL_WATCH_COPY_NAME");
    if (base == nullptr || name == nullptr)
        GTEST_SKIP() << "runs only as a child of the live two-copies test";
    ImportScene scene{std::filesystem::path(base)};
    scene.ledger =
        std::make_shared<WatchFolderLedger>(scene.base / ("ledger-" + std::string(name)));
    if (std::getenv("SORVEL_WATCH_GENERIC_TEMPLATE") != nullptr)
        scene.noteTemplate = NoteTemplate::generic;
    {
        WatchFolderCoordinator coordinator(
            {.processor = scene.processor(),
             .ledger = scene.ledger,
             .monitor = std::make_shared<InotifyWatchFolderMonitor>(0.1),
             .folder = [&] { return std::optional(scene.watch); },
             .isPaused = [] { return false; },
             .stabilityIntervalSeconds = 0.2});
        coordinator.startMonitoring();
        coordinator.scan();
        writeTextFile(scene.base / ("ready-" + std::string(name)), "");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.base / "stop"); }, 300s));
    }
}

TEST(WatchFolderSharedByTwoProcesses, TwoLiveCopiesWriteOneNoteForEachMemoCopiedInPlace) {
    // Two users (or one user's two machines) on one vault and one watch folder, each copy with
    // its own ledger, both watching; memos are copied into the folder one after another. Each
    // memo becomes one note, whichever template the copies use.
    for (const auto noteTemplate : {NoteTemplate::varnistel, NoteTemplate::generic}) {
        const bool generic = noteTemplate == NoteTemplate::generic;
        SCOPED_TRACE(generic ? "generic" : "varnistel");
        ImportScene scene;
        scene.noteTemplate = noteTemplate;
        std::vector<std::pair<std::string, std::string>> variables{{"SORVEL_WATCH_COPY_NAME", "a"}};
        if (generic)
            variables.emplace_back("SORVEL_WATCH_GENERIC_TEMPLATE", "1");
        const pid_t other = startChild(scene, "WatchFolderLiveCopyChild.Run", variables);
        ASSERT_GT(other, 0);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.base / "ready-a"); }));
        scene.ledger = std::make_shared<WatchFolderLedger>(scene.base / "ledger-b");
        WatchFolderCoordinator here({.processor = scene.processor(),
                                     .ledger = scene.ledger,
                                     .monitor = std::make_shared<InotifyWatchFolderMonitor>(0.1),
                                     .folder = [&] { return std::optional(scene.watch); },
                                     .isPaused = [] { return false; },
                                     .stabilityIntervalSeconds = 0.2,
                                     .log = [](const std::string&) {}});
        here.startMonitoring();

        std::vector<std::string> memos;
        for (int i = 0; i < 4; ++i) {
            const auto name = "memo" + std::to_string(i + 1) + ".wav";
            // Written in place, each of other bytes (in each row too: the Trash is one).
            writeFloatWav(scene.watch / name, 16000,
                          {std::vector<float>(16000 + 100 * i, generic ? 0.3f : 0.2f)});
            memos.push_back(readTextFile(scene.watch / name));
        }
        const bool settled = waitUntil([&] {
            return visibleNames(scene.watch).empty() &&
                   std::all_of(memos.begin(), memos.end(),
                               [&](const std::string& bytes) { return trashedCopies(bytes) == 1; });
        });
        writeTextFile(scene.base / "stop", "");
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        ASSERT_TRUE(settled) << testing::PrintToString(visibleNames(scene.watch));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(scene.notes().size(), memos.size()) << testing::PrintToString(scene.notes());
        // Nothing came back, nothing is left over, nothing is told twice.
        here.scan();
        EXPECT_EQ(scene.notes().size(), memos.size());
        for (const auto& bytes : memos)
            EXPECT_EQ(trashedCopies(bytes), 1u);
    }
}

TEST(WatchFolderSharedByTwoProcesses, TheFilesOfACopyThatDiesHoldingTheFolderAreTakenOver) {
    ImportScene scene;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back("memo" + std::to_string(i + 1) + ".wav");
        writeFloatWav(scene.watch / names.back(), 16000, {std::vector<float>(16000 + i, 0.2f)});
        setModificationTime(scene.watch / names.back(), 1772700000 + i);
    }
    // The first copy stops inside its first import, holding the folder and that file.
    const pid_t first = startCopy(scene, "a");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.base / "inside-a"); }));

    SecondCopy second(scene, scene.ledger, 0.2);
    second.coordinator.scan();
    EXPECT_TRUE(second.noteOutcomes().empty());

    // The holder dies: no file changes, and nobody asks for a scan.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);

    // Each source rests a few intervals after its note before it goes to the Trash.
    ASSERT_TRUE(waitUntil([&] {
        return second.noteOutcomes().size() >= names.size() &&
               std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                   const auto record = scene.ledger->entry(scene.watch / name);
                   return record && record->state == WatchLedgerState::done;
               });
    }));
    EXPECT_EQ(second.noteOutcomes().size(), names.size());
    EXPECT_TRUE(second.reportedFailures().empty());
    EXPECT_EQ(scene.notes().size(), names.size());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / name));
        EXPECT_EQ(scene.ledger->entry(scene.watch / name)->state, WatchLedgerState::done);
    }
    // Said once, however many times the folder was found held.
    const auto lines = second.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[WatchFolderCoordinator] Another process is importing the watch "
                         "folder " +
                             scene.watch.string() + "; its files are left to that process."),
              1)
        << testing::PrintToString(lines);
}

} // namespace

// Anyone who may write the folder may write a record into it, and a stale record may meet a new
// file of the same name, size and time. A record that cannot show it is about the file's bytes
// and note is not believed: the file is imported, and the copy says why.
TEST(WatchFolderSharedByTwoProcesses, AForgedRecordWithTheFilesIdentityDoesNotKeepItFromImport) {
    struct Row {
        const char* name;
        WatchLedgerState state;
    };
    for (const Row& row :
         {Row{"noteWritten naming an existing note", WatchLedgerState::noteWritten},
          Row{"done", WatchLedgerState::done}}) {
        SCOPED_TRACE(row.name);
        ImportScene scene;
        SecondCopy copy(scene, std::make_shared<WatchFolderLedger>(scene.base / "ledger-own"));
        writeToneWav(scene.watch / "other.wav");
        copy.coordinator.scan();
        const auto existing = scene.notes();
        ASSERT_EQ(existing.size(), 1u);

        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        // Everything the forger can copy from the file itself, with the name of a note in the
        // vault; no digest of the bytes.
        const auto record = WatchLedgerEntry{.state = row.state,
                                             .planned = existing[0],
                                             .updatedAt = 1772700000,
                                             .identity = WatchFileIdentity::capture(file),
                                             .sourceName = "memo.wav"};
        writeTextFile(WatchFolderLedger::folderRecordFile(file), record.encoded());

        copy.coordinator.scan();

        const auto notes = scene.notes();
        ASSERT_EQ(notes.size(), 2u) << "the memo got no note of its own";
        const auto memoNote = notes[0] == existing[0] ? notes[1] : notes[0];
        EXPECT_NE(readTextFile(scene.vault / memoNote).find("**Source file:** memo.wav"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(ImportScene::trashed("memo.wav"));
        EXPECT_EQ(copy.ledger->entry(file)->state, WatchLedgerState::done);
        EXPECT_EQ(copy.ledger->entry(file)->planned, memoNote);
        const auto lines = copy.logLines();
        const std::string said =
            "[WatchFolderCoordinator] Ignored another copy's record of " + file.string() + " (" +
            std::string(watchLedgerStateName(row.state)) + ", note " + existing[0] +
            "): it holds no digest of the audio. The file is "
            "imported here.";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << testing::PrintToString(lines);
    }
}
