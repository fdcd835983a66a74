// The note history rebuilt from the durable records of finished work after a kill that came
// between a note's last checkpoint and its history record.

#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>
#include <set>

namespace sorvel {
namespace {

using test::TemporaryDirectory;
using test::writeTextFile;

struct Restart {
    TemporaryDirectory tmp{"history-restart"};
    std::filesystem::path vault = tmp / "Vault";
    std::filesystem::path queue = tmp / "Queue";
    std::filesystem::path watch = tmp / "Watch";
    WatchFolderLedger ledger{tmp / "ledger"};
    SessionStore sessions{tmp / "recordings"};
    NoteHistoryStore history{tmp / "history"};

    Restart() {
        for (const auto& folder : {vault, queue, watch})
            std::filesystem::create_directories(folder);
    }

    // A watch-folder import carried as far as `last`, its note written to `where` (none: no
    // note anywhere).
    std::filesystem::path importUpTo(const std::string& name, WatchLedgerState last,
                                     std::optional<std::filesystem::path> where) {
        const auto source = watch / name;
        writeTextFile(source, "audio of " + name);
        const std::string note = "2026-03-05-1407-a1b2-" + name + ".md";
        ledger.recordDiscovered(source);
        ledger.recordPlanned(source, note);
        if (where)
            writeTextFile(*where / note, "# " + name);
        if (last == WatchLedgerState::noteWritten || last == WatchLedgerState::done)
            ledger.recordNoteWritten(source, note);
        if (last == WatchLedgerState::done)
            ledger.markDone(source);
        return vault / note;
    }

    std::filesystem::path meeting(const std::string& id, SessionStatus status, bool noteInVault) {
        const auto dir =
            sessions.createSession(FixedClock(1772719629), FixedIDGenerator(id), 16000, 1)
                .directory;
        const std::string note = "2026-03-05-1407-" + id + "-weekly-sync.md";
        sessions.updatePlannedNoteFilename(dir, note);
        if (noteInVault)
            writeTextFile(vault / note, "# Weekly sync");
        sessions.updateStatus(dir, status);
        return vault / note;
    }

    NoteHistoryReconciliation::Sources sources() {
        return {.ledgerDirectory = ledger.baseDirectory(),
                .sessions = sessions,
                .notesDestination = vault,
                .noteIsQueued = [this](const std::string& name) {
                    return std::filesystem::exists(queue / name);
                }};
    }

    // What a fresh launch does.
    void launch() {
        NoteHistoryReconciliation::recordMissing(
            history, NoteHistoryReconciliation::finishedNotes(sources()));
    }

    std::multiset<std::pair<std::string, NoteHistoryKind>> recorded() {
        std::multiset<std::pair<std::string, NoteHistoryKind>> out;
        for (const auto& entry : history.recent(1000))
            out.insert({entry.noteURL.toLocalFile().toStdString(), entry.kind});
        return out;
    }
};

TEST(NoteHistoryReconciliation, EveryFinishedNoteMissingFromTheHistoryIsRecordedOnce) {
    Restart r;
    // Killed after the last checkpoint, before the history record.
    const auto done = r.importUpTo("done", WatchLedgerState::done, r.vault);
    const auto cleanupLeft = r.importUpTo("cleanup", WatchLedgerState::noteWritten, r.vault);
    const auto queued = r.importUpTo("queued", WatchLedgerState::done, r.queue);
    const auto finishedMeeting = r.meeting("f1f1", SessionStatus::finished, true);
    const auto pendingMeeting = r.meeting("c2c2", SessionStatus::cleanupPending, true);
    // Already in the history before the kill.
    const auto known = r.importUpTo("known", WatchLedgerState::done, r.vault);
    r.history.record(QUrl::fromLocalFile(QString::fromStdString(known.string())),
                     NoteHistoryKind::voiceNote, 1772719000);
    // Not finished, or their notes are gone: nothing to record.
    r.importUpTo("planned", WatchLedgerState::planned, r.vault);
    r.importUpTo("vanished", WatchLedgerState::done, std::nullopt);
    r.meeting("r3r3", SessionStatus::recording, true);
    r.meeting("g4g4", SessionStatus::finished, false);

    r.launch();

    const std::multiset<std::pair<std::string, NoteHistoryKind>> expected = {
        {done.string(), NoteHistoryKind::voiceNote},
        {cleanupLeft.string(), NoteHistoryKind::voiceNote},
        {queued.string(), NoteHistoryKind::voiceNote},
        {known.string(), NoteHistoryKind::voiceNote},
        {finishedMeeting.string(), NoteHistoryKind::meeting},
        {pendingMeeting.string(), NoteHistoryKind::meeting}};
    EXPECT_EQ(r.recorded(), expected);

    // Dated when the work finished, so the week's counts stay true.
    const auto entries = r.history.recent(1000);
    const auto doneEntry = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.noteURL.toLocalFile().toStdString() == done.string();
    });
    ASSERT_NE(doneEntry, entries.end());
    EXPECT_DOUBLE_EQ(doneEntry->recordedAt, r.ledger.entry(r.watch / "done")->updatedAt);

    // Every later launch finds them recorded.
    r.launch();
    r.launch();
    EXPECT_EQ(r.recorded(), expected);
}

// A note queued for one vault and written into the vault chosen since: the record made where
// it was planned follows it to where it is, also when an earlier launch already recorded it
// there too, so the history lists it once, with its first date.
TEST(NoteHistoryReconciliation, ARecordLeftWhereAQueuedNoteWasPlannedFollowsTheNote) {
    for (const bool alsoRecordedWhereItIs : {false, true}) {
        Restart r;
        const auto note = r.meeting("f1f1", SessionStatus::finished, true);
        const auto planned = r.tmp / "OldVault" / note.filename();
        r.history.record(QUrl::fromLocalFile(QString::fromStdString(planned.string())),
                         NoteHistoryKind::meeting, 1772719000);
        if (alsoRecordedWhereItIs)
            r.history.record(QUrl::fromLocalFile(QString::fromStdString(note.string())),
                             NoteHistoryKind::meeting, 1772719700);

        r.launch();
        r.launch();

        const std::multiset<std::pair<std::string, NoteHistoryKind>> expected = {
            {note.string(), NoteHistoryKind::meeting}};
        EXPECT_EQ(r.recorded(), expected) << alsoRecordedWhereItIs;
        const auto entries = r.history.recent(10);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_DOUBLE_EQ(entries.front().recordedAt, 1772719000);
    }
}

std::string memoText(std::string suffix) {
    NoteMetadata metadata;
    metadata.title = "Groceries";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    return NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                 .segments = {{"Me", 0.0, 2.0, "Buy bread."}},
                                 .metadata = metadata,
                                 .noteDate = 1772719629.0,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = NoteKind::voiceNote});
}

// A memo's note its user renamed, filed or wrote into before the history recorded it is found
// by what the watch folder's record knows of it, recorded once, and seen where it lies; one a
// search could not finish finding is recorded too, not dropped.
TEST(NoteHistoryReconciliation, AMemosNoteIsFoundWhereverItsUserPutItAndRecordedOnce) {
    struct Row {
        const char* situation;
        // Where the note lies now, relative to the vault; none: deleted.
        std::optional<std::filesystem::path> place;
        bool writtenInto;
        // Whether the vault's index has covered the vault.
        bool indexed = true;
        bool recorded = true;
        bool seenThere = true;
    };
    const std::string name = "2026-03-05-1407-a1b2-groceries.md";
    const std::filesystem::path deep = std::filesystem::path("Archive") / "a" / "b" / "c";
    const std::vector<Row> rows = {
        {"untouched", name, false},
        {"renamed", "Mine.md", false},
        {"filed in a folder", "Projects/2026/" + name, false},
        {"renamed and written into", "Mine.md", true},
        {"filed and written into", "Projects/Mine.md", true},
        {"filed deep, before the index covered the vault", deep / "Mine.md", true, false, true,
         false},
        {"filed deep", deep / "Mine.md", true, true, true, true},
        {"deleted", std::nullopt, false, true, false, false},
    };
    const auto written = memoText("a1b2");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        Restart r;
        const auto source = r.watch / "groceries.m4a";
        writeTextFile(source, "audio of groceries");
        r.ledger.recordDiscovered(source);
        r.ledger.recordPlanned(source, name);
        r.ledger.recordNoteWritten(source,
                                   {.filename = name,
                                    .audioRead = *WatchFileDigest::ofBytes("audio of groceries"),
                                    .note = WatchFileDigest::ofBytes(written),
                                    .noteIdentity = NoteIdentity::of(written)});
        r.ledger.markDone(source);
        std::filesystem::create_directories(r.vault / deep);
        if (row.place) {
            std::filesystem::create_directories((r.vault / *row.place).parent_path());
            writeTextFile(r.vault / *row.place,
                          row.writtenInto ? written + "\n\nFrom the corner shop.\n" : written);
        }
        auto sources = r.sources();
        sources.vault = r.vault;
        if (!row.indexed) {
            auto unready = std::make_shared<VaultNoteIndex>();
            unready->cover({r.vault});
            sources.noteIndex = unready;
        }

        for (int launch = 0; launch < 2; ++launch)
            NoteHistoryReconciliation::recordMissing(
                r.history, NoteHistoryReconciliation::finishedNotes(sources));

        const auto entries = r.history.recent(10);
        ASSERT_EQ(entries.size(), row.recorded ? 1u : 0u);
        if (!row.recorded)
            continue;
        const auto& entry = entries.front();
        EXPECT_EQ(entry.noteURL.toLocalFile().toStdString(), (r.vault / name).string());
        EXPECT_EQ(entry.kind, NoteHistoryKind::voiceNote);
        EXPECT_EQ(entry.identity, NoteIdentity::of(written));
        // Where Home looks for it first.
        const auto at = row.seenThere ? r.vault / *row.place : r.vault / name;
        EXPECT_EQ(entry.lastSeenURL.value_or(entry.noteURL).toLocalFile().toStdString(),
                  at.string());
    }
}

// A meeting's note its user renamed, filed or wrote into before the history recorded it is
// found by what the session's manifest kept of it when it was written, recorded once, and seen
// where it lies; a manifest of an older version, which keeps only the name, still finds it there.
TEST(NoteHistoryReconciliation, AMeetingsNoteIsFoundWhereverItsUserPutItAndRecordedOnce) {
    struct Row {
        const char* situation;
        // Where the note lies now, relative to the vault.
        std::filesystem::path place;
        bool writtenInto;
        // Whether the manifest kept what finds the note (a version that did not: name only).
        bool keptWhatFindsIt = true;
    };
    const std::string name = "2026-03-05-1407-c3d4-weekly-sync.md";
    const std::vector<Row> rows = {
        {"untouched", name, false},
        {"renamed", "Weekly sync with Sam.md", false},
        {"filed in a folder", "Meetings/2026/" + name, false},
        {"renamed and written into", "Weekly sync with Sam.md", true},
        {"untouched, recorded by an older version", name, false, false},
    };
    NoteMetadata metadata;
    metadata.title = "Weekly sync";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    const std::string written =
        NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                              .segments = {{"Me", 0.0, 2.0, "Ship it on Friday."}},
                              .metadata = metadata,
                              .noteDate = 1772719629.0,
                              .noteIDSuffix = "c3d4",
                              .kind = NoteKind::meeting});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        Restart r;
        const auto dir =
            r.sessions.createSession(FixedClock(1772719629), FixedIDGenerator("c3d4"), 16000, 1)
                .directory;
        r.sessions.updatePlannedNoteFilename(dir, name);
        writeTextFile(r.vault / name, written);
        // What the meeting's processing keeps once its note is written; then it was killed
        // before the history record, and the user took the note elsewhere.
        if (row.keptWhatFindsIt)
            RecordedSessionProcessor::recordWrittenNote(r.sessions, dir, r.vault, std::nullopt);
        r.sessions.updateStatus(dir, SessionStatus::cleanupPending);
        ASSERT_EQ(r.sessions.loadManifest(dir).noteIdentity.has_value(), row.keptWhatFindsIt);
        if (row.place != name) {
            std::filesystem::create_directories((r.vault / row.place).parent_path());
            std::filesystem::rename(r.vault / name, r.vault / row.place);
        }
        if (row.writtenInto)
            writeTextFile(r.vault / row.place, written + "\n\nSam owns the slides.\n");
        auto sources = r.sources();
        sources.vault = r.vault;

        for (int launch = 0; launch < 2; ++launch)
            NoteHistoryReconciliation::recordMissing(
                r.history, NoteHistoryReconciliation::finishedNotes(sources));

        const auto entries = r.history.recent(10);
        ASSERT_EQ(entries.size(), 1u);
        const auto& entry = entries.front();
        EXPECT_EQ(entry.noteURL.toLocalFile().toStdString(), (r.vault / name).string());
        EXPECT_EQ(entry.kind, NoteHistoryKind::meeting);
        if (row.keptWhatFindsIt) {
            EXPECT_EQ(entry.identity, NoteIdentity::of(written));
            EXPECT_EQ(entry.sha256, WatchFileDigest::ofBytes(written)->hexadecimal());
        }
        // Where Home and the panel look for it first.
        EXPECT_EQ(entry.lastSeenURL.value_or(entry.noteURL).toLocalFile().toStdString(),
                  (r.vault / row.place).string());
    }
}

// A note the history already knows, seen at its new place, is not recorded a second time.
TEST(NoteHistoryReconciliation, ANoteTheHistoryKnowsWhereverItIsIsNotRecordedAgain) {
    Restart r;
    const std::string name = "2026-03-05-1407-a1b2-groceries.md";
    const auto written = memoText("a1b2");
    const auto source = r.watch / "groceries.m4a";
    writeTextFile(source, "audio");
    r.ledger.recordDiscovered(source);
    r.ledger.recordPlanned(source, name);
    // The note was written into another vault folder chosen since, then filed by its user.
    writeTextFile(r.vault / "Mine.md", written);
    r.history.record(QUrl::fromLocalFile(QString::fromStdString((r.vault / "Mine.md").string())),
                     NoteHistoryKind::voiceNote, 1772719000);
    r.ledger.recordNoteWritten(source, {.filename = name,
                                        .audioRead = *WatchFileDigest::ofBytes("audio"),
                                        .note = WatchFileDigest::ofBytes(written),
                                        .noteIdentity = NoteIdentity::of(written)});
    r.ledger.markDone(source);
    std::filesystem::create_directories(r.vault / "Filed");
    std::filesystem::rename(r.vault / "Mine.md", r.vault / "Filed" / "Mine.md");
    auto sources = r.sources();
    sources.vault = r.vault;

    NoteHistoryReconciliation::recordMissing(r.history,
                                             NoteHistoryReconciliation::finishedNotes(sources));

    EXPECT_EQ(r.history.recent(10).size(), 1u);
}

TEST(NoteHistoryReconciliation, WithoutANotesFolderNothingIsFound) {
    Restart r;
    r.importUpTo("done", WatchLedgerState::done, r.vault);
    r.meeting("f1f1", SessionStatus::finished, true);
    auto sources = r.sources();
    sources.notesDestination.reset();

    EXPECT_TRUE(NoteHistoryReconciliation::finishedNotes(sources).empty());
}

} // namespace
} // namespace sorvel
