/*
 * Checks that a session folder without a manifest gets one back from its audio tracks. The first
 * test calls fromTracks on one folder and inspects the returned value; the second runs rebuildLost
 * over a whole store and reads the effect from disk and log. That pass runs twice, because a
 * folder locked elsewhere is passed over until its lock is gone.
 */
#include "SessionFixtures.hpp"
#include "SorvelCore/Pipeline/ManifestRebuild.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "Support/ComponentLog.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;

TEST(ManifestRebuild, AFolderNameThatIsNoStampTakesTheStartFromTheTrack) {
    TemporaryDirectory tmp("sessions");
    const auto dir = tmp / "copied-back-by-hand";
    std::filesystem::create_directories(dir);
    writeTrack(dir / "system.caf", 2.0);
    // Three hours back, so a start taken from the present moment would fall far outside the 0.01 s
    // tolerance below.
    const auto changed = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
    std::filesystem::last_write_time(dir / "system.caf", changed);
    const double changedSeconds =
        std::chrono::duration<double>(std::chrono::file_clock::to_sys(changed).time_since_epoch())
            .count();

    const auto manifest = ManifestRebuild::fromTracks(dir);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->sessionID, "copied-back-by-hand");
    // The last write counts as the end of the recording, so a 2 s track began 2 s before it.
    EXPECT_NEAR(manifest->startedAt, changedSeconds - 2.0, 0.01);
    EXPECT_EQ(manifest->status, SessionStatus::interrupted);
    EXPECT_EQ(manifest->micTrackPath, std::nullopt);
    EXPECT_EQ(manifest->systemTrackPath, "system.caf");
    EXPECT_EQ(manifest->sampleRate, 16000);
    EXPECT_EQ(manifest->channelCount, 1);
    EXPECT_EQ(manifest->micFirstBufferTime, std::nullopt);

    std::filesystem::remove(dir / "system.caf");
    EXPECT_EQ(ManifestRebuild::fromTracks(dir), std::nullopt);
}

TEST(ManifestRebuild, OnlyFoldersWithTracksAndNoManifestThatNobodyHolds) {
    SessionBench bench;
    const auto lost = bench.session("0001", 1772719629.0, 1.0, 1.0);
    std::filesystem::remove(lost / "manifest.json");
    const auto held = bench.session("0002", 1772719629.0, 1.0, -1);
    // An empty manifest file counts as lost too, as the second pass at the end shows.
    writeTextFile(held / "manifest.json", "");
    const auto noAudio = bench.store.baseDirectory() / "2026-03-05-1407-0003";
    std::filesystem::create_directories(noAudio);
    const auto intact = bench.session("0004", 1772719629.0, 1.0, 1.0);
    const auto intactBytes = readTextFile(intact / "manifest.json");
    std::vector<std::string> log;
    {
        // The lock lasts to the end of this block, so the second pass finds the folder free.
        const auto elsewhere = FolderLock::tryLock(held);
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(ManifestRebuild::rebuildLost(bench.store, componentLog("ManifestRebuild", log)),
                  std::vector<std::filesystem::path>{lost});
    }
    EXPECT_EQ(bench.store.loadManifest(lost).status, SessionStatus::interrupted);
    EXPECT_EQ(readTextFile(held / "manifest.json"), "");
    EXPECT_FALSE(std::filesystem::exists(noAudio / "manifest.json"));
    EXPECT_EQ(readTextFile(intact / "manifest.json"), intactBytes);
    // One line each for the rebuilt and the held folder; the folder without audio and the intact
    // one add none.
    ASSERT_EQ(log.size(), 2u);
    const auto mentions = [&](const std::filesystem::path& dir) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            // The trailing space keeps a path from matching a longer one that begins with it.
            return line.starts_with("Session folder " + dir.string() + " ");
        });
    };
    EXPECT_EQ(mentions(lost), 1);
    EXPECT_EQ(mentions(held), 1);

    // Once free, the held one is given its manifest too.
    EXPECT_EQ(ManifestRebuild::rebuildLost(bench.store, componentLog("ManifestRebuild", log)),
              std::vector<std::filesystem::path>{held});
    EXPECT_EQ(bench.store.loadManifest(held).micTrackPath, "mic.caf");
    EXPECT_EQ(bench.store.loadManifest(held).systemTrackPath, std::nullopt);
}
