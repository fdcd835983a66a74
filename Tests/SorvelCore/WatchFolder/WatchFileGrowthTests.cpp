// A file imported while only its first part had arrived: the import of the whole file takes the
// place of that first note where nobody else has a claim on it, and the ledger keeps what an
// import read in a form older copies still read.

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

void appendBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

} // namespace

TEST(WatchFileGrowth, TheWholeFileReplacesTheNoteOfItsFirstPartOnlyWhereNothingElseClaimsIt) {
    enum class Case {
        untouched,
        editedByTheUser,
        deletedByTheUser,
        replacedByOtherBytes,
        // The first note went to the offline queue (vault unplugged), and then:
        waitingInTheQueue,     // the vault is back for the whole file
        stillUnplugged,        // the whole file's note is queued too
        changedInTheQueue,     // the queued note is not as it was queued
        flushedBeforeTheWhole, // a flush put it into the vault before the whole file's import
        flushedDuringTheWhole, // ... while the whole file was being heard
    };
    struct Row {
        Case change;
        bool queuedFirst;
        std::size_t notesInVault;
        std::size_t notesInQueue;
        // The whole file's note is where the first note was, under its name.
        bool tookItsPlace;
        const char* said; // part of the log line, or empty
    };
    const std::vector<Row> rows = {
        {Case::untouched, false, 1, 0, true, "with a note of the whole file"},
        {Case::editedByTheUser, false, 2, 0, false, "was changed since it was written; it is kept"},
        {Case::deletedByTheUser, false, 1, 0, true,
         "was deleted; the note of the whole file is written under its name"},
        {Case::replacedByOtherBytes, false, 2, 0, false, ""},
        {Case::waitingInTheQueue, true, 1, 0, false, "back out of the offline queue"},
        {Case::stillUnplugged, true, 0, 1, false, "back out of the offline queue"},
        {Case::changedInTheQueue, true, 1, 1, false, "could not be taken back as it was queued"},
        {Case::flushedBeforeTheWhole, true, 1, 0, true, "with a note of the whole file"},
        {Case::flushedDuringTheWhole, true, 1, 0, true, "with a note of the whole file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.change));
        ImportScene scene;
        std::vector<std::string> lines;
        const auto processor = [&] {
            auto operations = scene.operations();
            operations.log = [&](const std::string& line) { lines.push_back(line); };
            return WatchFileProcessor(operations);
        };
        const std::string name = "memo" + std::to_string(static_cast<int>(row.change)) + ".wav";
        const auto file = scene.watch / name;
        writeToneWav(file);
        if (row.queuedFirst) {
            scene.destination = scene.base / "Unplugged";
            scene.queueEnabled = true;
        }

        const auto read = WatchFileDigest::ofFile(file);
        auto firstProcessor = processor();
        const auto first = scene.importWhileItGrows(firstProcessor, file);

        ASSERT_EQ(first.kind, row.queuedFirst ? Kind::queued : Kind::processed)
            << first.description();
        ASSERT_TRUE(std::filesystem::exists(file)) << "kept for the rest of the file";
        const auto record = scene.ledger->entry(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, WatchLedgerState::noteWritten);
        EXPECT_EQ(record->audioSize, read->sizeBytes);
        EXPECT_EQ(record->audioSha256, read->hexadecimal());
        const auto firstNote =
            row.queuedFirst ? first.noteFilename : first.noteURL.filename().string();
        // The note as written, in the vault or (as a flush writes it there) in the queue.
        const auto written = WatchFileDigest::ofFile(row.queuedFirst ? scene.queue / firstNote
                                                                     : scene.vault / firstNote);
        ASSERT_TRUE(written);
        EXPECT_EQ(record->noteSha256, written->hexadecimal());

        if (row.change != Case::stillUnplugged) {
            scene.destination = scene.vault;
            scene.queueEnabled = false;
        }
        const auto flush = [&] {
            std::filesystem::rename(scene.queue / firstNote, scene.vault / firstNote);
        };
        if (row.change == Case::editedByTheUser)
            appendBytes(scene.vault / firstNote, "\nMy own words.\n");
        if (row.change == Case::deletedByTheUser)
            std::filesystem::remove(scene.vault / firstNote);
        if (row.change == Case::changedInTheQueue)
            appendBytes(scene.queue / firstNote, "\nChanged.\n");
        if (row.change == Case::flushedBeforeTheWhole)
            flush();
        if (row.change == Case::flushedDuringTheWhole)
            scene.transcriber->during = [&](const std::filesystem::path&) { flush(); };
        if (row.change == Case::replacedByOtherBytes) {
            auto other = readTextFile(file);
            other[read->sizeBytes - 1] ^= 0x55;
            writeTextFile(file, other);
        }
        const auto whole = readTextFile(file);

        const auto second = processor().process(file, *scene.ledger);

        ASSERT_EQ(second.kind, row.change == Case::stillUnplugged ? Kind::queued : Kind::processed)
            << second.description();
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
        EXPECT_TRUE(readTextFile(trashFilesFolder() / name) == whole) << "not the whole file";
        EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
        if (second.kind == Kind::processed) {
            EXPECT_EQ(second.noteURL.filename() == firstNote, row.tookItsPlace);
        }
        EXPECT_EQ(scene.notes().size(), row.notesInVault) << testing::PrintToString(scene.notes());
        EXPECT_EQ(visibleNames(scene.queue).size(), row.notesInQueue)
            << testing::PrintToString(visibleNames(scene.queue));
        if (row.change == Case::editedByTheUser) {
            EXPECT_NE(readTextFile(scene.vault / firstNote).find("My own words."),
                      std::string::npos);
        }
        if (row.change == Case::changedInTheQueue) {
            EXPECT_NE(readTextFile(scene.queue / firstNote).find("Changed."), std::string::npos);
        }
        if (*row.said) {
            EXPECT_TRUE(anyLineHas(lines, row.said)) << testing::PrintToString(lines);
        } else {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
        }
    }
}

TEST(WatchFileGrowth, AFileThatGrewStaysWhenTheApplicationQuitsAndTheNextStartReplacesItsNote) {
    // More of it came while it was heard: a quit never moves it alone. The next start hears
    // the whole file and puts its note in the first one's place.
    ImportScene scene;
    const auto file = scene.watch / "quitting.wav";
    writeToneWav(file);
    std::stop_source quit;
    scene.runnerSink = [&](const std::string& line) {
        if (line.find("Note written") != std::string::npos)
            quit.request_stop();
    };

    const auto outcome = scene.importWhileItGrows(*scene.processor(), file, std::string(3200, '\0'),
                                                  quit.get_token());

    ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
    EXPECT_TRUE(quit.stop_requested());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(ImportScene::trashed("quitting.wav"));
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::noteWritten);

    scene.runnerSink = {};
    const auto whole = readTextFile(file);
    const auto earlier = replacedNoteOf(outcome.noteURL);
    const auto next = scene.processor()->process(file, *scene.ledger);
    EXPECT_EQ(next, inPlaceOf(outcome, earlier));
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(ImportScene::trashed("quitting.wav"));
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
}

TEST(WatchFileGrowth, TheNoteOfAnEarlierPartStaysUntilTheWholeFilesNoteIsWritten) {
    // The whole file's import fails (the speech model crashes): the note of the part stays as it
    // was, and the file stays for a later pass, which then puts the whole file's note in its
    // place.
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    const auto first = scene.importWhileItGrows(*scene.processor(), file);
    ASSERT_EQ(first.kind, Kind::processed) << first.description();
    const auto partNote = readTextFile(first.noteURL);
    scene.transcriber->during = [](const std::filesystem::path&) {
        throw std::runtime_error("speech model crashed");
    };

    const auto failed = scene.processor()->process(file, *scene.ledger);

    EXPECT_EQ(failed.kind, Kind::error) << failed.description();
    EXPECT_EQ(scene.notes(), std::vector<std::string>{first.noteURL.filename().string()});
    EXPECT_EQ(readTextFile(first.noteURL), partNote);
    EXPECT_TRUE(std::filesystem::exists(file));

    scene.transcriber->during = {};
    const auto whole = scene.processor()->process(file, *scene.ledger);

    ASSERT_EQ(whole.kind, Kind::processed) << whole.description();
    EXPECT_EQ(whole.noteURL, first.noteURL);
    EXPECT_EQ(scene.notes(), std::vector<std::string>{first.noteURL.filename().string()});
    EXPECT_NE(readTextFile(first.noteURL), partNote);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
}

TEST(WatchFileGrowth, WhatAnImportReadIsStoredAndReadByCopiesOldAndNew) {
    const std::string digest(64, 'a');
    const std::string base =
        R"({"pathKey":"k","state":"noteWritten","planned":"2026-03-05-1407-b7c2-memo.md",)"
        R"("updatedAt":"2026-03-01T09:41:07Z")";
    WatchLedgerEntry entry{.pathKey = "k",
                           .state = WatchLedgerState::noteWritten,
                           .planned = "2026-03-05-1407-b7c2-memo.md",
                           .updatedAt = 1772358067,
                           .sourceName = "memo.wav",
                           .audioSize = 4096,
                           .audioSha256 = digest,
                           .noteSha256 = std::string(64, 'b'),
                           // What finds the note however its user changes it.
                           .noteIdentity = std::string(64, 'd'),
                           // The earlier note a replacement stopped half way takes the place of.
                           .replacesNote = "Errands/2026-03-05-1400-a1b2-memo.md",
                           .replacesNoteSha256 = std::string(64, 'e'),
                           .replacesNoteIdentity = std::string(64, 'f'),
                           // The rest of a memo, heard joined to its first part.
                           .wholeSize = 8192,
                           .wholeSha256 = std::string(64, 'c')};
    const auto json = entry.encoded();
    EXPECT_NE(json.find(R"("sourceName":"memo.wav","audioSize":4096,"audioSha256":")"),
              std::string::npos)
        << json;
    EXPECT_EQ(WatchLedgerEntry::decoded(json), entry);

    // Records of older copies lack them; values this copy cannot use count as absent, so the
    // record still stands and a grown file only ever gets a note of its own.
    struct Row {
        std::string tail;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha;
    };
    const std::vector<Row> rows = {
        {"}", std::nullopt, std::nullopt},
        {R"(,"audioSize":12,"audioSha256":")" + digest + "\"}", 12, digest},
        {R"(,"audioSize":-1,"audioSha256":"ABC"})", std::nullopt, std::nullopt},
        {R"(,"audioSize":"12","audioSha256":")" + std::string(64, 'A') + "\"}", std::nullopt,
         std::nullopt},
        {R"(,"audioSize":null,"audioSha256":null,"noteSha256":null})", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tail);
        const auto decoded = WatchLedgerEntry::decoded(base + row.tail);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->audioSize, row.size);
        EXPECT_EQ(decoded->audioSha256, row.sha);
        EXPECT_FALSE(decoded->noteSha256);
    }
}

TEST(WatchFileGrowth, APrefixDigestCoversExactlyThatManyBytes) {
    TemporaryDirectory tmp{"growth"};
    const auto file = tmp / "memo.mp3";
    writeTextFile(file, "abcdef");
    const auto whole = WatchFileDigest::ofFile(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sizeBytes, 6u);
    appendBytes(file, "ghi");
    EXPECT_EQ(WatchFileDigest::ofPrefix(file, 6), whole);
    EXPECT_NE(WatchFileDigest::ofPrefix(file, 5), whole);
    EXPECT_EQ(WatchFileDigest::ofPrefix(file, 9), WatchFileDigest::ofFile(file));
    EXPECT_FALSE(WatchFileDigest::ofPrefix(file, 10)) << "shorter than asked";
    EXPECT_EQ(WatchFileDigest::ofPrefix(file, 0)->sizeBytes, 0u);
    EXPECT_EQ(whole->hexadecimal().size(), 64u);
    EXPECT_EQ(whole->hexadecimal().find_first_not_of("0123456789abcdef"), std::string::npos);
}
