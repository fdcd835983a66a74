// Where the note of a recording is now, for each place its user may have put it.

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Where = NoteLocator::Where;

// No identity is passed in this test, so a note can be recognised by its name or by its exact
// bytes and by nothing else. That is why a note both edited and moved is `gone`: the name no
// longer leads to it and the digest no longer matches.
TEST(NoteLocator, FindsTheNoteByItsNameElseByItsContentAnywhereInTheVaultElseInTheQueue) {
    const std::string written = "# Groceries\n\nRemember to water the plants.\n";
    // The locator gets this digest and not the text, so one added line is enough to make the
    // content a different one.
    const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
    struct Row {
        const char* situation;
        // Puts the note where the row says, given the vault and the notes folder.
        std::function<void(const std::filesystem::path& vault, const std::filesystem::path& notes)>
            place;
        // When false, a note that cannot be confirmed is `unknown` and not `gone`, even though the
        // row really puts the file on disk.
        bool vaultThere;
        // Makes the queue claim the name N.md. It answers `queued` with the vault there or away,
        // and no path comes with it.
        bool queued;
        Where where;
        std::optional<std::filesystem::path> path; // relative to the vault
    };
    // The lambdas hold `written` by reference, so the table must not outlive this test body.
    // "Renamed" traces the search: Notes/N.md is not there, Notes/Mine.md has the same digest, so
    // the answer is `moved` with that path. In "edited" the name is found first and its digest
    // differs, which gives `edited`.
    const std::vector<Row> rows = {
        {"as written", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written); }, true,
         false, Where::asWritten, std::filesystem::path("Notes") / "N.md"},
        {"renamed", [&](auto&, auto& notes) { writeTextFile(notes / "Mine.md", written); }, true,
         false, Where::moved, std::filesystem::path("Notes") / "Mine.md"},
        {"moved out of the notes folder",
         [&](auto& vault, auto&) {
             // The loop makes just the vault and its Notes folder, so a row that needs another
             // folder makes it itself.
             std::filesystem::create_directories(vault / "Archive");
             writeTextFile(vault / "Archive" / "N.md", written);
         },
         true, false, Where::moved, std::filesystem::path("Archive") / "N.md"},
        {"edited", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written + "Mine.\n"); },
         true, false, Where::edited, std::filesystem::path("Notes") / "N.md"},
        {"edited and moved: gone",
         [&](auto& vault, auto&) { writeTextFile(vault / "N.md", written + "Mine.\n"); }, true,
         false, Where::gone, std::nullopt},
        {"in a hidden folder: gone",
         [&](auto& vault, auto&) {
             // The bytes here are exactly those written, so a search that entered hidden folders
             // would answer `moved`. A note in .trash has to count as `gone`.
             std::filesystem::create_directories(vault / ".trash");
             writeTextFile(vault / ".trash" / "N.md", written);
         },
         true, false, Where::gone, std::nullopt},
        {"queued", [](auto&, auto&) {}, true, true, Where::queued, std::nullopt},
        {"the vault is away", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written); },
         false, false, Where::unknown, std::nullopt},
        {"the vault is away, queued", [](auto&, auto&) {}, false, true, Where::queued,
         std::nullopt},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // Each row has a folder of its own, because a note left by an earlier row would be found
        // by its content and change the answer.
        TemporaryDirectory base("locator-" + std::to_string(++index));
        const auto vault = base / "Vault";
        const auto notes = vault / "Notes";
        std::filesystem::create_directories(notes);
        row.place(vault, notes);
        // The queue is asked by file name, and the callback refers to `row`, so the locator must
        // not be kept beyond this turn of the loop.
        const NoteLocator locator(
            {.notesFolder = notes,
             .vault = vault,
             .vaultThere = row.vaultThere,
             .inQueue = [&](const std::string& name) { return row.queued && name == "N.md"; }});

        const auto found = locator.locate({.name = "N.md", .sha256 = sha256});

        EXPECT_EQ(found.where, row.where);
        // Rows state paths relative to the vault and the locator answers with full ones, so they
        // are joined first. An answer without a place must hold no path at all.
        EXPECT_EQ(found.path, row.path ? std::optional(vault / *row.path) : std::nullopt);
    }
}

namespace {

// Renders a note as the program does, so that it carries an identity, which hand-written text may
// not. Two calls with the same layout, kind and title differ in suffix and segments alone.
std::string renderedNote(NoteTemplate layout, NoteKind kind, std::vector<MergedSegment> segments,
                         std::string suffix, std::string title = {}) {
    NoteMetadata metadata;
    // A title given by the caller wins; otherwise the kind picks one, so a note that has to look
    // like a different one passes its own, as "Chores" does below.
    metadata.title = !title.empty()              ? std::move(title)
                     : kind == NoteKind::meeting ? "Weekly sync"
                                                 : "Groceries";
    metadata.participantsLabel = "Participants";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    // The date is the same in every call. That is what lets the tests make two notes of one
    // moment.
    return NoteRenderer::render({.noteTemplate = layout,
                                 .segments = std::move(segments),
                                 .metadata = metadata,
                                 .noteDate = 1772719629.0,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = kind});
}

} // namespace

// Runs each situation for both layouts and both kinds, 4 times 13 vaults. Here the identity is
// passed along with the name and digest, so a note that was both moved and written into can still
// be found, which the test above expects to be `gone`.
TEST(NoteLocator, FindsANoteByItsIdentityWhereverItsUserKeepsItAndWhateverTheyWroteIntoIt) {
    struct Row {
        const char* situation;
        // Where the note lies now, relative to the vault; none: deleted.
        std::optional<std::filesystem::path> place;
        // Adds text at the end, so the digest no longer matches and the identity has to find the
        // note.
        bool writtenInto;
        // The notes folder now, relative to the vault.
        std::filesystem::path notesFolder = "Notes";
        // Whether the vault's note index has covered the vault yet.
        bool indexed = true;
        // Hands the locator the note's real place as the last one seen. A row that sets this must
        // have a `place`, since it is dereferenced without a check.
        bool lastSeenGiven = false;
        Where where = Where::asWritten;
    };
    // Five folders down, for the rows that show what is found with and without a finished index.
    const std::filesystem::path deep = std::filesystem::path("Archive") / "a" / "b" / "c" / "d";
    // Being written into outweighs being moved: "renamed and written into" is `edited`, and the
    // path tells where. With the output folder changed, the name is looked for in Later, so an
    // untouched Notes/N.md counts as `moved`. Before the index has covered the vault, a note not
    // found is `notKnownYet` and not `gone`, since a caller must not take it for deleted.
    const std::vector<Row> rows = {
        {"untouched", "Notes/N.md", false, "Notes", true, false, Where::asWritten},
        {"written into", "Notes/N.md", true, "Notes", true, false, Where::edited},
        {"renamed", "Notes/Mine.md", false, "Notes", true, false, Where::moved},
        {"filed in a folder", "Projects/2026/N.md", false, "Notes", true, false, Where::moved},
        {"renamed and written into", "Notes/Mine.md", true, "Notes", true, false, Where::edited},
        {"filed and written into", "Projects/Mine.md", true, "Notes", true, false, Where::edited},
        {"output folder changed", "Notes/N.md", false, "Later", true, false, Where::moved},
        {"output folder changed, written into", "Notes/N.md", true, "Later", true, false,
         Where::edited},
        {"filed deep and written into", deep / "Mine.md", true, "Notes", true, false,
         Where::edited},
        {"filed deep, before the index covered the vault", deep / "Mine.md", true, "Notes", false,
         false, Where::notKnownYet},
        {"filed deep, where it was last seen, before the index covered the vault", deep / "Mine.md",
         true, "Notes", false, true, Where::edited},
        {"deleted", std::nullopt, false, "Notes", true, false, Where::gone},
        {"deleted, before the index covered the vault", std::nullopt, false, "Notes", false, false,
         Where::notKnownYet},
    };
    struct Kind {
        const char* name;
        NoteTemplate layout;
        NoteKind kind;
    };
    const std::vector<Kind> kinds = {
        {"meeting, varnistel", NoteTemplate::varnistel, NoteKind::meeting},
        {"memo, varnistel", NoteTemplate::varnistel, NoteKind::voiceNote},
        {"meeting, generic", NoteTemplate::generic, NoteKind::meeting},
        {"memo, generic", NoteTemplate::generic, NoteKind::voiceNote},
    };
    int index = 0;
    for (const auto& kind : kinds) {
        // The suffix is "a1b2" here and "c3d4" in the other note, while both carry the same date.
        const auto written =
            renderedNote(kind.layout, kind.kind, {{"Me", 0.0, 2.0, "Water the plants."}}, "a1b2");
        // Another note of the same moment (another copy's, for the generic layout, whose dates
        // one copy never repeats): its head matches, its whole does not.
        const auto other = renderedNote(kind.layout, kind.kind, {{"Me", 0.0, 2.0, "Feed the cat."}},
                                        "c3d4", "Chores");
        const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
        const auto identity = NoteIdentity::of(written);
        // Without an identity the rows would fall back on name and digest and no longer test what
        // they are for, so the test stops here.
        ASSERT_TRUE(identity);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ": " + row.situation);
            TemporaryDirectory base("identity-" + std::to_string(++index));
            const auto vault = base / "Vault";
            // Later exists in every row, so "output folder changed" differs from the others in the
            // setting and not in what is on disk.
            for (const auto* folder : {"Notes", "Later", "Projects"})
                std::filesystem::create_directories(vault / folder);
            // Two files that must never be the answer. Both are there in the "deleted" rows as
            // well, where taking the other note for this one would show as a path instead of
            // `gone`.
            writeTextFile(vault / "Projects" / "Other.md", other);
            writeTextFile(vault / "Projects" / "picture.png", "png");
            if (row.place) {
                std::filesystem::create_directories((vault / *row.place).parent_path());
                // Appending leaves the rendered head as it was, so the identity survives while the
                // digest changes.
                writeTextFile(vault / *row.place,
                              row.writtenInto ? written + "\n\nMy own words.\n" : written);
            }
            // An index that has not looked at the vault yet; none: the locator makes its own.
            std::shared_ptr<VaultNoteIndex> unready;
            if (!row.indexed) {
                unready = std::make_shared<VaultNoteIndex>();
                // Naming the vault to the index is not the same as having covered it: the rows
                // that use this index expect `notKnownYet` unless the last place seen leads to the
                // note.
                unready->cover({vault});
            }
            const NoteLocator locator(
                {.notesFolder = vault / row.notesFolder, .vault = vault, .index = unready});

            const auto found = locator.locate(
                {.name = "N.md",
                 .sha256 = sha256,
                 .identity = identity,
                 .lastSeen = row.lastSeenGiven ? std::optional(vault / *row.place) : std::nullopt});

            EXPECT_EQ(found.where, row.where);
            // These three answers come with a path. `gone` and `notKnownYet` must come without
            // one, even where the row did put the note on disk.
            const bool placed = row.where == Where::asWritten || row.where == Where::moved ||
                                row.where == Where::edited;
            EXPECT_EQ(found.path, placed ? std::optional(vault / *row.place) : std::nullopt);
        }
    }
}

// Covers several files that share one identity. The exact bytes decide first, then the place last
// seen, then a single remaining candidate; when two remain, none is picked.
TEST(NoteLocator, TheExactBytesAnswerBeforeAnotherFileOfTheIdentityAndAnotherRecordsNoteNever) {
    // The empty suffix matters: with the same date and title it leaves nothing to tell the
    // identities of this note and the other recording's apart.
    const auto written =
        renderedNote(NoteTemplate::generic, NoteKind::voiceNote, {{"Me", 0.0, 2.0, "Hm."}}, "");
    const auto writtenInto = written + "\nMy own words.\n";
    // Another recording's note that carries the same identity: of the same second and title (as
    // another copy of the program may write), with other words.
    const auto anothers =
        renderedNote(NoteTemplate::generic, NoteKind::voiceNote, {{"Me", 0.0, 2.0, "Mm."}}, "");
    const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
    const auto anothersSha256 = WatchFileDigest::ofBytes(anothers)->hexadecimal();
    const auto identity = NoteIdentity::of(written);
    ASSERT_TRUE(identity);
    // The rows about another memo's note depend on both conditions, the same identity and
    // different bytes. Were either untrue, they would pass or fail for a reason that has nothing
    // to do with the locator's choice.
    ASSERT_EQ(NoteIdentity::of(anothers), identity);
    ASSERT_NE(anothersSha256, sha256);
    struct Row {
        const char* situation;
        // What lies where, relative to the vault; the note's own name is Notes/N.md.
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        // Settles which of two written-into copies is meant: with B.md given the answer is
        // `edited` at B.md, and without it the same two files give `gone`.
        std::optional<std::filesystem::path> lastSeen;
        Where where;
        std::optional<std::filesystem::path> path;
    };
    // In "another memo's note of the same identity beside it", A.md is ruled out by its digest,
    // which leaves B.md as the one candidate and gives `edited`. The swapped row has the names the
    // other way round, so the result cannot come from taking the first or the last file listed.
    const std::vector<Row> rows = {
        // Both orders of names, so a listing meets the exact one first in one row and last in
        // the other, whatever order the file system lists them in.
        {"renamed, a written-into copy beside it, exact one first",
         {{"A.md", written}, {"B.md", writtenInto}},
         std::nullopt,
         Where::moved,
         "A.md"},
        {"renamed, a written-into copy beside it, exact one last",
         {{"A.md", writtenInto}, {"B.md", written}},
         std::nullopt,
         Where::moved,
         "B.md"},
        {"two written-into copies, one where it was last seen",
         {{"A.md", writtenInto}, {"B.md", writtenInto + "More.\n"}},
         "B.md",
         Where::edited,
         "B.md"},
        {"two written-into copies, neither where it was last seen: the identity alone tells none",
         {{"A.md", writtenInto}, {"B.md", writtenInto + "More.\n"}},
         std::nullopt,
         Where::gone,
         std::nullopt},
        {"deleted, another memo's note of the same identity left",
         {{"Notes/Other.md", anothers}},
         std::nullopt,
         Where::gone,
         std::nullopt},
        {"renamed and written into, another memo's note of the same identity beside it",
         {{"A.md", anothers}, {"B.md", writtenInto}},
         std::nullopt,
         Where::edited,
         "B.md"},
        {"renamed and written into, another memo's note of the same identity beside it, swapped",
         {{"A.md", writtenInto}, {"B.md", anothers}},
         std::nullopt,
         Where::edited,
         "A.md"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory base("several-" + std::to_string(++index));
        const auto vault = base / "Vault";
        std::filesystem::create_directories(vault / "Notes");
        for (const auto& [place, text] : row.files)
            writeTextFile(vault / place, text);
        // No index is passed, so the locator makes its own and has an answer at once.
        const NoteLocator locator({.notesFolder = vault / "Notes", .vault = vault});

        // `anothersNote` tells by digest whether a file is known to belong to another recording.
        // It recognises that note as it was written; once changed, its digest would no longer be
        // the one compared here.
        const auto found = locator.locate(
            {.name = "N.md",
             .sha256 = sha256,
             .identity = identity,
             .lastSeen = row.lastSeen ? std::optional(vault / *row.lastSeen) : std::nullopt,
             .anothersNote = [&](const std::string& digest) { return digest == anothersSha256; }});

        EXPECT_EQ(found.where, row.where);
        EXPECT_EQ(found.path, row.path ? std::optional(vault / *row.path) : std::nullopt);
    }
}
