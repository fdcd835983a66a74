/*
 * Checks how the ledger of a watch folder remembers what became of each audio file, from the text
 * of a single record up to cleaning out old ones. The first tests encode and decode entries
 * without touching the disk; the fixture tests then drive a real ledger in a temporary directory
 * and compare what it returns with the files it leaves. A record moves through discovered,
 * planned, noteWritten and then done or failed, and counts for a file just as long as the recorded
 * size, modification second and device:inode pair still fit. Later tests use several ledgers on
 * one folder, which share state solely through the records kept in its ".sorvel-imports"
 * subfolder. Those tests depend on call order, because the ledger that writes last owns the shared
 * record.
 */
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// GoogleTest builds a new fixture for each test, so no records carry over from one to the next.
// The members are initialised in the order they are declared: tmp has to come first because the
// paths are built from it, and folder has to precede the ledger that is given it. Nothing here
// creates the records folder, so tests that write there directly must make it themselves.
struct LedgerFixture : ::testing::Test {
    TemporaryDirectory tmp{"ledger"};
    std::filesystem::path folder = tmp / "records";
    std::filesystem::path source = tmp / "Team sync.m4a";
    WatchFolderLedger ledger{folder};

    // The content is 11 bytes long, a size that the identity test expects and that other tests
    // keep or change on purpose.
    void SetUp() override { writeTextFile(source, "audio bytes"); }

    // Rebuilds the location from the key instead of asking the ledger, so a change in the naming
    // of record files shows up in the tests that look on disk.
    std::filesystem::path recordPath(const std::filesystem::path& file) const {
        return folder / (WatchFolderLedger::pathKey(file) + ".json");
    }
    // Puts text in place without going through the ledger, which is how a test plants records the
    // ledger itself would not write. It creates the records folder first because no ledger write
    // may have happened yet.
    void writeRecord(const std::filesystem::path& file, const std::string& json) const {
        std::filesystem::create_directories(folder);
        writeTextFile(recordPath(file), json);
    }
};

} // namespace

// Compares whole strings, because parsing the output back would hide a change in member order,
// spacing or the escaping of "/" as "\/".
TEST(WatchLedgerEntry, EncodesCompactlyInFieldOrderWithEscapedSolidus) {
    // The fraction of updatedAt is cut off, not rounded: 1772358067.9 is written as 09:41:07Z, not
    // 09:41:08Z. The mtime 1772358000 lies 67 seconds earlier and gives 09:40:00Z.
    const WatchLedgerEntry entry{
        .pathKey = "0f1e",
        .state = WatchLedgerState::planned,
        .planned = "2024-01-05 Team sync.md",
        .reason = "a/b \"q\"",
        .updatedAt = 1772358067.9,
        .identity = WatchFileIdentity{.sizeBytes = 123,
                                      .mtimeSeconds = 1772358000,
                                      .resourceIdentifier = "2049:77"},
    };
    EXPECT_EQ(entry.encoded(),
              R"({"pathKey":"0f1e","state":"planned","planned":"2024-01-05 Team sync.md",)"
              R"("reason":"a\/b \"q\"","updatedAt":"2026-03-01T09:41:07Z","identity":)"
              R"({"size":123,"mtime":"2026-03-01T09:40:00Z","resourceIdentifier":"2049:77"}})");

    // The audio size is the largest unsigned 64-bit value. It has to come out digit for digit,
    // which fails if the number passes through a signed integer or a double on the way.
    const WatchLedgerEntry read{.pathKey = "k",
                                .state = WatchLedgerState::done,
                                .updatedAt = 0,
                                .sourceName = "m.wav",
                                .audioSize = 18446744073709551615u,
                                .audioSha256 = std::string(64, 'a'),
                                .left = true};
    EXPECT_EQ(read.encoded(),
              R"({"pathKey":"k","state":"done","updatedAt":"1970-01-01T00:00:00Z",)"
              R"("sourceName":"m.wav","audioSize":18446744073709551615,"audioSha256":")" +
                  std::string(64, 'a') + R"(","left":true})");
    // Equality here covers the optional fields as well, so a field that is written but not read
    // back makes the test fail.
    EXPECT_EQ(WatchLedgerEntry::decoded(read.encoded()), read);

    // Optional fields that are unset leave no key at all, not a null, and the same goes for the
    // left flag when it was not set.
    const WatchLedgerEntry bare{.pathKey = "k", .state = WatchLedgerState::done, .updatedAt = 0};
    EXPECT_EQ(bare.encoded(),
              R"({"pathKey":"k","state":"done","updatedAt":"1970-01-01T00:00:00Z"})");
}

// The byte 0xFF cannot occur in UTF-8, yet failure texts may contain such bytes. Encoding must
// still produce valid JSON, so the byte becomes U+FFFD, which is EF BF BD in UTF-8. The exchange
// loses information: the original byte cannot be recovered from the record.
TEST(WatchLedgerEntry, IllFormedUTF8IsWrittenAsReplacementCharacter) {
    const WatchLedgerEntry entry{.pathKey = "k",
                                 .state = WatchLedgerState::failed,
                                 .reason = std::string("bad \xff byte"),
                                 .updatedAt = 0};
    const auto decoded = WatchLedgerEntry::decoded(entry.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->reason, "bad \xEF\xBF\xBD byte");
}

// Separates damage that voids a record from damage that costs just one field. Faults in the key,
// state, times, planned name or identity reject the whole record, while a bad audio size or digest
// is dropped and the rest is kept.
TEST(WatchLedgerEntry, ReadsStrictly) {
    const std::string id = R"("identity":{"size":5,"mtime":"2026-03-01T09:40:00Z"})";
    const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z"})", true},
        {R"({"updatedAt":"2026-03-01T09:41:07Z","state":"noteWritten","pathKey":"other"})", true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z",)" + id + "}", true},
        {R"({"pathKey":"k","state":"planned","planned":"a\/b.md","updatedAt":"2026-03-01T09:41:07Z"})",
         false},
        {R"({"pathKey":"k","state":"planned","planned":"\u0041.md","updatedAt":"2026-03-01T09:41:07Z"})",
         true},
        {R"({"pathKey":"k","state":"planned","planned":"..","updatedAt":"2026-03-01T09:41:07Z"})",
         false},
        {R"({"pathKey":"k","state":"planned","planned":null,"reason":null,"identity":null,)"
         R"("updatedAt":"2026-03-01T09:41:07Z","extra":[1]})",
         true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07.5Z"})", false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01 09:41:07"})", false},
        {R"({"pathKey":"k","state":"Done","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":"k","state":"archived","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"state":"done","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":null,"state":"done","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":"k","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":"k","state":"done"})", false},
        {R"({"pathKey":"k","state":"done","updatedAt":null})", false},
        {R"({"pathKey":7,"state":"done","updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":"k","state":"done","planned":3,"updatedAt":"2026-03-01T09:41:07Z"})", false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","identity":{"size":5}})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z",)"
         R"("identity":{"mtime":"2026-03-01T09:40:00Z"}})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z",)"
         R"("identity":{"size":5.5,"mtime":"2026-03-01T09:40:00Z"}})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z",)"
         R"("identity":{"size":5,"mtime":"2026-03-01T09:40:00.25Z"}})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z",)"
         R"("identity":{"size":18446744073709551615,"mtime":"2026-03-01T09:40:00Z"}})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","identity":"x"})",
         false},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSize":0,)"
         R"("audioSha256":")" +
             sha + "\"}",
         true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSize":-1})",
         true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSize":"5"})",
         true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSha256":")" +
             std::string(64, 'A') + "\"}",
         true},
        {R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSha256":")" +
             sha.substr(1) + "\"}",
         true},
        {R"(["pathKey","k"])", false},
        {"", false},
        {"{", false},
        {std::string("\x00\x01\xff\xfe", 4), false},
    };
    // This loop checks only whether a record results; which fields survive is checked separately
    // below.
    for (const auto& [json, present] : cases)
        EXPECT_EQ(WatchLedgerEntry::decoded(json).has_value(), present) << json;
    // A size or digest that is not one is read as absent, and the rest of the record stands.
    for (const std::string& json : std::initializer_list<std::string>{
             R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSize":-1})",
             R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSize":"5"})",
             R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","audioSha256":")" +
                 std::string(64, 'A') + "\"}"}) {
        const auto decoded = WatchLedgerEntry::decoded(json);
        ASSERT_TRUE(decoded) << json;
        EXPECT_FALSE(decoded->audioSize) << json;
        EXPECT_FALSE(decoded->audioSha256) << json;
    }

    const auto full = WatchLedgerEntry::decoded(
        R"({"pathKey":"k","state":"failed","reason":"\u00e9\/x","updatedAt":"2026-03-01T09:41:07Z",)"
        R"("identity":{"size":5,"mtime":"2026-03-01T09:40:00Z","resourceIdentifier":"1:2"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->state, WatchLedgerState::failed);
    EXPECT_EQ(full->reason, "\u00e9/x");
    EXPECT_EQ(full->updatedAt, 1772358067.0);
    EXPECT_EQ(full->identity, (WatchFileIdentity{5, 1772358000, "1:2"}));
}

// Three layouts are accepted: the home trash, ".Trash-1000" and ".Trash/1000", each ending in
// "files". Looking at the last two components alone would not do, since the relative path and the
// one with ".." also end in "Trash/files" and must be dropped.
TEST(WatchLedgerEntry, OnlyATrashsOwnFilesFolderIsReadAsWhereAMemoWent) {
    // Anyone who may write the watch folder may write a record there: a place that is no Trash's
    // "files" folder is read as absent, and the record stands without it.
    const std::vector<std::pair<std::string, bool>> places{
        {"/home/ann/.local/share/Trash/files", true},
        {"/media/drive/.Trash-1000/files", true},
        {"/media/drive/.Trash/1000/files", true},
        {"/home/ann/Documents", false},
        {"/home/ann/.ssh/files", false},
        {"home/ann/.local/share/Trash/files", false},
        {"/home/ann/.local/share/Trash/../../../.ssh/Trash/files", false},
    };
    for (const auto& [place, kept] : places) {
        const auto decoded = WatchLedgerEntry::decoded(
            R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07Z","trashedIn":")" +
            place + R"("})");
        // A refused place must not void the record, so decoding has to succeed in each case and
        // only trashedIn may be missing.
        ASSERT_TRUE(decoded) << place;
        EXPECT_EQ(decoded->trashedIn.has_value(), kept) << place;
        if (kept) {
            EXPECT_EQ(decoded->trashedIn, place);
        }
    }
}

// Starts from a valid record and damages it slightly, since purely random bytes would rarely get
// past the JSON parser to the field checks behind it.
TEST(WatchLedgerEntry, RandomAndMutatedBytesNeverCrashTheReader) {
    const std::string valid = WatchLedgerEntry{
        .pathKey = "k",
        .state = WatchLedgerState::planned,
        .planned = "n.md",
        .updatedAt = 1e9,
        .identity = WatchFileIdentity{
            1, 2, "3:4"}}.encoded();
    // The seed can be set through SORVEL_FUZZ_SEED to repeat or vary a run, and is 19 otherwise.
    // Both the generator's sequence and the remainders taken from it are fixed by the standard, so
    // one seed gives the same edits on each platform with the same size types, which the
    // standard's distributions would not promise.
    std::mt19937_64 random(std::getenv("SORVEL_FUZZ_SEED")
                               ? std::strtoull(std::getenv("SORVEL_FUZZ_SEED"), nullptr, 10)
                               : 19);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        // An erase can use up the text, and the remainder by its size would then divide by zero,
        // so the edits stop as soon as it is empty.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                // Removes one to eight bytes. Near the end the count may run past the text, which
                // erase allows by clamping it to what is left; only the start position has to be
                // in range.
                bytes.erase(at, 1 + random() % 8);
                break;
            default:
                // Inserts one of the eleven characters in the literal, which are mostly JSON
                // punctuation and so likely to change the structure. The divisor has to match the
                // length of that literal: a larger one would reach its terminating zero or go
                // beyond it.
                bytes.insert(at, 1, "{}[]\",:\\0n/"[random() % 11]);
                break;
            }
        }
        const auto decoded = WatchLedgerEntry::decoded(bytes);
        if (decoded) {
            ++accepted;
            // Whatever reads must be writable again and read back the same.
            EXPECT_EQ(WatchLedgerEntry::decoded(decoded->encoded()), decoded) << bytes;
        }
    }
    // Guards against an empty success: if no damaged text were ever accepted, the round-trip check
    // in the loop would not have run at all.
    EXPECT_GT(accepted, 0);
}

TEST_F(LedgerFixture, RecordFileHoldsTheIdentityOfTheFile) {
    // Sets the time 0.6 seconds past a full second. The record must show 22:13:20Z, so the
    // fraction is dropped and not rounded up to 22:13:21Z.
    setModificationTime(source, 1700000000, 600000000);
    // Rounded down because the record keeps whole seconds. A write at 100.7 reads back as 100,
    // which would lie below an unrounded start of 100.5.
    const double before = std::floor(UTCTime::now());
    ledger.recordDiscovered(source);
    const double after = UTCTime::now();

    struct stat info {};
    // The device and inode numbers come straight from the system here, so the expected identifier
    // does not depend on the ledger's own capture code.
    ASSERT_EQ(::stat(source.c_str(), &info), 0);
    const auto json = nlohmann::json::parse(readTextFile(recordPath(source)));
    // Counting the members catches additions: a new record has these five and no null placeholders
    // for planned, reason or the audio fields.
    EXPECT_EQ(json.size(), 5u) << json;
    EXPECT_EQ(json["pathKey"], WatchFolderLedger::pathKey(source));
    EXPECT_EQ(json["sourceName"], "Team sync.m4a");
    EXPECT_EQ(json["state"], "discovered");
    const double updatedAt = *UTCTime::parseISO8601(json["updatedAt"].get<std::string>());
    EXPECT_GE(updatedAt, before);
    EXPECT_LE(updatedAt, after);
    EXPECT_EQ(json["identity"],
              (nlohmann::json{{"size", 11},
                              {"mtime", "2023-11-14T22:13:20Z"},
                              {"resourceIdentifier",
                               std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)}}));
}

// The key must depend on the path's bytes alone. The directory name contains a space, an accented
// letter and 0xFF, so converting the path to valid UTF-8 before hashing would give another key.
TEST_F(LedgerFixture, PathKeyIsTheSHA256OfTheRawNormalizedPathBytes) {
    const auto odd = tmp / "dir with space é \xff";
    std::filesystem::create_directory(odd);
    const auto file = odd / "memo.ogg";
    writeTextFile(file, "x");
    writeTextFile(tmp / "path-bytes", file.native());
    // An independent program computes the expected digest. It reads from standard input, so the
    // odd file name does not appear in its output, and the first 64 characters are the digest in
    // hex.
    const auto sum = runCommand("sha256sum < " + shellQuoted((tmp / "path-bytes").string()));
    ASSERT_EQ(sum.exitCode, 0);
    const std::string expected = sum.output.substr(0, 64);

    EXPECT_EQ(WatchFolderLedger::pathKey(file), expected);
    // No directory "sub" exists, so the path has to be normalised as text; resolving it on disk
    // would not get through "sub/..".
    EXPECT_EQ(WatchFolderLedger::pathKey(odd / "." / "sub" / ".." / "memo.ogg"), expected);
    ledger.recordDiscovered(odd / "./memo.ogg");
    EXPECT_TRUE(std::filesystem::exists(folder / (expected + ".json")));
    // A single file in the folder shows two things: both spellings of the path share one record,
    // and the write leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// Runs one record through a chain of writes. Discovery captures the identity and clears the
// planned name; planning, writing the note and finishing keep the identity; finishing keeps the
// planned name too; failing clears that name and stores a reason, which the next write removes.
TEST_F(LedgerFixture, WritesFollowTheTableOfKeptAndClearedFields) {
    const auto identity = WatchFileIdentity::capture(source);
    ASSERT_TRUE(identity);

    // With no record, the file is not processed and has no planned name, yet its identity counts
    // as matching, because there is nothing recorded that it could contradict.
    EXPECT_FALSE(ledger.entry(source));
    EXPECT_FALSE(ledger.isProcessed(source));
    EXPECT_TRUE(ledger.matchesRecordedIdentity(source));
    EXPECT_FALSE(ledger.plannedNoteFilename(source));

    // One write together with the complete record expected after it. An empty optional means that
    // the field must be absent, not that it goes unchecked.
    struct Step {
        std::function<void()> write;
        WatchLedgerState state;
        std::optional<std::string> planned;
        std::optional<std::string> reason;
        std::optional<WatchFileIdentity> identity;
    };
    // The order matters, since each step starts from the record the one before it left. Finishing
    // comes first so that a record without an identity exists, and planning after it must not
    // invent one; the identity appears only with the third step, a discovery.
    const std::vector<Step> steps{
        {[&] { ledger.markDone(source); }, WatchLedgerState::done, {}, {}, {}},
        {[&] { ledger.recordPlanned(source, "A.md"); }, WatchLedgerState::planned, "A.md", {}, {}},
        {[&] { ledger.recordDiscovered(source); }, WatchLedgerState::discovered, {}, {}, identity},
        {[&] { ledger.recordPlanned(source, "B.md"); },
         WatchLedgerState::planned,
         "B.md",
         {},
         identity},
        {[&] { ledger.recordNoteWritten(source, "C.md"); },
         WatchLedgerState::noteWritten,
         "C.md",
         {},
         identity},
        {[&] { ledger.markDone(source); }, WatchLedgerState::done, "C.md", {}, identity},
        {[&] { ledger.markFailed(source, "no speech"); },
         WatchLedgerState::failed,
         {},
         "no speech",
         identity},
        {[&] { ledger.recordPlanned(source, "D.md"); },
         WatchLedgerState::planned,
         "D.md",
         {},
         identity},
        {[&] { ledger.markFailed(source, "x"); }, WatchLedgerState::failed, {}, "x", identity},
        {[&] { ledger.recordDiscovered(source); }, WatchLedgerState::discovered, {}, {}, identity},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].write();
        // Reads the record afresh after each write, so the checks see what was stored and not what
        // the call was given.
        const auto entry = ledger.entry(source);
        ASSERT_TRUE(entry) << "step " << i;
        EXPECT_EQ(entry->state, steps[i].state) << "step " << i;
        EXPECT_EQ(entry->planned, steps[i].planned) << "step " << i;
        EXPECT_EQ(ledger.plannedNoteFilename(source), steps[i].planned) << "step " << i;
        EXPECT_EQ(entry->reason, steps[i].reason) << "step " << i;
        EXPECT_EQ(entry->identity, steps[i].identity) << "step " << i;
        EXPECT_EQ(entry->pathKey, WatchFolderLedger::pathKey(source));
    }
}

// If later steps captured the identity again, a file that changed during its import would be
// marked done with its new content, which was not what the import started from.
TEST_F(LedgerFixture, OnlyDiscoveryCapturesTheIdentity) {
    ledger.recordDiscovered(source);
    const auto atDiscovery = ledger.entry(source)->identity;
    // The file grows from 11 to 22 bytes after discovery. The record still describes the 11 bytes,
    // so even in state done it does not count as processed for what is there now.
    writeTextFile(source, "a longer recording now");
    ledger.recordPlanned(source, "N.md");
    ledger.markDone(source);
    EXPECT_EQ(ledger.entry(source)->identity, atDiscovery);
    EXPECT_FALSE(ledger.matchesRecordedIdentity(source));
    EXPECT_FALSE(ledger.isProcessed(source));
}

TEST_F(LedgerFixture, FinishedRecordsMatchTheFileByIdentity) {
    // The two results are independent: matches looks at the identity alone, while processed also
    // needs a finished state. That is why unchanged planned and noteWritten records match without
    // being processed.
    struct Case {
        const char* name;
        WatchLedgerState state;
        std::function<void(const std::filesystem::path&)> change;
        bool processed;
        bool matches;
    };
    // Size and modification second stay equal, leaving the inode as the only difference. Both
    // files exist side by side until the rename, so the replacement cannot have received the old
    // file's inode number.
    const auto replaceWithEqualSizeAndSecond = [&](const std::filesystem::path& file) {
        const auto other = file.parent_path() / "replacement";
        writeTextFile(other, "AUDIO BYTES");
        setModificationTime(other, 1700000000, 900000000);
        std::filesystem::rename(other, file);
    };
    // Times are compared by the second: moving from .1 to .999999999 within the same second
    // changes nothing, while one second later breaks the match. A missing file contradicts no
    // identity, so a finished record still covers it.
    const std::vector<Case> cases{
        {"unchanged done", WatchLedgerState::done, [](auto&) {}, true, true},
        {"unchanged failed", WatchLedgerState::failed, [](auto&) {}, true, true},
        {"unchanged planned", WatchLedgerState::planned, [](auto&) {}, false, true},
        {"unchanged noteWritten", WatchLedgerState::noteWritten, [](auto&) {}, false, true},
        {"touched within the same second", WatchLedgerState::done,
         [](auto& f) { setModificationTime(f, 1700000000, 999999999); }, true, true},
        {"touched a second later", WatchLedgerState::done,
         [](auto& f) { setModificationTime(f, 1700000001); }, false, false},
        {"grown", WatchLedgerState::done, [](auto& f) { writeTextFile(f, "audio bytes!"); }, false,
         false},
        {"new inode, equal size and second", WatchLedgerState::done, replaceWithEqualSizeAndSecond,
         false, false},
        {"source gone", WatchLedgerState::done, [](auto& f) { std::filesystem::remove(f); }, true,
         true},
        {"source gone, failed", WatchLedgerState::failed,
         [](auto& f) { std::filesystem::remove(f); }, true, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case has its own path and therefore its own record, so no outcome depends on the
        // cases before it.
        const auto file = tmp / ("case-" + std::to_string(index++) + ".m4a");
        writeTextFile(file, "audio bytes");
        setModificationTime(file, 1700000000, 100000000);
        // Discovery has to come before the state is set, as it is the step that stores the
        // identity. The change to the file follows only after both writes.
        ledger.recordDiscovered(file);
        switch (c.state) {
        case WatchLedgerState::done:
            ledger.markDone(file);
            break;
        case WatchLedgerState::failed:
            ledger.markFailed(file, "r");
            break;
        case WatchLedgerState::planned:
            ledger.recordPlanned(file, "p.md");
            break;
        case WatchLedgerState::noteWritten:
            ledger.recordNoteWritten(file, "p.md");
            break;
        case WatchLedgerState::discovered:
            break;
        }
        c.change(file);
        EXPECT_EQ(ledger.isProcessed(file), c.processed) << c.name;
        EXPECT_EQ(ledger.matchesRecordedIdentity(file), c.matches) << c.name;
    }
}

// Without an identity the record cannot show that the file now at the path is the one that was
// finished, so an existing file is treated as not processed. Once the file is gone there is
// nothing left to import, and the done state is enough.
TEST_F(LedgerFixture, FinishedRecordWithoutIdentityOnlyCoversAMissingFile) {
    ledger.markDone(source); // no record yet: done without identity
    ASSERT_TRUE(ledger.entry(source));
    EXPECT_FALSE(ledger.entry(source)->identity);
    EXPECT_FALSE(ledger.isProcessed(source));
    EXPECT_TRUE(ledger.matchesRecordedIdentity(source));

    std::filesystem::remove(source);
    EXPECT_TRUE(ledger.isProcessed(source));

    // Discovering a path where nothing exists is no error: the record is written and merely lacks
    // an identity.
    const auto unreadable = tmp / "never-there.ogg";
    ledger.recordDiscovered(unreadable);
    EXPECT_FALSE(ledger.entry(unreadable)->identity);
}

// Follows a memo that leaves the folder and returns. Identity alone cannot tell this apart from a
// file that never moved, so the record keeps a separate flag saying that its file had left when it
// was finished.
TEST_F(LedgerFixture, ADoneRecordWhoseFileLeftSpeaksForNoFilePutBackAtItsPath) {
    ledger.recordDiscovered(source);
    ledger.recordNoteWritten(source, "N.md");
    const auto away = tmp / "Keep.m4a";
    // A rename within the same directory keeps the inode, size and modification time, so the file
    // will fit its old identity exactly when it comes back.
    std::filesystem::rename(source, away);
    // Finishing while the path is empty is what sets the flag; the same call further down, with
    // the file in place, leaves it unset.
    ledger.markDone(source);
    EXPECT_TRUE(ledger.entry(source)->left);
    EXPECT_TRUE(ledger.isProcessed(source));

    // The very file back under its name: its identity still matches, but it arrived since.
    std::filesystem::rename(away, source);
    EXPECT_TRUE(ledger.matchesRecordedIdentity(source));
    EXPECT_FALSE(ledger.isProcessed(source));
    // Taken up again, the record is about the file there now.
    ledger.recordNoteWritten(source, "N.md");
    EXPECT_FALSE(ledger.entry(source)->left);
    // Finished while the file is still there (nothing saw it leave): it speaks for that file.
    ledger.markDone(source);
    EXPECT_FALSE(ledger.entry(source)->left);
    EXPECT_TRUE(ledger.isProcessed(source));
}

TEST_F(LedgerFixture, UnreadableRecordsCountAsAbsent) {
    // Four kinds of bad content: binary data with embedded zeros, hence the explicit length of 16,
    // a time with a fraction, an unknown state, and a planned name that climbs out of its folder.
    const std::vector<std::string> contents{
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        R"({"pathKey":"k","state":"done","updatedAt":"2026-03-01T09:41:07.250Z"})",
        R"({"pathKey":"k","state":"finished","updatedAt":"2026-03-01T09:41:07Z"})",
        R"({"pathKey":"k","state":"planned","planned":"..\/..\/escape.md","updatedAt":"2026-03-01T09:41:07Z"})",
    };
    for (const auto& bytes : contents) {
        writeRecord(source, bytes);
        EXPECT_FALSE(ledger.entry(source)) << bytes;
        EXPECT_FALSE(ledger.plannedNoteFilename(source));
        EXPECT_FALSE(ledger.isProcessed(source));
        EXPECT_TRUE(ledger.matchesRecordedIdentity(source));
        // Writing over an unreadable record starts from nothing. In particular the name from the
        // last text, which decodes to "../../escape.md", must not slip into the new record.
        ledger.markDone(source);
        EXPECT_EQ(ledger.entry(source)->planned, std::nullopt);
        EXPECT_EQ(ledger.entry(source)->identity, std::nullopt);
    }

    std::filesystem::remove(recordPath(source));
    // Reading and writing differ here: a directory in the record's place reads as no record, but
    // the write has to throw so that the caller learns nothing was saved.
    std::filesystem::create_directories(recordPath(source)); // a folder where the record goes
    EXPECT_FALSE(ledger.entry(source));
    EXPECT_ANY_THROW(ledger.markDone(source));
}

// The ledger holds no copy in memory: once the folder is removed the finished file is unknown
// again, and the next write makes the folder anew.
TEST_F(LedgerFixture, DeletedRecordsFolderIsRecreatedAndForgetsItsFiles) {
    ledger.recordDiscovered(source);
    ledger.markDone(source);
    ASSERT_TRUE(ledger.isProcessed(source));

    std::filesystem::remove_all(folder);
    EXPECT_FALSE(ledger.isProcessed(source));
    EXPECT_FALSE(ledger.entry(source));
    ledger.recordDiscovered(source);
    EXPECT_EQ(ledger.entry(source)->state, WatchLedgerState::discovered);
}

TEST_F(LedgerFixture, FailedWriteThrowsAndKeepsThePreviousRecord) {
    // A regular file as the parent makes creating the records folder impossible, whatever
    // privileges the test runs with.
    writeTextFile(tmp / "plain-file", "");
    const WatchFolderLedger blocked(tmp / "plain-file" / "records");
    EXPECT_ANY_THROW(blocked.recordDiscovered(source));

    ledger.recordPlanned(source, "Kept.md");
    // Without write permission no file can be created or renamed inside the folder, while the
    // existing record can still be opened. The planned write just before this has to come first,
    // as it creates both the folder and the record.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    // A privileged user could write despite the permissions, and the expected throw would not
    // come, so the rest is skipped in that case.
    if (::access(folder.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with privileges that ignore folder permissions";
    EXPECT_ANY_THROW(ledger.markFailed(source, "r"));
    EXPECT_EQ(ledger.plannedNoteFilename(source), "Kept.md");
}

// From the planned step on, each write also goes to a record beside the audio files, where a
// ledger with a different records folder can find it.
TEST_F(LedgerFixture, CheckpointsAfterDiscoveryAreAlsoKeptWithTheFilesFolder) {
    const auto watch = tmp / "Shared watch";
    std::filesystem::create_directory(watch);
    // Shared with a group: a plain mkdir under the usual umask would not let the group write.
    ASSERT_EQ(::chmod(watch.c_str(), 02775), 0);
    const auto file = watch / "Team sync.m4a";
    writeTextFile(file, "audio bytes");
    // Stands for a second installation: it shares no records folder with the first ledger, so
    // whatever it finds must have come through the watch folder itself.
    const WatchFolderLedger other(tmp / "other records");

    ledger.recordDiscovered(file);
    EXPECT_FALSE(std::filesystem::exists(watch / ".sorvel-imports")); // nothing to tell yet
    EXPECT_FALSE(other.folderRecord(file));

    const auto identity = ledger.entry(file)->identity;
    ASSERT_TRUE(identity);
    // The folder record's key is the digest of the bare file name, not of the full path. The same
    // folder reached under different paths therefore leads to the same record.
    writeTextFile(tmp / "name-bytes", "Team sync.m4a");
    const auto sum = runCommand("sha256sum < " + shellQuoted((tmp / "name-bytes").string()));
    ASSERT_EQ(sum.exitCode, 0);
    EXPECT_EQ(WatchFolderLedger::folderRecordFile(file),
              watch / ".sorvel-imports" / (sum.output.substr(0, 64) + ".json"));

    const std::vector<std::pair<std::function<void()>, WatchLedgerState>> steps{
        {[&] { ledger.recordPlanned(file, "A.md"); }, WatchLedgerState::planned},
        {[&] { ledger.recordNoteWritten(file, "A.md"); }, WatchLedgerState::noteWritten},
        {[&] { ledger.markDone(file); }, WatchLedgerState::done},
    };
    for (const auto& [write, state] : steps) {
        write();
        // Read through the other ledger, which has written nothing itself. The planned name and
        // identity have to survive all three states, although finishing passes neither of them.
        const auto shared = other.folderRecord(file);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->state, state);
        EXPECT_EQ(shared->planned, "A.md");
        EXPECT_EQ(shared->identity, identity);
        EXPECT_EQ(shared->sourceName, "Team sync.m4a");
    }
    struct stat info {};
    ASSERT_EQ(::stat((watch / ".sorvel-imports").c_str(), &info), 0);
    // The new subfolder takes over the mode of the watch folder, including group write and the
    // set-group-ID bit. The mask 07777 removes the file type bits before comparing.
    EXPECT_EQ(info.st_mode & 07777, 02775u);

    // Another path to the same folder finds the same record.
    std::filesystem::create_directory_symlink(watch, tmp / "link");
    EXPECT_EQ(other.folderRecord(tmp / "link" / "Team sync.m4a")->state, WatchLedgerState::done);

    // Where nothing can be kept with the folder, the ledger's own record is still written.
    const auto blocked = tmp / "Blocked";
    std::filesystem::create_directory(blocked);
    // A regular file occupies the subfolder's name, so the shared copy cannot be written. That
    // failure must stay quiet, because the ledger's own record is the one the import depends on.
    writeTextFile(blocked / ".sorvel-imports", "a file where the folder would go");
    ledger.recordDiscovered(blocked / "memo.m4a");
    EXPECT_NO_THROW(ledger.recordPlanned(blocked / "memo.m4a", "B.md"));
    EXPECT_EQ(ledger.entry(blocked / "memo.m4a")->state, WatchLedgerState::planned);
    EXPECT_FALSE(other.folderRecord(blocked / "memo.m4a"));
}

// Taking over another ledger's work needs several proofs at once: an identity that fits the file,
// a digest that fits its bytes, and a note not known to belong to another file. A failed digest or
// note check gives refused with a reason, while a record that does not concern this file gives
// none.
TEST_F(LedgerFixture, AFolderRecordIsTakenOverOnlyWhenItIsShownToBeAboutTheFile) {
    using Setup = std::function<void(const WatchFolderLedger& first, const WatchFolderLedger& mine,
                                     const std::filesystem::path& file)>;
    using Result = WatchFolderLedger::Adoption::Result;
    // The new content has 17 bytes instead of 11, so the identity differs even if the file system
    // hands out the same inode number again.
    const auto replace = [](const std::filesystem::path& file) {
        std::filesystem::remove(file);
        writeTextFile(file, "another recording");
    };
    // What an import of the file as it is now read.
    const auto audio = [](const std::filesystem::path& file) {
        // The file must exist when this runs, since the digest is dereferenced directly. Calling
        // it after replace describes the new content, not the old.
        return WatchFolderLedger::ReadAudio{.size = std::filesystem::file_size(file),
                                            .sha256 = WatchFileDigest::ofFile(file)->hexadecimal()};
    };
    // An empty after means that this ledger must still have no record once the call returns;
    // planned is compared only when there is one.
    struct Case {
        const char* name;
        Setup setup;
        std::optional<bool> noteIsTheFiles; // what the vault says of the record's note
        Result result;
        std::optional<WatchLedgerState> after; // this ledger's state afterwards
        std::optional<std::string> planned;
    };
    // In each setup, first is the other installation and mine the one that adopts. Both write to
    // the same folder record from the planned step on, so whichever wrote last determines what
    // adoption finds there.
    const std::vector<Case> cases{
        {"no record here, the other copy wrote this file's note",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.recordNoteWritten(file, "N.md", audio(file));
         },
         true, Result::adopted, WatchLedgerState::noteWritten, "N.md"},
        {"discovered here, planned there",
         [&](auto& first, auto& mine, auto& file) {
             mine.recordDiscovered(file);
             first.recordDiscovered(file);
             first.recordPlanned(file, "P.md", audio(file));
         },
         std::nullopt, Result::adopted, WatchLedgerState::planned, "P.md"},
        {"done there, the digest kept from the planned step",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             // The audio is passed in only at this step. The two later writes omit it, so adoption
             // can succeed only if they keep the stored digest.
             first.recordPlanned(file, "D.md", audio(file));
             first.recordNoteWritten(file, "D.md");
             first.markDone(file);
         },
         std::nullopt, Result::adopted, WatchLedgerState::done, "D.md"},
        {"further along here",
         [&](auto& first, auto& mine, auto& file) {
             first.recordDiscovered(file);
             first.recordPlanned(file, "P.md", audio(file));
             mine.recordDiscovered(file);
             // This write comes last and replaces the shared record, so by now the folder holds
             // this ledger's own entry for "M.md" and there is nothing to take over.
             mine.recordNoteWritten(file, "M.md");
         },
         true, Result::none, WatchLedgerState::noteWritten, "M.md"},
        {"done here for an older file of that name",
         [&](auto& first, auto& mine, auto& file) {
             mine.recordDiscovered(file);
             mine.markDone(file);
             replace(file);
             first.recordDiscovered(file);
             // The own done record describes the file before it was replaced, so it does not stand
             // in the way of a planned record that fits the present file.
             first.recordPlanned(file, "P.md", audio(file));
         },
         std::nullopt, Result::adopted, WatchLedgerState::planned, "P.md"},
        {"the folder's record is of an older file of that name",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.markDone(file, audio(file));
             replace(file);
         },
         std::nullopt, Result::none, std::nullopt, std::nullopt},
        {"the folder's record has no identity",
         [&](auto& first, auto&, auto& file) {
             // With no discovery first, the record has no identity. A correct digest and a note
             // confirmed as the file's own do not make up for that.
             first.recordNoteWritten(file, "N.md", audio(file));
         },
         true, Result::none, std::nullopt, std::nullopt},
        {"no record with the folder", [](auto&, auto&, auto&) {}, true, Result::none, std::nullopt,
         std::nullopt},
        {"an older copy's record without a digest",
         [](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.markDone(file);
         },
         std::nullopt, Result::refused, std::nullopt, std::nullopt},
        {"a digest of other bytes, with the same size",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             auto other = audio(file);
             // Changes one hex digit into another, so the digest stays well formed. An invalid
             // character would be read as no digest at all and test the previous case again.
             other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
             first.recordNoteWritten(file, "N.md", other);
         },
         true, Result::refused, std::nullopt, std::nullopt},
        {"its note is another file's",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.recordNoteWritten(file, "Other.md", audio(file));
         },
         false, Result::refused, std::nullopt, std::nullopt},
        // Moved, renamed or deleted by its user, or a template that names no source: the digest
        // of the audio still ties the record to these bytes.
        {"its note cannot be told either way",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.recordNoteWritten(file, "Gone.md", audio(file));
         },
         std::nullopt, Result::adopted, WatchLedgerState::noteWritten, "Gone.md"},
        {"this copy wrote that note for an earlier memo of the same name",
         [&](auto& first, auto& mine, auto& file) {
             mine.recordDiscovered(file);
             mine.recordNoteWritten(file, "Old.md", audio(file));
             mine.markDone(file);
             replace(file);
             first.recordDiscovered(file);
             // Everything about this shared record fits the new file, but the adopting ledger
             // already has "Old.md" down as the note of an earlier memo. It refuses, and its own
             // record stays as it was.
             first.recordNoteWritten(file, "Old.md", audio(file));
         },
         true, Result::refused, WatchLedgerState::done, "Old.md"},
        {"this copy's own record, the file grown since",
         [&](auto&, auto& mine, auto& file) {
             mine.recordDiscovered(file);
             mine.recordNoteWritten(file, "N.md", audio(file));
             // Appending keeps the inode but changes the size, so the record with the folder no
             // longer fits the file and is passed over, even though this ledger wrote it itself.
             std::ofstream(file, std::ios::binary | std::ios::app) << " and more";
         },
         true, Result::none, WatchLedgerState::noteWritten, "N.md"},
        {"planned under the name of another file's note",
         [&](auto& first, auto&, auto& file) {
             first.recordDiscovered(file);
             first.recordPlanned(file, "Other.md", audio(file));
         },
         false, Result::refused, std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a watch folder and two ledgers of its own, since every file is called
        // "memo.m4a" and would otherwise share one folder record.
        const auto watch = tmp / ("watch-" + std::to_string(index));
        std::filesystem::create_directory(watch);
        const auto file = watch / "memo.m4a";
        writeTextFile(file, "audio bytes");
        const WatchFolderLedger first(tmp / ("first-" + std::to_string(index)));
        const WatchFolderLedger mine(tmp / ("mine-" + std::to_string(index)));
        ++index;
        c.setup(first, mine, file);

        std::vector<std::string> asked;
        // The callback plays the vault: it answers yes, no, or cannot tell for the note's name.
        // Only a clear no speaks against adoption; an empty answer leaves the decision to the
        // digest.
        const auto adoption = mine.adoptFolderRecord(
            file, [&](const std::string& note, const std::optional<std::string>&) {
                asked.push_back(note);
                return c.noteIsTheFiles;
            });
        EXPECT_EQ(adoption.result, c.result) << adoption.reason;
        // Ties the two fields together: a reason is present exactly when the result is refused.
        EXPECT_EQ(adoption.reason.empty(), c.result != Result::refused) << adoption.reason;
        const auto record = mine.entry(file);
        // Must be an assertion that stops the test, because both optionals are dereferenced below.
        // When neither has a value the case is finished.
        ASSERT_EQ(record.has_value(), c.after.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->state, *c.after);
        EXPECT_EQ(record->planned, c.planned);
        if (c.result == Result::adopted) {
            // Adoption carries over the other ledger's identity and digest as well as its state,
            // so that later identity checks by this ledger work as if it had discovered the file
            // itself.
            EXPECT_EQ(record->identity, first.entry(file)->identity);
            EXPECT_EQ(record->audioSha256, first.entry(file)->audioSha256);
            EXPECT_TRUE(mine.matchesRecordedIdentity(file));
        }
    }
}

TEST_F(LedgerFixture, RecordsAreTracedBackToTheirFilesInAFolder) {
    // The directory is never created. Records can be written for paths that do not exist, and
    // tracing them back needs the records only.
    const auto watch = tmp / "Watch";
    const auto a = watch / "a.m4a";
    const auto b = watch / "b.m4a";
    ledger.recordNoteWritten(a, "A.md");
    ledger.recordPlanned(b, "B.md");
    ledger.recordNoteWritten(tmp / "Elsewhere" / "c.m4a", "C.md");
    // A name whose bytes the record cannot keep does not lead back to a wrong file.
    ledger.recordNoteWritten(watch / "bad\xff.m4a", "D.md");
    // A record from before names were kept.
    writeRecord(watch / "old.m4a", R"({"pathKey":"k","state":"noteWritten","planned":"E.md",)"
                                   R"("updatedAt":"2026-03-01T09:41:07Z"})");

    // The exact list also proves what is left out: the noteWritten record from the other folder,
    // the one whose name contains an invalid byte, and the old one that stores no source name.
    EXPECT_EQ(ledger.recordedFiles(watch, WatchLedgerState::noteWritten),
              std::vector<std::filesystem::path>{a});
    EXPECT_EQ(ledger.recordedFiles(watch, WatchLedgerState::planned),
              std::vector<std::filesystem::path>{b});
    EXPECT_TRUE(ledger.recordedFiles(watch, WatchLedgerState::done).empty());
    // A records folder that was never created gives an empty list and not an exception.
    EXPECT_TRUE(
        WatchFolderLedger(tmp / "nowhere").recordedFiles(watch, WatchLedgerState::planned).empty());
}

TEST(WatchFolderLedgerDefaults, DefaultFolderIsCreatedUnderTheDataFolder) {
    // Asking for the path also creates the directory, as the last check shows. XDG_DATA_HOME has
    // to be set for this test, because getenv returns null otherwise and a path cannot be built
    // from null.
    const auto folder = WatchFolderLedger::defaultLedgerDirectory();
    EXPECT_EQ(folder,
              std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "watchfolder-state");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

namespace {

// The largest resident size this process has had, in bytes.
long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// The size has to be checked before the content is loaded. Rejecting the record after reading it
// would give the same answers, so memory use is measured as well.
TEST_F(LedgerFixture, ARecordLargerThanAnyRealOneIsIgnoredWithoutBeingRead) {
    const auto watch = tmp / "Watch";
    std::filesystem::create_directory(watch);
    const auto file = watch / "memo.m4a";
    writeTextFile(file, "audio bytes");
    ledger.recordDiscovered(file);
    ledger.recordPlanned(file, "A.md");
    // Half a gigabyte that takes no room on disk, under both of the file's keys.
    for (const auto& record : {WatchFolderLedger::folderRecordFile(file),
                               folder / (WatchFolderLedger::pathKey(file) + ".json")}) {
        // Growing the file adds a hole that reads as zeros, 512 MiB in total, behind the text of a
        // real record.
        std::filesystem::resize_file(record, 512L * 1024 * 1024);
    }
    const long before = peakResidentBytes();
    EXPECT_FALSE(ledger.folderRecord(file));
    EXPECT_FALSE(ledger.entry(file));
    const WatchFolderLedger other(tmp / "other");
    // No callback is supplied, because a record that counts as absent ends the adoption before
    // there is a note to ask about.
    EXPECT_EQ(other.adoptFolderRecord(file, {}).result, WatchFolderLedger::Adoption::Result::none);
    // The margin of 32 MiB leaves room for ordinary allocations and is still a sixteenth of what
    // loading one of the records would take.
    EXPECT_LT(peakResidentBytes() - before, 32L * 1024 * 1024) << "the record was read";

    // One a little past the limit is not a record either; one within it still is.
    std::filesystem::resize_file(folder / (WatchFolderLedger::pathKey(file) + ".json"), 0);
    ledger.recordPlanned(file, "A.md");
    const auto text = readTextFile(folder / (WatchFolderLedger::pathKey(file) + ".json"));
    // Fills the record with spaces to exactly largestRecordBytes. JSON allows trailing blanks, so
    // the content stays valid and the length alone decides: this size is accepted, and one more
    // space is too many.
    const auto padded =
        text + std::string(WatchFolderLedger::largestRecordBytes - text.size(), ' ');
    writeTextFile(folder / (WatchFolderLedger::pathKey(file) + ".json"), padded);
    EXPECT_TRUE(ledger.entry(file));
    writeTextFile(folder / (WatchFolderLedger::pathKey(file) + ".json"), padded + " ");
    EXPECT_FALSE(ledger.entry(file));
}

// Whoever can write to the shared folder can put something else where a record belongs. The ledger
// must neither read such an entry nor write through it to another place, and its own record must
// still be saved.
TEST_F(LedgerFixture, ARecordsFolderOrRecordThatIsNoPlainFileIsNeitherReadNorWrittenThrough) {
    const auto elsewhere = tmp / "Elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Row {
        const char* name;
        // Puts something in the place of the file's folder record (or of its folder).
        std::function<void(const std::filesystem::path& records, const std::string& key,
                           const std::string& recordText)>
            plant;
    };
    const std::vector<Row> rows{
        {"records folder is a link to a folder elsewhere",
         [&](const auto& records, const auto& key, const auto& text) {
             writeTextFile(elsewhere / (key + ".json"), text);
             std::filesystem::create_directory_symlink(elsewhere, records);
         }},
        {"record is a link to a record elsewhere",
         [&](const auto& records, const auto& key, const auto& text) {
             // The target is a regular file with a valid record, so checking what the link points
             // to would find nothing wrong; the link itself has to be noticed.
             writeTextFile(elsewhere / "linked.json", text);
             std::filesystem::create_directory(records);
             std::filesystem::create_symlink(elsewhere / "linked.json", records / (key + ".json"));
         }},
        {"record is a FIFO",
         [&](const auto& records, const auto& key, const auto&) {
             std::filesystem::create_directory(records);
             // An ordinary open of a FIFO waits for the other end, so a ledger that simply opened
             // it would hang the test instead of failing it. ASSERT_EQ works in this lambda
             // because it returns void.
             ASSERT_EQ(::mkfifo((records / (key + ".json")).c_str(), 0644), 0);
         }},
        {"record is a device",
         [&](const auto& records, const auto& key, const auto&) {
             std::filesystem::create_directory(records);
             // The device delivers zeros without end, so reading until the end of the file would
             // not finish.
             std::filesystem::create_symlink("/dev/zero", records / (key + ".json"));
         }},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the target directory between rows; otherwise the check at the end would find a
        // record planted by an earlier row.
        for (const auto& stale : std::filesystem::directory_iterator(elsewhere))
            std::filesystem::remove(stale.path());
        const auto watch = tmp / ("Watch-" + std::to_string(index++));
        std::filesystem::create_directory(watch);
        const auto file = watch / "memo.m4a";
        writeTextFile(file, "audio bytes");
        const WatchFolderLedger writer(tmp / ("writer-" + std::to_string(index)));
        // Carries the real identity and name of the file, so its content gives no ground for
        // rejection and only the kind of file in its place can.
        const WatchLedgerEntry planted{.pathKey = "k",
                                       .state = WatchLedgerState::done,
                                       .updatedAt = 1772700000,
                                       .identity = WatchFileIdentity::capture(file),
                                       .sourceName = "memo.m4a"};
        const auto recordFile = WatchFolderLedger::folderRecordFile(file);
        row.plant(recordFile.parent_path(), recordFile.stem().native(), planted.encoded());

        EXPECT_FALSE(ledger.folderRecord(file));
        writer.recordDiscovered(file);
        // Planning is the first write that tries to store a shared copy, so this is the call that
        // could follow a link. It must neither throw nor lose the ledger's own record.
        writer.recordPlanned(file, "A.md");
        EXPECT_EQ(writer.entry(file)->state, WatchLedgerState::planned);
        // Nothing reached the link's target.
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
            EXPECT_EQ(readTextFile(entry.path()), planted.encoded()) << entry.path();
    }
}

// A record is removed only if three things hold together: its state is done or failed, its file is
// gone, and its last update lies further back than the lifetime. Two rows meet all three, and each
// other row misses exactly one.
TEST_F(LedgerFixture, FinishedRecordsOfFilesLongGoneArePruned) {
    const auto watch = tmp / "Watch";
    std::filesystem::create_directory(watch);
    // The current time is passed in as a fixed number, so the ages do not depend on the clock. The
    // old records are 60 seconds past the lifetime, the recent one only 60 seconds old.
    const double now = 1780000000;
    const double old = now - WatchFolderLedger::finishedRecordLifetimeSeconds - 60;
    const double recent = now - 60;
    struct Row {
        std::string name;
        WatchLedgerState state;
        double updatedAt;
        bool present;
        bool pruned;
    };
    const std::vector<Row> rows{
        {"gone-done.m4a", WatchLedgerState::done, old, false, true},
        {"gone-failed.m4a", WatchLedgerState::failed, old, false, true},
        {"gone-recently.m4a", WatchLedgerState::done, recent, false, false},
        {"still-here.m4a", WatchLedgerState::done, old, true, false},
        {"gone-unfinished.m4a", WatchLedgerState::noteWritten, old, false, false},
    };
    // Both folders are made by hand because the records are written directly. Going through the
    // ledger would stamp them with the present time instead of the chosen one.
    std::filesystem::create_directory(watch / ".sorvel-imports");
    std::filesystem::create_directory(folder);
    for (const auto& row : rows) {
        const auto file = watch / row.name;
        if (row.present)
            writeTextFile(file, "audio");
        WatchLedgerEntry record{.pathKey = WatchFolderLedger::pathKey(file),
                                .state = row.state,
                                .planned = "N.md",
                                .updatedAt = row.updatedAt,
                                .sourceName = row.name};
        writeTextFile(folder / (record.pathKey + ".json"), record.encoded());
        // The same entry is stored twice under different keys: the digest of the full path in the
        // ledger's folder, and that of the file name beside the audio.
        record.pathKey = WatchFolderLedger::folderRecordFile(file).stem().native();
        writeTextFile(WatchFolderLedger::folderRecordFile(file), record.encoded());
    }
    // Another folder's record and a file that is no record are left alone.
    const auto foreign = tmp / "Other" / "gone-done.m4a";
    // Old, done and without a file, so it would qualify on all counts except that its path lies
    // outside the folder being pruned.
    const WatchLedgerEntry foreignRecord{.pathKey = WatchFolderLedger::pathKey(foreign),
                                         .state = WatchLedgerState::done,
                                         .updatedAt = old,
                                         .sourceName = "gone-done.m4a"};
    writeTextFile(folder / (foreignRecord.pathKey + ".json"), foreignRecord.encoded());
    writeTextFile(watch / ".sorvel-imports" / "notes.txt", "not a record");

    // The count is of record files, not of memos: two rows qualify and each has a record in both
    // places, which makes four.
    EXPECT_EQ(ledger.pruneRecordsOfGoneFiles(watch, now), 4u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = watch / row.name;
        EXPECT_EQ(ledger.entry(file).has_value(), !row.pruned);
        EXPECT_EQ(ledger.folderRecord(file).has_value(), !row.pruned);
    }
    EXPECT_TRUE(ledger.entry(foreign));
    EXPECT_TRUE(std::filesystem::exists(watch / ".sorvel-imports" / "notes.txt"));
    // A second run finds nothing more, so the first one removed all that qualified and what it
    // kept does not qualify later in the same moment.
    EXPECT_EQ(ledger.pruneRecordsOfGoneFiles(watch, now), 0u);
}

} // namespace
