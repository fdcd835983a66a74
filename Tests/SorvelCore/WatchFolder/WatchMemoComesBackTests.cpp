// A memo that left the folder during its import, and the same recording dropped again later:
// it leaves with its note while that note is there, and is imported again once it is gone.

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

bool someLineSays(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

} // namespace

TEST(WatchMemoComesBack, AMemoMovedOutDuringItsImportIsFinishedAndComesBackAsItsNoteSays) {
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    const auto away = scene.base / "memo.wav";
    writeToneWav(file);
    const auto bytes = readTextFile(file);
    // Moved out of the folder while its import runs, the moment its note is written.
    std::vector<std::string> lines;
    scene.runnerSink = [&](const std::string& line) {
        lines.push_back(line);
        if (line.find("] Note written: ") != std::string::npos && std::filesystem::exists(file))
            std::filesystem::rename(file, away);
    };
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        ASSERT_EQ(copy.notes.size(), 1u);
    }
    scene.runnerSink = {};
    const auto note = scene.notes();
    ASSERT_EQ(note.size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(away));
    EXPECT_TRUE(someLineSays(lines, "it left the folder")) << testing::PrintToString(lines);
    EXPECT_FALSE(someLineSays(lines, "another file took its place"));

    // The next start finishes its record: it is no claim on those bytes any more.
    {
        WatchFolderCopy restarted(scene, scene.ledger);
        restarted.coordinator.scan();
        EXPECT_TRUE(restarted.notes.empty() || restarted.notes[0].kind == Kind::processed);
    }
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);

    // Put back (a sync tool restoring it) while its note is in the vault: it leaves with that
    // note, and the user is told where it is.
    const auto trashedBefore = trashedCopies(bytes);
    std::filesystem::copy_file(away, file);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        EXPECT_TRUE(copy.failures.empty());
        ASSERT_EQ(copy.notes.size(), 1u);
        EXPECT_EQ(copy.notes[0], WatchFileOutcome::processed(scene.vault / note[0]));
    }
    EXPECT_EQ(scene.notes(), note);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(trashedCopies(bytes), trashedBefore + 1);
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);

    // Its note deleted by the user, then dropped again under another name: a memo to import.
    std::filesystem::remove(scene.vault / note[0]);
    const auto again = scene.watch / "memo again.wav";
    std::filesystem::copy_file(away, again);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        EXPECT_TRUE(copy.failures.empty());
        ASSERT_EQ(copy.notes.size(), 1u);
        EXPECT_EQ(copy.notes[0].kind, Kind::processed);
    }
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(trashedCopies(bytes), trashedBefore + 2);
}
