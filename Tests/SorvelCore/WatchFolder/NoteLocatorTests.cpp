// Where the note of a recording is now, for each place its user may have put it.

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Where = NoteLocator::Where;

TEST(NoteLocator, FindsTheNoteByItsNameElseByItsContentAnywhereInTheVaultElseInTheQueue) {
    const std::string written = "# Groceries\n\nRemember to water the plants.\n";
    const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
    struct Row {
        const char* situation;
        // Puts the note where the row says, given the vault and the notes folder.
        std::function<void(const std::filesystem::path& vault, const std::filesystem::path& notes)>
            place;
        bool vaultThere;
        bool queued;
        Where where;
        std::optional<std::filesystem::path> path; // relative to the vault
    };
    const std::vector<Row> rows = {
        {"as written", [&](auto&, auto& notes) { writeTextFile(notes / "N.md", written); }, true,
         false, Where::asWritten, std::filesystem::path("Notes") / "N.md"},
        {"renamed", [&](auto&, auto& notes) { writeTextFile(notes / "Mine.md", written); }, true,
         false, Where::moved, std::filesystem::path("Notes") / "Mine.md"},
        {"moved out of the notes folder",
         [&](auto& vault, auto&) {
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
        TemporaryDirectory base("locator-" + std::to_string(++index));
        const auto vault = base / "Vault";
        const auto notes = vault / "Notes";
        std::filesystem::create_directories(notes);
        row.place(vault, notes);
        const NoteLocator locator(
            {.notesFolder = notes,
             .vault = vault,
             .vaultThere = row.vaultThere,
             .inQueue = [&](const std::string& name) { return row.queued && name == "N.md"; }});

        const auto found = locator.locate({.name = "N.md", .sha256 = sha256});

        EXPECT_EQ(found.where, row.where);
        EXPECT_EQ(found.path, row.path ? std::optional(vault / *row.path) : std::nullopt);
    }
}

namespace {

std::string renderedNote(NoteTemplate layout, NoteKind kind, std::vector<MergedSegment> segments,
                         std::string suffix, std::string title = {}) {
    NoteMetadata metadata;
    metadata.title = !title.empty()              ? std::move(title)
                     : kind == NoteKind::meeting ? "Weekly sync"
                                                 : "Groceries";
    metadata.participantsLabel = "Participants";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    return NoteRenderer::render({.noteTemplate = layout,
                                 .segments = std::move(segments),
                                 .metadata = metadata,
                                 .noteDate = 1772719629.0,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = kind});
}

} // namespace

TEST(NoteLocator, FindsANoteByItsIdentityWhereverItsUserKeepsItAndWhateverTheyWroteIntoIt) {
    struct Row {
        const char* situation;
        // Where the note lies now, relative to the vault; none: deleted.
        std::optional<std::filesystem::path> place;
        bool writtenInto;
        // The notes folder now, relative to the vault.
        std::filesystem::path notesFolder = "Notes";
        std::size_t mostEntries = NoteLocator::defaultMostEntries;
        bool lastSeenGiven = false;
        Where where = Where::asWritten;
    };
    const std::filesystem::path deep = std::filesystem::path("Archive") / "a" / "b" / "c" / "d";
    const std::vector<Row> rows = {
        {"untouched", "Notes/N.md", false, "Notes", NoteLocator::defaultMostEntries, false,
         Where::asWritten},
        {"written into", "Notes/N.md", true, "Notes", NoteLocator::defaultMostEntries, false,
         Where::edited},
        {"renamed", "Notes/Mine.md", false, "Notes", NoteLocator::defaultMostEntries, false,
         Where::moved},
        {"filed in a folder", "Projects/2026/N.md", false, "Notes", NoteLocator::defaultMostEntries,
         false, Where::moved},
        {"renamed and written into", "Notes/Mine.md", true, "Notes",
         NoteLocator::defaultMostEntries, false, Where::edited},
        {"filed and written into", "Projects/Mine.md", true, "Notes",
         NoteLocator::defaultMostEntries, false, Where::edited},
        {"output folder changed", "Notes/N.md", false, "Later", NoteLocator::defaultMostEntries,
         false, Where::moved},
        {"output folder changed, written into", "Notes/N.md", true, "Later",
         NoteLocator::defaultMostEntries, false, Where::edited},
        // Six entries lie on the way to it whatever order the folders list them in.
        {"past the walk's limit", deep / "Mine.md", true, "Notes", 3, false, Where::notKnownYet},
        {"past the walk's limit, where it was last seen", deep / "Mine.md", true, "Notes", 0, true,
         Where::edited},
        {"deleted", std::nullopt, false, "Notes", NoteLocator::defaultMostEntries, false,
         Where::gone},
        {"deleted, in a vault past the walk's limit", std::nullopt, false, "Notes", 3, false,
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
        const auto written =
            renderedNote(kind.layout, kind.kind, {{"Me", 0.0, 2.0, "Water the plants."}}, "a1b2");
        // Another note of the same moment (another copy's, for the generic layout, whose dates
        // one copy never repeats): its head matches, its whole does not.
        const auto other = renderedNote(kind.layout, kind.kind, {{"Me", 0.0, 2.0, "Feed the cat."}},
                                        "c3d4", "Chores");
        const auto sha256 = WatchFileDigest::ofBytes(written)->hexadecimal();
        const auto identity = NoteIdentity::of(written);
        ASSERT_TRUE(identity);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ": " + row.situation);
            TemporaryDirectory base("identity-" + std::to_string(++index));
            const auto vault = base / "Vault";
            for (const auto* folder : {"Notes", "Later", "Projects"})
                std::filesystem::create_directories(vault / folder);
            writeTextFile(vault / "Projects" / "Other.md", other);
            writeTextFile(vault / "Projects" / "picture.png", "png");
            if (row.place) {
                std::filesystem::create_directories((vault / *row.place).parent_path());
                writeTextFile(vault / *row.place,
                              row.writtenInto ? written + "\n\nMy own words.\n" : written);
            }
            const NoteLocator locator({.notesFolder = vault / row.notesFolder,
                                       .vault = vault,
                                       .mostEntries = row.mostEntries});

            const auto found = locator.locate(
                {.name = "N.md",
                 .sha256 = sha256,
                 .identity = identity,
                 .lastSeen = row.lastSeenGiven ? std::optional(vault / *row.place) : std::nullopt});

            EXPECT_EQ(found.where, row.where);
            const bool placed = row.where == Where::asWritten || row.where == Where::moved ||
                                row.where == Where::edited;
            EXPECT_EQ(found.path, placed ? std::optional(vault / *row.place) : std::nullopt);
        }
    }
}
