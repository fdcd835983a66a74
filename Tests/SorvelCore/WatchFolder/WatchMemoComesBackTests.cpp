// A memo that left the folder during its import, and the same recording dropped again later:
// it leaves with its note while that note is there, and is imported again once it is gone.

#include "OggFixtures.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileIdentity.hpp"
#include "Support/SmallTmpfs.hpp"
#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

bool someLineSays(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// One scan of the scene's folder on a manual clock that the coordinator's rests move on: what
// was told, and when, and what was logged.
struct RestedScan {
    std::vector<std::pair<std::chrono::nanoseconds, WatchFolderFailure>> told;
    std::vector<std::string> lines;
};

RestedScan scanOnAManualClock(ImportScene& scene, std::chrono::nanoseconds& now) {
    RestedScan scan;
    WatchFolderCoordinator coordinator(
        {.processor = scene.processor(),
         .ledger = scene.ledger,
         .monitor = std::make_shared<FakeWatchFolderMonitor>(),
         .folder = [&] { return std::optional(scene.watch); },
         .isPaused = [] { return false; },
         .stabilityIntervalSeconds = 2,
         .sleep = [&](std::chrono::nanoseconds d, std::stop_token) { now += d; },
         .clock = [&] { return now; },
         .log = [&](const std::string& line) { scan.lines.push_back(line); }});
    coordinator.setOnFailure(
        [&](const WatchFolderFailure& failure) { scan.told.emplace_back(now, failure); });
    coordinator.scan();
    return scan;
}

} // namespace

TEST(WatchMemoComesBack, AMemoMovedOutDuringItsImportIsFinishedAndComesBackAsItsNoteSays) {
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    const auto away = scene.base / "memo.wav";
    writeToneWav(file);
    const auto bytes = readTextFile(file);
    // Moved out of the folder while its import runs, the moment its note is written.
    std::vector<std::string> lines;
    scene.runnerSink = [&](const std::string& line) {
        lines.push_back(line);
        if (line.find("] Note written: ") != std::string::npos && std::filesystem::exists(file))
            std::filesystem::rename(file, away);
    };
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        ASSERT_EQ(copy.notes.size(), 1u);
    }
    scene.runnerSink = {};
    const auto note = scene.notes();
    ASSERT_EQ(note.size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(away));
    EXPECT_TRUE(someLineSays(lines, "it left the folder")) << testing::PrintToString(lines);
    EXPECT_FALSE(someLineSays(lines, "another file took its place"));

    // The next start finishes its record: it is no claim on those bytes any more.
    {
        WatchFolderCopy restarted(scene, scene.ledger);
        restarted.coordinator.scan();
        EXPECT_TRUE(restarted.notes.empty() || restarted.notes[0].kind == Kind::processed);
    }
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);

    // Put back (a sync tool restoring it) while its note is in the vault: it leaves with that
    // note, and the user is told where it is.
    const auto trashedBefore = trashedCopies(bytes);
    std::filesystem::copy_file(away, file);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        EXPECT_TRUE(copy.failures.empty());
        ASSERT_EQ(copy.notes.size(), 1u);
        EXPECT_EQ(copy.notes[0], WatchFileOutcome::processed(scene.vault / note[0]));
    }
    EXPECT_EQ(scene.notes(), note);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(trashedCopies(bytes), trashedBefore + 1);
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);

    // Its note deleted by the user, then dropped again under another name: a memo to import.
    std::filesystem::remove(scene.vault / note[0]);
    const auto again = scene.watch / "memo again.wav";
    std::filesystem::copy_file(away, again);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        EXPECT_TRUE(copy.failures.empty());
        ASSERT_EQ(copy.notes.size(), 1u);
        EXPECT_EQ(copy.notes[0].kind, Kind::processed);
    }
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(trashedCopies(bytes), trashedBefore + 2);
}

TEST(WatchMemoComesBack, ABareFolderWhereTheVaultsDriveIsNotMountedHidesNoNoteFromIt) {
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    const auto bytes = readTextFile(file);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        ASSERT_EQ(copy.notes.size(), 1u);
    }
    const auto note = scene.notes();
    ASSERT_EQ(note.size(), 1u);
    ASSERT_EQ(trashedCopies(bytes), 1);

    // The drive goes with the note on it: an empty folder stays at the vault's path. The same
    // recording dropped again is not taken for one whose note was deleted.
    const auto heldAway = scene.base / "note on the drive.md";
    std::filesystem::rename(scene.vault / note[0], heldAway);
    scene.vaultThere = false;
    writeTextFile(file, bytes);
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        EXPECT_TRUE(copy.notes.empty() || copy.notes[0].kind != Kind::processed);
    }
    EXPECT_TRUE(scene.notes().empty());
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file));

    // With the drive back, it leaves with the note it has.
    std::filesystem::rename(heldAway, scene.vault / note[0]);
    scene.vaultThere = true;
    {
        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();
        ASSERT_EQ(copy.notes.size(), 1u);
        EXPECT_EQ(copy.notes[0], WatchFileOutcome::processed(scene.vault / note[0]));
    }
    EXPECT_EQ(scene.notes(), note);
    EXPECT_EQ(scene.transcriber->calls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(trashedCopies(bytes), 2);
}

TEST(WatchMemoComesBack, ARecordingThatTakesTheNameOfOneJustHeardIsAMemoOfItsOwn) {
    // A recorder that reuses its file name renames its next recording over the first, the
    // moment the first one's note appears.
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    const auto next = scene.base / "next.wav";
    writeToneWav(file);
    writeFloatWav(next, 16000, {std::vector<float>(24000, 0.2f)});
    const auto first = readTextFile(file);
    const auto second = readTextFile(next);
    const auto firstBefore = trashedCopies(first);
    const auto secondBefore = trashedCopies(second);
    std::vector<std::string> lines;
    auto ops = scene.operations();
    ops.log = [&](const std::string& line) { lines.push_back(line); };
    scene.runnerSink = [&](const std::string& line) {
        if (line.find("] Note written: ") != std::string::npos && std::filesystem::exists(next))
            std::filesystem::rename(next, file);
    };
    WatchFileProcessor processor(ops);
    // Every name made in the watch folder meanwhile: a stop at any moment leaves no other there.
    const FileDescriptor created(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(created.get(), scene.watch.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    const auto heard = processor.process(file, *scene.ledger);

    ASSERT_EQ(heard.kind, Kind::processed) << heard.description();
    std::vector<std::string> made;
    alignas(inotify_event) char events[8192];
    for (ssize_t got; (got = ::read(created.get(), events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && event->name != WatchFolderLedger::folderRecordsName)
                made.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    EXPECT_EQ(made, std::vector<std::string>{"memo.wav"}) << "the new recording, and no copy";
    EXPECT_EQ(readTextFile(file), second) << "the new recording left with the first one's note";
    EXPECT_EQ(trashedCopies(first), firstBefore + 1) << "the first recording's bytes are lost";
    EXPECT_EQ(trashedCopies(second), secondBefore);
    EXPECT_TRUE(someLineSays(lines, "its bytes are in the Trash")) << testing::PrintToString(lines);
    EXPECT_EQ(visibleNames(scene.watch), std::vector<std::string>{"memo.wav"});

    scene.runnerSink = {};
    const auto own = processor.process(file, *scene.ledger);

    ASSERT_EQ(own.kind, Kind::processed) << own.description();
    EXPECT_NE(own.noteURL, heard.noteURL);
    EXPECT_EQ(scene.notes().size(), 2u);
    EXPECT_EQ(trashedCopies(second), secondBefore + 1);
    EXPECT_EQ(trashedCopies(first), firstBefore + 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A recorder that reopens its file by name to append, after the memo went to the Trash, makes a
// file holding only the rest of that memo. It is no memo of its own: it rests the longest, as its
// writer may still add to it, and then goes to failed/ with a notice naming the memo it
// continues. A real recording under the name later is a memo of its own.
TEST(WatchMemoComesBack, TheRestOfAMemoIsJoinedToItAfterTheLongestRestElseSetAsideNamingIt) {
    using namespace std::chrono_literals;
    // The writer reopens the name after the memo was imported and adds the rest, which begins
    // mid-stream; the memo's first part is in the Trash, or was emptied from it. The user may
    // have deleted the memo's note meanwhile.
    // An Ogg writer's rest goes on with the pages after the first part's last one.
    struct Row {
        const char* situation;
        bool firstPartKept;
        bool firstNoteDeleted;
        bool ogg = false;
    };
    for (const auto& [situation, firstPartKept, firstNoteDeleted, ogg] :
         {Row{"first part in the Trash", true, false},
          Row{"first part in the Trash, its note deleted", true, true},
          Row{"the Trash emptied", false, false},
          Row{"Ogg, first part in the Trash", true, false, true}}) {
        SCOPED_TRACE(situation);
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / (ogg ? "memo.ogg" : "memo.wav");
        std::string rest(3200, '\x11');
        if (ogg) {
            // Three seconds on pages of a fifth of a second each, cut after the first half.
            const auto whole = scene.base / "whole.ogg";
            ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "sine=frequency=440:duration=3:sample_rate=48000 -c:a libopus "
                                 "-page_duration 200000 -f ogg " +
                                 shellQuoted(whole.string()))
                          .exitCode,
                      0);
            const auto pages = oggPages(whole);
            ASSERT_GE(pages.size(), 8u);
            const auto half = 2 + (pages.size() - 2) / 2;
            std::string head;
            rest.clear();
            for (std::size_t i = 0; i < pages.size(); ++i)
                (i < half ? head : rest) += pages[i];
            writeTextFile(file, head);
        } else {
            writeCutToneWav(file, static_cast<std::uint32_t>(rest.size()));
        }
        const auto firstBytes = readTextFile(file);
        std::optional<double> heardSeconds;
        scene.transcriber->during = [&](const std::filesystem::path& audio) {
            const AudioFileReader reader(audio);
            heardSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
        };
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        ASSERT_FALSE(std::filesystem::exists(file));
        ASSERT_EQ(trashedCopies(firstBytes), 1u);
        const auto firstSeconds = heardSeconds.value_or(0);
        if (!firstPartKept)
            std::filesystem::remove_all(trashFilesFolder());
        if (firstNoteDeleted)
            std::filesystem::remove(first.noteURL);

        std::ofstream(file, std::ios::binary | std::ios::app) << rest;
        std::chrono::nanoseconds now{0};
        std::optional<std::chrono::nanoseconds> heardAt;
        scene.transcriber->during = [&](const std::filesystem::path& audio) {
            heardAt = now;
            const AudioFileReader reader(audio);
            heardSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
        };
        const auto [told, lines] = scanOnAManualClock(scene, now);

        // The longest rest is 32 intervals of 2 s.
        const auto handled =
            firstPartKept ? heardAt.value_or(0s) : (told.empty() ? 0s : told.front().first);
        EXPECT_GE(handled, 62s) << testing::PrintToString(lines);
        EXPECT_LT(handled, 70s);
        EXPECT_FALSE(std::filesystem::exists(file));
        // What is known of the memo stays.
        EXPECT_EQ(scene.ledger->entry(file)->planned, first.noteURL.filename());
        if (firstPartKept) {
            // One note of the whole memo, where the first note was (or under its name, once it
            // was deleted); both parts in the Trash.
            EXPECT_TRUE(told.empty()) << told.front().second.reason;
            EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
            ASSERT_EQ(scene.transcriber->calls().size(), 2u);
            if (ogg) {
                EXPECT_NEAR(heardSeconds.value_or(0), 3.0, 0.1) << "first part " << firstSeconds;
            } else {
                EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
                          firstBytes.size() + rest.size());
            }
            EXPECT_EQ(trashedCopies(firstBytes), 1u);
            EXPECT_EQ(trashedCopies(rest), 1u);
            EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << testing::PrintToString(lines);
        EXPECT_EQ(told[0].second.file, scene.watch / "failed" / "memo.wav");
        EXPECT_NE(told[0].second.reason.find("the rest of the memo memo.wav (its note is " +
                                             first.noteURL.string() + ")"),
                  std::string::npos)
            << told[0].second.reason;
        EXPECT_TRUE(std::filesystem::exists(scene.watch / "failed" / "memo.wav"));
        EXPECT_EQ(scene.notes().size(), 1u);
        EXPECT_EQ(scene.transcriber->calls().size(), 1u);
        EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);

        // Without a memo that left under that name, such bytes are a corrupt file after all.
        const auto stray = scene.watch / "stray.wav";
        std::ofstream(stray, std::ios::binary) << rest;
        EXPECT_EQ(scene.processor()->process(stray, *scene.ledger).kind, Kind::failedPreserved);

        // A whole recording saved under the name is a memo of its own.
        writeFloatWav(file, 16000, {std::vector<float>(8000, 0.2f)});
        const auto next = scene.processor()->process(file, *scene.ledger);
        EXPECT_EQ(next.kind, Kind::processed) << next.description();
        EXPECT_EQ(scene.notes().size(), 2u);
    }
}

TEST(WatchMemoComesBack, TheRestOfAnM4AMemoWhoseFirstPartFailedIsHeardWithItAfterTheLongestRest) {
    using namespace std::chrono_literals;
    // A recorder that writes its index last paused past the longest rest: what it had written
    // could not be heard by itself and was set aside under failed/. It then reopens the name and
    // writes the rest.
    std::filesystem::remove_all(trashFilesFolder());
    ImportScene scene;
    const auto whole = scene.base / "whole.m4a";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "sine=frequency=440:duration=3:sample_rate=16000 -c:a aac -f mp4 " +
                         shellQuoted(whole.string()))
                  .exitCode,
              0);
    const auto bytes = readTextFile(whole);
    ASSERT_LT(bytes.find("mdat"), bytes.find("moov")) << "the index is not last";
    const auto firstBytes = bytes.substr(0, bytes.size() / 2);
    const auto rest = bytes.substr(bytes.size() / 2);
    const auto file = scene.watch / "memo.m4a";
    writeTextFile(file, firstBytes);
    const auto first = scene.processor()->process(file, *scene.ledger);
    ASSERT_EQ(first.kind, Kind::failedPreserved) << first.description();
    ASSERT_EQ(visibleNames(scene.watch / "failed").size(), 2u) << "the part and its sidecar";

    writeTextFile(file, rest);
    std::chrono::nanoseconds now{0};
    std::optional<std::chrono::nanoseconds> heardAt;
    std::optional<double> heardSeconds;
    scene.transcriber->during = [&](const std::filesystem::path& audio) {
        heardAt = now;
        const AudioFileReader reader(audio);
        heardSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
    };
    const auto [told, lines] = scanOnAManualClock(scene, now);

    // The longest rest is 32 intervals of 2 s; then one note of the whole memo, no second
    // notice, and both parts in the Trash.
    EXPECT_GE(heardAt.value_or(0s), 62s) << testing::PrintToString(lines);
    EXPECT_LT(heardAt.value_or(0s), 70s);
    EXPECT_TRUE(told.empty()) << told.front().second.reason;
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_NEAR(heardSeconds.value_or(0), 3.0, 0.1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(visibleNames(scene.watch / "failed").empty())
        << testing::PrintToString(visibleNames(scene.watch / "failed"));
    EXPECT_EQ(trashedCopies(firstBytes), 1u);
    EXPECT_EQ(trashedCopies(rest), 1u);
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
}

TEST(WatchMemoComesBack, TheSameRecordingAddedAgainLeavesWithItsNoteWhereverTheUserPutIt) {
    // After the import the user leaves the note be or files it, or chooses another output
    // folder; then the very same recording is dropped again, under its own name or another. It
    // is not heard again: it leaves with the note it has, where it is.
    auto rows = filedNotes();
    rows.insert(rows.begin(), FiledNote{"untouched", {}});
    for (const auto& filed : rows)
        for (const std::string again : {"memo.wav", "memo again.wav"}) {
            SCOPED_TRACE(testing::Message() << filed.situation << ", dropped as " << again);
            ImportScene scene;
            scene.writeNotesToTheirFolder();
            const auto file = scene.watch / "memo.wav";
            writeToneWav(file);
            const auto bytes = readTextFile(file);
            const auto first = scene.processor()->process(file, *scene.ledger);
            ASSERT_EQ(first.kind, Kind::processed) << first.description();
            const auto userPlace = scene.file(first.noteURL, filed);
            const auto trashedBefore = trashedCopies(bytes);

            writeTextFile(scene.watch / again, bytes);
            const auto outcome = scene.processor()->process(scene.watch / again, *scene.ledger);

            EXPECT_EQ(outcome, WatchFileOutcome::processed(userPlace));
            EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{userPlace});
            EXPECT_EQ(scene.transcriber->calls().size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(scene.watch / again));
            EXPECT_EQ(trashedCopies(bytes), trashedBefore + 1);
        }
}

TEST(WatchMemoComesBack, AMemoHeardLikeAnotherOfTheSameSecondGetsANoteOfItsOwnAfterItsNoteWent) {
    // Two recordings a device named, heard alike (the same stock words), become notes within
    // one second. The user deletes the first one's note and drops that recording again: it
    // is heard again into a note of its own; the other memo's note is not taken for it.
    for (const auto layout : {NoteTemplate::generic, NoteTemplate::varnistel}) {
        SCOPED_TRACE(layout == NoteTemplate::generic ? "generic" : "varnistel");
        ImportScene scene;
        scene.noteTemplate = layout;
        scene.clock = std::make_shared<FixedClock>(scene.titleDate);
        const auto first = scene.watch / "20260305-140709.wav";
        const auto second = scene.watch / "20260305-140710.wav";
        writeToneWav(first);
        writeToneWav(second);
        const auto bytes = readTextFile(first);
        const auto one = scene.processor()->process(first, *scene.ledger);
        const auto other = scene.processor()->process(second, *scene.ledger);
        ASSERT_EQ(one.kind, Kind::processed) << one.description();
        ASSERT_EQ(other.kind, Kind::processed) << other.description();
        const auto otherNote = readTextFile(other.noteURL);
        std::filesystem::remove(one.noteURL);

        writeTextFile(first, bytes);
        const auto again = scene.processor()->process(first, *scene.ledger);

        ASSERT_EQ(again.kind, Kind::processed) << again.description();
        EXPECT_NE(again.noteURL, other.noteURL);
        EXPECT_EQ(scene.allNotes().size(), 2u);
        EXPECT_EQ(readTextFile(other.noteURL), otherNote);
        EXPECT_EQ(scene.transcriber->calls().size(), 3u);
        EXPECT_FALSE(std::filesystem::exists(first));
    }
}

TEST(WatchMemoComesBack, ARecordingWhoseNameAnotherTookIsStillKnownByItsBytes) {
    // A memo is imported; another recording is later dropped under the same name and imported
    // too. The first recording added again, under its own name or another, leaves with its note.
    for (const std::string again : {"memo.wav", "memo again.wav"}) {
        SCOPED_TRACE(again);
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto bytes = readTextFile(file);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        // Another recording: the same tone, one sample apart.
        auto other = bytes;
        other.back() = static_cast<char>(other.back() ^ 0x01);
        writeTextFile(file, other);
        const auto second = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(second.kind, Kind::processed) << second.description();
        ASSERT_FALSE(std::filesystem::exists(file));

        writeTextFile(scene.watch / again, bytes);
        const auto outcome = scene.processor()->process(scene.watch / again, *scene.ledger);

        EXPECT_EQ(outcome, WatchFileOutcome::processed(first.noteURL));
        auto notes = std::vector<std::filesystem::path>{first.noteURL, second.noteURL};
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(scene.allNotes(), notes);
        EXPECT_EQ(scene.transcriber->calls().size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / again));
    }
}

TEST(WatchMemoComesBack, ACopyThatSharesTheFolderFindsTheNoteAnotherCopyWroteForTheseBytes) {
    // Two users' copies on one folder, each with a ledger of its own. The first imports the
    // memo and quits; the user files the note in a folder; the same recording is dropped again
    // under another name, and the second copy sees it. It leaves with that note, found by the
    // identity the record keeps also when the user wrote into it. A note under the record's name
    // that carries another identity does not let that record speak for it: the memo is
    // imported.
    enum class Note { moved, changedAndMoved, changedAtItsName, anotherUnderItsName };
    for (const auto situation :
         {Note::moved, Note::changedAndMoved, Note::changedAtItsName, Note::anotherUnderItsName}) {
        const bool another = situation == Note::anotherUnderItsName;
        SCOPED_TRACE(static_cast<int>(situation));
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto bytes = readTextFile(file);
        {
            WatchFolderCopy first(scene, scene.ledger);
            first.coordinator.scan();
            ASSERT_EQ(first.notes.size(), 1u);
        }
        const auto note = scene.allNotes();
        ASSERT_EQ(note.size(), 1u);
        auto place = note[0];
        if (situation == Note::moved || situation == Note::changedAndMoved) {
            place = scene.vault / "Errands" / "Groceries.md";
            std::filesystem::create_directories(place.parent_path());
            std::filesystem::rename(note[0], place);
        }
        if (situation == Note::changedAndMoved || situation == Note::changedAtItsName)
            std::ofstream(place, std::ios::app) << "\nBuy soil too.\n";
        if (another)
            writeTextFile(place, "---\nid: a-note-of-its-own\n---\n\nNot a memo.\n");

        writeTextFile(scene.watch / "memo again.wav", bytes);
        WatchFolderCopy second(scene, std::make_shared<WatchFolderLedger>(scene.base / "ledger 2"));
        second.coordinator.scan();

        EXPECT_TRUE(second.failures.empty());
        ASSERT_EQ(second.notes.size(), 1u);
        EXPECT_EQ(scene.transcriber->calls().size(), another ? 2u : 1u);
        EXPECT_EQ(scene.allNotes().size(), another ? 2u : 1u);
        if (!another) {
            EXPECT_EQ(second.notes[0], WatchFileOutcome::processed(place));
        }
        EXPECT_FALSE(std::filesystem::exists(scene.watch / "memo again.wav"));
    }
}

TEST(WatchMemoComesBack, TheSameRecordingAddedAgainAfterItsQueuedWholeNoteTookTheFirstNotesPlace) {
    // The memo grows after its first note; its whole note is queued while the vault is away, and
    // the queue's flush puts it where the first note was. The whole recording dropped again
    // later leaves with that note.
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    writeToneWav(file);
    const auto first = scene.importWhileItGrows(*scene.processor(), file);
    ASSERT_EQ(first.kind, Kind::processed) << first.description();
    const auto whole = readTextFile(file);
    // The vault's drive goes away while the whole file is heard, and comes back after.
    scene.queueEnabled = true;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        std::filesystem::rename(scene.vault, scene.base / "drive");
        scene.transcriber->during = {};
    };
    const auto queued = scene.processor()->process(file, *scene.ledger);
    std::filesystem::rename(scene.base / "drive", scene.vault);
    ASSERT_EQ(queued.kind, Kind::queued) << queued.description();
    ASSERT_TRUE(std::filesystem::exists(scene.queue / queued.noteFilename));
    // The flush, once the vault is back: the whole note takes the first note's place.
    scene.flushQueue();
    ASSERT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
    // The record knows where the flush put it.
    EXPECT_EQ(scene.ledger->entry(file)->notePlace,
              first.noteURL.lexically_relative(scene.vault).generic_string());
    const auto heard = scene.transcriber->calls().size();

    writeTextFile(scene.watch / "memo again.wav", whole);
    const auto again = scene.processor()->process(scene.watch / "memo again.wav", *scene.ledger);

    EXPECT_EQ(again, WatchFileOutcome::processed(first.noteURL));
    EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
    EXPECT_EQ(scene.transcriber->calls().size(), heard);
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "memo again.wav"));
}

TEST(WatchMemoComesBack,
     AMemoTakenOutDuringItsImportWhoseNoteWasDeletedIsImportedWhenDroppedAgain) {
    // Taken out of the folder the moment its note is written; the user deletes that note and
    // drops the memo again under its own name, with no restart between: a memo to import.
    ImportScene scene;
    const auto file = scene.watch / "memo.wav";
    const auto away = scene.base / "memo.wav";
    writeToneWav(file);
    scene.runnerSink = [&](const std::string& line) {
        if (line.find("] Note written: ") != std::string::npos && std::filesystem::exists(file))
            std::filesystem::rename(file, away);
    };
    std::vector<std::string> lines;
    auto ops = scene.operations();
    ops.log = [&](const std::string& line) { lines.push_back(line); };
    WatchFileProcessor processor(ops);
    const auto first = processor.process(file, *scene.ledger);
    scene.runnerSink = {};
    ASSERT_EQ(first.kind, Kind::processed) << first.description();
    EXPECT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done) << "finished at once";
    std::filesystem::remove(first.noteURL);

    std::filesystem::copy_file(away, file);
    const auto again = processor.process(file, *scene.ledger);

    ASSERT_EQ(again.kind, Kind::processed) << again.description();
    EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{again.noteURL});
    EXPECT_EQ(scene.transcriber->calls().size(), 2u);
    EXPECT_FALSE(someLineSays(lines, "already has its note")) << testing::PrintToString(lines);
    EXPECT_TRUE(ImportScene::trashed("memo.wav"));
}

TEST(WatchMemoComesBack, AMemoPutBackUnderItsOwnNameIsKnownByItsBytes) {
    // The memo leaves the folder: taken out by its user the moment its note is written, or to
    // the Trash after its import. Its note is deleted, renamed or left be; then the very same
    // file is put back under its name (moved back, or restored from the Trash: its inode and
    // time unchanged). It arrived anew: heard again once its note is gone, otherwise it leaves
    // without a second note, and the log names where that note is now.
    enum class NoteAfter { deleted, renamed, untouched };
    struct Row {
        const char* situation;
        bool takenOut; // else trashed after its import
        NoteAfter note;
    };
    for (const auto& row :
         {Row{"taken out, note deleted", true, NoteAfter::deleted},
          Row{"taken out, note renamed", true, NoteAfter::renamed},
          Row{"taken out, note untouched", true, NoteAfter::untouched},
          Row{"restored from the Trash, note deleted", false, NoteAfter::deleted},
          Row{"restored from the Trash, note untouched", false, NoteAfter::untouched}}) {
        SCOPED_TRACE(row.situation);
        std::filesystem::remove_all(trashFilesFolder().parent_path());
        ImportScene scene;
        std::vector<std::string> lines;
        scene.processorSink = [&](const std::string& line) { lines.push_back(line); };
        const auto file = scene.watch / "memo.wav";
        const auto kept = scene.base / "Keep" / "memo.wav";
        std::filesystem::create_directories(kept.parent_path());
        writeToneWav(file);
        const auto bytes = readTextFile(file);
        const auto identity = WatchFileIdentity::capture(file);
        if (row.takenOut)
            scene.runnerSink = [&](const std::string& line) {
                if (line.find("] Note written: ") != std::string::npos &&
                    std::filesystem::exists(file))
                    std::filesystem::rename(file, kept);
            };
        {
            WatchFolderCopy copy(scene, scene.ledger);
            copy.coordinator.scan();
            ASSERT_EQ(copy.notes.size(), 1u);
        }
        scene.runnerSink = {};
        const auto written = scene.allNotes();
        ASSERT_EQ(written.size(), 1u);
        ASSERT_FALSE(std::filesystem::exists(file));
        ASSERT_EQ(scene.ledger->entry(file)->state, WatchLedgerState::done);
        auto from = kept;
        if (!row.takenOut) {
            // Restored as a file manager does: renamed back from the Trash, its record dropped.
            const auto trashed = visibleNames(trashFilesFolder());
            ASSERT_EQ(trashed.size(), 1u);
            from = trashFilesFolder() / trashed[0];
            ASSERT_EQ(readTextFile(from), bytes);
            std::filesystem::remove(trashFilesFolder().parent_path() / "info" /
                                    (trashed[0] + ".trashinfo"));
        }
        auto place = written[0];
        if (row.note == NoteAfter::deleted)
            std::filesystem::remove(written[0]);
        if (row.note == NoteAfter::renamed) {
            place = scene.vault / "Groceries.md";
            std::filesystem::rename(written[0], place);
        }
        std::filesystem::rename(from, file);
        ASSERT_EQ(WatchFileIdentity::capture(file), identity) << "the very file that left";
        ASSERT_EQ(trashedCopies(bytes), 0u);
        lines.clear();

        WatchFolderCopy copy(scene, scene.ledger);
        copy.coordinator.scan();

        EXPECT_TRUE(copy.failures.empty());
        ASSERT_EQ(copy.notes.size(), 1u) << testing::PrintToString(lines);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(trashedCopies(bytes), 1u);
        if (row.note == NoteAfter::deleted) {
            EXPECT_EQ(copy.notes[0].kind, Kind::processed) << copy.notes[0].description();
            EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{copy.notes[0].noteURL});
            EXPECT_EQ(scene.transcriber->calls().size(), 2u);
            continue;
        }
        EXPECT_EQ(copy.notes[0], WatchFileOutcome::processed(place));
        EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{place});
        EXPECT_EQ(scene.transcriber->calls().size(), 1u);
        EXPECT_TRUE(someLineSays(lines, "whose note " + place.string() + " is there"))
            << testing::PrintToString(lines);
    }
}

TEST(WatchMemoComesBack, AMemoDeliveredWholeUnderItsNameAfterItsShortCopyLeftReplacesThatNote) {
    // A sync tool delivers a memo cut short; that copy is heard and leaves. Then it delivers the
    // whole recording under the same name: the note of the whole takes the short note's place,
    // wherever the user put it.
    auto rows = filedNotes();
    rows.insert(rows.begin(), FiledNote{"untouched", {}});
    for (const auto& filed : rows) {
        SCOPED_TRACE(filed.situation);
        ImportScene scene;
        scene.writeNotesToTheirFolder();
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto whole = readTextFile(file);
        const auto cut = whole.substr(0, whole.size() / 2);
        writeTextFile(file, cut);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        ASSERT_FALSE(std::filesystem::exists(file));
        const auto userPlace = scene.file(first.noteURL, filed);
        const auto shortNote = readTextFile(userPlace);
        const auto trashedBefore = trashedCopies(whole);
        const auto earlier = replacedNoteOf(userPlace);

        writeTextFile(file, whole);
        const auto outcome = scene.processor()->process(file, *scene.ledger);

        EXPECT_EQ(outcome, inPlaceOf(WatchFileOutcome::processed(userPlace), earlier));
        EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{userPlace});
        EXPECT_NE(readTextFile(userPlace), shortNote);
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, whole.size());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(trashedCopies(whole), trashedBefore + 1);
    }
}

TEST(WatchMemoComesBack, TheFileItsWriterWroteAddedAgainAfterItsRestWasJoinedLeavesWithItsNote) {
    // A memo's first part was heard and left; its writer added the rest under the same name,
    // which was joined to it. The very file the writer wrote, added again under another name or
    // its own, is the memo already heard.
    for (const std::string again : {"memo copy.wav", "memo.wav"}) {
        SCOPED_TRACE(again);
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        const std::string rest(3200, '\x11');
        writeCutToneWav(file, static_cast<std::uint32_t>(rest.size()));
        const auto firstBytes = readTextFile(file);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        std::ofstream(file, std::ios::binary | std::ios::app) << rest;
        std::chrono::nanoseconds now{0};
        const auto joined = scanOnAManualClock(scene, now);
        ASSERT_TRUE(joined.told.empty()) << testing::PrintToString(joined.lines);
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        ASSERT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
        const auto note = readTextFile(first.noteURL);

        writeTextFile(scene.watch / again, firstBytes + rest);
        const auto outcome = scene.processor()->process(scene.watch / again, *scene.ledger);

        EXPECT_EQ(outcome, WatchFileOutcome::processed(first.noteURL));
        EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
        EXPECT_EQ(readTextFile(first.noteURL), note);
        EXPECT_EQ(scene.transcriber->calls().size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(scene.watch / again));
        EXPECT_EQ(trashedCopies(firstBytes + rest), 1u);
    }
}

namespace {

// The key of the first record the ledger's folder lists that knows these bytes, as the ledger
// meets them when it looks for them.
std::string firstListedRecordOf(const ImportScene& scene, const std::string& sha256) {
    for (const auto& entry : std::filesystem::directory_iterator(scene.ledger->baseDirectory())) {
        if (entry.path().extension() != ".json")
            continue;
        const auto record = WatchLedgerEntry::decoded(readTextFile(entry.path()));
        if (record && record->audioSha256 == sha256)
            return entry.path().stem().string();
    }
    return {};
}

// Writes in the ledger the record an older copy left when these bytes went with the note
// `note` and it kept that note's name alone, without its digest or place, so that the ledger's
// folder lists it before every other record of these bytes. Whether it could be is the result.
bool plantNameOnlyRecordFirst(const ImportScene& scene, const std::string& bytes,
                              const std::string& note) {
    const auto audio = WatchFileDigest::ofBytes(bytes);
    const auto folder = scene.ledger->baseDirectory();
    for (int attempt = 0; attempt < 64; ++attempt) {
        const auto name = "memo old copy " + std::to_string(attempt) + ".wav";
        const auto key = WatchFolderLedger::pathKey(scene.watch / name);
        const WatchLedgerEntry record{.pathKey = key,
                                      .state = WatchLedgerState::done,
                                      .planned = note,
                                      .updatedAt = 1772358067,
                                      .sourceName = name,
                                      .audioSize = audio->sizeBytes,
                                      .audioSha256 = audio->hexadecimal()};
        // Written into an emptied folder before the others, then after them: a tmpfs lists in
        // the order of writing or its reverse, other drives by free slots or names' hashes.
        for (const bool plantedFirst : {true, false}) {
            std::vector<std::pair<std::filesystem::path, std::string>> others;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".json" && entry.path().stem() != key)
                    others.emplace_back(entry.path(), readTextFile(entry.path()));
            std::filesystem::remove(folder / (key + ".json"));
            for (const auto& [path, text] : others)
                std::filesystem::remove(path);
            if (plantedFirst)
                writeTextFile(folder / (key + ".json"), record.encoded());
            for (const auto& [path, text] : others)
                writeTextFile(path, text);
            if (!plantedFirst)
                writeTextFile(folder / (key + ".json"), record.encoded());
            if (firstListedRecordOf(scene, audio->hexadecimal()) == key)
                return true;
        }
        std::filesystem::remove(folder / (key + ".json"));
    }
    return false;
}

} // namespace

TEST(WatchMemoComesBack,
     TheSameRecordingComingBackAgainAndAgainHasOneNoteWhateverTheLedgerListsFirst) {
    // After its import the user leaves the note be, renames or files it, writes into it, or
    // chooses another output folder. The very same recording then comes back three times under
    // other names and once under its own; an older copy's record that kept the note's name
    // alone is the first one the ledger lists. Each time it leaves with its one note, heard once.
    struct Row {
        const char* situation;
        std::filesystem::path userPlace; // relative to the vault; empty: where it was written
        bool writtenInto = false;
        std::filesystem::path notesFolder = "Notes";
    };
    const auto renamed = std::filesystem::path("Notes") / "Groceries.md";
    const auto filed = std::filesystem::path("Notes") / "Errands" / "Groceries.md";
    for (const auto& row :
         {Row{"untouched", {}}, Row{"renamed", renamed}, Row{"filed in a folder", filed},
          Row{"renamed and written into", renamed, true},
          Row{"filed and written into", filed, true},
          Row{"the output folder changed", {}, false, "Inbox"}}) {
        SCOPED_TRACE(row.situation);
        ImportScene scene;
        // The ledger on a drive of its own, whose listing order the test can set: a tmpfs.
        const SmallTmpfs disk(4 * 1024 * 1024);
        ASSERT_TRUE(disk.mounted());
        scene.ledger = std::make_shared<WatchFolderLedger>(disk.path() / "ledger");
        scene.writeNotesToTheirFolder();
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        const auto bytes = readTextFile(file);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        ASSERT_TRUE(plantNameOnlyRecordFirst(scene, bytes, first.noteURL.filename().string()));
        const auto userPlace =
            scene.file(first.noteURL, FiledNote{row.situation, row.userPlace, row.notesFolder});
        if (row.writtenInto)
            std::ofstream(userPlace, std::ios::app) << "\nBuy soil too.\n";
        const auto note = readTextFile(userPlace);

        for (const std::string again :
             {"memo copy.wav", "memo copy 2.wav", "memo copy 3.wav", "memo.wav"}) {
            SCOPED_TRACE(again);
            writeTextFile(scene.watch / again, bytes);
            const auto outcome = scene.processor()->process(scene.watch / again, *scene.ledger);
            EXPECT_EQ(outcome, WatchFileOutcome::processed(userPlace));
            EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{userPlace});
            EXPECT_EQ(readTextFile(userPlace), note);
            EXPECT_EQ(scene.transcriber->calls().size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(scene.watch / again));
        }
    }
}
