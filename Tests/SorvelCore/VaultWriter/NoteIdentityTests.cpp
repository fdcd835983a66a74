// A note's identity survives what its user does to it and tells it from every other note.

#include "NoteFixtures.hpp"
#include "SorvelCore/VaultWriter/NoteDigest.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Renders a note with defaults that differ only where a test says so. Two calls with the same
// arguments should give the same text, so a differing identity can be traced to the argument that
// was changed.
std::string note(NoteTemplate layout, NoteKind kind, double date = sampleNoteDate(),
                 std::vector<MergedSegment> segments = sampleSegments(),
                 std::string suffix = "a1b2", std::string title = "Weekly sync") {
    return NoteRenderer::render({.noteTemplate = layout,
                                 .segments = std::move(segments),
                                 .metadata = meetingMetadata(std::move(title)),
                                 .noteDate = date,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = kind});
}

// Replaces the first occurrence only. When the text is absent the test is marked as failed but
// runs on with the text unchanged, so a row that expects the same identity cannot pass unnoticed
// just because its edit did nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The identity the last release gave a generic note: its first 32 digits from the date line,
// the rest from the date line with the transcript lines.
std::string legacyIdentity(const std::string& date, const std::string& transcriptLines) {
    // The first half depends on the date text alone, so two notes of one second share it whatever
    // was said in them. The second half adds the transcript. Two halves of 32 digits give the 64
    // that NoteIdentity::of also returns.
    const auto key = "date\n" + date;
    return NoteDigest::of(key)->substr(0, 32) +
           NoteDigest::of(key + "\ntranscript\n" + transcriptLines)->substr(0, 32);
}

// The front matter's "id:" line, without its line break.
std::string idLine(const std::string& text) {
    // Searching with the line feed in front matches the key only at the start of a line, and the +
    // 1 steps past that line feed. Use it on varnistel notes only: without such a line npos + 1
    // wraps to 0 and the note's first line comes back.
    const auto at = text.find("\nid: ") + 1;
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

// Each row renders a note, changes it or renders another in its place, and compares the two
// identities. Taken together the rows say what counts: the id line for a varnistel note, the point
// in time and the front matter title for a generic one.
TEST(NoteIdentity, StaysThroughWhatItsUserDoesAndTellsNotesApart) {
    struct Row {
        const char* situation;
        NoteTemplate layout;
        // Gets the note as it was rendered. Rows that stand for a different note ignore it and
        // render a new one.
        NoteKind kind;
        std::function<std::string(const std::string& written)> change;
        bool same;
    };
    const auto summarized = [](const std::string& written) {
        return *NoteDocument::replaceSummarySection(written, "## Summary\n\nDone.");
    };
    // The anchor starts with a line feed so that it meets the heading at the start of its line. A
    // rendered note ends without a line feed, so the text added at the end brings its own.
    const auto writtenInto = [](const std::string& written) {
        return replaced(written, "\n## Transcript", "\nMy own thoughts.\n\n## Transcript") +
               "\n\nMore of mine at the end.\n";
    };
    // A generic note has no transcript heading to anchor on. Its transcript is a quoted callout,
    // so the user's text goes in front of the callout's first line.
    const auto genericWrittenInto = [](const std::string& written) {
        return replaced(written, "> [!note]- Transcript",
                        "My own thoughts.\n\n> [!note]- Transcript") +
               "\n\nMore of mine.";
    };
    const std::vector<Row> rows = {
        {"varnistel, summarized", NoteTemplate::varnistel, NoteKind::meeting, summarized, true},
        {"varnistel, written into", NoteTemplate::varnistel, NoteKind::voiceNote, writtenInto,
         true},
        {"varnistel, line ends made CRLF", NoteTemplate::varnistel, NoteKind::meeting,
         [](const std::string& written) {
             // Every line feed becomes CRLF, the one after the id included, so the carriage return
             // must not be read as part of the id.
             std::string out;
             for (const char c : written)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         true},
        {"varnistel, processed front matter", NoteTemplate::varnistel, NoteKind::meeting,
         [](const std::string& written) {
             return NoteDocument::patchProcessedFrontmatter(written, "2027-01-01T00:00:00Z");
         },
         true},
        {"varnistel, id quoted by a property editor", NoteTemplate::varnistel, NoteKind::meeting,
         [](const std::string& written) {
             // substr(4) drops "id: " and leaves the bare value, which goes back in double quotes.
             // The quotes must not count as part of the id.
             const auto line = idLine(written);
             return replaced(written, line, "id: \"" + line.substr(4) + "\"");
         },
         true},
        {"varnistel, another note's id", NoteTemplate::varnistel, NoteKind::meeting,
         [](const std::string& written) {
             // Swaps only the last four characters, the suffix: an id ending in "-a1b2" now ends
             // in "-ffff". Date and minute stay equal, so the suffix alone has to tell the notes
             // apart.
             const auto line = idLine(written);
             return replaced(written, line, line.substr(0, line.size() - 4) + "ffff");
         },
         false},
        {"varnistel, another note of the same moment", NoteTemplate::varnistel, NoteKind::voiceNote,
         [](const std::string&) {
             // Date, words and title are all equal here; only the suffix in the id line differs.
             return note(NoteTemplate::varnistel, NoteKind::voiceNote, sampleNoteDate(),
                         sampleSegments(), "c3d4");
         },
         false},
        {"generic, summarized", NoteTemplate::generic, NoteKind::meeting, summarized, true},
        {"generic, written into outside the transcript", NoteTemplate::generic, NoteKind::voiceNote,
         genericWrittenInto, true},
        {"generic, title changed", NoteTemplate::generic, NoteKind::meeting,
         [](const std::string& written) {
             // The first match is the heading in the body, since the title in the front matter
             // follows a quote and not "# ". The front matter keeps the old title, and that is the
             // one the identity rests on.
             return replaced(written, "# Weekly sync", "# Our weekly sync");
         },
         true},
        {"generic, a misheard word corrected", NoteTemplate::generic, NoteKind::meeting,
         [](const std::string& written) { return replaced(written, "Hello there.", "Hello!"); },
         true},
        {"generic, same moment, other words", NoteTemplate::generic, NoteKind::voiceNote,
         [](const std::string&) {
             // Only the transcript differs, so the words spoken take no part in a generic
             // identity.
             return note(NoteTemplate::generic, NoteKind::voiceNote, sampleNoteDate(),
                         {{"Me", 0.0, 2.0, "Something else."}});
         },
         true},
        {"generic, another copy's note of the same second and words", NoteTemplate::generic,
         NoteKind::voiceNote,
         [](const std::string&) {
             // The generic layout does not write the suffix, so "c3d4" cannot separate these two.
             // The title "Memo 2" does.
             return note(NoteTemplate::generic, NoteKind::voiceNote, sampleNoteDate(),
                         sampleSegments(), "c3d4", "Memo 2");
         },
         false},
        {"generic, the next second", NoteTemplate::generic, NoteKind::voiceNote,
         [](const std::string&) {
             // One second later, 14:07:10 instead of 14:07:09, is already another note.
             return note(NoteTemplate::generic, NoteKind::voiceNote, sampleNoteDate() + 1);
         },
         false},
        {"generic, title quoted otherwise", NoteTemplate::generic, NoteKind::meeting,
         [](const std::string& written) {
             // The title counts by its value after the YAML quotes are taken off, not by the text
             // of its line.
             return replaced(written, "title: \"Weekly sync\"", "title: 'Weekly sync'");
         },
         true},
        {"generic, same words, another moment", NoteTemplate::generic, NoteKind::meeting,
         [](const std::string&) {
             return note(NoteTemplate::generic, NoteKind::meeting, sampleNoteDate() + 60);
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        const auto written = note(row.layout, row.kind);
        const auto identity = NoteIdentity::of(written);
        // Stops the whole test, since the checks below dereference the identity.
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->size(), 64u);
        EXPECT_EQ(identity->find_first_not_of("0123456789abcdef"), std::string::npos);
        const auto changed = row.change(written);
        // Compares two optionals. A change that loses the identity altogether gives nullopt, which
        // counts as different from the value of the written note.
        EXPECT_EQ(NoteIdentity::of(changed) == identity, row.same);
        // The head alone never rules out the note itself.
        if (row.same) {
            EXPECT_TRUE(NoteIdentity::mayBe(changed.substr(0, NoteIdentity::headBytes), *identity));
        }
    }
}

// Having the right key is not enough. The row with the unclosed front matter has a well-formed id,
// and two generic rows have a date, yet none of them gets an identity: the front matter must
// close, and a generic note must also hold its transcript markers.
TEST(NoteIdentity, NoneForTextsThatCarryNone) {
    const auto generic = note(NoteTemplate::generic, NoteKind::meeting);
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"no front matter", "# Groceries\n\nMilk.\n"},
        {"front matter without id or date", "---\ntitle: x\n---\n\nText.\n"},
        {"front matter never closed", "---\nid: 20260305-1407-a1b2\n"},
        {"generic without its transcript markers",
         replaced(generic, std::string(NoteRenderer::transcriptEndMarker), "")},
        {"generic front matter without any transcript block", "---\ndate: 2026-03-05\n---\n"},
        {"empty", ""},
    };
    for (const auto& [situation, text] : rows) {
        SCOPED_TRACE(situation);
        EXPECT_EQ(NoteIdentity::of(text), std::nullopt);
    }
}

// mayBe answers from the first bytes of a file, so that a search can pass over a note without
// reading it whole. It may say yes too often but must not say no to the right note, which is why
// an undecided head counts as a yes.
TEST(NoteIdentity, HeadRulesOutOtherNotesOnlyWhenItsFrontMatterIsWhole) {
    const auto mine = note(NoteTemplate::generic, NoteKind::meeting);
    const auto identity = *NoteIdentity::of(mine);
    const auto other = note(NoteTemplate::generic, NoteKind::meeting, sampleNoteDate() + 60);
    const auto varnistel = note(NoteTemplate::varnistel, NoteKind::meeting);
    // Front matter that does not close within the head cannot be told yet.
    const std::string longTags =
        "---\ntags: [" + std::string(NoteIdentity::headBytes, 'x') + "]\ndate: 1\n---\n";
    struct Row {
        const char* situation;
        std::string head;
        bool mayBe;
    };
    // The sample's front matter closes after 101 bytes, so the 200 bytes of the first row hold all
    // of it. The last row stops after "date: 202", three digits into the year, where a partial
    // date must not be taken for a different one.
    const std::vector<Row> rows = {
        {"its own head", mine.substr(0, 200), true},
        {"its whole text", mine, true},
        {"another moment", other, false},
        {"a varnistel note", varnistel, false},
        {"no front matter", "# Groceries\n", false},
        {"front matter beyond the head", longTags.substr(0, NoteIdentity::headBytes), true},
        {"a head cut inside its date line", mine.substr(0, mine.find("date: ") + 9), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // A copy, because the rows are const and the cut head is padded with spaces below. Its
        // length then equals headBytes, which tells it from a short file that simply ends there.
        auto head = row.head;
        // A head cut short stands for the first bytes of a longer file.
        if (std::string_view(row.situation).starts_with("a head cut"))
            head.resize(NoteIdentity::headBytes, ' ');
        EXPECT_EQ(NoteIdentity::mayBe(head, identity), row.mayBe);
    }
}

// A property editor writes the date line in its own way; the point in time stays.
TEST(NoteIdentity, ReadsTheDateAsAPointInTimeWhateverItsForm) {
    const auto written = note(NoteTemplate::generic, NoteKind::meeting);
    const auto identity = NoteIdentity::of(written);
    ASSERT_TRUE(identity);
    // Must match the rendered line exactly, or replaced reports a failure. The body's "**Date:**"
    // line is written differently and keeps the old value, so the rows test the front matter
    // alone.
    const std::string line = "date: 2026-03-05T14:07:09Z";
    struct Row {
        const char* value;
        bool same;
    };
    // Offsets are worked back to UTC: 15:37:09+01:30 and 09:07:09-05:00 both give 14:07:09.
    // Fractions are cut and not rounded, so 09.987654 is still second 09. 14:07:09+01:00 is
    // 13:07:09 in UTC and so another moment. A point without digits after it and an offset of 25
    // hours are not read as dates.
    const std::vector<Row> rows = {
        {"2026-03-05T14:07:09+00:00", true},
        {"2026-03-05T15:37:09+01:30", true},
        {"2026-03-05T09:07:09-05:00", true},
        {"2026-03-05T15:07:09+0100", true},
        {"2026-03-05T15:07:09+01", true},
        {"2026-03-05T14:07:09.000Z", true},
        {"2026-03-05T14:07:09.987654Z", true},
        {"2026-03-05 14:07:09Z", true},
        {"2026-03-05t14:07:09z", true},
        {"\"2026-03-05T14:07:09Z\"", true},
        {"'2026-03-05T14:07:09+00:00'", true},
        {"  2026-03-05T14:07:09Z  ", true},
        {"2026-03-05T14:07:10Z", false},
        {"2026-03-05T14:07:09+01:00", false},
        // Without its zone the value names no point in time.
        {"2026-03-05T14:07:09", false},
        {"2026-03-05T14:07:09.Z", false},
        {"2026-03-05T14:07:09+25:00", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto changed = replaced(written, line, std::string("date: ") + row.value);
        // False both for another moment and for a value that gives no identity at all. The front
        // matter is whole here, so mayBe has to give the same answer as the full reading.
        EXPECT_EQ(NoteIdentity::of(changed) == identity, row.same);
        EXPECT_EQ(NoteIdentity::mayBe(changed, *identity), row.same);
    }
}

// Renamed or filed in a folder of its own, the file still says who it is.
TEST(NoteIdentity, FollowsTheFileWhereverItsUserPutsIt) {
    TemporaryDirectory vault;
    const auto written = note(NoteTemplate::generic, NoteKind::voiceNote);
    // The name holds the date, suffix and title, but the identity has to come from the contents,
    // as the new name below keeps none of them.
    const auto first = vault.path() / "2026-03-05-1407-a1b2-weekly-sync.md";
    writeTextFile(first, written);
    const auto identity = NoteIdentity::ofFile(first);
    ASSERT_EQ(identity, NoteIdentity::of(written));
    // The folders must exist first, since rename does not create them.
    std::filesystem::create_directories(vault.path() / "Projects" / "Q1");
    const auto filed = vault.path() / "Projects" / "Q1" / "Kick-off.md";
    std::filesystem::rename(first, filed);
    EXPECT_EQ(NoteIdentity::ofFile(filed), identity);
    // Changes a word in the transcript and adds text at the end; date and title stay, and so does
    // the identity.
    writeTextFile(filed, replaced(written, "Hello there.", "Hello, Theo.") + "\n\nFollow up.\n");
    EXPECT_EQ(NoteIdentity::ofFile(filed), identity);
}

// A record of the last release holds an identity drawn from the date text and the transcript;
// it still finds its note, and only by the date it was written with.
TEST(NoteIdentity, RecordsOfTheLastReleaseStillAnswer) {
    const auto written = note(NoteTemplate::generic, NoteKind::meeting);
    const auto current = *NoteIdentity::of(written);
    // The form the last release stored: the date line's digest, then that of the date line with
    // the transcript lines.
    const auto legacy = legacyIdentity("2026-03-05T14:07:09Z", "Me (00:00): Hello there.\n"
                                                               "Participants (00:03): Hi!\n");
    const auto otherSecond =
        *NoteIdentity::of(note(NoteTemplate::generic, NoteKind::meeting, sampleNoteDate() + 1));
    // Same second as the current note but another title, so that the rows can tell a match on the
    // moment from a match on the whole identity.
    const auto otherTitle =
        *NoteIdentity::of(note(NoteTemplate::generic, NoteKind::meeting, sampleNoteDate(),
                               sampleSegments(), "a1b2", "Other"));
    const auto varnistel = *NoteIdentity::of(note(NoteTemplate::varnistel, NoteKind::meeting));
    struct Row {
        const char* situation;
        std::string found;
        std::string recorded;
        bool answers;
    };
    // answersFor sees nothing but the two strings, so the digits themselves must show which form a
    // record has. An older record is matched by its moment, though its digits differ from the
    // current identity. A current record needs the title to agree as well: the same second under
    // another title is refused.
    const std::vector<Row> rows = {
        {"the same identity", current, current, true},
        {"a varnistel note itself", varnistel, varnistel, true},
        {"the last release's record of the note", current, legacy, true},
        {"the last release's record, another second", otherSecond, legacy, false},
        {"a record of this version, another title of the same second", otherTitle, current, false},
        {"a record of this version, another second", otherSecond, current, false},
        {"a record of a varnistel note", current, varnistel, false},
        {"not an identity", current, "abc", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(NoteIdentity::answersFor(row.found, row.recorded), row.answers);
    }
    // The moment can be checked from either form of a generic identity. A varnistel identity comes
    // from the id, so it is not dated even though that note was rendered with the same date.
    EXPECT_TRUE(NoteIdentity::isDated(current, sampleNoteDate()));
    EXPECT_TRUE(NoteIdentity::isDated(legacy, sampleNoteDate()));
    EXPECT_FALSE(NoteIdentity::isDated(otherSecond, sampleNoteDate()));
    EXPECT_FALSE(NoteIdentity::isDated(varnistel, sampleNoteDate()));
}
