/*
 * Drives VaultWriter against real temporary folders, along its two paths: write, which creates a
 * note and refuses a taken name, and update, which swaps in a new summary and leaves the rest of
 * the note alone. Both hand their text to a replaceable write operation aimed at a temporary file
 * and then move that file to the note's path. The tests pass in operations that record, stop
 * halfway or do nothing, so that either step can be made to fail. Outcomes are read back from disk
 * as file contents and folder listings, together with the error's case and message.
 */
#include "NoteFixtures.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

// Directory iteration also yields names that start with a dot, so a leftover temporary file shows
// up in this set and breaks an exact comparison. The set also makes the unspecified iteration
// order irrelevant.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs the operation and returns the SorvelError it throws; fails the test if it does not.
template <typename Operation> SorvelError errorOf(Operation&& operation) {
    try {
        operation();
    } catch (const SorvelError& error) {
        // Only SorvelError is caught here; an exception of another type passes through to
        // GoogleTest, which fails the test with it.
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned. The error below only satisfies the return type.
    ADD_FAILURE() << "no SorvelError thrown";
    return SorvelError::noTranscript();
}

// The shape of a random (version 4) UUID in upper case: the third group starts with 4 and the
// fourth with 8, 9, A or B. A lower-case UUID does not match.
const std::string uuidPattern =
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

// A note rendered without a summary, the starting state for the update tests. Its personal notes,
// like the heading and transcript text that come from the fixtures, are searched for literally by
// the test that edits the note, so changing them here breaks that test.
std::string pendingNoteText() {
    return NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                 .segments = sampleSegments(),
                                 .metadata = meetingMetadata(),
                                 .noteDate = sampleNoteDate(),
                                 .noteIDSuffix = "a3f9",
                                 .filteredSegments = sampleFiltered(),
                                 .kind = NoteKind::meeting,
                                 .personalNotes = "typed during the call"});
}

const std::string name = "2026-03-05-1407-a3f9-weekly-sync.md";

} // namespace

TEST(VaultWriter, WritesANewNoteThroughAHiddenTemporaryFile) {
    TemporaryDirectory vault("vault");
    std::vector<fs::path> temporaries;
    const VaultWriter production;
    // Wraps the default operation: it records where the writer wants the text, then really writes
    // it, so the rest of the write runs as usual.
    const VaultWriter writer([&](const std::string& text, const fs::path& destination) {
        temporaries.push_back(destination);
        production.writeContents()(text, destination);
    });
    const std::string text = pendingNoteText();
    const auto written = writer.write(text, name, vault.path());
    EXPECT_EQ(written, vault.path() / name);
    EXPECT_EQ(readTextFile(written), text);
    EXPECT_EQ(namesIn(vault.path()), std::set<std::string>{name});
    // ASSERT rather than EXPECT, because the lines below index into the vector and must not run
    // when it is empty.
    ASSERT_EQ(temporaries.size(), 1u);
    // The temporary file has to sit in the vault folder itself, since a rename works only within
    // one file system.
    EXPECT_EQ(temporaries[0].parent_path(), vault.path());
    EXPECT_TRUE(std::regex_match(temporaries[0].filename().string(),
                                 std::regex("\\.sorvel-tmp-" + uuidPattern)))
        << temporaries[0];

    // Notes of other names land beside it; each gets its own temporary name.
    writer.write("second", "other.md", vault.path());
    EXPECT_EQ(namesIn(vault.path()), (std::set<std::string>{name, "other.md"}));
    EXPECT_NE(temporaries[0].filename(), temporaries[1].filename());
}

// The existing file must survive byte for byte, and the refusal has its own error case, so a
// caller can tell a taken name from a folder that cannot be written.
TEST(VaultWriter, NeverReplacesAnExistingNote) {
    TemporaryDirectory vault("vault");
    writeTextFile(vault / name, "the user's own file");
    const auto error = errorOf([&] { VaultWriter().write(pendingNoteText(), name, vault.path()); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::noteAlreadyExists);
    EXPECT_EQ(error.message(), "A note already exists at " + (vault / name).string() +
                                   "; VaultWriter.write is create-only and never overwrites.");
    EXPECT_EQ(readTextFile(vault / name), "the user's own file");
    EXPECT_EQ(namesIn(vault.path()), std::set<std::string>{name}); // no temporary file left

    // A folder under the name is taken just the same.
    fs::create_directory(vault / "taken.md");
    EXPECT_EQ(errorOf([&] { VaultWriter().write("x", "taken.md", vault.path()); }).errorCase(),
              SorvelError::Case::noteAlreadyExists);
}

// Whoever listens hears each note created under its own name, once it is there, and nothing of a
// write that created none; a listener that throws costs the note nothing.
TEST(VaultWriter, TellsEveryNoteItCreated) {
    TemporaryDirectory vault("vault");
    std::vector<fs::path> heard;
    const VaultWriter writer(VaultWriter().writeContents(), [&](const fs::path& note) {
        // Checked inside the callback, while write is still running: the note must already be in
        // place under its final name when the listener hears of it.
        EXPECT_TRUE(fs::is_regular_file(note)) << note;
        heard.push_back(note);
    });
    writer.write(pendingNoteText(), name, vault.path());
    EXPECT_THROW(writer.write("x", name, vault.path()), SorvelError);
    EXPECT_THROW(writer.write("x", "a.md", vault / "missing"), SorvelError);
    // One entry for three writes: the taken name and the missing folder add nothing, and the path
    // heard is the final one, not the temporary one.
    EXPECT_EQ(heard, std::vector<fs::path>{vault / name});

    const VaultWriter throwing(VaultWriter().writeContents(),
                               [](const fs::path&) { throw std::runtime_error("full"); });
    EXPECT_EQ(throwing.write("x", "b.md", vault.path()), vault / "b.md");
    EXPECT_EQ(readTextFile(vault / "b.md"), "x");
}

TEST(VaultWriter, ConcurrentWritersOfOneNameHaveExactlyOneWinner) {
    TemporaryDirectory vault("vault");
    const VaultWriter writer;
    // The threads increment these counters concurrently, hence atomics. Every attempt that ends in
    // a SorvelError lands in taken or other, so eight writers must give 1 + 7 + 0.
    std::atomic<int> created{0}, taken{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            try {
                writer.write("writer " + std::to_string(i), name, vault.path());
                ++created;
            } catch (const SorvelError& error) {
                // The conditional yields a reference to one of the two counters, so the increment
                // acts on that counter itself.
                ++(error.errorCase() == SorvelError::Case::noteAlreadyExists ? taken : other);
            }
        });
    // All threads are joined before the counters are read, and before the writer and folder they
    // hold by reference go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(taken, 7);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(namesIn(vault.path()), std::set<std::string>{name});
    // rfind with position 0 can match only at the start, so this tests for a prefix. Which thread
    // won is left open.
    EXPECT_EQ(readTextFile(vault / name).rfind("writer ", 0), 0u);
}

TEST(VaultWriter, WriteFailuresAreVaultUnwritableAndLeaveNothing) {
    TemporaryDirectory vault("vault");
    const auto missing = vault / "no-such-folder";
    const auto error = errorOf([&] { VaultWriter().write("x", name, missing); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_TRUE(
        std::regex_match(error.message(), std::regex("Could not write temp note at " +
                                                     missing.string() + "/\\.sorvel-tmp-" +
                                                     uuidPattern + ": No such file or directory")))
        << error.message();

    // An operation that writes part of the file and then fails.
    const VaultWriter failing([](const std::string& text, const fs::path& destination) {
        // Leaves "par" on disk before throwing, so the empty folder checked below shows that the
        // writer removes a half-written temporary file.
        writeTextFile(destination, text.substr(0, 3));
        throw std::runtime_error("disk full");
    });
    const auto failed = errorOf([&] { failing.write("partial", name, vault.path()); });
    EXPECT_EQ(failed.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_TRUE(std::regex_match(failed.message(),
                                 std::regex("Could not write temp note at .*: disk full")));
    EXPECT_TRUE(namesIn(vault.path()).empty());

    // An operation that reports success without writing anything makes the move fail.
    const VaultWriter silent([](const std::string&, const fs::path&) {});
    // The missing temporary file is noticed only when it is moved, so the message names the final
    // note rather than the temporary path.
    const auto moveFailed = errorOf([&] { silent.write("x", name, vault.path()); });
    EXPECT_EQ(moveFailed.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_EQ(moveFailed.message(),
              "Could not write note at " + (vault / name).string() + ": No such file or directory");
    EXPECT_TRUE(namesIn(vault.path()).empty());

    // A name longer than the file system allows fails cleanly too.
    const auto longName = std::string(300, 'a') + ".md";
    const auto tooLong = errorOf([&] { VaultWriter().write("x", longName, vault.path()); });
    EXPECT_EQ(tooLong.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_TRUE(tooLong.message().ends_with(": File name too long"));
    EXPECT_TRUE(namesIn(vault.path()).empty());
}

TEST(VaultWriter, UpdateFillsThePendingSummaryAndKeepsUserEdits) {
    TemporaryDirectory vault("vault");
    const auto path = VaultWriter().write(pendingNoteText(), name, vault.path());
    // The user edits the note around the region in Obsidian.
    std::string edited = readTextFile(path);
    // The edits fall above the summary, in the personal notes, in the transcript and after the
    // last line, so text on both sides of the replaced region is covered.
    edited = replacedOnce(edited, "# Meeting: Weekly sync",
                          "# Meeting: Weekly sync (edited)\n\nMy remark.");
    edited = replacedOnce(edited, "typed during the call", "typed during the call\nand later");
    edited = replacedOnce(edited, "Hi!", "Hi! [corrected]");
    edited += "\n\nAppended at the end.";
    writeTextFile(path, edited);

    const auto result = VaultWriter().update(path, sampleSummary(), "2026-03-06T09:00:00Z");
    EXPECT_EQ(result, path);
    const std::string updated = readTextFile(path);

    const std::string SS(NoteRenderer::summaryStartMarker), SE(NoteRenderer::summaryEndMarker);
    // The expected text is built from the edited note, not from a fresh rendering: the part before
    // the start marker changes in two front matter lines, and everything from the end marker on is
    // kept as it was. Indices 3 and 8 count from zero, so a front matter line added above them
    // shifts both.
    auto expectedHead = splitLines(edited.substr(0, edited.find(SS)));
    expectedHead[3] = "updated: 2026-03-06T09:00:00Z";
    expectedHead[8] = "status: processed";
    const std::string expected = joinLines(expectedHead) + SS + "\n" +
                                 NoteRenderer::renderSummarySection(sampleSummary()) + "\n" +
                                 edited.substr(edited.find(SE));
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(NoteDocument::validateNoteDocument(updated), std::nullopt);
    EXPECT_EQ(namesIn(vault.path()), std::set<std::string>{name});

    // A second update replaces the earlier summary the same way.
    SummaryContent again = sampleSummary();
    again.decisions = {"Moved to Monday"};
    VaultWriter().update(path, again, "2026-03-07T09:00:00Z");
    const std::string twice = readTextFile(path);
    EXPECT_NE(twice.find("- Moved to Monday\n"), std::string::npos);
    EXPECT_EQ(twice.find("Ship on Friday"), std::string::npos);
    // The newlines on both sides pin the whole line, so the time of the first update must have
    // been replaced.
    EXPECT_NE(twice.find("\nupdated: 2026-03-07T09:00:00Z\n"), std::string::npos);
}

TEST(VaultWriter, UpdateUpgradesALegacyPendingNote) {
    TemporaryDirectory vault("vault");
    // This older form has a single pending marker instead of a start and end pair. Its status line
    // also comes before its updated line, the reverse of a rendered note, so the fields must be
    // found by key and not by position.
    const std::string legacy =
        "---\nstatus: raw\nupdated: old\n---\n\n# Old\n\n" +
        std::string(NoteRenderer::summaryPendingMarker) + "\n\n(pending)\n\n## Transcript\n\n" +
        std::string(NoteRenderer::transcriptStartMarker) + "\nMe (00:00): hi\n" +
        std::string(NoteRenderer::transcriptEndMarker);
    writeTextFile(vault / "old.md", legacy);
    // The two empty lists come out as "(none)" under their headings, and the "(pending)" text
    // disappears along with the old marker.
    VaultWriter().update(vault / "old.md", {"Short.", {}, {}}, "T");
    EXPECT_EQ(
        readTextFile(vault / "old.md"),
        "---\nstatus: processed\nupdated: T\n---\n\n# Old\n\n" +
            std::string(NoteRenderer::summaryStartMarker) +
            "\n## Summary\n\nShort.\n\n## Decisions\n\n(none)\n\n## Action Items\n\n(none)\n" +
            std::string(NoteRenderer::summaryEndMarker) + "\n\n## Transcript\n\n" +
            std::string(NoteRenderer::transcriptStartMarker) + "\nMe (00:00): hi\n" +
            std::string(NoteRenderer::transcriptEndMarker));
}

TEST(VaultWriter, UpdateFailuresLeaveTheNoteUntouched) {
    TemporaryDirectory vault("vault");
    const auto note = vault / "note.md";
    // A transcript heading alone is not enough to place a summary; without any marker the update
    // must refuse and leave the file as it is.
    const std::string noRegion = "# A note\n\nno markers at all\n\n## Transcript\n";
    writeTextFile(note, noRegion);
    auto error = errorOf([&] { VaultWriter().update(note, sampleSummary(), "T"); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_EQ(error.message(),
              "Note at " + note.string() +
                  " has no replaceable summary region (no in-order markers and no line-anchored "
                  "pending marker with a transcript lead-in); refusing to guess.");
    EXPECT_EQ(readTextFile(note), noRegion);

    error = errorOf([&] { VaultWriter().update(vault / "missing.md", sampleSummary(), "T"); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_EQ(error.message(), "Could not read note at " + (vault / "missing.md").string() +
                                   " for update: No such file or directory");

    // The bytes FF and FE never occur in valid UTF-8. The note is otherwise a good pending one, so
    // the encoding alone causes the refusal, reported with the system's text for an illegal byte
    // sequence.
    const std::string notUTF8 = pendingNoteText() + "\xff\xfe";
    writeTextFile(note, notUTF8);
    error = errorOf([&] { VaultWriter().update(note, sampleSummary(), "T"); });
    EXPECT_EQ(error.message(),
              "Could not read note at " + note.string() +
                  " for update: Invalid or incomplete multibyte or wide character");
    EXPECT_EQ(readTextFile(note), notUTF8);

    const std::string pending = pendingNoteText();
    writeTextFile(note, pending);
    // The half-written text goes to the temporary file, so the note itself still holds its full
    // pending text afterwards.
    const VaultWriter failing([](const std::string&, const fs::path& destination) {
        writeTextFile(destination, "half");
        throw std::runtime_error("quota exceeded");
    });
    error = errorOf([&] { failing.update(note, sampleSummary(), "T"); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_TRUE(
        std::regex_match(error.message(), std::regex("Could not write temp note at " +
                                                     vault.path().string() + "/\\.sorvel-tmp-" +
                                                     uuidPattern + " for update: quota exceeded")))
        << error.message();
    EXPECT_EQ(readTextFile(note), pending);
    EXPECT_EQ(namesIn(vault.path()), std::set<std::string>{"note.md"});

    // Here the failure comes at the last step, the move over the existing note, which must still
    // be intact when there is nothing to move.
    const VaultWriter silent([](const std::string&, const fs::path&) {});
    error = errorOf([&] { silent.update(note, sampleSummary(), "T"); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
    EXPECT_EQ(error.message(),
              "Could not update note at " + note.string() + ": No such file or directory");
    EXPECT_EQ(readTextFile(note), pending);
}

TEST(VaultWriter, UpdateKeepsTheNotesPermissions) {
    TemporaryDirectory vault("vault");
    const auto note = VaultWriter().write(pendingNoteText(), name, vault.path());
    // Narrower than the mode a new file usually gets. Since update puts a newly written file in
    // the note's place, the old mode has to be carried over, or a private note could become
    // readable to others.
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
    VaultWriter().update(note, sampleSummary(), "T");
    // The mask keeps the nine read, write and execute bits and drops the set-ID and sticky bits
    // from the comparison.
    EXPECT_EQ(fs::status(note).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}
