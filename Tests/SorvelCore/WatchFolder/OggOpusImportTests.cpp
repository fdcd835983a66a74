// Chained Ogg Opus memos through the real processor, decoder, pipeline, vault, failed/ folder
// and Trash: the memo's note is of every recording in the file, or the file is set aside whole.

#include "OggFixtures.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace sorvel;
using namespace sorvel::test;

// Runs chained Ogg Opus files through the import, from the watch folder to where each one ends up.
// The fixture makes the Ogg recordings before each test, and the scene supplies the watch folder,
// processor, ledger, transcriber and notes. The test joins two recordings into one file per case,
// processes it, and compares the scene with what it held just before. A good chain must reach the
// transcriber at full length, while a chain with a damaged second recording must end in failed/
// with its bytes intact.
struct OggOpusImport : ::testing::Test {
    ImportScene scene;
    OggFixtures ogg;

    void SetUp() override { ASSERT_NO_THROW(ogg.make()); }
};

TEST_F(OggOpusImport, AMemoOfChainedRecordingsIsTranscribedWholeOrSetAsideWhole) {
    // The length of 2 is needed because the second byte is zero, where a plain literal would end.
    // The low two bits of the first byte give code 3, and the second byte then holds the frame
    // count, here 0.
    const auto damagedLater = repacked(ogg.laterStereo48k, ogg.folder / "damaged-later.opus",
                                       [](std::vector<OggPacket>& packets) {
                                           // A packet of code 3 that counts no frames.
                                           packets.at(6).bytes = std::string("\x03\x00", 2);
                                       });
    const double bothSeconds =
        probe(ogg.speechWav).durationSeconds + probe(ogg.laterWav).durationSeconds;
    // Above 3 seconds, the 0.03 allowed further down is less than one percent of the whole.
    ASSERT_GT(bothSeconds, 3.0);

    struct Case {
        const char* name;
        std::vector<std::filesystem::path> parts;
        bool heard;
    };
    const std::vector<Case> cases{
        {"joined.ogg", {ogg.mono16k, ogg.laterStereo48k}, true},
        {"second-damaged.ogg", {ogg.mono16k, damagedLater}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = joined(scene.watch / c.name, c.parts);
        // Both cases share one scene, so the counts are taken afresh each time and only the
        // difference is judged.
        const auto notesBefore = scene.notes().size();
        const auto callsBefore = scene.transcriber->calls().size();
        // Stays empty unless the transcriber is called, which tells "never heard" from a length of
        // zero.
        std::optional<double> transcribedSeconds;
        scene.transcriber->during = [&](const std::filesystem::path& audio) {
            const AudioFileReader reader(audio);
            transcribedSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
        };

        const auto outcome = scene.processor()->process(file, *scene.ledger);

        const auto failed = scene.watch / "failed" / c.name;
        if (c.heard) {
            ASSERT_EQ(outcome.kind, WatchFileOutcome::Kind::processed) << outcome.description();
            ASSERT_TRUE(transcribedSeconds);
            EXPECT_NEAR(*transcribedSeconds, bothSeconds, 0.03);
            EXPECT_EQ(scene.notes().size(), notesBefore + 1);
            EXPECT_TRUE(ImportScene::trashed(c.name));
            EXPECT_FALSE(std::filesystem::exists(failed));
        } else {
            EXPECT_EQ(outcome.kind, WatchFileOutcome::Kind::failedPreserved)
                << outcome.description();
            EXPECT_EQ(outcome.preservedURL, failed);
            ASSERT_TRUE(std::filesystem::exists(failed));
            // The watched file is gone by now, so the same parts are joined again outside the
            // watch folder to compare bytes.
            EXPECT_EQ(readTextFile(failed),
                      readTextFile(joined(ogg.folder / "expected.ogg", c.parts)));
            EXPECT_FALSE(ImportScene::trashed(c.name));
            EXPECT_EQ(scene.notes().size(), notesBefore);
            // The first recording is sound, yet not even that one may reach the transcriber.
            EXPECT_EQ(scene.transcriber->calls().size(), callsBefore);
            const auto reason = scene.ledger->entry(file)->reason.value_or("");
            // Searching back from position 0 can match only at the start, so this checks the
            // prefix and leaves the decoder's own words open.
            EXPECT_EQ(reason.rfind("Could not decode ogg/opus file second-damaged.ogg: ", 0), 0u)
                << reason;
        }
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}
