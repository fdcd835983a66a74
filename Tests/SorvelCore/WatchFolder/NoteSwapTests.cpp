// The whole memo's note takes its first part's note's place, from whatever a stop or the user
// left in the vault.

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Result = NoteSwap::Result;

namespace {

// Plain texts that are passed on without an identity, so the first test finds notes by their
// digests alone. They must differ from each other, as the digest is what tells the first part's
// note from the whole one.
const std::string firstPart = "# Memo\n\nThe first part.\n";
const std::string wholeMemo = "# Memo\n\nThe first part, and the rest.\n";

// Takes a picture of the whole vault as relative path to content, so one comparison shows a lost
// note, a changed one and a leftover temporary file alike. Keys use forward slashes to match the
// tables. Folders are left out, so empty ones do not disturb a comparison.
std::map<std::string, std::string> filesIn(const std::filesystem::path& vault) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(vault).generic_string()] =
                readTextFile(entry.path());
    return files;
}

} // namespace

// Each row starts from a set of files and checks the result, the place reported and every file
// left afterwards. The rows with "stopped" begin in a state an interrupted swap leaves, so they
// show that the swap can be run again and finishes the work.
TEST(NoteSwap, TheWholeNoteTakesThePlaceOfTheFirstWhereverItIsAndWhateverAStopLeft) {
    struct Row {
        const char* situation;
        std::map<std::string, std::string> before; // relative to the vault
        // Makes the rename function below refuse any call with flags, as a file system without
        // that ability does.
        bool cannotExchange;
        Result result;
        // Where the memo's note is after the swap, or the earlier note its user edited. None when
        // the earlier note is gone or the swap failed.
        std::optional<std::string> place;
        std::map<std::string, std::string> after;
    };
    // "Stopped after the exchange" has the two names already traded: Notes/A.md holds the whole
    // memo and Notes/W.md the first part. The answer is `alreadyThere` and the outdated W.md is
    // removed. An edited first note no longer matches its digest, so neither file is touched. With
    // the whole note missing the first must stay, or the memo would have no note left.
    const std::vector<Row> rows = {
        {"where it was written",
         {{"Notes/A.md", firstPart}, {"Notes/W.md", wholeMemo}},
         false,
         Result::swapped,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"on a drive that cannot exchange names",
         {{"Notes/A.md", firstPart}, {"Notes/W.md", wholeMemo}},
         true,
         Result::renamedOver,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"moved into a subfolder out of the notes folder",
         {{"Errands/Mine.md", firstPart}, {"Notes/W.md", wholeMemo}},
         false,
         Result::swapped,
         "Errands/Mine.md",
         {{"Errands/Mine.md", wholeMemo}}},
        {"edited: both stay",
         {{"Notes/A.md", firstPart + "Mine.\n"}, {"Notes/W.md", wholeMemo}},
         false,
         Result::earlierEdited,
         "Notes/A.md",
         {{"Notes/A.md", firstPart + "Mine.\n"}, {"Notes/W.md", wholeMemo}}},
        {"deleted: the whole note stays",
         {{"Notes/W.md", wholeMemo}},
         false,
         Result::earlierGone,
         std::nullopt,
         {{"Notes/W.md", wholeMemo}}},
        {"stopped after the exchange",
         {{"Notes/A.md", wholeMemo}, {"Notes/W.md", firstPart}},
         false,
         Result::alreadyThere,
         "Notes/A.md",
         {{"Notes/A.md", wholeMemo}}},
        {"stopped after the exchange, then moved by the user",
         {{"Archive/A.md", wholeMemo}, {"Notes/W.md", firstPart}},
         false,
         Result::alreadyThere,
         "Archive/A.md",
         {{"Archive/A.md", wholeMemo}}},
        {"stopped after the swap",
         {{"Errands/Mine.md", wholeMemo}},
         false,
         Result::alreadyThere,
         "Errands/Mine.md",
         {{"Errands/Mine.md", wholeMemo}}},
        {"the whole note missing: the first stays",
         {{"Notes/A.md", firstPart}},
         false,
         Result::failed,
         std::nullopt,
         {{"Notes/A.md", firstPart}}},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory base("swap-" + std::to_string(++index));
        const auto vault = base / "Vault";
        // Notes exists in every row, even where no file lies in it; the other folders come from
        // the names in `before`.
        std::filesystem::create_directories(vault / "Notes");
        for (const auto& [name, text] : row.before) {
            std::filesystem::create_directories((vault / name).parent_path());
            writeTextFile(vault / name, text);
        }
        // The rename is passed in so that a row can play a drive with fewer abilities. The lambda
        // returns the error number itself, and both of its returns must have the same type, as
        // that type is deduced.
        const NoteSwap swap([&](const std::filesystem::path& from, const std::filesystem::path& to,
                                unsigned int flags) {
            // Flags other than 0 ask for more than a plain rename. Refusing just those leaves the
            // plain rename working, which is how the row ends in `renamedOver` with the same files
            // as a real exchange.
            if (row.cannotExchange && flags != 0)
                return EINVAL;
            // The rows that expect `swapped` go through the real call, so the temporary folder
            // must lie on a file system that can exchange two names.
            return NoteReplacement::systemRename(from, to, flags);
        });

        // `earlier` is relative to `root`, while `whole` is a full path. The earlier place is a
        // starting point and not a promise: in "Errands/Mine.md" the note is found by its digest.
        const auto outcome =
            swap.swap({.root = vault,
                       .earlier = "Notes/A.md",
                       .earlierSha256 = WatchFileDigest::ofBytes(firstPart)->hexadecimal(),
                       .whole = vault / "Notes" / "W.md",
                       .wholeSha256 = WatchFileDigest::ofBytes(wholeMemo)->hexadecimal()});

        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.place, row.place ? std::optional(vault / *row.place) : std::nullopt);
        EXPECT_EQ(filesIn(vault), row.after);
    }
}

// The test creates none of these folders, so the answers have to come from the paths themselves.
TEST(NoteSwap, APlaceIsKeptRelativeToTheVaultAndNeverLeavesIt) {
    const std::filesystem::path vault = "/home/u/Vault";
    // The root is the vault when the notes folder is the vault or lies in it. A notes folder
    // elsewhere, or no vault at all, makes the notes folder its own root.
    EXPECT_EQ(NoteSwap::root(vault / "Notes", vault), vault);
    EXPECT_EQ(NoteSwap::root(vault, vault), vault);
    EXPECT_EQ(NoteSwap::root("/home/u/Elsewhere", vault), "/home/u/Elsewhere");
    EXPECT_EQ(NoteSwap::root(vault / "Notes", std::nullopt), vault / "Notes");
    EXPECT_EQ(NoteSwap::placeIn(vault, vault / "Archive" / "A.md"),
              std::filesystem::path("Archive/A.md"));
    // A file beside the vault has no place in it, so the answer is none and not a path that climbs
    // out with "..".
    EXPECT_EQ(NoteSwap::placeIn(vault, "/home/u/A.md"), std::nullopt);
    // "Notes/../../A.md" goes down one folder and up two, which ends above the root although it
    // starts inside. "." names the root itself and an empty place names nothing, so neither can be
    // a note.
    for (const auto* place : {"", "/A.md", "../A.md", "Notes/../../A.md", "."})
        EXPECT_FALSE(NoteSwap::isStorablePlace(place)) << place;
    EXPECT_TRUE(NoteSwap::isStorablePlace("Archive/2026/A.md"));
}

namespace {

// The whole memo's note is written later than its first part's, so it never shares its date.
std::string memoNote(NoteTemplate layout, std::vector<MergedSegment> segments, std::string suffix,
                     double date = 1772719629.0) {
    // Title and language are the same in every call, so two notes of one memo differ in date,
    // suffix and segments alone.
    NoteMetadata metadata;
    metadata.title = "Groceries";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    return NoteRenderer::render({.noteTemplate = layout,
                                 .segments = std::move(segments),
                                 .metadata = metadata,
                                 .noteDate = date,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = NoteKind::voiceNote});
}

} // namespace

// Runs ten situations for both layouts, now with identities. The first note is replaced only when
// its bytes are still those written; the identity serves to notice that its user has written into
// it, wherever it lies, and then both notes stay.
TEST(NoteSwap, FindsTheFirstNoteByItsIdentityWhereverItsUserKeptItAndWaitsForTheIndex) {
    struct Row {
        const char* situation;
        // Where the first part's note lies now, relative to the vault; none: not there.
        std::optional<std::filesystem::path> place;
        // The added text breaks the digest but not the identity, which turns `swapped` into
        // `earlierEdited`.
        bool writtenInto;
        // Whether the vault's note index has covered it yet.
        bool indexed;
        Result result;
        // Where the whole note is in the end, relative to the vault.
        std::filesystem::path wholeAt;
    };
    const std::filesystem::path deep = std::filesystem::path("Archive") / "a" / "b" / "c";
    // Before the index has covered the vault, a note filed deep and a deleted one look alike, so
    // both give `notKnownYet` and nothing is moved. Answering `earlierGone` too soon would leave
    // the memo with two notes.
    const std::vector<Row> rows = {
        {"untouched", "Notes/A.md", false, true, Result::swapped, "Notes/A.md"},
        {"renamed", "Notes/Mine.md", false, true, Result::swapped, "Notes/Mine.md"},
        {"filed in a folder", "Projects/2026/A.md", false, true, Result::swapped,
         "Projects/2026/A.md"},
        {"renamed and written into", "Notes/Mine.md", true, true, Result::earlierEdited,
         "Notes/W.md"},
        {"filed and written into", "Projects/Mine.md", true, true, Result::earlierEdited,
         "Notes/W.md"},
        {"filed deep", deep / "Mine.md", false, true, Result::swapped, deep / "Mine.md"},
        {"filed deep, before the index covered the vault", deep / "Mine.md", false, false,
         Result::notKnownYet, "Notes/W.md"},
        {"filed deep and written into, before the index covered the vault", deep / "Mine.md", true,
         false, Result::notKnownYet, "Notes/W.md"},
        {"deleted, before the index covered the vault", std::nullopt, false, false,
         Result::notKnownYet, "Notes/W.md"},
        {"deleted", std::nullopt, false, true, Result::earlierGone, "Notes/W.md"},
    };
    for (const auto layout : {NoteTemplate::varnistel, NoteTemplate::generic}) {
        const auto first = memoNote(layout, {{"Me", 0.0, 2.0, "Buy bread."}}, "a1b2");
        // This date is 60 seconds after the default one the first note takes.
        const auto whole =
            memoNote(layout, {{"Me", 0.0, 2.0, "Buy bread."}, {"Me", 2.0, 4.0, "And milk."}},
                     "c3d4", 1772719689.0);
        const auto mine = first + "\n\nFrom the corner shop.\n";
        int index = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(
                std::string(layout == NoteTemplate::varnistel ? "varnistel: " : "generic: ") +
                row.situation);
            TemporaryDirectory base("identity-swap-" + std::to_string(++index));
            const auto vault = base / "Vault";
            std::filesystem::create_directories(vault / "Notes");
            // Made for every row, also where no note lies in it. `filesIn` lists files alone, so
            // the empty folder does not show.
            std::filesystem::create_directories(vault / deep);
            writeTextFile(vault / "Notes" / "W.md", whole);
            // Kept in step with what is written to disk, so that the expected end can be worked
            // out from it below.
            std::map<std::string, std::string> before = {{"Notes/W.md", whole}};
            if (row.place) {
                std::filesystem::create_directories((vault / *row.place).parent_path());
                writeTextFile(vault / *row.place, row.writtenInto ? mine : first);
                before[row.place->generic_string()] = row.writtenInto ? mine : first;
            }

            // An index that has not looked at the vault yet; none: the swap makes its own.
            std::shared_ptr<VaultNoteIndex> unready;
            if (!row.indexed) {
                unready = std::make_shared<VaultNoteIndex>();
                // The index has been told of the vault but not yet looked at it, which the rows
                // treat as not covered.
                unready->cover({vault});
            }

            const auto outcome =
                NoteSwap().swap({.root = vault,
                                 .earlier = "Notes/A.md",
                                 .earlierSha256 = WatchFileDigest::ofBytes(first)->hexadecimal(),
                                 .earlierIdentity = NoteIdentity::of(first),
                                 .whole = vault / "Notes" / "W.md",
                                 .wholeSha256 = WatchFileDigest::ofBytes(whole)->hexadecimal(),
                                 .wholeIdentity = NoteIdentity::of(whole),
                                 .index = unready});

            EXPECT_EQ(outcome.result, row.result);
            // Starts from the files as they were and changes the expectation for a swap alone.
            // "Renamed" goes from W.md with the whole note and Mine.md with the first to Mine.md
            // with the whole note and no W.md. Any other result must leave the vault exactly as it
            // was.
            auto after = before;
            if (row.result == Result::swapped) {
                after.erase("Notes/W.md");
                after[row.wholeAt.generic_string()] = whole;
                EXPECT_EQ(outcome.place, vault / row.wholeAt);
            } else if (row.result == Result::earlierEdited) {
                // The place reported is that of the note the user wrote into, not that of the
                // whole note, which is still at Notes/W.md.
                EXPECT_EQ(outcome.place, vault / *row.place);
            } else {
                EXPECT_EQ(outcome.place, std::nullopt);
            }
            // Nothing is lost, and never are two notes of the memo left where one was asked
            // for: only a note its user wrote into stays beside the whole one.
            EXPECT_EQ(filesIn(vault), after);
        }
    }
}

// The state after a finished swap and two acts of the user: neither Notes/A.md nor Notes/W.md is
// there, and the whole note has a new name, a new folder and added text. No digest matches, so the
// whole note's identity is all that can lead to it.
TEST(NoteSwap, AWholeNoteItsUserFiledAndWroteIntoAfterTheSwapIsTheMemosNote) {
    const auto first = memoNote(NoteTemplate::varnistel, {{"Me", 0.0, 2.0, "Buy bread."}}, "a1b2");
    // No date is passed, so both notes carry the same one here and differ in suffix and segments.
    const auto whole =
        memoNote(NoteTemplate::varnistel,
                 {{"Me", 0.0, 2.0, "Buy bread."}, {"Me", 2.0, 4.0, "And milk."}}, "c3d4");
    const auto mine = whole + "\n\nFrom the corner shop.\n";
    TemporaryDirectory base("identity-swap-after");
    const auto vault = base / "Vault";
    std::filesystem::create_directories(vault / "Notes");
    std::filesystem::create_directories(vault / "Errands");
    writeTextFile(vault / "Errands" / "Shopping.md", mine);

    // Without an index passed in, the swap makes its own, so the answer is not `notKnownYet`.
    const auto outcome =
        NoteSwap().swap({.root = vault,
                         .earlier = "Notes/A.md",
                         .earlierSha256 = WatchFileDigest::ofBytes(first)->hexadecimal(),
                         .earlierIdentity = NoteIdentity::of(first),
                         .whole = vault / "Notes" / "W.md",
                         .wholeSha256 = WatchFileDigest::ofBytes(whole)->hexadecimal(),
                         .wholeIdentity = NoteIdentity::of(whole)});

    // The missing Notes/W.md must not be read as `failed`, nor the missing first note as
    // `earlierGone`: a whole note found in the vault means that the swap was already done.
    EXPECT_EQ(outcome.result, Result::alreadyThere);
    EXPECT_EQ(outcome.place, vault / "Errands" / "Shopping.md");
    // The user's words have to survive, so the one file must come out byte for byte as it was,
    // with nothing put back in Notes.
    EXPECT_EQ(filesIn(vault), (std::map<std::string, std::string>{{"Errands/Shopping.md", mine}}));
}
