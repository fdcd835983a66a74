// The rest of a memo, added by its writer under the memo's name after the memo left, waits the
// longest rest before it is joined to the memo's first part. What arrives meanwhile of the same
// recording does not give it a second note.

#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
using Kind = WatchFileOutcome::Kind;

TEST(WatchRestAndItsWhole, TheWholeFileAddedUnderAnotherNameWhileItsRestWaitsLeavesWithTheOneNote) {
    std::filesystem::remove_all(trashFilesFolder());
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    // The writer paused after its first part; its header already speaks for the whole memo.
    const std::string rest(16000, '\x11');
    writeCutToneWav(file, static_cast<std::uint32_t>(rest.size()));
    const auto firstPart = readTextFile(file);
    {
        WatchFolderCopy first(scene, scene.ledger);
        first.coordinator.scan();
        ASSERT_EQ(first.notes.size(), 1u);
    }
    const auto firstNotes = scene.allNotes();
    ASSERT_EQ(firstNotes.size(), 1u);
    ASSERT_EQ(trashedCopies(firstPart), 1u);
    const auto earlier = replacedNoteOf(firstNotes[0]);

    // The writer reopens the name for the rest; while that rests, the recorder's whole file is
    // added under another name, as a recorder that also saves the whole recording does.
    writeTextFile(file, rest);
    std::chrono::nanoseconds now{0};
    bool wholeAdded = false;
    std::vector<std::chrono::nanoseconds> heardAt;
    scene.transcriber->during = [&](const std::filesystem::path&) { heardAt.push_back(now); };
    std::vector<WatchFolderFailure> failures;
    std::vector<WatchFileOutcome> notes;
    WatchFolderCoordinator coordinator({.processor = scene.processor(),
                                        .ledger = scene.ledger,
                                        .monitor = std::make_shared<FakeWatchFolderMonitor>(),
                                        .folder = [&] { return std::optional(scene.watch); },
                                        .isPaused = [] { return false; },
                                        .stabilityIntervalSeconds = 2,
                                        .sleep =
                                            [&](std::chrono::nanoseconds d, std::stop_token) {
                                                now += d;
                                                if (!wholeAdded && now >= 10s) {
                                                    wholeAdded = true;
                                                    writeTextFile(scene.watch / "memo (whole).wav",
                                                                  firstPart + rest);
                                                }
                                            },
                                        .clock = [&] { return now; },
                                        .log = [](const std::string&) {}});
    coordinator.setOnFailure([&](const WatchFolderFailure& f) { failures.push_back(f); });
    coordinator.setOnNoteProcessed([&](const WatchFileOutcome& o) { notes.push_back(o); });
    coordinator.scan();

    ASSERT_TRUE(wholeAdded);
    EXPECT_TRUE(failures.empty()) << failures.front().reason;
    // One note, of the whole recording, where the first part's note was.
    EXPECT_EQ(scene.allNotes(), firstNotes);
    // The first part and its rest heard as one; the whole file never heard by itself.
    ASSERT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, firstPart.size() + rest.size());
    EXPECT_GE(heardAt.back(), 62s) << "the rest was joined before it rested the longest";
    EXPECT_TRUE(visibleNames(scene.watch).empty())
        << testing::PrintToString(visibleNames(scene.watch));
    EXPECT_EQ(trashedCopies(firstPart + rest), 1u);
    EXPECT_EQ(trashedCopies(rest), 1u);
    // The whole file leaves with the note its bytes will have; the joined memo's note takes the
    // first part's note's place.
    EXPECT_EQ(notes, (std::vector<WatchFileOutcome>{
                         WatchFileOutcome::processed(firstNotes[0]),
                         inPlaceOf(WatchFileOutcome::processed(firstNotes[0]), earlier)}));
}

TEST(WatchRestAndItsWhole, TheRestOfAMemoAnotherCopyPutInItsOwnTrashIsJoinedToIt) {
    // Two copies on one folder of the home disk, each with a ledger and a home Trash of its own
    // (two users, two HOMEs). Copy X imports the memo; its first part goes to X's Trash, which
    // copy Y never looks in by itself. Y then sees the rest its writer added under the name.
    std::filesystem::remove_all(trashFilesFolder());
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    // The writer paused after its first part; its header already speaks for the whole memo.
    const std::string rest(16000, '\x11');
    writeCutToneWav(file, static_cast<std::uint32_t>(rest.size()));
    const auto firstPart = readTextFile(file);
    const auto xTrash = scene.base / "home of X" / ".local" / "share" / "Trash" / "files";
    std::filesystem::create_directories(xTrash);
    scene.trashMove = [&](const std::filesystem::path& item) {
        std::filesystem::rename(item, xTrash / item.filename());
    };
    auto xOperations = scene.operations();
    xOperations.trashFolder = [&](const std::filesystem::path&) {
        return std::vector<std::filesystem::path>{xTrash};
    };
    {
        WatchFolderCoordinator x(
            {.processor = std::make_shared<WatchFileProcessor>(xOperations),
             .ledger = std::make_shared<WatchFolderLedger>(scene.base / "ledger of X"),
             .monitor = std::make_shared<FakeWatchFolderMonitor>(),
             .folder = [&] { return std::optional(scene.watch); },
             .isPaused = [] { return false; },
             .stabilityIntervalSeconds = 0,
             .log = [](const std::string&) {}});
        x.scan();
    }
    scene.trashMove = PipelineRunner::defaultTrashMove();
    const auto firstNotes = scene.allNotes();
    ASSERT_EQ(firstNotes.size(), 1u);
    ASSERT_EQ(readTextFile(xTrash / "memo.wav"), firstPart);
    ASSERT_EQ(trashedCopies(firstPart), 0u);
    const auto earlier = replacedNoteOf(firstNotes[0]);

    writeTextFile(file, rest);
    WatchFolderCopy y(scene, std::make_shared<WatchFolderLedger>(scene.base / "ledger of Y"));
    y.coordinator.scan();

    EXPECT_TRUE(y.failures.empty()) << y.failures.front().reason;
    EXPECT_EQ(y.notes, std::vector<WatchFileOutcome>{
                           inPlaceOf(WatchFileOutcome::processed(firstNotes[0]), earlier)});
    // One note, of the whole recording, where X's note of the first part was.
    EXPECT_EQ(scene.allNotes(), firstNotes);
    ASSERT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, firstPart.size() + rest.size());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
    EXPECT_EQ(trashedCopies(rest), 1u);
    // The first part stays in X's Trash, where X put it.
    EXPECT_EQ(readTextFile(xTrash / "memo.wav"), firstPart);
}

TEST(WatchRestAndItsWhole, AMemoThatLeftTellsOtherCopiesWhichTrashItsBytesWentTo) {
    // Straight through, or finished by a start after a stop between its note and its Trash move:
    // the record kept beside the folder names the Trash that holds its bytes.
    for (const bool stoppedBeforeTheTrash : {false, true}) {
        SCOPED_TRACE(stoppedBeforeTheTrash ? "stopped before the Trash move" : "straight through");
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        if (stoppedBeforeTheTrash)
            scene.trashMove = [](const std::filesystem::path&) {
                throw std::runtime_error("stopped");
            };
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, stoppedBeforeTheTrash ? Kind::cleanupPending : Kind::processed)
            << first.description();
        if (stoppedBeforeTheTrash) {
            scene.trashMove = PipelineRunner::defaultTrashMove();
            const auto started = scene.processor()->process(file, *scene.ledger);
            ASSERT_EQ(started.kind, Kind::processed) << started.description();
        }

        ASSERT_FALSE(std::filesystem::exists(file));
        const auto shared = scene.ledger->folderRecord(file);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->state, WatchLedgerState::done);
        EXPECT_EQ(shared->trashedIn, trashFilesFolder().lexically_normal().string());
        EXPECT_EQ(scene.ledger->trashRecordedWith(file), trashFilesFolder().lexically_normal());
    }
}
