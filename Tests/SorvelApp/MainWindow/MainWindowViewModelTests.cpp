// The Home pane's view model over a real note history in a temporary folder: the week line,
// the eight newest notes, what a refresh announces, the busy and error rules of the recording
// state, and where a note is opened.
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/VaultWriter/NoteDigest.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// Sunday 2026-03-08 12:00 UTC.
constexpr double modelNow = 1772971200.0;

class MainWindowViewModelHeadless : public ::testing::Test {
protected:
    MainWindowViewModel& makeModel() {
        model = std::make_unique<MainWindowViewModel>(MainWindowViewModel::Request{
            .historyStore = &store,
            .vaultReachable = [this] { return vault; },
            .outputFolderAway = [this] { return outputAway; },
            .modelReady = [this] { return modelInstalled; },
            .watchEnabled = [this] { return watching; },
            .vaultFolders = vaultFolders,
            .notePathNow = notePathNow,
            .isQueued = isQueued,
            .ledgerDirectory = ledgerDirectory,
            .searchNotes = searchNotes,
            .noteIndex = noteIndex,
            .recordShortcutLabel = QStringLiteral("Ctrl+Alt+R"),
            .dictateTrigger = {.mode = DictationTriggerMode::keyboardShortcut,
                               .fnReadable = false,
                               .chord = QStringLiteral("Ctrl+Alt+D"),
                               .chordState = DictateTrigger::ChordState::works},
            .isRecording = [] { return false; },
            .toggleRecording = [this] { ++toggles; },
            .recordingState = [] { return RecordingState::idle(); },
            .openHandler = [this](const QUrl& url) { opened.push_back(url); },
            .revealHandler = [this](const QUrl& url) { revealed.push_back(url); },
            .opener = nullptr,
        });
        return *model;
    }

    // Records a note `minutesAgo` before now; the clock moves on so each gets its own sequence.
    void record(const QString& path, NoteHistoryKind kind, double minutesAgo) {
        clock->date += 1;
        store.record(QUrl::fromLocalFile(path), kind, modelNow - minutesAgo * 60);
    }

    test::TemporaryDirectory folder{"history"};
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(modelNow);
    NoteHistoryStore store{folder.path() / "history", clock,
                           QLocale(QLocale::English, QLocale::UnitedKingdom)};
    bool vault = false, modelInstalled = false, watching = false, outputAway = false;
    std::function<std::vector<std::filesystem::path>()> vaultFolders;
    std::function<bool(const std::string&)> isQueued;
    std::function<std::filesystem::path(const std::filesystem::path&)> notePathNow;
    std::optional<std::filesystem::path> ledgerDirectory;
    bool searchNotes = false;
    std::shared_ptr<VaultNoteIndex> noteIndex;
    int toggles = 0;
    std::vector<QUrl> opened, revealed;
    std::unique_ptr<MainWindowViewModel> model;
};

TEST_F(MainWindowViewModelHeadless, WeekLineCountsEachKindAndTheirSum) {
    const struct {
        int meetings, voiceNotes;
        const char* line;
    } cases[] = {
        {0, 0, "This week: 0 meetings and 0 voice notes became 0 notes in your vault"},
        {1, 0, "This week: 1 meeting and 0 voice notes became 1 note in your vault"},
        {0, 1, "This week: 0 meetings and 1 voice note became 1 note in your vault"},
        {1, 2, "This week: 1 meeting and 2 voice notes became 3 notes in your vault"},
        {1234, 0, "This week: 1234 meetings and 0 voice notes became 1234 notes in your vault"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindowViewModel::weekLine(c.meetings, c.voiceNotes).toStdString(), c.line);
}

TEST_F(MainWindowViewModelHeadless, StartsEmptyAndRefreshReadsTheHistoryAndTheChips) {
    MainWindowViewModel& vm = makeModel();
    EXPECT_TRUE(vm.recentNotes().empty());
    EXPECT_TRUE(vm.weekLine().isEmpty());
    EXPECT_FALSE(vm.vaultChipReady() || vm.modelChipReady() || vm.watchChipEnabled());

    for (int i = 0; i < 9; ++i)
        record(QStringLiteral("/vault/note-%1.md").arg(i),
               i % 3 == 0 ? NoteHistoryKind::voiceNote : NoteHistoryKind::meeting, 10 - i);
    vault = modelInstalled = watching = true;
    vm.refresh();

    ASSERT_EQ(vm.recentNotes().size(), 8u);
    // Newest first; the first note recorded is the one left out.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(vm.recentNotes()[i].noteURL.toLocalFile(),
                  QStringLiteral("/vault/note-%1.md").arg(8 - i));
    EXPECT_EQ(
        vm.weekLine(),
        QStringLiteral("This week: 6 meetings and 3 voice notes became 9 notes in your vault"));
    EXPECT_TRUE(vm.vaultChipReady());
    EXPECT_TRUE(vm.modelChipReady());
    EXPECT_TRUE(vm.watchChipEnabled());
    EXPECT_EQ(vm.recordShortcutLabel(), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(vm.dictateTrigger().chord, QStringLiteral("Ctrl+Alt+D"));
}

// Where each note is decides whether it counts: in the vault or the notes folder outside it
// when its file is there; queued when the queue holds its name; anywhere else not at all. A
// note missing from its place in a vault that is not connected is not called gone.
TEST_F(MainWindowViewModelHeadless, OnlyNotesInTheCurrentVaultCount) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    const std::filesystem::path notesFolder = folder.path() / "notes-outside";
    const std::filesystem::path earlier = folder.path() / "earlier";
    for (const auto& made : {vaultFolder / "Sub", notesFolder, earlier})
        std::filesystem::create_directories(made);
    vaultFolders = [vaultFolder, notesFolder] {
        return std::vector<std::filesystem::path>{vaultFolder, notesFolder};
    };
    isQueued = [](const std::string& name) { return name == "queued.md"; };
    using Place = MainWindowViewModel::NotePlace;
    const struct {
        std::filesystem::path path;
        bool exists;
        NoteHistoryKind kind;
        Place place;             // the vault connected
        Place placeDisconnected; // the vault not connected
    } notes[] = {
        {vaultFolder / "Sub" / "in-vault.md", true, NoteHistoryKind::meeting, Place::inVault,
         Place::inVault},
        {notesFolder / "in-notes.md", true, NoteHistoryKind::voiceNote, Place::inVault,
         Place::inVault},
        {vaultFolder / "deleted.md", false, NoteHistoryKind::meeting, Place::elsewhere,
         Place::vaultNotConnected},
        {notesFolder / "unplugged.md", false, NoteHistoryKind::meeting, Place::elsewhere,
         Place::vaultNotConnected},
        {earlier / "earlier.md", true, NoteHistoryKind::voiceNote, Place::elsewhere,
         Place::elsewhere},
        {earlier / "gone.md", false, NoteHistoryKind::voiceNote, Place::elsewhere,
         Place::elsewhere},
        {vaultFolder / ".." / "earlier" / "escaped.md", true, NoteHistoryKind::meeting,
         Place::elsewhere, Place::elsewhere},
        {vaultFolder / "queued.md", false, NoteHistoryKind::voiceNote, Place::queued,
         Place::queued},
    };
    double minutesAgo = 10;
    for (const auto& note : notes) {
        if (note.exists)
            test::writeTextFile(note.path, "# note\n");
        record(QString::fromStdString(note.path.string()), note.kind, minutesAgo--);
    }
    MainWindowViewModel& vm = makeModel();
    for (const bool connected : {true, false}) {
        vault = connected;
        vm.refresh();
        ASSERT_EQ(vm.recentNotes().size(), std::size(notes));
        for (const auto& entry : vm.recentNotes()) {
            const auto note = std::find_if(std::begin(notes), std::end(notes), [&](const auto& n) {
                return QString::fromStdString(n.path.string()) == entry.noteURL.toLocalFile();
            });
            ASSERT_NE(note, std::end(notes));
            EXPECT_EQ(vm.placeOf(entry), connected ? note->place : note->placeDisconnected)
                << note->path << (connected ? " connected" : " not connected");
        }
        // Away, the vault's notes are not seen but were made, as were those waiting for it.
        EXPECT_EQ(vm.weekLine().toStdString(),
                  connected ? "This week: 1 meeting and 1 voice note became 2 notes in your vault"
                            : "This week: 3 meetings and 2 voice notes became 5 notes. Your vault "
                              "isn't connected right now.");
    }
}

// A memo's note the user renamed and moved within the vault is found where it lies now, by the
// digest the watch folder recorded when it wrote the note: it is in the vault, counted, and
// opened there. "Not in your vault" stays for notes in no vault: one deleted, and one edited
// after it was moved (its digest no longer matches).
TEST_F(MainWindowViewModelHeadless, ANoteTheUserRenamedIsFoundWhereItLiesNow) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    const std::filesystem::path ledger = folder.path() / "ledger";
    std::filesystem::create_directories(vaultFolder / "Ideas");
    std::filesystem::create_directories(ledger);
    const auto written = [&](const std::string& name, const std::string& text) {
        test::writeTextFile(vaultFolder / name, text);
        WatchLedgerEntry entry;
        entry.pathKey = "/watch/" + name + ".m4a";
        entry.state = WatchLedgerState::done;
        entry.planned = name;
        entry.updatedAt = modelNow;
        entry.noteSha256 = WatchFileDigest::ofBytes(text)->hexadecimal();
        test::writeTextFile(ledger / (name + ".json"), entry.encoded());
        record(QString::fromStdString((vaultFolder / name).string()), NoteHistoryKind::voiceNote,
               5);
    };
    written("Voice memo.md", "# Voice memo\n\nCall the printer.\n");
    written("Edited.md", "# Edited\n\nAs written.\n");
    written("Deleted.md", "# Deleted\n");
    std::filesystem::rename(vaultFolder / "Voice memo.md", vaultFolder / "Ideas" / "Printer.md");
    std::filesystem::rename(vaultFolder / "Edited.md", vaultFolder / "Ideas" / "Later.md");
    test::writeTextFile(vaultFolder / "Ideas" / "Later.md", "# Edited\n\nChanged by hand.\n");
    std::filesystem::remove(vaultFolder / "Deleted.md");
    vault = true;
    // By value: the model, and a search it started on a worker, outlive this body's names.
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    ledgerDirectory = ledger;
    searchNotes = true;
    MainWindowViewModel& vm = makeModel();
    const auto entryNamed = [&](const QString& name) {
        for (const auto& entry : vm.recentNotes())
            if (entry.noteURL.fileName() == name)
                return entry;
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return NoteHistoryEntry{};
    };
    using Place = MainWindowViewModel::NotePlace;
    vm.refresh();
    // Each is still looked for until its search ends.
    ASSERT_TRUE(test::waitFor([&] {
        return vm.placeOf(entryNamed(QStringLiteral("Voice memo.md"))) == Place::inVault &&
               vm.placeOf(entryNamed(QStringLiteral("Edited.md"))) != Place::stillLooking &&
               vm.placeOf(entryNamed(QStringLiteral("Deleted.md"))) != Place::stillLooking;
    }));
    EXPECT_EQ(vm.placeOf(entryNamed(QStringLiteral("Edited.md"))), Place::elsewhere);
    EXPECT_EQ(vm.placeOf(entryNamed(QStringLiteral("Deleted.md"))), Place::elsewhere);
    EXPECT_EQ(vm.weekLine().toStdString(),
              "This week: 0 meetings and 1 voice note became 1 note in your vault");
    vm.openInObsidian(entryNamed(QStringLiteral("Voice memo.md")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].toString().indexOf(QStringLiteral("Printer.md")), -1)
        << opened[0].toString().toStdString();

    // Found once, it is in the vault from the next refresh on, without waiting for a search.
    vm.refresh();
    EXPECT_EQ(vm.placeOf(entryNamed(QStringLiteral("Voice memo.md"))), Place::inVault);
}

// A generic note as the pipeline writes it, of the date and words given.
std::string genericNote(double date, const std::string& words) {
    NoteMetadata metadata;
    metadata.title = "Groceries";
    metadata.participantsLabel = "Participants";
    return NoteRenderer::render({.noteTemplate = NoteTemplate::generic,
                                 .segments = {{"Me", 0.0, 2.0, words}},
                                 .metadata = metadata,
                                 .noteDate = date,
                                 .noteIDSuffix = "a1b2",
                                 .kind = NoteKind::voiceNote});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A memo's note Sorvel replaced in its place with the whole memo's note, and notes whose
// transcript their user corrected (one of them filed as well, its record kept by the last
// release, which drew identities from the transcript) are in the vault and counted: the record
// follows what Sorvel wrote, and the identity stays through what the user does.
TEST_F(MainWindowViewModelHeadless, ANoteSorvelReplacedOrItsUserCorrectedIsInTheVaultAndCounted) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    std::filesystem::create_directories(vaultFolder / "Ideas");
    const double date = modelNow - 3600;
    const auto path = [&](const char* name) {
        return QString::fromStdString((vaultFolder / name).string());
    };
    // The first part's note, then the whole memo's note swapped into its place and recorded
    // again, as the watch folder does.
    test::writeTextFile(vaultFolder / "Replaced.md", genericNote(date, "Buy bread."));
    record(path("Replaced.md"), NoteHistoryKind::voiceNote, 50);
    test::writeTextFile(vaultFolder / "Replaced.md",
                        genericNote(date + 60, "Buy bread. And milk."));
    record(path("Replaced.md"), NoteHistoryKind::voiceNote, 49);
    // A misheard word corrected.
    const auto corrected = genericNote(date + 120, "Call the printer.");
    test::writeTextFile(vaultFolder / "Corrected.md", corrected);
    record(path("Corrected.md"), NoteHistoryKind::voiceNote, 40);
    test::writeTextFile(vaultFolder / "Corrected.md", replaced(corrected, "printer", "plumber"));
    // Recorded by the last release, with the identity it drew from the date and transcript.
    const auto older = genericNote(date + 180, "Feed the cat.");
    record(path("Older.md"), NoteHistoryKind::voiceNote, 30);
    const auto key = "date\n" + UTCTime::iso8601(date + 180);
    const auto legacy =
        NoteDigest::of(key)->substr(0, 32) +
        NoteDigest::of(key + "\ntranscript\n(00:00): Feed the cat.\n")->substr(0, 32);
    ASSERT_TRUE(store.noteSeen(store.recent(1)[0].id,
                               {.at = QUrl::fromLocalFile(path("Older.md")), .identity = legacy}));
    test::writeTextFile(vaultFolder / "Ideas" / "Cat.md", replaced(older, "the cat", "the cats"));
    vault = true;
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    searchNotes = true;
    MainWindowViewModel& vm = makeModel();
    using Place = MainWindowViewModel::NotePlace;
    const auto placeOf = [&](const QString& name) {
        for (const auto& entry : vm.recentNotes())
            if (entry.noteURL.fileName() == name)
                return vm.placeOf(entry);
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return Place::elsewhere;
    };

    vm.refresh();

    ASSERT_EQ(vm.recentNotes().size(), 3u);
    // Where the records say, without a search.
    EXPECT_EQ(placeOf(QStringLiteral("Replaced.md")), Place::inVault);
    EXPECT_EQ(placeOf(QStringLiteral("Corrected.md")), Place::inVault);
    ASSERT_TRUE(
        test::waitFor([&] { return placeOf(QStringLiteral("Older.md")) == Place::inVault; }));
    EXPECT_EQ(vm.weekLine().toStdString(),
              "This week: 0 meetings and 3 voice notes became 3 notes in your vault");
}

// The vault chosen again by its real path after it was reached through a link: the notes
// recorded by the link's path are in the vault and counted.
TEST_F(MainWindowViewModelHeadless, NotesOfAVaultReachedByAnotherPathStayInTheVault) {
    const std::filesystem::path real = folder.path() / "Real" / "Vault";
    std::filesystem::create_directories(real / "Notes");
    std::filesystem::create_directory_symlink(folder.path() / "Real", folder.path() / "Link");
    test::writeTextFile(real / "Notes" / "Sync.md", "---\nid: 2026-03-08-1150-a1b2\n---\n");
    record(
        QString::fromStdString((folder.path() / "Link" / "Vault" / "Notes" / "Sync.md").string()),
        NoteHistoryKind::meeting, 5);
    const auto settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    settings->setVaultPath(real.string());
    vault = true;
    vaultFolders = [settings] { return NotesDestination::vaultFolders(*settings); };
    searchNotes = true;
    notePathNow = [settings](const std::filesystem::path& note) {
        return NotesDestination::notePathNow(*settings, note);
    };
    MainWindowViewModel& vm = makeModel();

    vm.refresh();

    ASSERT_EQ(vm.recentNotes().size(), 1u);
    EXPECT_EQ(vm.placeOf(vm.recentNotes()[0]), MainWindowViewModel::NotePlace::inVault);
    EXPECT_EQ(vm.weekLine().toStdString(),
              "This week: 1 meeting and 0 voice notes became 1 note in your vault");
}

// The output folder on a share of its own that is away, its bare folder left: the notes there
// are told as waiting for it and counted, not "Not in your vault"; the vault's own notes are
// looked for as ever.
TEST_F(MainWindowViewModelHeadless, NotesInAnOutputFolderThatIsAwayAreCounted) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    const std::filesystem::path share = folder.path() / "share" / "Notes";
    std::filesystem::create_directories(vaultFolder);
    std::filesystem::create_directories(share);
    test::writeTextFile(vaultFolder / "Kept.md", "---\nid: 2026-03-08-1150-a1b2\n---\n");
    record(QString::fromStdString((vaultFolder / "Kept.md").string()), NoteHistoryKind::meeting, 9);
    record(QString::fromStdString((share / "Standup.md").string()), NoteHistoryKind::meeting, 8);
    record(QString::fromStdString((share / "Memo.md").string()), NoteHistoryKind::voiceNote, 7);
    vault = true;
    outputAway = true;
    vaultFolders = [vaultFolder, share] {
        return std::vector<std::filesystem::path>{vaultFolder, share};
    };
    searchNotes = true;
    MainWindowViewModel& vm = makeModel();

    vm.refresh();

    ASSERT_EQ(vm.recentNotes().size(), 3u);
    for (const auto& entry : vm.recentNotes()) {
        const bool onShare = entry.noteURL.fileName() != QStringLiteral("Kept.md");
        EXPECT_EQ(vm.placeOf(entry), onShare ? MainWindowViewModel::NotePlace::vaultNotConnected
                                             : MainWindowViewModel::NotePlace::inVault)
            << entry.noteURL.toLocalFile().toStdString();
    }
    EXPECT_TRUE(vm.outputFolderAway());
    EXPECT_EQ(vm.weekLine().toStdString(),
              "This week: 2 meetings and 1 voice note became 3 notes in your vault");
}

// A note filed deep in the vault is still looked for, never "Not in your vault", and is left out
// of the week's count while the vault's index has not covered the vault; a search that brings
// an index of its own finds it.
TEST_F(MainWindowViewModelHeadless, ANoteTheIndexHasNotSeenYetIsStillLookedFor) {
    const std::filesystem::path vaultFolder = folder.path() / "vault";
    const std::filesystem::path deep = vaultFolder / "Archive" / "a" / "b" / "c" / "d";
    std::filesystem::create_directories(deep);
    const std::string text = "---\nid: 2026-03-08-1150-a1b2\n---\n\n# Sync\n";
    test::writeTextFile(vaultFolder / "Sync.md", text);
    record(QString::fromStdString((vaultFolder / "Sync.md").string()), NoteHistoryKind::meeting, 5);
    std::filesystem::rename(vaultFolder / "Sync.md", deep / "Mine.md");
    test::writeTextFile(deep / "Mine.md", text + "\nMine.\n");
    vault = true;
    vaultFolders = [vaultFolder] { return std::vector<std::filesystem::path>{vaultFolder}; };
    searchNotes = true;
    using Place = MainWindowViewModel::NotePlace;
    for (const bool found : {false, true}) {
        SCOPED_TRACE(found);
        // An index that covers the vault but has not looked at it yet; none: the search makes
        // its own.
        noteIndex = nullptr;
        if (!found) {
            noteIndex = std::make_shared<VaultNoteIndex>();
            noteIndex->cover({vaultFolder});
        }
        MainWindowViewModel& vm = makeModel();
        QSignalSpy announced(&vm, &MainWindowViewModel::recentNotesChanged);
        vm.refresh();
        ASSERT_EQ(vm.recentNotes().size(), 1u);
        EXPECT_EQ(vm.placeOf(vm.recentNotes()[0]), Place::stillLooking);
        // The search ends with the notes announced again; with the index, Home asks again
        // when its owner says it changed.
        if (found)
            ASSERT_TRUE(test::waitFor([&] { return announced.count() >= 2; }));
        else
            vm.refresh();
        EXPECT_EQ(vm.placeOf(vm.recentNotes()[0]), found ? Place::inVault : Place::stillLooking);
        EXPECT_EQ(vm.weekLine().toStdString(),
                  found ? "This week: 1 meeting and 0 voice notes became 1 note in your vault"
                        : "This week: 0 meetings and 0 voice notes became 0 notes in your vault");
        model.reset();
    }
}

TEST_F(MainWindowViewModelHeadless, AnUnchangedRefreshAnnouncesTheRecentNotesOnly) {
    MainWindowViewModel& vm = makeModel();
    record(QStringLiteral("/vault/a.md"), NoteHistoryKind::meeting, 5);
    vault = true;
    QSignalSpy recent(&vm, &MainWindowViewModel::recentNotesChanged);
    QSignalSpy week(&vm, &MainWindowViewModel::weekLineChanged);
    QSignalSpy vaultChip(&vm, &MainWindowViewModel::vaultChipReadyChanged);
    QSignalSpy modelChip(&vm, &MainWindowViewModel::modelChipReadyChanged);
    QSignalSpy watchChip(&vm, &MainWindowViewModel::watchChipEnabledChanged);

    vm.refresh();
    EXPECT_EQ(recent.count(), 1);
    EXPECT_EQ(week.count(), 1);
    EXPECT_EQ(vaultChip.count(), 1);
    EXPECT_EQ(modelChip.count(), 0); // false, as it started
    EXPECT_EQ(watchChip.count(), 0);

    vm.refresh();
    EXPECT_EQ(recent.count(), 2);
    EXPECT_EQ(week.count(), 1);
    EXPECT_EQ(vaultChip.count(), 1);

    vault = false;
    watching = true;
    vm.refresh();
    EXPECT_EQ(vaultChip.count(), 2);
    EXPECT_EQ(watchChip.count(), 1);
    EXPECT_EQ(week.count(), 2) << "the line tells the vault away";
}

TEST_F(MainWindowViewModelHeadless, BusyAndErrorMessagePerRecordingState) {
    const struct {
        RecordingState state;
        bool busy;
        std::optional<QString> message;
    } cases[] = {
        {RecordingState::idle(), false, std::nullopt},
        {RecordingState::recording(), false, std::nullopt},
        {RecordingState::transcribing(), true, std::nullopt},
        {RecordingState::summarizing(), true, std::nullopt},
        {RecordingState::done("/vault/a.md"), false, std::nullopt},
        {RecordingState::queued("a.md"), false, std::nullopt},
        {RecordingState::error("Vault is read-only."), false,
         QStringLiteral("Vault is read-only.")},
        {RecordingState::error("No vault.", RecordingErrorAction::chooseVault), false,
         QStringLiteral("No vault.")},
    };
    for (const auto& c : cases) {
        const char* name = RecordingState::caseName(c.state.stateCase());
        EXPECT_EQ(MainWindowViewModel::isBusy(c.state), c.busy) << name;
        EXPECT_EQ(MainWindowViewModel::errorMessage(c.state), c.message) << name;
    }
}

TEST_F(MainWindowViewModelHeadless, OpensTheObsidianLinkOrRevealsTheFileWithoutOne) {
    MainWindowViewModel& vm = makeModel();
    NoteHistoryEntry entry{.id = 1,
                           .noteURL = QUrl::fromLocalFile(QStringLiteral("/v/My Note & Co+1.md")),
                           .kind = NoteHistoryKind::meeting,
                           .recordedAt = modelNow};
    vm.openInObsidian(entry);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              QStringLiteral("obsidian://open?path=/v/My%20Note%20%26%20Co%2B1.md"));
    EXPECT_TRUE(revealed.empty());

    // A URL without a path gives no link: the file is shown instead.
    const NoteHistoryEntry pathless{.id = 2,
                                    .noteURL = QUrl(QStringLiteral("file:")),
                                    .kind = NoteHistoryKind::voiceNote,
                                    .recordedAt = modelNow};
    vm.openInObsidian(pathless);
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], pathless.noteURL);
}

TEST_F(MainWindowViewModelHeadless, TheRecordingCallbacksReachTheCoordinator) {
    MainWindowViewModel& vm = makeModel();
    vm.toggleRecording();
    vm.toggleRecording();
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(vm.recordingState(), RecordingState::idle());
    EXPECT_FALSE(vm.isRecording());
}

} // namespace
} // namespace sorvel
