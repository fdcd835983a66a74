/*
 * Runs NoteHistoryStore on temporary folders and checks how it writes, orders, merges and reads
 * back the records of notes, one JSON file for a record. The injected clock supplies a record's
 * sequence, which orders recent(), while the recordedAt argument is the date that countThisWeek()
 * goes by. Tests about a note that moves or changes put real note files on disk first, because the
 * store takes identity and digest from the file when it records. The last tests cover the Obsidian
 * link built from an entry and the default folder.
 */
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/ObsidianLink.hpp"

#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace sorvel {
namespace {

using json = nlohmann::json;
using test::readTextFile;
using test::TemporaryDirectory;
using test::writeTextFile;

// Record files count recordedAt from the start of 2001 in UTC, entries in memory from 1970. A
// stored 1.0 is therefore read back as 978307201.0.
constexpr double secondsFrom1970To2001 = 978307200.0;

// Each call one second later than the last.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(double start) : next_(start) {}
    // exchange() hands back the old value while storing the next, so a clock started at 100 gives
    // 100, then 101. Records made through it get rising sequences and thus a known order.
    double now() const override { return next_.exchange(next_.load() + 1.0); }

private:
    // Mutable because now() is const in the Clock interface yet has to advance the time.
    mutable std::atomic<double> next_;
};

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // A directory iterator promises no order, so sorting keeps the result the same from run to
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

QUrl file(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// Local wall-clock time in the process's time zone, as seconds since 1970.
double local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Qt::LocalTime follows the zone of the process, so the same date gives another number after
    // useTimeZone(); set the zone first.
    return static_cast<double>(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime)
            .toSecsSinceEpoch());
}

// Changes the zone for the whole process, not just for the calling test; tzset() makes the C
// library take up the new value.
void useTimeZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TEST(NoteHistoryStore, RecordWritesTheExactFile) {
    TemporaryDirectory tmp("history");
    // The clock's 1772719629.5 seconds become the sequence 1772719629500000, in microseconds,
    // which also starts the file name. The recordedAt passed below differs on purpose, so that a
    // mix-up of the two would show.
    const NoteHistoryStore store(tmp / "history", std::make_shared<FixedClock>(1772719629.5));
    store.record(file("/v/Notes/My Note \xC3\xA9.md"), NoteHistoryKind::voiceNote, 1772719600.0);

    const auto files = filesIn(tmp / "history");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("1772719629500000-[0-9A-F-]{36}\\.json")));
    const std::string bytes = readTextFile(files[0]);
    // Searches the raw bytes because a JSON parser reads "\/" and "/" alike; the comparison of
    // parsed values below could not tell whether the slashes were escaped.
    EXPECT_NE(bytes.find("\"file:\\/\\/\\/v\\/Notes\\/My%20Note%20%C3%A9.md\""), std::string::npos)
        << bytes;
    // The whole object is compared, so an extra key fails too: identity and digest are left out
    // when the note's file does not exist. recordedAt is stored as 1772719600 - 978307200 =
    // 794412400.
    EXPECT_EQ(json::parse(bytes), (json{{"sequence", 1772719629500000ull},
                                        {"noteURL", "file:///v/Notes/My%20Note%20%C3%A9.md"},
                                        {"kind", "voiceNote"},
                                        {"recordedAt", 1772719600.0 - secondsFrom1970To2001}}));

    const auto entries = store.recent(8);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0],
              (NoteHistoryEntry{1772719629500000ull, file("/v/Notes/My Note \xC3\xA9.md"),
                                NoteHistoryKind::voiceNote, 1772719600.0}));
}

// A record keeps what finds its note wherever the user takes it: the note's identity and
// digest when it is written, where it was last seen once it was looked for; a restart reads them
// back, and a record of an older version without them is read as before.
TEST(NoteHistoryStore, KeepsWhatFindsTheNoteAndReadsOlderRecords) {
    TemporaryDirectory tmp("history");
    const auto folder = tmp / "history";
    const std::string text = "---\nid: 2026-03-05-1407-a1b2\n---\n\n# Sync\n";
    const auto note = tmp / "Vault" / "Sync.md";
    std::filesystem::create_directories(note.parent_path());
    writeTextFile(note, text);
    std::filesystem::create_directories(folder);
    // Written by hand with only the four basic keys. Its sequence, 7, places it behind the record
    // made below and is the id by which noteSeen() finds it.
    const json older = {{"sequence", 7},
                        {"noteURL", "file:///v/older.md"},
                        {"kind", "meeting"},
                        {"recordedAt", 1.0}};
    writeTextFile(folder / "older.json", older.dump());
    {
        // The inner block ends this store before the folder is opened again, so what the second
        // store returns must have come from disk.
        const NoteHistoryStore store(folder, std::make_shared<FixedClock>(1772719629.0));
        store.record(file(note.string()), NoteHistoryKind::meeting, 1772719600.0);
        const auto entries = store.recent(8);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].identity, NoteIdentity::of(text));
        // The comparison above would also hold if both sides were empty; this makes sure an
        // identity was really kept.
        ASSERT_TRUE(entries[0].identity);
        EXPECT_EQ(entries[0].sha256, WatchFileDigest::ofBytes(text)->hexadecimal());
        EXPECT_EQ(entries[0].lastSeenURL, std::nullopt);
        EXPECT_EQ(entries[1], (NoteHistoryEntry{7, file("/v/older.md"), NoteHistoryKind::meeting,
                                                1.0 + secondsFrom1970To2001}));

        const auto filed = tmp / "Vault" / "Projects" / "Mine.md";
        // The result tells whether the record changed: true for a new place, false when the same
        // place is reported again or the id is unknown.
        EXPECT_TRUE(store.noteSeen(entries[0].id, {.at = file(filed.string())}));
        EXPECT_FALSE(store.noteSeen(entries[0].id, {.at = file(filed.string())}))
            << "nothing new to keep";
        // A record without a digest can gain one here. Its identity stays empty, as the check
        // after reopening shows.
        EXPECT_TRUE(store.noteSeen(7, {.at = file("/v/Archive/older.md"), .sha256 = "ab12"}));
        EXPECT_FALSE(store.noteSeen(99, {.at = file("/v/x.md")})) << "no such record";
    }
    // Another process, later.
    const NoteHistoryStore reopened(folder, std::make_shared<FixedClock>(1772719700.0));
    const auto entries = reopened.recent(8);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].lastSeenURL, file((tmp / "Vault" / "Projects" / "Mine.md").string()));
    EXPECT_EQ(entries[0].identity, NoteIdentity::of(text));
    EXPECT_EQ(entries[1].lastSeenURL, file("/v/Archive/older.md"));
    EXPECT_EQ(entries[1].sha256, "ab12");
    EXPECT_EQ(entries[1].identity, std::nullopt);
}

TEST(NoteHistoryStore, OneRecordPerPathComposedFormsEqualCaseKept) {
    TemporaryDirectory tmp("history");
    const NoteHistoryStore store(tmp / "history", std::make_shared<SteppingClock>(1772719629.0));
    store.record(file("/v/caf\xC3\xA9.md"), NoteHistoryKind::meeting, 100.0);
    // The same visible name as above, spelt as "e" plus a combining accent instead of one composed
    // character. The first three calls therefore meet in one record, which keeps the kind and date
    // of the first, while the capital "CAF" differs in case and gets its own.
    store.record(file("/v/cafe\xCC\x81.md"), NoteHistoryKind::voiceNote, 200.0);
    store.record(file("/v/caf\xC3\xA9.md"), NoteHistoryKind::voiceNote, 300.0);
    store.record(file("/v/CAF\xC3\x89.md"), NoteHistoryKind::voiceNote, 400.0);

    const auto entries = store.recent(8);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].noteURL, file("/v/CAF\xC3\x89.md"));
    EXPECT_EQ(entries[1].noteURL, file("/v/caf\xC3\xA9.md"));
    EXPECT_EQ(entries[1].kind, NoteHistoryKind::meeting); // the first record stays
    EXPECT_EQ(entries[1].recordedAt, 100.0);
}

// A generic note of the date and words given, as the pipeline writes it.
std::string genericNote(double date, const std::string& words) {
    return "---\ntitle: \"Groceries\"\ndate: " + UTCTime::iso8601(date) +
           "\n---\n\n# Groceries\n\n> [!note]- Transcript\n> <!-- sorvel:transcript:start -->\n> "
           "(00:00): " +
           words + "\n> <!-- sorvel:transcript:end -->";
}

// A note the program names as produced again, whether it wrote it anew in its place or a memo
// left with it where its user keeps it, keeps one record, which follows what is there now; only
// another note gets a record of its own.
TEST(NoteHistoryStore, ANoteProducedAgainKeepsItsOneRecordWhichFollowsIt) {
    const double date = 1772719629.0;
    const auto first = genericNote(date, "Buy bread.");
    const auto whole = genericNote(date + 60, "Buy bread. And milk.");
    // Gives the identity and digest of a text, the same two things a record keeps, so a caller can
    // name the replaced note without its file.
    const auto marksOf = [](const std::string& text) {
        return NoteHistoryStore::NoteMarks{.identity = NoteIdentity::of(text),
                                           .sha256 = WatchFileDigest::ofBytes(text)->hexadecimal()};
    };
    struct Row {
        const char* situation;
        // Where the note is produced again, relative to the vault, and what it holds then.
        std::string place;
        std::string text;
        // How many records there should be after the second call: 1 if it was taken for the same
        // note, 2 if for another.
        std::size_t records;
        // What the record says of it then.
        std::string noteURL;
        // Relative to the vault, and empty while the note lies where noteURL says.
        std::optional<std::string> lastSeen;
        // The text whose identity the first record should hold. For the note written into, this is
        // the text without the user's addition, although the digest covers the whole file.
        std::string identityOf;
        // The note it took the place of, as the watch folder tells it.
        std::optional<NoteHistoryStore::NoteMarks> replaced;
    };
    // The text "whole" differs from "first" in both date and words, so at a new path only the
    // marks in "replaced" can tie it to the old record. With the marks of "first" it takes that
    // record over; with those of some other note it gets a second one. The "another note" row has
    // the same words as "first" but a date one second later, and that is enough to make it a
    // different note.
    const std::vector<Row> rows = {
        {"written anew in its place", "Notes/A.md", whole, 1, "Notes/A.md", std::nullopt, whole,
         std::nullopt},
        {"left with, renamed", "Ideas/Bread.md", first, 1, "Notes/A.md", "Ideas/Bread.md", first,
         std::nullopt},
        {"left with, renamed and written into", "Ideas/Bread.md", first + "\n\nMine.\n", 1,
         "Notes/A.md", "Ideas/Bread.md", first, std::nullopt},
        {"another note", "Notes/B.md", genericNote(date + 1, "Buy bread."), 2, "Notes/A.md",
         std::nullopt, first, std::nullopt},
        {"swapped in for it, renamed and never seen there", "Ideas/Bread.md", whole, 1,
         "Notes/A.md", "Ideas/Bread.md", whole, marksOf(first)},
        {"swapped in for another note", "Ideas/Bread.md", whole, 2, "Notes/A.md", std::nullopt,
         first, marksOf(genericNote(date + 1, "Something else."))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory tmp("history");
        const auto vault = tmp / "Vault";
        std::filesystem::create_directories(vault / "Notes");
        std::filesystem::create_directories(vault / "Ideas");
        const NoteHistoryStore store(tmp / "history", std::make_shared<SteppingClock>(date));
        writeTextFile(vault / "Notes" / "A.md", first);
        store.record(file((vault / "Notes" / "A.md").string()), NoteHistoryKind::voiceNote, date);
        // Takes the first note away as a move would. This also happens in the "another note" row,
        // so a missing file alone must not make the store merge two notes.
        if (row.place != "Notes/A.md")
            std::filesystem::remove(vault / "Notes" / "A.md");
        writeTextFile(vault / row.place, row.text);

        // Offers a date 90 seconds later; the check on recordedAt below expects the first date to
        // survive.
        store.record(file((vault / row.place).string()), NoteHistoryKind::voiceNote, date + 90,
                     row.replaced);

        const auto entries = store.recent(8);
        ASSERT_EQ(entries.size(), row.records);
        // Newest comes first, so the last entry is the record made first, whether or not a second
        // one was added.
        const auto& entry = entries.back();
        EXPECT_EQ(entry.noteURL, file((vault / row.noteURL).string()));
        EXPECT_EQ(entry.recordedAt, date);
        EXPECT_EQ(entry.lastSeenURL, row.lastSeen
                                         ? std::optional(file((vault / *row.lastSeen).string()))
                                         : std::nullopt);
        EXPECT_EQ(entry.identity, NoteIdentity::of(row.identityOf));
        // A single record carries the digest of what was just produced. Where a second one was
        // made, the first keeps the digest of its own text.
        EXPECT_EQ(entry.sha256,
                  WatchFileDigest::ofBytes(row.records == 1 ? row.text : first)->hexadecimal());
        // The date asked for is the one inside the note, not recordedAt: after "whole" takes over,
        // the record still has recordedAt equal to date, yet the store answers for date + 60. No
        // note carries date + 30.
        EXPECT_TRUE(store.holdsNoteDated(row.records == 1 && row.text == whole ? date + 60 : date));
        EXPECT_FALSE(store.holdsNoteDated(date + 30));
    }
}

// A summary filled in changes the note's bytes, not what it is: its record takes the new digest,
// wherever the user keeps the note; a note the history does not know gets no record.
TEST(NoteHistoryStore, ANoteRewrittenKeepsItsRecordFollowingIt) {
    const double date = 1772719629.0;
    const auto pending = genericNote(date, "Buy bread.");
    auto summarized = pending;
    // Puts the summary between the front matter and the heading. The heading has to be in the
    // generated text, since insert() throws when find() has found nothing.
    summarized.insert(summarized.find("# Groceries"), "## Summary\n\nBread.\n\n");
    struct Row {
        const char* situation;
        std::string place; // relative to the vault, where the note is when it is rewritten
        bool known;
    };
    const std::vector<Row> rows = {
        {"where it was written", "Notes/A.md", true},
        {"renamed by its user", "Ideas/Bread.md", true},
        {"another note", "Notes/B.md", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryDirectory tmp("history");
        const auto vault = tmp / "Vault";
        std::filesystem::create_directories(vault / "Notes");
        std::filesystem::create_directories(vault / "Ideas");
        const NoteHistoryStore store(tmp / "history", std::make_shared<SteppingClock>(date));
        writeTextFile(vault / "Notes" / "A.md", pending);
        store.record(file((vault / "Notes" / "A.md").string()), NoteHistoryKind::meeting, date);
        // Removed in every row, then written again at the row's place; in the first row that is
        // the same path with new content.
        std::filesystem::remove(vault / "Notes" / "A.md");
        writeTextFile(vault / row.place,
                      row.known ? summarized : genericNote(date + 1, "Something else."));

        // Returns whether a record took the change. For the unknown note it is false, and the
        // checks below expect the single record to keep its old digest.
        EXPECT_EQ(store.noteRewritten(file((vault / row.place).string())), row.known);

        const auto entries = store.recent(8);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].sha256,
                  WatchFileDigest::ofBytes(row.known ? summarized : pending)->hexadecimal());
        EXPECT_EQ(entries[0].identity, NoteIdentity::of(pending));
    }
}

// A note written into another folder than the one it was recorded for: only records whose file
// is gone follow it, and one record is left for it, the first with its own sequence and date.
TEST(NoteHistoryStore, RelocateMovesOnlyRecordsWhoseFileIsGone) {
    TemporaryDirectory tmp("history");
    const NoteHistoryStore store(tmp / "history", std::make_shared<SteppingClock>(1772719629.0));
    const std::string name = "2026-03-05-1407-a1b2-sync.md";
    const auto now = tmp / "New" / name;
    std::filesystem::create_directories(tmp / "New");
    std::filesystem::create_directories(tmp / "Other");
    writeTextFile(now, "# Sync\n");
    const auto other = tmp / "Other" / name; // a different note of the same name, still there
    writeTextFile(other, "# Another sync\n");
    // The "Old" folder is never created, so the two records pointing into it have no file behind
    // them, while those for "Other" and "New" do.
    store.record(file((tmp / "Old" / name).string()), NoteHistoryKind::voiceNote, 100.0);
    store.record(file(other.string()), NoteHistoryKind::meeting, 150.0);
    store.record(file(now.string()), NoteHistoryKind::meeting, 200.0);
    store.record(file((tmp / "Old" / "unrelated.md").string()), NoteHistoryKind::meeting, 300.0);
    // Newest first: 0 is the unrelated note, 1 the record at the new place, 2 the one in "Other"
    // and 3 the one in "Old" that should move.
    const auto before = store.recent(8);

    // Record 3 moves to the new path and record 1, made later for that path, disappears, which
    // leaves three. Record 2 has the same file name but its file still exists, and record 0 has
    // lost its file but has another name, so both stay as they were.
    EXPECT_TRUE(store.relocate(file(now.string())));
    auto entries = store.recent(8);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], before[0]);
    EXPECT_EQ(entries[1], before[2]);
    // Id, kind and date come from the older record, not from the meeting recorded at 200. The
    // digest is that of the file now at the new path, as there was none to read when the record
    // was made.
    EXPECT_EQ(entries[2],
              (NoteHistoryEntry{.id = before[3].id,
                                .noteURL = file(now.string()),
                                .kind = NoteHistoryKind::voiceNote,
                                .recordedAt = 100.0,
                                .sha256 = WatchFileDigest::ofBytes("# Sync\n")->hexadecimal()}));
    EXPECT_FALSE(store.relocate(file(now.string()))) << "nothing left to move";
    // A path whose file name appears in no record changes nothing either.
    EXPECT_FALSE(store.relocate(file((tmp / "New" / "never-recorded.md").string())));
    EXPECT_EQ(store.recent(8), entries);
}

TEST(NoteHistoryStore, RecentIsNewestFirstAndLimited) {
    TemporaryDirectory tmp("history");
    const NoteHistoryStore store(tmp / "history", std::make_shared<SteppingClock>(1772719629.0));
    EXPECT_TRUE(store.recent(8).empty());
    EXPECT_EQ(store.countThisWeek(), (NoteHistoryStore::WeekCounts{0, 0}));
    // The same recordedAt for all three leaves only the clock's rising sequence to order them, so
    // "c" comes first.
    for (const char* name : {"/v/a.md", "/v/b.md", "/v/c.md"})
        store.record(file(name), NoteHistoryKind::meeting, 5.0); // recordedAt does not order
    const auto entries = store.recent(8);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].noteURL, file("/v/c.md"));
    EXPECT_EQ(entries[2].noteURL, file("/v/a.md"));
    EXPECT_EQ(store.recent(2).size(), 2u);
    // A limit of zero or below gives an empty list, not an unlimited one.
    EXPECT_TRUE(store.recent(0).empty());
    EXPECT_TRUE(store.recent(-1).empty());
}

TEST(NoteHistoryStore, BadFilesAreLeftOutAndBlockNothing) {
    TemporaryDirectory tmp("history");
    const auto folder = tmp / "history";
    const NoteHistoryStore store(folder, std::make_shared<FixedClock>(1772719629.0));
    std::filesystem::create_directories(folder);
    // The one valid record; the altered copies below each change a single thing, so a rejected
    // file points to its cause.
    const json good = {{"sequence", 7},
                       {"noteURL", "file:///v/good.md"},
                       {"kind", "meeting"},
                       {"recordedAt", 1.0}};
    writeTextFile(folder / "good.json", good.dump());
    json unknownKind = good;
    // A kind the store does not know drops the record; it is not replaced by a default kind.
    unknownKind["kind"] = "dictation";
    writeTextFile(folder / "kind.json", unknownKind.dump());
    json relative = good;
    relative["noteURL"] = "no scheme here";
    writeTextFile(folder / "relative.json", relative.dump());
    writeTextFile(folder / "empty.json", "");
    // The length is given because the first byte is zero; built from the literal alone, the string
    // would be empty and repeat the case above.
    writeTextFile(folder / "binary.json", std::string("\x00\x01\xFF", 3));
    // Ten megabytes of arrays that open and never close, to show that neither size nor nesting
    // depth stops the other records from being read.
    writeTextFile(folder / "huge.json", std::string(10 * 1024 * 1024, '['));
    // Valid content under an upper-case extension. The count of one below shows that only ".json"
    // in lower case is read.
    writeTextFile(folder / "upper.JSON", good.dump());

    const auto entries = store.recent(8);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].noteURL, QUrl("file:///v/good.md"));
    // A path whose only record is unreadable can be recorded again.
    store.record(QUrl("file:///v/other.md"), NoteHistoryKind::voiceNote, 2.0);
    EXPECT_EQ(store.recent(8).size(), 2u);
}

TEST(NoteHistoryStore, AFolderThatCannotBeMadeRecordsNothingQuietly) {
    TemporaryDirectory tmp("history");
    // A plain file stands where a parent folder is needed, so the history folder cannot be
    // created. record() must then return without throwing, and recent() must give an empty list.
    writeTextFile(tmp / "blocker", "x");
    const NoteHistoryStore store(tmp / "blocker" / "history");
    store.record(file("/v/a.md"), NoteHistoryKind::meeting, 1.0);
    EXPECT_TRUE(store.recent(8).empty());
}

// The week starts on the locale's first weekday at local midnight.
struct WeekCase {
    const char* locale;
    // Seconds since 1970, computed with local(), so the table has to be built after the time zone
    // is set.
    double recordedAt;
    bool counts;
};

TEST(NoteHistoryStore, TheWeekStartsOnTheLocalesFirstDayAtLocalMidnight) {
    useTimeZone("Europe/Berlin");
    // Wednesday 2026-03-11 15:00 local time.
    const auto now = std::make_shared<FixedClock>(local(2026, 3, 11, 15));
    // For that Wednesday the week starts on Sunday the 8th in en_US and on Monday the 9th in
    // de_DE, so midnight on the 8th counts in one and not in the other. The start itself is
    // included. There is no upper bound, which is why the 20th still counts.
    const std::vector<WeekCase> cases = {
        {"en_US", local(2026, 3, 8), true},        // Sunday, the first instant
        {"en_US", local(2026, 3, 8) - 1, false},   // a moment before
        {"de_DE", local(2026, 3, 8), false},       // Sunday ends the German week before
        {"de_DE", local(2026, 3, 9), true},        // Monday midnight
        {"de_DE", local(2026, 3, 9) - 0.5, false}, // half a second before
        {"de_DE", local(2026, 3, 20), true},       // later than this week still counts
    };
    for (const auto& c : cases) {
        TemporaryDirectory tmp("history");
        // The locale is passed in explicitly, so the result does not depend on the settings of the
        // machine running the tests.
        const NoteHistoryStore store(tmp / "history", now, QLocale(c.locale));
        store.record(file("/v/meeting.md"), NoteHistoryKind::meeting, c.recordedAt);
        store.record(file("/v/memo.md"), NoteHistoryKind::voiceNote, c.recordedAt);
        const int expected = c.counts ? 1 : 0;
        // One note of each kind was recorded, so both counts move together. The two records share
        // the same fixed clock time and must still count separately.
        EXPECT_EQ(store.countThisWeek(), (NoteHistoryStore::WeekCounts{expected, expected}))
            << c.locale << " "
            << QDateTime::fromSecsSinceEpoch(static_cast<qint64>(c.recordedAt))
                   .toString(Qt::ISODate)
                   .toStdString();
    }
}

TEST(NoteHistoryStore, ObsidianLinkEncodesThePathAsOneQueryValue) {
    // The name holds characters that would break a query: a bare "&" would end the value, "#"
    // would start the fragment and "+" may be read as a space. They become %26, %23 and %2B, while
    // the slashes stay readable.
    const NoteHistoryEntry entry{1, file("/v/My Note & Co+1#2 \xC3\xA9.md"),
                                 NoteHistoryKind::meeting, 0};
    const auto url = NoteHistoryStore::obsidianOpenURL(entry);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toEncoded().toStdString(),
              "obsidian://open?path=/v/My%20Note%20%26%20Co%2B1%232%20%C3%A9.md");
    EXPECT_EQ(url->scheme(), "obsidian");
    EXPECT_EQ(url->host(), "open");
    // Decoding the value must give back the exact path, which shows that nothing was encoded twice
    // or lost.
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("path", QUrl::FullyDecoded).toStdString(),
              "/v/My Note & Co+1#2 \xC3\xA9.md");
}

TEST(ObsidianLink, KeepsOnlyUnreservedCharactersAndSlashes) {
    // Letters, digits and "-._~/" pass through, while "?", "=", "%" and the apostrophe become %3F,
    // %3D, %25 and %27.
    EXPECT_EQ(ObsidianLink::encodedPathValue("/a-b.c_d~e/F9?=%'").toStdString(),
              "/a-b.c_d~e/F9%3F%3D%25%27");
    // A link needs an absolute path; an empty or relative one gives no URL at all.
    EXPECT_FALSE(ObsidianLink::openURL("").has_value());
    EXPECT_FALSE(ObsidianLink::openURL("relative/note.md").has_value());
}

TEST(NoteHistoryStore, DefaultFolderIsUnderTheDataHome) {
    ::setenv("XDG_DATA_HOME", (test::testRoot() / "data-home").c_str(), 1);
    // The variable has to be set before this call, as the folder is worked out from it.
    EXPECT_EQ(NoteHistoryStore::defaultHistoryDirectory(),
              test::testRoot() / "data-home" / "Sorvel" / "history");
    // The path must also exist as a folder by now, not merely be named.
    EXPECT_TRUE(
        std::filesystem::is_directory(test::testRoot() / "data-home" / "Sorvel" / "history"));
}

} // namespace
} // namespace sorvel
