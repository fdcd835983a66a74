// The index of the vault's notes: found wherever they lie, gone once it is current, and read
// only where something changed.

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/VaultChangeWatch.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "Support/CountingNoteFileReader.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Where = NoteLocator::Where;

namespace {

// Renders a voice note that differs only by its words, the raw material of the index tests here.
// sought() pairs such a text with the query that should find it, and the tests write the text,
// unchanged or added to, under names of their choosing. An index must cover its folders and be
// refreshed before a NoteLocator over it can say where a note is or that it is gone. The last test
// leaves the index aside and checks the change watch on its own.
std::string memoNote(const std::string& words) {
    NoteMetadata metadata;
    metadata.title = "Memo";
    metadata.participantsLabel = "Participants";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    // The date is fixed and the suffix is cut from the words, "Water the plants." giving "Wate",
    // so notes of different words differ in both text and suffix.
    return NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                 .segments = {{"Me", 0.0, 2.0, words}},
                                 .metadata = metadata,
                                 .noteDate = 1772719629.0,
                                 .noteIDSuffix = words.substr(0, 4),
                                 .kind = NoteKind::voiceNote});
}

// Makes an empty file without writing to it. A failed ASSERT returns from this helper only: the
// test is marked as failed, but the caller's loop goes on.
void touch(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ::close(fd);
}

struct Sought {
    std::string text;
    NoteLocator::Query query;
};

// The digest and identity are taken from the text as rendered. A test that appends to the file
// afterwards breaks the digest match, and the note must then be found by its identity.
Sought sought(const std::string& words, const std::string& name) {
    const auto text = memoNote(words);
    return {text,
            {.name = name,
             .sha256 = WatchFileDigest::ofBytes(text)->hexadecimal(),
             .identity = NoteIdentity::of(text)}};
}

} // namespace

// One index goes through a first scan, an idle refresh, a deletion and a hinted note. A second one
// then starts from the same store file. The counting reader serves both, so it has to be reset
// before each stage whose reads are judged.
TEST(VaultNoteIndex, FindsNotesAnywhereInAVaultOf150000EntriesAndReadsOnlyWhatChanged) {
    TemporaryDirectory base("large-vault");
    const auto vault = base / "Vault";
    const auto notes = vault / "Notes";
    std::filesystem::create_directories(notes);
    // 300 folders of 100 empty notes and 400 attachments: 150,000 entries and more.
    for (int folder = 0; folder < 300; ++folder) {
        const auto path = vault / ("Folder " + std::to_string(folder));
        std::filesystem::create_directory(path);
        for (int file = 0; file < 500; ++file)
            touch(path / (std::to_string(file) + (file < 100 ? ".md" : ".png")));
    }
    const auto deep = vault / "Folder 299" / "a" / "b" / "c";
    std::filesystem::create_directories(deep);
    const auto filed = sought("Water the plants.", "Filed.md");
    // Both the name and the bytes differ from the query, which asks for Filed.md with the original
    // digest.
    writeTextFile(deep / "Mine.md", filed.text + "\nMy own words.\n");
    const auto asWritten = sought("Call the plumber.", "Kept.md");
    writeTextFile(notes / "Kept.md", asWritten.text);
    const auto deleted = sought("Book the tickets.", "Deleted.md");
    writeTextFile(vault / "Folder 150" / "Deleted.md", deleted.text);

    const auto reader = std::make_shared<CountingNoteFileReader>();
    // Lies beside the vault, so the index's own file is not among the entries it covers.
    const auto store = base / "Data" / "note-index";
    {
        // The inner block ends the life of this index and its locator before another index opens
        // the same store.
        auto index = std::make_shared<VaultNoteIndex>(
            VaultNoteIndex::Request{.reader = reader, .storeFile = store});
        index->cover({vault});
        const NoteLocator locator({.notesFolder = notes, .vault = vault, .index = index});
        // Folders are covered but not yet scanned. Answering "gone" here would pass off an unread
        // vault as a deleted note.
        EXPECT_EQ(locator.locate(deleted.query).where, Where::notKnownYet);

        EXPECT_TRUE(index->refresh());
        EXPECT_TRUE(index->covered());
        // 30,000 empty notes plus the three written ones make 30,003. Attachments are not counted,
        // while empty notes are, although they are never opened.
        EXPECT_EQ(index->size(), 300u * 100u + 3u);
        // Only the three notes with anything in them were read.
        EXPECT_EQ(reader->count(), 3u);
        EXPECT_EQ(locator.locate(filed.query),
                  (NoteLocator::Found{Where::edited, deep / "Mine.md"}));
        EXPECT_EQ(locator.locate(asWritten.query),
                  (NoteLocator::Found{Where::asWritten, notes / "Kept.md"}));

        // Nothing changed: nothing is read, and nothing changes.
        reader->reset();
        EXPECT_FALSE(index->refresh());
        EXPECT_EQ(reader->count(), 0u);

        // Deleted: gone once the index is current, and still nothing read.
        std::filesystem::remove(vault / "Folder 150" / "Deleted.md");
        // A deletion alone counts as a change, so this returns true although no file is opened.
        EXPECT_TRUE(index->refresh());
        EXPECT_EQ(locator.locate(deleted.query).where, Where::gone);
        EXPECT_EQ(reader->count(), 0u);

        // A note written and hinted: that note alone is read.
        const auto fresh = sought("Feed the cat.", "Fresh.md");
        writeTextFile(notes / "Fresh.md", fresh.text);
        index->hint(notes / "Fresh.md");
        EXPECT_TRUE(index->refreshHinted());
        // The reader was last reset before the idle refresh, so this list also shows that nothing
        // else was opened since.
        EXPECT_EQ(reader->opened(), std::vector<std::filesystem::path>{notes / "Fresh.md"});
        EXPECT_EQ(locator.locate(fresh.query),
                  (NoteLocator::Found{Where::asWritten, notes / "Fresh.md"}));
    }
    // A start with the index on disk reads only what changed while the program was away.
    writeTextFile(notes / "Kept.md", asWritten.text + "\nWritten into while away.\n");
    reader->reset();
    const auto started = std::make_shared<VaultNoteIndex>(
        VaultNoteIndex::Request{.reader = reader, .storeFile = store});
    started->cover({vault});
    EXPECT_TRUE(started->refresh());
    // Fresh.md is missing from this list, so what the hinted refresh learned had reached the store
    // as well.
    EXPECT_EQ(reader->opened(), std::vector<std::filesystem::path>{notes / "Kept.md"});
    const NoteLocator afterStart({.notesFolder = notes, .vault = vault, .index = started});
    EXPECT_EQ(afterStart.locate(filed.query),
              (NoteLocator::Found{Where::edited, deep / "Mine.md"}));
    // The same query was answered with asWritten before the text was appended.
    EXPECT_EQ(afterStart.locate(asWritten.query),
              (NoteLocator::Found{Where::edited, notes / "Kept.md"}));
    EXPECT_EQ(afterStart.locate(deleted.query).where, Where::gone);
}

// The notes in hidden places carry exactly the text their queries ask for, so "gone" can only mean
// that the index left them out.
TEST(VaultNoteIndex, CoversAnOutputFolderOutsideTheVaultAndLeavesHiddenPlacesOut) {
    TemporaryDirectory base("index-places");
    const auto vault = base / "Vault";
    const auto outside = base / "Elsewhere";
    for (const auto& folder : {vault / ".trash", vault / "Notes", outside})
        std::filesystem::create_directories(folder);
    const auto out = sought("Out there.", "Out.md");
    writeTextFile(outside / "Renamed.md", out.text);
    const auto hidden = sought("In the trash.", "Hidden.md");
    writeTextFile(vault / ".trash" / "Hidden.md", hidden.text);
    const auto dotted = sought("A dotted name.", "Dotted.md");
    writeTextFile(vault / "Notes" / ".Dotted.md", dotted.text);
    auto index = std::make_shared<VaultNoteIndex>();
    // Notes lies inside the vault and adds nothing of its own, so folders() is expected to name
    // just the two outer folders, in path order.
    index->cover({vault, outside, vault / "Notes"});

    index->refresh();

    EXPECT_EQ(index->folders(), (std::vector<std::filesystem::path>{outside, vault}));
    const NoteLocator locator({.notesFolder = outside, .vault = vault, .index = index});
    EXPECT_EQ(locator.locate(out.query),
              (NoteLocator::Found{Where::moved, outside / "Renamed.md"}));
    EXPECT_EQ(locator.locate(hidden.query).where, Where::gone);
    EXPECT_EQ(locator.locate(dotted.query).where, Where::gone);
    EXPECT_EQ(index->size(), 1u);
}

// Watching a folder does not reach into its subfolders: the vault is watched here, yet a note made
// in Unwatched goes unreported.
TEST(VaultChangeWatch, HearsOfNotesMadeRenamedAndRemovedInTheFoldersItWatches) {
    TemporaryDirectory base("change-watch");
    const auto vault = base / "Vault";
    std::filesystem::create_directories(vault / "Ideas");
    std::filesystem::create_directories(vault / "Unwatched");
    writeTextFile(vault / "Old.md", "old");
    VaultChangeWatch watch;
    ASSERT_GE(watch.descriptor(), 0);
    watch.watch({vault, vault / "Ideas"});
    // Old.md was there before the watch began, and files already present are not reported as
    // changes.
    EXPECT_TRUE(watch.changes().empty());

    writeTextFile(vault / "Ideas" / "New.md", "new");
    // A rename between two watched folders is reported as both paths, the one left and the one
    // taken. The expected list is in path order, so Renamed.md comes before Old.md.
    std::filesystem::rename(vault / "Old.md", vault / "Ideas" / "Renamed.md");
    writeTextFile(vault / "Unwatched" / "Elsewhere.md", "elsewhere");

    // The kernel queues the events as each call returns: nothing to wait for.
    EXPECT_EQ(watch.changes(),
              (std::vector<std::filesystem::path>{
                  vault / "Ideas" / "New.md", vault / "Ideas" / "Renamed.md", vault / "Old.md"}));
    // Reading the changes also uses them up, so a second call finds nothing.
    EXPECT_TRUE(watch.changes().empty());
    // The new list replaces the old one instead of adding to it. Ideas is no longer watched, so
    // the removal there goes unheard.
    watch.watch({vault});
    std::filesystem::remove(vault / "Ideas" / "New.md");
    EXPECT_TRUE(watch.changes().empty());
}
