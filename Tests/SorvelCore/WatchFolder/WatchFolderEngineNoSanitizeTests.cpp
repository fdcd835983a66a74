// One spoken voice memo dropped into the watched folder goes through the real speech engine
// (the crafted test checkpoint, which hears "hello … world" in anything) into a note.

#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;

TEST(WatchFolderEngineNoSanitize, ASpokenMemoBecomesANoteThroughTheSpeechEngine) {
    installTinyModel();
    ImportScene scene;
    scene.speechEngine = std::make_shared<WhisperTranscriber>(WhisperModel::tiny);
    const auto memo = scene.watch / "Shopping list.wav";
    ASSERT_EQ(runCommand("espeak-ng -w " + shellQuoted(memo.string()) +
                         " 'Buy bread, apples and coffee on the way home.'")
                  .exitCode,
              0);
    WatchFolderCoordinator coordinator({.processor = scene.processor(),
                                        .ledger = scene.ledger,
                                        .monitor = std::make_shared<InotifyWatchFolderMonitor>(),
                                        .folder = [&] { return std::optional(scene.watch); },
                                        .isPaused = [] { return false; },
                                        .stabilityIntervalSeconds = 0.1});
    std::optional<WatchFileOutcome> outcome;
    coordinator.setOnNoteProcessed([&](const WatchFileOutcome& o) { outcome = o; });
    coordinator.startMonitoring();

    coordinator.scan();

    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, WatchFileOutcome::Kind::processed) << outcome->description();
    const auto note = readTextFile(outcome->noteURL);
    EXPECT_NE(note.find("\n# Voice note: Shopping list\n"), std::string::npos) << note;
    EXPECT_NE(note.find("hello"), std::string::npos) << note; // what the engine recognized
    // Written in place just now, it rests a few intervals after its note before it leaves.
    EXPECT_TRUE(
        waitUntil([&] { return scene.ledger->entry(memo)->state == WatchLedgerState::done; }));
    EXPECT_TRUE(ImportScene::trashed("Shopping list.wav"));
}
