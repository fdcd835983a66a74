// Where notes are, for Home and the panel, from the one index of the vault that the application
// keeps current: a refresh, a panel's look and a minute of idling open no note file, and a note
// Sorvel writes is the only one read.
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelApp/Support/NoteIndexService.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/CountingNoteFileReader.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

constexpr double weekNow = 1772971200.0;

class NoteWhereaboutsHeadless : public ::testing::Test {
protected:
    NoteWhereaboutsHeadless() {
        std::filesystem::create_directories(vault / "Ideas");
        // Notes of the week: one as written, one renamed and written into, and the newest, the
        // panel's last note, deleted.
        note("Kept.md", "---\nid: 2026-03-08-1150-a1b2\n---\n\n# Kept\n");
        note("Moved.md", "---\nid: 2026-03-08-1151-c3d4\n---\n\n# Moved\n");
        note("Deleted.md", "---\nid: 2026-03-08-1152-e5f6\n---\n\n# Deleted\n");
        std::filesystem::rename(vault / "Moved.md", vault / "Ideas" / "Mine.md");
        test::writeTextFile(vault / "Ideas" / "Mine.md",
                            "---\nid: 2026-03-08-1151-c3d4\n---\n\n# Moved\n\nMine.\n");
        std::filesystem::remove(vault / "Deleted.md");
        // Other notes and attachments of the vault.
        for (int i = 0; i < 50; ++i) {
            test::writeTextFile(vault / "Ideas" / ("Idea " + std::to_string(i) + ".md"),
                                "# Idea " + std::to_string(i) + "\n");
            test::writeTextFile(vault / "Ideas" / ("Picture " + std::to_string(i) + ".png"), "png");
        }
    }

    void note(const std::string& name, const std::string& text) {
        test::writeTextFile(vault / name, text);
        clock->date += 1;
        history->record(QUrl::fromLocalFile(QString::fromStdString((vault / name).string())),
                        NoteHistoryKind::voiceNote, weekNow - 60);
    }

    // The service, started and done with its first look at the vault.
    NoteIndexService& startService() {
        service = std::make_unique<NoteIndexService>(NoteIndexService::Request{
            .index = index,
            .folders = [this] { return std::vector<std::filesystem::path>{vault}; },
            .checkInterval = std::chrono::milliseconds(0)});
        QSignalSpy changed(service.get(), &NoteIndexService::changed);
        service->start();
        EXPECT_TRUE(test::waitFor([&] { return changed.count() >= 1 && !service->checking(); }));
        return *service;
    }

    MainWindowViewModel& makeHome() {
        home = std::make_unique<MainWindowViewModel>(MainWindowViewModel::Request{
            .historyStore = history.get(),
            .vaultReachable = [] { return true; },
            .modelReady = [] { return true; },
            .watchEnabled = [] { return false; },
            .vaultFolders = [this] { return std::vector<std::filesystem::path>{vault}; },
            .searchNotes = true,
            .noteIndex = index,
            .recordShortcutLabel = {},
            .dictateTrigger = {},
            .isRecording = [] { return false; },
            .toggleRecording = [] {},
            .recordingState = [] { return RecordingState::idle(); },
            .openHandler = [](const QUrl&) {},
            .revealHandler = [](const QUrl&) {},
            .opener = nullptr,
        });
        return *home;
    }

    // What the panel asks at every change it hears of: where its last note is now.
    NoteHistoryWhereabouts::Lookup panelLooksUp() const {
        return NoteHistoryWhereabouts::lookUp(
            history, vault / "Deleted.md", [this](const NoteHistoryEntry& entry) {
                return NoteHistoryWhereabouts::Places{
                    .vault = vault,
                    .recordedNow = entry.noteURL.toLocalFile().toStdString(),
                    .lastSeenNow = entry.lastSeenURL
                                       ? std::optional<std::filesystem::path>(
                                             entry.lastSeenURL->toLocalFile().toStdString())
                                       : std::nullopt,
                    .vaultThere = true,
                    .noteIndex = index};
            });
    }

    MainWindowViewModel::NotePlace placeOf(const QString& name) const {
        for (const auto& entry : home->recentNotes())
            if (entry.noteURL.fileName() == name)
                return home->placeOf(entry);
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return MainWindowViewModel::NotePlace::stillLooking;
    }

    test::TemporaryDirectory folder{"whereabouts"};
    const std::filesystem::path vault = folder.path() / "Vault";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(weekNow);
    std::shared_ptr<NoteHistoryStore> history = std::make_shared<NoteHistoryStore>(
        folder.path() / "history", clock, QLocale(QLocale::English, QLocale::UnitedKingdom));
    std::shared_ptr<test::CountingNoteFileReader> reader =
        std::make_shared<test::CountingNoteFileReader>();
    std::shared_ptr<VaultNoteIndex> index = std::make_shared<VaultNoteIndex>(
        VaultNoteIndex::Request{.reader = reader, .storeFile = folder.path() / "index"});
    std::unique_ptr<NoteIndexService> service;
    std::unique_ptr<MainWindowViewModel> home;
};

TEST_F(NoteWhereaboutsHeadless, HomeListsWhereEachNoteIsAndASecondRefreshReadsNoNoteFile) {
    startService();
    MainWindowViewModel& vm = makeHome();
    using Place = MainWindowViewModel::NotePlace;
    reader->reset();

    vm.refresh();

    EXPECT_EQ(placeOf(QStringLiteral("Kept.md")), Place::inVault);
    EXPECT_EQ(placeOf(QStringLiteral("Moved.md")), Place::inVault);
    EXPECT_EQ(placeOf(QStringLiteral("Deleted.md")), Place::elsewhere);
    EXPECT_EQ(vm.weekLine().toStdString(),
              "This week: 0 meetings and 2 voice notes became 2 notes in your vault");
    reader->reset();
    QSignalSpy announced(&vm, &MainWindowViewModel::recentNotesChanged);

    vm.refresh();

    EXPECT_EQ(reader->count(), 0u);
    EXPECT_EQ(placeOf(QStringLiteral("Moved.md")), Place::inVault);
    EXPECT_EQ(placeOf(QStringLiteral("Deleted.md")), Place::elsewhere);
    // No search of its own runs to announce the notes again.
    QCoreApplication::processEvents();
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(NoteWhereaboutsHeadless, AMinuteOfIdlingOpensNoNoteFileAndANoteWrittenReadsNoOther) {
    NoteIndexService& notes = startService();
    MainWindowViewModel& vm = makeHome();
    reader->reset();

    // A minute of idling, main window open: Home refreshes every 5 s, the panel hears of a
    // change of the vault's state as often, and the index looks at the vault every 30 s.
    for (int second = 0; second <= 60; second += 5) {
        vm.refresh();
        const auto lookup = panelLooksUp();
        EXPECT_EQ(lookup.now, std::nullopt);
        EXPECT_FALSE(lookup.search) << "the panel is offered a walk of the vault";
        if (second % 30 == 0) {
            notes.check();
            ASSERT_TRUE(test::waitFor([&] { return !notes.checking(); }));
        }
    }

    EXPECT_EQ(reader->opened(), std::vector<std::filesystem::path>{});
    // A note Sorvel writes: that one is read, no other.
    const auto written = vault / "Ideas" / "Fresh.md";
    test::writeTextFile(written, "---\nid: 2026-03-08-1153-a7b8\n---\n\n# Fresh\n");
    QSignalSpy changed(&notes, &NoteIndexService::changed);
    notes.noteWritten(written);
    ASSERT_TRUE(test::waitFor([&] { return changed.count() >= 1 && !notes.checking(); }));
    EXPECT_EQ(reader->opened(), std::vector<std::filesystem::path>{written});
}

TEST_F(NoteWhereaboutsHeadless, ANoteItsUserRenamesIsFoundWithoutWaitingForTheNextCheck) {
    NoteIndexService& notes = startService();
    MainWindowViewModel& vm = makeHome();
    vm.refresh();
    ASSERT_EQ(placeOf(QStringLiteral("Kept.md")), MainWindowViewModel::NotePlace::inVault);
    QSignalSpy changed(&notes, &NoteIndexService::changed);

    std::filesystem::rename(vault / "Kept.md", vault / "Ideas" / "Filed.md");

    // The file system tells of it; Home asks again when the index says it changed.
    ASSERT_TRUE(test::waitFor([&] { return changed.count() >= 1 && !notes.checking(); }));
    vm.refresh();
    EXPECT_EQ(placeOf(QStringLiteral("Kept.md")), MainWindowViewModel::NotePlace::inVault);
    const auto kept = std::find_if(vm.recentNotes().begin(), vm.recentNotes().end(),
                                   [](const NoteHistoryEntry& entry) {
                                       return entry.noteURL.fileName() == QStringLiteral("Kept.md");
                                   });
    ASSERT_NE(kept, vm.recentNotes().end());
    EXPECT_EQ(history->recent(10).size(), 3u);
    bool seenFiled = false;
    for (const auto& entry : history->recent(10))
        seenFiled = seenFiled || (entry.lastSeenURL && entry.lastSeenURL->fileName() == "Filed.md");
    EXPECT_TRUE(seenFiled) << "the history keeps where the note lies now";
}

} // namespace
} // namespace sorvel
