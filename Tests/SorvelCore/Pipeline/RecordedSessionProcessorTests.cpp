/*
 * Runs RecordedSessionProcessor on sessions built by a SessionBench and judges it by what is left
 * on disk: notes in the vault, the manifest, the session folder and the Trash. The bench supplies
 * the store, the session folder and the vault, while a RecordingTranscriber returns fixed segments
 * and keeps the paths it was given, which shows the tracks a run really used. Manifest edits and
 * notes.md have to be written before process() is called, because the run reads them from disk.
 * The last test calls markSessionAfterProcessingFailure directly, the step that turns a thrown
 * error into a session status and a message.
 */
#include "SessionFixtures.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/VaultWriter/NoteDigest.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {
// Unix seconds for 2026-03-05 14:07:09 UTC: 20517 whole days make 1772668800, and the remaining
// 50829 seconds are 14 h 7 min 9 s.
constexpr double march5 = 1772719629.0;

PipelineRunResult process(SessionBench& bench, const std::filesystem::path& dir,
                          std::shared_ptr<Transcribing> transcriber,
                          std::optional<std::string> title = std::nullopt) {
    // Designated initializers have to follow the declaration order of the request's fields; a
    // field left out, such as onVaultUnwritable, keeps its default.
    return RecordedSessionProcessor().process({.sessionDir = dir,
                                               .sessionStore = bench.store,
                                               .transcriber = std::move(transcriber),
                                               .vaultFolder = bench.vault,
                                               .title = title,
                                               .labels = {"Me", "Participants"},
                                               .noteTemplate = NoteTemplate::generic,
                                               .whisperModel = "tiny"});
}
} // namespace

TEST(RecordedSessionProcessor, WritesTheNoteRecordsItAndCleansUp) {
    SessionBench bench;
    const auto dir = bench.session("0001", march5, 2, 2);
    // The title goes into the manifest alone and process() is given none, so finding it in the
    // note shows that the run falls back to the stored title.
    bench.store.updateMeetingTitle(dir, std::string("Budget review"));
    writeTextFile(dir / "notes.md", "- ask about Q3\n");
    auto transcriber =
        std::make_shared<RecordingTranscriber>(std::vector<TranscriptSegment>{{0, 1, "hello"}});

    const auto result = process(bench, dir, transcriber);
    const auto notes = notesIn(bench.vault);
    // Has to stop the test on failure, because notes.front() on an empty vector is undefined
    // behaviour.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(result.noteURL, notes.front());
    EXPECT_TRUE(result.strandedAudio.empty());
    const auto manifest = bench.store.loadManifest(dir);
    EXPECT_EQ(manifest.status, SessionStatus::finished);
    // The manifest holds the bare file name, not a path; recovery later joins it to whatever vault
    // folder it is given.
    EXPECT_EQ(manifest.plannedNoteFilename, notes.front().filename().string());
    const auto text = readTextFile(notes.front());
    EXPECT_NE(text.find("Budget review"), std::string::npos); // the manifest's title
    EXPECT_NE(text.find("ask about Q3"), std::string::npos);  // the personal notes
    // What finds the note wherever its user takes it.
    ASSERT_TRUE(NoteIdentity::of(text).has_value());
    // The assertion above has to come first: two empty optionals compare equal, so without it a
    // note with no identity could pass here.
    EXPECT_EQ(manifest.noteIdentity, NoteIdentity::of(text));
    EXPECT_EQ(manifest.noteSha256, NoteDigest::of(text));
    EXPECT_EQ(transcriber->files(),
              (std::vector<std::filesystem::path>{dir / "mic.caf", dir / "system.caf"}));
    for (const auto* name : {"mic.caf", "system.caf", "notes.md"}) {
        // Cleanup is a move, not a deletion, and it takes the personal notes along with both
        // tracks.
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
        EXPECT_TRUE(std::filesystem::exists(trashFiles() / name)) << name;
    }
}

// A note handed to the offline queue is known by the text queued: the manifest keeps what finds
// it once the queue writes it.
TEST(RecordedSessionProcessor, AQueuedNoteIsKnownByTheTextQueued) {
    SessionBench bench;
    const auto dir = bench.session("0002", march5, 2, 2);
    // A plain file standing where the vault folder should be makes writing fail whatever rights
    // the user has, unlike permission bits, which do not stop root.
    std::filesystem::remove_all(bench.vault);
    writeTextFile(bench.vault, "not a folder");
    std::optional<std::string> queued;
    auto transcriber =
        std::make_shared<RecordingTranscriber>(std::vector<TranscriptSegment>{{0, 1, "hello"}});
    // The process() helper passes no queue callback, so the request is spelled out here.
    const auto result = RecordedSessionProcessor().process(
        {.sessionDir = dir,
         .sessionStore = bench.store,
         .transcriber = transcriber,
         .vaultFolder = bench.vault,
         .labels = {"Me", "Participants"},
         .noteTemplate = NoteTemplate::generic,
         .whisperModel = "tiny",
         .onVaultUnwritable = [&](const std::string& text, const std::string&) { queued = text; }});
    ASSERT_TRUE(queued.has_value());
    // Handing the note to the queue is a normal outcome: the run returns instead of throwing and
    // reports the name through queuedNoteFilename.
    EXPECT_TRUE(result.queuedNoteFilename.has_value());
    const auto manifest = bench.store.loadManifest(dir);
    ASSERT_TRUE(NoteIdentity::of(*queued).has_value());
    EXPECT_EQ(manifest.noteIdentity, NoteIdentity::of(*queued));
    EXPECT_EQ(manifest.noteSha256, NoteDigest::of(*queued));
}

TEST(RecordedSessionProcessor, VeryLongTitlesBecomeOneNoteWithAShortenedName) {
    // File names are limited in bytes, not characters. In UTF-8 the 60 kanji take 180 bytes, the
    // 100 emoji 400 and the letters 300; the joined title is 880 bytes and mixes characters of
    // four, one and three bytes, so a cut may fall next to any of these widths.
    std::string kanji, emoji;
    for (int i = 0; i < 60; ++i)
        kanji += "会";
    for (int i = 0; i < 100; ++i)
        emoji += "\U0001F389";
    const std::string letters(300, 'k');
    for (const auto& title : {kanji, letters, emoji, emoji + letters + kanji}) {
        // A fresh bench for each title keeps the count of one note from depending on earlier
        // rounds.
        SessionBench bench;
        const auto dir = bench.session("0005", march5, 2, 2);
        bench.store.updateMeetingTitle(dir, title);
        process(bench, dir,
                std::make_shared<RecordingTranscriber>(
                    std::vector<TranscriptSegment>{{0, 1, "hello"}}));
        const auto notes = notesIn(bench.vault);
        ASSERT_EQ(notes.size(), 1u) << title;
        const auto name = notes.front().filename().string();
        EXPECT_LE(name.size(), NoteRenderer::maxFilenameBytes) << name;
        // The shortened name is the one to record. With the full name in the manifest, recovery
        // would look for a file that does not exist and could write a second note.
        EXPECT_EQ(bench.store.loadManifest(dir).plannedNoteFilename, name);
        EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::finished);
        // The title itself is not shortened inside the note.
        EXPECT_NE(readTextFile(notes.front()).find(title), std::string::npos);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.vault),
                                std::filesystem::directory_iterator()),
                  1); // no temporary file beside it
    }
}

TEST(RecordedSessionProcessor, AbsentOrUnsafeTrackNamesMeanNoTrack) {
    SessionBench bench;
    const auto dir = bench.session("0002", march5, 2, 2);
    // A manifest edited to point outside the session folder, and one without a mic track.
    auto manifest = bench.store.loadManifest(dir);
    // mic.caf stays in the folder although the manifest no longer names it: the manifest, not the
    // folder listing, decides which tracks belong to a run.
    manifest.micTrackPath.reset();
    manifest.systemTrackPath = "../../elsewhere.caf";
    // The changes so far exist only in memory, and the run loads the manifest from disk.
    writeTextFile(dir / "manifest.json", manifest.encoded());
    writeTrack(bench.tmp / "elsewhere.caf", 1);
    auto transcriber =
        std::make_shared<RecordingTranscriber>(std::vector<TranscriptSegment>{{0, 1, "hi"}});
    // No track left: the run has no transcript and preserves nothing outside the folder.
    EXPECT_THROW(process(bench, dir, transcriber), SorvelError);
    EXPECT_TRUE(transcriber->files().empty());
    EXPECT_TRUE(std::filesystem::exists(bench.tmp / "elsewhere.caf"));

    manifest.systemTrackPath = "system.caf";
    writeTextFile(dir / "manifest.json", manifest.encoded());
    process(bench, dir, transcriber);
    // The same transcriber served the failed run, which left its list empty, so this list comes
    // from the second run alone.
    EXPECT_EQ(transcriber->files(), std::vector<std::filesystem::path>{dir / "system.caf"});
    EXPECT_TRUE(std::filesystem::exists(dir / "mic.caf")); // not the run's to clean
}

TEST(RecordedSessionProcessor, UnreadableNotesStopBeforeTranscription) {
    SessionBench bench;
    const auto dir = bench.session("0003", march5, 1, 1);
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the file ends right after it, so the
    // text is invalid.
    writeTextFile(dir / "notes.md", "caf\xe9");
    auto transcriber =
        std::make_shared<RecordingTranscriber>(std::vector<TranscriptSegment>{{0, 1, "hi"}});
    try {
        process(bench, dir, transcriber);
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(), "Could not read meeting notes at " +
                                       (dir / "notes.md").string() +
                                       ": the file is not valid UTF-8");
    }
    // Notes are read before any track is transcribed, so a file that cannot be read does not cost
    // a whole transcription first.
    EXPECT_TRUE(transcriber->files().empty());
    EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::interrupted);
    EXPECT_TRUE(notesIn(bench.vault).empty());
}

TEST(RecordedSessionProcessor, FailureMarkingSetsStatusAndExplains) {
    SessionBench bench;
    const auto dir = bench.session("0004", march5, 1, 1, SessionStatus::recording);
    struct Case {
        SorvelError error;
        SessionStatus status;
        std::string message;
    };
    // The status decides what happens next. A session without a transcript becomes failed and is
    // not retried, while the two failures whose cause can be removed leave it interrupted, so that
    // `sorvel recover` takes it up again.
    const std::vector<Case> cases{
        {SorvelError::noTranscript(), SessionStatus::failed,
         "No transcript could be produced (silent/empty audio). Audio is preserved under " +
             dir.string() +
             "/failed/ and the session is marked failed (recovery will not retry it)."},
        {SorvelError::audioPreservationFailed("x"), SessionStatus::interrupted,
         "The session is marked interrupted (retryable); see the error above for each audio "
         "file's current location. Run `sorvel recover` once the cause is fixed."},
        {SorvelError::cleanupCheckpointFailed("y"), SessionStatus::interrupted,
         "Audio is intact in " + dir.string() +
             "; the session is marked interrupted -- run `sorvel recover` to retry once the "
             "cause above is fixed."},
    };
    for (const auto& c : cases) {
        // Puts back a status that none of the cases expects, so each round shows a change made by
        // its own call.
        bench.store.updateStatus(dir, SessionStatus::recording);
        EXPECT_EQ(
            RecordedSessionProcessor::markSessionAfterProcessingFailure(c.error, dir, bench.store),
            c.message);
        EXPECT_EQ(bench.store.loadManifest(dir).status, c.status);
    }
    // A manifest that cannot be written changes nothing about the message.
    const auto gone = bench.tmp / "no-session";
    // rfind with position 0 matches at the start only, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(RecordedSessionProcessor::markSessionAfterProcessingFailure(
                  SorvelError::noTranscript(), gone, bench.store)
                  .rfind("No transcript could be produced", 0),
              0u);
}
