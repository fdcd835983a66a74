/*
 * Runs VaultErrorPresenter against real temporary folders, where notes wait as files in a queue
 * folder and a flush moves them into the vault. The probe's answer decides whether a flush
 * happens, and the cases read the outcome from the banner, the confirmation, the hidden-note text
 * and the files on disk. The presenter probes while it is constructed, so whatever a case puts on
 * disk before that sets the first state. Afterwards a case moves things along by awaiting
 * noteWasQueued() or recheck(), or by starting the poll. PresenterBench serves the plain cases;
 * those on mounts build a settings store and cover the vault with a tmpfs.
 */
#include "SorvelApp/Support/VaultErrorPresenter.hpp"

#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/PrivateMounts.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include <atomic>
#include <set>

namespace sorvel {
namespace {

using test::awaitTask;
using test::readTextFile;
using test::TemporaryDirectory;
using test::waitFor;
using test::writeTextFile;

// The names sort by the time in them, A before B before C. The first case queues B before A, so a
// flush in name order would show up as the wrong order.
const std::string noteA = "2026-03-05-1407-a1b2-standup.md";
const std::string noteB = "2026-03-05-1408-c3d4.md";
const std::string noteC = "2026-03-05-1409-e5f6-retro.md";

// Drops the callback it is given, so no mount event can start a probe. In these cases a probe
// comes from construction, a poll tick or a call the case makes itself.
class SilentMounts final : public MountChangeSource {
public:
    void start(std::function<void()>) override {}
    void stop() override {}
};

// Each call one microsecond later than the last, so enqueue order is sequence order.
class SteppingClock final : public Clock {
public:
    // exchange returns the old value while storing the next: the first call gives 1772719629.0,
    // the second 1772719629.000001. Doubles of this size are about 0.24 microseconds apart, so the
    // step is not lost to rounding.
    double now() const override { return next_.exchange(next_.load() + 0.000001); }

private:
    // Mutable because now() is const yet has to advance the time.
    mutable std::atomic<double> next_{1772719629.0};
};

// Looks at the folder's direct entries only. The folder has to exist, since directory_iterator
// throws otherwise.
int jsonFilesIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().extension() == ".json" ? 1 : 0;
    return count;
}

// Member order matters: the paths are derived from tmp, and the queue's writer captures written,
// so both must be initialised first. The vault folder is only named here, not created, so a bench
// starts with an unreachable vault until the case makes the folder.
struct PresenterBench {
    TemporaryDirectory tmp{"presenter"};
    std::filesystem::path vault = tmp / "vault";
    std::filesystem::path queueFolder = tmp / "queue";
    // Note texts, as the vault writer got them. Shared with the writer, which the queue keeps
    // and a pooled flush may still hold when the case ends.
    std::shared_ptr<std::vector<std::string>> written =
        std::make_shared<std::vector<std::string>>();
    // The vector has no lock of its own, so read it only after waiting for the flush that fills
    // it.
    std::vector<std::string>& writtenInOrder = *written;
    std::shared_ptr<NoteQueue> queue = std::make_shared<NoteQueue>(
        queueFolder,
        VaultWriter([written = written](const std::string& text, const std::filesystem::path& to) {
            // Recorded before the real write, so an attempt that then fails is in the list too. An
            // empty list therefore means that no write was even tried.
            written->push_back(text);
            VaultWriter().writeContents()(text, to);
        }),
        std::make_shared<SteppingClock>());
    // Raised through a captured this, unlike the copies held by the probe and the folder function,
    // so the bench must outlive its presenter. The cases ensure that by declaring the bench first.
    int settingsOpened = 0;

    // The probe and the folder run on pooled threads too: they hold copies, not the bench.
    std::unique_ptr<VaultErrorPresenter> presenter() {
        // Each call builds a new presenter over the same queue, so notes enqueued before the call
        // are already waiting when it is constructed.
        return std::make_unique<VaultErrorPresenter>(VaultErrorPresenter::Dependencies{
            .probe = [vault = vault] { return VaultProbe::check(vault); },
            .queue = queue,
            .vaultFolder = [vault = vault] { return std::optional(vault); },
            .openVaultSettings = [this] { ++settingsOpened; },
            .mountChanges = std::make_unique<SilentMounts>()});
    }
};

// Takes one presenter from an unreachable vault with an empty queue, through two waiting notes, to
// a flushed queue, and then queues once more while the vault is reachable.
TEST(VaultErrorPresenter, BannerCountsQueuedNotesAndTheNextTickBringsThemHome) {
    PresenterBench bench;
    auto presenter = bench.presenter();
    // Holds without any waiting, because the constructor has already probed and the vault folder
    // does not exist yet.
    EXPECT_TRUE(presenter->hasError());
    EXPECT_EQ(presenter->bannerText(), "Vault unreachable - 0 notes queued");
    // The two escaped bytes are one UTF-8 letter. They must come through the queue's file and the
    // writer unchanged, which the comparisons of the written text check below.
    bench.queue->enqueue("# One\n\nfirst \xC3\xA9\n", noteB);
    EXPECT_EQ(presenter->bannerText(), "Vault unreachable - 1 note queued");
    bench.queue->enqueue("# Two\n", noteA);
    EXPECT_EQ(presenter->bannerText(), "Vault unreachable - 2 notes queued");
    awaitTask(presenter->noteWasQueued()); // still unreachable: nothing flushed
    EXPECT_EQ(bench.queue->pendingCount(), 2);
    EXPECT_FALSE(presenter->lastFlushConfirmation().has_value());

    // Attached before the vault appears, so the count further down covers exactly the flush that
    // the poll brings about.
    QSignalSpy confirmations(presenter.get(), &VaultErrorPresenter::lastFlushConfirmationChanged);
    // Creating the folder announces nothing to the presenter, as SilentMounts reports no changes.
    // The next poll tick has to discover it.
    std::filesystem::create_directories(bench.vault);
    presenter->reachability().startPolling(0.2);
    ASSERT_TRUE(waitFor([&] { return presenter->lastFlushConfirmation().has_value(); }));
    EXPECT_EQ(presenter->lastFlushConfirmation(), "2 notes saved");
    // Order of enqueuing, not of names: noteB went in first and comes out first.
    EXPECT_EQ(bench.writtenInOrder,
              (std::vector<std::string>{"# One\n\nfirst \xC3\xA9\n", "# Two\n"}));
    EXPECT_EQ(readTextFile(bench.vault / noteB), "# One\n\nfirst \xC3\xA9\n");
    EXPECT_EQ(readTextFile(bench.vault / noteA), "# Two\n");
    EXPECT_EQ(jsonFilesIn(bench.queueFolder), 0);
    EXPECT_FALSE(presenter->hasError());
    EXPECT_FALSE(presenter->bannerText().has_value());
    // One signal for the whole flush, not one for each of the two notes.
    EXPECT_EQ(confirmations.count(), 1);

    // The vault was reachable already, so there is no change of state to set off a flush.
    // noteWasQueued() has to do it, and the new text counts this flush alone: 1 note, not 3 in
    // total.
    bench.queue->enqueue("# Three\n", noteC);
    awaitTask(presenter->noteWasQueued());
    EXPECT_EQ(presenter->lastFlushConfirmation(), "1 note saved");
    EXPECT_EQ(readTextFile(bench.vault / noteC), "# Three\n");
    // stopPolling() ends the ticks but not a probe that is already running, so the case waits for
    // that one before its folders are removed.
    presenter->reachability().stopPolling();
    ASSERT_TRUE(waitFor([&] { return !presenter->reachability().isProbing(); }));
}

// An output folder that cannot take notes is named in the banner instead of the vault, and the
// notes wait all the same.
TEST(VaultErrorPresenter, AnUnusableOutputFolderIsNamedWhileItsNotesWait) {
    // The vault folder exists here and could take the notes. Only the probe's answer holds them
    // back.
    PresenterBench bench;
    std::filesystem::create_directories(bench.vault);
    const std::string reason = "The output folder /srv/Meetings doesn't exist.";
    // Built by hand because bench.presenter() would probe the real folder and find it reachable.
    VaultErrorPresenter presenter({
        .probe = [reason] { return VaultReachabilityResult::outputFolderUnusable(reason); },
        .queue = bench.queue,
        .vaultFolder = [vault = bench.vault] { return std::optional(vault); },
        .openVaultSettings = {},
        .mountChanges = std::make_unique<SilentMounts>(),
    });
    // Steps build on each other: the queue is kept from one to the next, so the counts must not
    // decrease.
    const struct {
        int queued;
        std::string banner;
    } cases[] = {
        {0, reason + " 0 notes queued."},
        {1, reason + " 1 note queued."},
        {2, reason + " 2 notes queued."},
    };
    for (const auto& c : cases) {
        // Tops the queue up to the wanted count. The case for 0 adds nothing, the case for 1 adds
        // noteA, and the case for 2 finds one waiting and adds noteB.
        while (bench.queue->pendingCount() < c.queued)
            bench.queue->enqueue("# Note\n", c.queued == 1 ? noteA : noteB);
        // Would flush if the probe answered reachable; here it must leave the queue as it was.
        awaitTask(presenter.noteWasQueued());
        EXPECT_TRUE(presenter.hasError());
        EXPECT_EQ(presenter.bannerText(), c.banner);
    }
    EXPECT_EQ(bench.queue->pendingCount(), 2);
    // The writer records a text before writing it, so this shows that no write was attempted, not
    // merely that none succeeded.
    EXPECT_TRUE(bench.writtenInOrder.empty());
}

// The banner names why the vault keeps its notes waiting as Home does, never a bare
// "unreachable" for a vault that is covered by another drive or whose drive is elsewhere.
TEST(VaultErrorPresenter, TheBannerNamesWhyTheVaultIsAway) {
    using Away = VaultReachabilityResult::Away;
    // One row for each reason, with the same single note waiting, so the rows differ only in the
    // wording before the dash.
    const struct {
        Away away;
        std::string banner;
    } cases[] = {
        {Away::drive, "Vault unreachable - 1 note queued"},
        {Away::notChosen, "No vault chosen - 1 note queued"},
        {Away::changed, "Vault folder changed - 1 note queued"},
        {Away::otherDriveMounted, "Another drive covers the vault - 1 note queued"},
        {Away::driveElsewhere, "Vault drive mounted elsewhere - 1 note queued"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.banner);
        // A new bench for each row gives an empty queue, which keeps the count at 1 throughout.
        PresenterBench bench;
        // The reason text is the same \"away\" in each row and appears in none of the expected
        // banners, so the wording has to come from the Away value.
        VaultErrorPresenter presenter({
            .probe = [away = c.away] { return VaultReachabilityResult::unreachable("away", away); },
            .queue = bench.queue,
            .vaultFolder = [vault = bench.vault] { return std::optional(vault); },
            .openVaultSettings = {},
            .mountChanges = std::make_unique<SilentMounts>(),
        });
        bench.queue->enqueue("# Note\n", noteA);
        awaitTask(presenter.noteWasQueued());
        EXPECT_TRUE(presenter.hasError());
        EXPECT_EQ(presenter.bannerText(), c.banner);
        EXPECT_EQ(bench.queue->pendingCount(), 1);
    }
}

// The notes are queued before the presenter exists. VaultReachability does not call back for the
// state it finds at construction, so the presenter must start this flush itself.
TEST(VaultErrorPresenter, AReachableVaultAtConstructionTakesTheWaitingNotes) {
    PresenterBench bench;
    std::filesystem::create_directories(bench.vault);
    bench.queue->enqueue("a", noteA);
    bench.queue->enqueue("b", noteB);
    auto presenter = bench.presenter();
    // Relies on isFlushing() being true as soon as the constructor returns. If the flush began
    // later, the wait would end at once and the confirmation would still be empty.
    ASSERT_TRUE(waitFor([&] { return !presenter->isFlushing(); }));
    EXPECT_EQ(presenter->lastFlushConfirmation(), "2 notes saved");
    EXPECT_EQ(bench.queue->pendingCount(), 0);
}

// Covers a note that no event announces: the state stays reachable from start to end, so a tick
// has to look at the queue as well as at the vault.
TEST(VaultErrorPresenter, ATickFlushesNotesThatWaitWhileTheVaultIsReachable) {
    PresenterBench bench;
    std::filesystem::create_directories(bench.vault);
    auto presenter = bench.presenter();
    // Queued behind the presenter's back: no edge, no noteWasQueued.
    bench.queue->enqueue("late", noteA);
    presenter->reachability().startPolling(0.05);
    ASSERT_TRUE(waitFor([&] { return presenter->lastFlushConfirmation().has_value(); }));
    EXPECT_EQ(presenter->lastFlushConfirmation(), "1 note saved");
    EXPECT_EQ(readTextFile(bench.vault / noteA), "late");
    // The probe reads the bench: no probe may outlive it.
    presenter->reachability().stopPolling();
    ASSERT_TRUE(waitFor([&] { return !presenter->reachability().isProbing(); }));
}

// A name already taken by different text must block the note. The user's file stays untouched, the
// note stays queued, and the banner explains it although the vault itself is reachable.
TEST(VaultErrorPresenter, NotesThatCannotBeWrittenKeepTheErrorAndSayWhatBlocksThem) {
    PresenterBench bench;
    std::filesystem::create_directories(bench.vault);
    // Same name as the queued note but other contents, which is what makes it a conflict. Equal
    // contents would let the note be dropped from the queue instead.
    writeTextFile(bench.vault / noteA, "the user's own note");
    bench.queue->enqueue("queued text", noteA);
    auto presenter = bench.presenter();
    ASSERT_TRUE(waitFor([&] { return !presenter->isFlushing(); }));
    EXPECT_FALSE(presenter->lastFlushConfirmation().has_value());
    EXPECT_TRUE(presenter->hasError());
    // Names the note by its file name, the same string the banner quotes.
    EXPECT_EQ(presenter->blockedNotes(), std::vector<std::string>{noteA});
    EXPECT_EQ(presenter->bannerText(),
              "\"" + noteA +
                  "\" can't be added to your vault: a different file with that name is already "
                  "there. Rename or move that file and Sorvel will add the note.");
    EXPECT_EQ(readTextFile(bench.vault / noteA), "the user's own note");

    // A second conflict moves the banner to its plural wording: with two notes blocked it names
    // the first and counts the rest, hence \"1 more note\".
    writeTextFile(bench.vault / noteB, "another page of the user's");
    bench.queue->enqueue("second queued text", noteB);
    test::awaitTask(presenter->noteWasQueued());
    EXPECT_EQ(presenter->bannerText(),
              "\"" + noteA +
                  "\" and 1 more note can't be added to your vault: different files with those "
                  "names are already there. Rename or move them and Sorvel will add the notes.");
}

// The first flush saves one note; the second empties the queue without writing. The confirmation
// must then stay at \"1 note saved\" rather than turn to zero or disappear.
TEST(VaultErrorPresenter, AFlushThatWritesNothingKeepsTheEarlierConfirmation) {
    PresenterBench bench;
    std::filesystem::create_directories(bench.vault);
    bench.queue->enqueue("a", noteA);
    auto presenter = bench.presenter();
    ASSERT_TRUE(waitFor([&] { return !presenter->isFlushing(); }));
    EXPECT_EQ(presenter->lastFlushConfirmation(), "1 note saved");
    writeTextFile(bench.vault / noteB, "b");
    bench.queue->enqueue("b", noteB); // already there byte for byte: dropped, not counted
    awaitTask(presenter->noteWasQueued());
    EXPECT_EQ(bench.queue->pendingCount(), 0);
    EXPECT_EQ(presenter->lastFlushConfirmation(), "1 note saved");
}

TEST(VaultErrorPresenter, WithoutAVaultTheProbeSaysSoAndNothingFlushes) {
    PresenterBench bench;
    bench.queue->enqueue("a", noteA);
    // Both the probe and the folder function say there is no vault, the latter with an empty
    // optional, so there is nowhere to write even if a flush were tried.
    VaultErrorPresenter presenter(
        {.probe =
             [] {
                 return VaultReachabilityResult::unreachable("No vault folder configured yet -- "
                                                             "finish onboarding or choose one in "
                                                             "Settings.");
             },
         .queue = bench.queue,
         .vaultFolder = [] { return std::optional<std::filesystem::path>(); },
         .openVaultSettings = [&] { ++bench.settingsOpened; },
         .mountChanges = std::make_unique<SilentMounts>()});
    // Compares the whole result, reason included, straight after construction: the probe's answer
    // is kept as it was given.
    EXPECT_EQ(
        presenter.reachability().state(),
        VaultReachabilityResult::unreachable(
            "No vault folder configured yet -- finish onboarding or choose one in Settings."));
    // No Away value was passed, and the banner falls back to the general wording. The long reason
    // stays in the state and is not shown in the banner.
    EXPECT_EQ(presenter.bannerText(), "Vault unreachable - 1 note queued");
    // Only opens the settings, once. The waiting note is neither flushed nor dropped by it.
    presenter.chooseVault();
    EXPECT_EQ(bench.settingsOpened, 1);
    EXPECT_EQ(bench.queue->pendingCount(), 1);
}

// A first start with nothing learned and the share away: the folder at the vault path is used,
// provisionally. Once the share is mounted over it, the share is the vault at once: the notes
// waiting land on it, and every note written meanwhile into the folder now under it is named,
// however it got there (the queue's flush, a meeting written straight into the vault or into
// its output folder).
TEST(VaultErrorPresenterOnMounts,
     AShareMountedOverAProvisionalVaultTakesTheNotesAndNamesTheHidden) {
    // The cases on mounts need to mount over a folder. Where that cannot be done, unavailable()
    // holds the reason and the case is skipped instead of failing.
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    // The three rows cover the ways a note can get into the folder before the share arrives.
    // hidden is relative to the vault, so the last row carries the output folder in front.
    const struct {
        const char* name;
        const char* outputFolder; // empty: the vault itself
        bool straight;            // written by the note writer itself, not flushed from the queue
        std::string hidden;       // the note under the share, as named to the user
    } cases[] = {
        {"flushed from the queue", "", false, noteA},
        {"written straight into the vault", "", true, noteA},
        {"written straight into the output folder", "Meetings", true, "Meetings/" + noteA},
    };
    // As Sorvel writes its notes: what it wrote never proves a folder the user's vault.
    const auto sorvelsNote = [](const char* title) {
        return "# " + std::string(title) + "\n\n" +
               std::string(NoteRenderer::transcriptStartMarker) + "\nwords\n" +
               std::string(NoteRenderer::transcriptEndMarker) + "\n";
    };
    const std::string standup = sorvelsNote("Standup");
    const std::string retro = sorvelsNote("Retro");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, and with it the memory file, so each row starts with nothing learned
        // about the vault path.
        TemporaryDirectory tmp("provisional");
        QStringList notified;
        const std::filesystem::path vault = tmp / "Vault";
        std::filesystem::create_directories(vault);
        // Mounts are read from this process's real table, so a tmpfs mounted below is seen as a
        // real change. The fstab path lies in the temporary folder and no row writes it, so the
        // machine's own entries play no part.
        auto store =
            std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>(),
                                               std::make_shared<VaultPlace>(VaultPlace::Request{
                                                   .memoryFile = tmp / "vaults.json",
                                                   .mounts = {.mountInfo = "/proc/self/mountinfo",
                                                              .fstab = tmp / "fstab",
                                                              .mountUnitFolders = {}}}));
        store->setVaultPath(vault.string());
        if (*c.outputFolder != '\0')
            store->setOutputFolder(std::string(c.outputFolder));
        auto queue =
            std::make_shared<NoteQueue>(tmp / "queue", NotesDestination::writer(store), nullptr);
        // Waiting before the presenter is built, while the plain folder is still the vault, so
        // this note ends up in the folder that is covered later.
        if (!c.straight)
            queue->enqueue(standup, noteA);
        VaultErrorPresenter presenter(
            {.probe = [store] { return NotesDestination::probeVault(*store); },
             .queue = queue,
             .vaultFolder = [store] { return NotesDestination::prepareForWriting(*store); },
             .openVaultSettings = {},
             .mountChanges = std::make_unique<SilentMounts>(),
             .hiddenNotes = {.seen = {},
                             .notify = [&notified](const QString& text) { notified << text; }}});
        // Writes past the queue, so the presenter gets no word of this note. It must still be
        // named once it is hidden.
        if (c.straight) {
            // As a meeting's note is written while the folder is the vault.
            const auto destination = NotesDestination::prepareForWriting(*store);
            ASSERT_TRUE(destination);
            NotesDestination::writer(store).write(standup, noteA, *destination);
        } else {
            awaitTask(presenter.noteWasQueued());
            EXPECT_EQ(presenter.lastFlushConfirmation(), "1 note saved");
        }
        ASSERT_TRUE(std::filesystem::exists(vault / c.hidden)) << "the folder there is used";

        // From here on the vault path leads to the empty tmpfs. The note written before is still
        // in the folder below but cannot be reached by that path.
        ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/notes"));
        // The share proves itself: it holds the user's vault.
        std::filesystem::create_directories(vault / ".obsidian");
        // A second note makes the presenter look at the vault again and shows where notes go now:
        // to the share, not to the folder below.
        queue->enqueue(retro, noteC);
        awaitTask(presenter.noteWasQueued());
        const std::string destination =
            *c.outputFolder != '\0' ? (std::filesystem::path(c.outputFolder) / noteC).string()
                                    : noteC;
        EXPECT_TRUE(std::filesystem::exists(vault / destination)) << "on the share";
        EXPECT_EQ(queue->pendingCount(), 0);
        // The note hidden is told on its own, never beside the confirmation of another.
        EXPECT_EQ(presenter.lastFlushConfirmation(), "1 note saved");
        const QString told = QString::fromStdString(
            "Your vault's drive or share was mounted over the folder Sorvel had written a note "
            "into: " +
            c.hidden + ". The note is hidden under the drive until it is unmounted.");
        EXPECT_EQ(presenter.hiddenNotes().text(), told);
        // Exactly one notice, although the presenter has both probed and flushed since the mount.
        EXPECT_EQ(notified, QStringList{told});
        ASSERT_TRUE(store->vaultPlace().learned(vault)->proven);

        // Unmounting takes the share's files away with it and uncovers the folder below, so its
        // real contents can be listed.
        ASSERT_TRUE(mounts.unmount(vault));
        // Collected as paths relative to the vault, so they compare directly with hidden. A retro
        // note in the set would mean that a write had gone under the share.
        std::set<std::string> bare;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(vault))
            if (entry.is_regular_file())
                bare.insert(std::filesystem::relative(entry.path(), vault).string());
        EXPECT_EQ(bare, std::set<std::string>{c.hidden}) << "only the note the user was told of";
        // The folder exists and was accepted at the start of the row, but the share has been
        // learned since, so the bare folder no longer passes for the vault.
        EXPECT_FALSE(NotesDestination::probeVault(*store).isReachable())
            << "the share is the vault";
    }
}

// A vault on the home disk (proven by the user's notes in it, or chosen empty), covered by a
// drive that does not prove itself (photos, an empty disk, one loose Markdown file): the meeting
// meanwhile waits, and once the drive is taken off the folder is the vault again, the waiting
// note lands in it, and no note is said to be hidden.
TEST(VaultErrorPresenterOnMounts, AVaultCoveredByADriveNotTakenIsTheVaultOnceItIsOff) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    // What the covering drive holds. None of the three proves a vault, and the trace prints them
    // as 0, 1 and 2.
    enum class Holding { photos, nothing, readme };
    // Six combinations in all, each with its own folders, memory file and queue.
    for (const bool proven : {true, false})
        for (const Holding holding : {Holding::photos, Holding::nothing, Holding::readme}) {
            SCOPED_TRACE(testing::Message() << (proven ? "proven" : "provisional") << ", drive "
                                            << static_cast<int>(holding));
            TemporaryDirectory tmp("covered-not-taken");
            QStringList notified;
            const std::filesystem::path vault = tmp / "Vault";
            std::filesystem::create_directories(vault);
            // Proof is the settings folder together with a note of the user's own. Without it the
            // folder is empty and rests on having been chosen.
            if (proven) {
                std::filesystem::create_directories(vault / ".obsidian");
                writeTextFile(vault / "Ideas.md", "# Ideas\n");
            }
            auto store = std::make_shared<AppSettingsStore>(
                std::make_shared<InMemoryUserDefaults>(),
                std::make_shared<VaultPlace>(
                    VaultPlace::Request{.memoryFile = tmp / "vaults.json",
                                        .mounts = {.mountInfo = "/proc/self/mountinfo",
                                                   .fstab = tmp / "fstab",
                                                   .mountUnitFolders = {}}}));
            store->setVaultPath(vault.string());
            // Done for both kinds of folder, before any drive covers it, so it is the folder on
            // the home disk that was chosen.
            store->vaultPlace().choose(vault);
            auto queue = std::make_shared<NoteQueue>(tmp / "queue", NotesDestination::writer(store),
                                                     nullptr);
            VaultErrorPresenter presenter(
                {.probe = [store] { return NotesDestination::probeVault(*store); },
                 .queue = queue,
                 .vaultFolder = [store] { return NotesDestination::prepareForWriting(*store); },
                 .openVaultSettings = {},
                 .mountChanges = std::make_unique<SilentMounts>(),
                 .hiddenNotes = {.seen = {}, .notify = [&notified](const QString& text) {
                                     notified << text;
                                 }}});
            // The folder must have been accepted before the drive comes, or the return at the end
            // would prove nothing.
            ASSERT_TRUE(presenter.reachability().state().isReachable());
            // A note Sorvel wrote there before.
            NotesDestination::writer(store).write(
                "# Standup\n\n" + std::string(NoteRenderer::summaryStartMarker) + "\n", noteA,
                vault);

            ASSERT_TRUE(mounts.mountTmpfs(vault, "stick"));
            // Written after the mount, so the file lands on the drive and the vault below keeps
            // its contents. For Holding::nothing the drive stays empty.
            if (holding == Holding::photos)
                writeTextFile(vault / "IMG_0001.jpg", "jpeg");
            if (holding == Holding::readme)
                writeTextFile(vault / "README.md", "# Read me\n");
            queue->enqueue("# Retro\n", noteC);
            // The last state known was reachable, and neither a tick nor a mount event comes in
            // between. noteWasQueued() therefore has to probe before flushing, or the note would
            // be written onto the drive.
            awaitTask(presenter.noteWasQueued());
            EXPECT_EQ(presenter.bannerText(), "Another drive covers the vault - 1 note queued");
            EXPECT_FALSE(std::filesystem::exists(vault / noteC)) << "nothing on the drive";

            ASSERT_TRUE(mounts.unmount(vault));
            // Finds the folder reachable again, and that change of state sets off the flush. The
            // recheck need not cover the flush, so the queue is waited for separately.
            awaitTask(presenter.reachability().recheck());
            ASSERT_TRUE(waitFor([&] { return queue->pendingCount() == 0; }));
            EXPECT_TRUE(presenter.reachability().state().isReachable())
                << presenter.reachability().state().reason;
            EXPECT_EQ(presenter.bannerText(), std::nullopt);
            EXPECT_TRUE(std::filesystem::exists(vault / noteC)) << "written into the vault";
            EXPECT_TRUE(std::filesystem::exists(vault / noteA));
            // noteA did lie under the drive for a while, but the drive was not taken as the vault,
            // so there is nothing to tell the user.
            EXPECT_EQ(presenter.hiddenNotes().text(), std::nullopt);
            EXPECT_TRUE(notified.isEmpty()) << notified.join("|").toStdString();
            EXPECT_FALSE(store->vaultPlace().consider(vault).needsQuestion);
        }
}

// With nothing learned, the vault path holding Obsidian's settings (opened before the share was
// mounted) is proven on the system disk; the note written there is named once the real share is
// mounted over it and taken, first as hidden under the drive, then, with the drive off and after
// a restart, as in that folder again, and no more once the user moved it out of that folder.
TEST(VaultErrorPresenterOnMounts, NotesUnderATakenShareAreToldAsTheyStand) {
    // Follows one note through four situations: covered by the share, uncovered, uncovered after a
    // restart, and moved away by the user.
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("proven-covered");
    const std::filesystem::path vault = tmp / "Vault";
    // Made before the store learns the path, so the first probe already finds the plain folder
    // proven.
    std::filesystem::create_directories(vault / ".obsidian");
    auto store =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>(),
                                           std::make_shared<VaultPlace>(VaultPlace::Request{
                                               .memoryFile = tmp / "vaults.json",
                                               .mounts = {.mountInfo = "/proc/self/mountinfo",
                                                          .fstab = tmp / "fstab",
                                                          .mountUnitFolders = {}}}));
    store->setVaultPath(vault.string());
    auto queue =
        std::make_shared<NoteQueue>(tmp / "queue", NotesDestination::writer(store), nullptr);
    QStringList notified;
    // A factory, so that a second presenter can be built over the same store and queue. That
    // stands in for a restart: what is remembered lives in the store, not in the presenter.
    const auto presenter = [&] {
        return std::make_unique<VaultErrorPresenter>(VaultErrorPresenter::Dependencies{
            .probe = [store] { return NotesDestination::probeVault(*store); },
            .queue = queue,
            .vaultFolder = [store] { return NotesDestination::prepareForWriting(*store); },
            .openVaultSettings = {},
            .mountChanges = std::make_unique<SilentMounts>(),
            .hiddenNotes = {.seen = NotesDestination::hiddenNotesSeen(store),
                            .notify = [&notified](const QString& text) { notified << text; }}});
    };
    auto first = presenter();
    ASSERT_TRUE(first->reachability().state().isReachable());
    ASSERT_TRUE(store->vaultPlace().learned(vault)->proven);
    // Written directly into the folder on the system disk, so no queue or flush takes part in this
    // case.
    NotesDestination::writer(store).write("# Standup\n", noteA, vault);

    ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/vault"));
    std::filesystem::create_directories(vault / ".obsidian");
    // No note is queued here; the recheck alone must notice the new mount and work out the text
    // about the hidden note.
    awaitTask(first->reachability().recheck());
    EXPECT_TRUE(first->reachability().state().isReachable());
    const QString covered = QString::fromStdString(
        "Your vault's drive or share was mounted over the folder Sorvel had written a note into: " +
        noteA + ". The note is hidden under the drive until it is unmounted.");
    EXPECT_EQ(first->hiddenNotes().text(), covered);
    EXPECT_EQ(notified, QStringList{covered});

    // The note is reachable again, so the text has to change from hidden to lying in the folder,
    // although the share remains the vault.
    ASSERT_TRUE(mounts.unmount(vault));
    awaitTask(first->reachability().recheck());
    const QString inTheFolder = QString::fromStdString(
        "Sorvel had written a note into the folder your vault's drive or share is mounted on: " +
        noteA +
        ". The drive isn't there now, so the note is in that folder again; move it into your "
        "vault once the drive is back.");
    EXPECT_EQ(first->hiddenNotes().text(), inTheFolder);
    // The first presenter goes before the second is built, and the notices are cleared, so those
    // counted next come from the second one only.
    first.reset();
    notified.clear();
    auto second = presenter();
    // Read without waiting: the constructor has to work out the text from the store and the folder
    // as they are now.
    EXPECT_EQ(second->hiddenNotes().text(), inTheFolder) << "after a restart, as it stands";
    EXPECT_EQ(notified, QStringList{inTheFolder});

    // The user moves it out of that folder (to put it on the share): nothing is hidden any more.
    std::filesystem::rename(vault / noteA, tmp / noteA);
    awaitTask(second->reachability().recheck());
    EXPECT_EQ(second->hiddenNotes().text(), std::nullopt);
    // A new, empty tmpfs, so the settings folder has to be made on it again. Covering the folder
    // once more must not revive the text for a note that has left it.
    ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/vault"));
    std::filesystem::create_directories(vault / ".obsidian");
    awaitTask(second->reachability().recheck());
    EXPECT_EQ(second->hiddenNotes().text(), std::nullopt);
    // The record of the note is gone from the store as well, not just from the presenter's text.
    EXPECT_TRUE(store->vaultPlace().hiddenNotes(vault).empty());
}

} // namespace
} // namespace sorvel
