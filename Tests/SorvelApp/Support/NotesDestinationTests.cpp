/*
 * Checks how the vault path and output folder held in an AppSettingsStore turn into the folder
 * notes go to, and what is answered when that folder can't take them. Plain path rules run as
 * tables of settings over in-memory defaults, while the probing tests work on real folders, links
 * and tmpfs mounts in a temporary directory. In the drive tests the order of steps carries the
 * meaning: a mount is seen through the store's vault place first, and only then taken away or
 * covered. The probe, prepareForWriting, a NoteQueue and, for the watch folder,
 * WatchFolderSupervisor are then asked about the same path, and a look at the folder shows whether
 * anything was made there. Tests that can't do without mounts are skipped where private mounts are
 * unavailable.
 */
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include "Support/PrivateMounts.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;

// An unset, empty or relative vault gives no destination, whatever the output folder says. An
// empty output folder counts as unset, an absolute one replaces the vault, and a relative one is
// appended as typed: "/abs/Vault" with " spaced " keeps both spaces. Only "~" and "~/..." stand
// for the home folder, so "~other/Vault" is refused.
TEST(NotesDestination, FollowsTheVaultAndOutputFolderSettings) {
    // Read from the environment and not fixed, so the tilde rows expect whatever home folder the
    // test runs under.
    const std::string home = std::getenv("HOME");
    const struct {
        std::optional<std::string> vault, output;
        std::optional<fs::path> destination;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "Notes", std::nullopt},
        {"/abs/Vault", std::nullopt, fs::path("/abs/Vault")},
        {"/abs/Vault", "", fs::path("/abs/Vault")},
        {"/abs/Vault", "a/b", fs::path("/abs/Vault/a/b")},
        {"/abs/Vault", "/elsewhere/notes", fs::path("/elsewhere/notes")},
        {"/abs/Vault", " spaced ", fs::path("/abs/Vault/ spaced ")},
        {"~/Vault", "Meetings", fs::path(home) / "Vault" / "Meetings"},
        {"~", std::nullopt, fs::path(home)},
        {"Vault", "Meetings", std::nullopt},
        {"./Vault", std::nullopt, std::nullopt},
        {"~other/Vault", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new store for each row, so an unset value really is unset and not left over from the
        // row before.
        AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
        store.setVaultPath(c.vault);
        store.setOutputFolder(c.output);
        // Compares whole optionals: a row that expects nullopt fails if any path comes back, even
        // an empty one.
        EXPECT_EQ(NotesDestination::resolve(store), c.destination)
            << c.vault.value_or("(none)") << " + " << c.output.value_or("(none)");
    }
}

// The vault comes first and the notes folder second, and the vector comparison holds that order.
// With no output folder both would be "/abs/Vault", which is then listed once. Without a usable
// vault the list is empty, even though "Notes" or "Meetings" is set.
TEST(NotesDestination, VaultFoldersAreTheVaultAndItsNotesFolder) {
    const struct {
        std::optional<std::string> vault, output;
        std::vector<fs::path> folders;
    } cases[] = {
        {std::nullopt, "Notes", {}},
        {"Vault", "Meetings", {}},
        {"/abs/Vault", std::nullopt, {"/abs/Vault"}},
        {"/abs/Vault", "Meetings", {"/abs/Vault", "/abs/Vault/Meetings"}},
        {"/abs/Vault", "/elsewhere/notes", {"/abs/Vault", "/elsewhere/notes"}},
    };
    for (const auto& c : cases) {
        AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
        store.setVaultPath(c.vault);
        store.setOutputFolder(c.output);
        EXPECT_EQ(NotesDestination::vaultFolders(store), c.folders)
            << c.vault.value_or("(none)") << " + " << c.output.value_or("(none)");
    }
}

// A note recorded by one path to the vault is spelled as the vault is set now, whichever of a
// link and the real folder each names; a note in no vault folder stays where it was recorded.
TEST(NotesDestination, ANoteReachedByAnotherPathIsSpelledAsTheVaultIsNow) {
    test::TemporaryDirectory tmp("links");
    const auto real = tmp / "Real" / "Vault";
    const auto realOutput = tmp / "Share" / "Notes";
    fs::create_directories(real / "Notes");
    fs::create_directories(realOutput);
    fs::create_directories(tmp / "Elsewhere");
    // The link stands for the vault's parent, not the vault itself, so Link/Vault and Real/Vault
    // differ in the middle of the path. Comparing the text of the two, or looking only at whether
    // the vault folder is a link, would miss that they are one folder.
    fs::create_directory_symlink(tmp / "Real", tmp / "Link");
    fs::create_directory_symlink(tmp / "Share", tmp / "ShareLink");
    const auto link = tmp / "Link" / "Vault";
    // These notes have to exist. The "gone" row has no file behind it and keeps its recorded path
    // Link/Vault/Notes/gone.md, although its folder is the vault's, while a.md recorded the same
    // way becomes Real/Vault/Notes/a.md.
    test::writeTextFile(real / "Notes" / "a.md", "# A\n");
    test::writeTextFile(realOutput / "b.md", "# B\n");
    test::writeTextFile(tmp / "Elsewhere" / "c.md", "# C\n");
    const struct {
        const char* situation;
        fs::path vault;
        std::optional<std::string> output;
        fs::path recorded;
        fs::path now;
    } cases[] = {
        {"recorded through a link, vault set by its real path", real, std::nullopt,
         link / "Notes" / "a.md", real / "Notes" / "a.md"},
        {"recorded by the real path, vault set through a link", link, std::nullopt,
         real / "Notes" / "a.md", link / "Notes" / "a.md"},
        {"as the vault is set", real, std::nullopt, real / "Notes" / "a.md",
         real / "Notes" / "a.md"},
        {"in an output folder of its own, recorded through a link", real, realOutput.string(),
         tmp / "ShareLink" / "Notes" / "b.md", realOutput / "b.md"},
        {"in no vault folder", real, std::nullopt, tmp / "Elsewhere" / "c.md",
         tmp / "Elsewhere" / "c.md"},
        {"gone", real, std::nullopt, link / "Notes" / "gone.md", link / "Notes" / "gone.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
        store.setVaultPath(c.vault.string());
        store.setOutputFolder(c.output);
        // Path equality compares spelling, not the file reached, so a note left under its link
        // path fails here even though it opens the same file.
        EXPECT_EQ(NotesDestination::notePathNow(store, c.recorded), c.now);
    }
}

// With HOME gone no other source of a home folder is expected to step in, and "~/Vault" must not
// be taken literally as a folder named "~".
TEST(NotesDestination, ATildeVaultWithoutAHomeIsNoVault) {
    ScopedVariable home("HOME", std::nullopt);
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
    store.setVaultPath("~/Vault");
    EXPECT_EQ(NotesDestination::resolve(store), std::nullopt);
}

TEST(NotesDestinationProbe, ProbesTheFolderNotesAreWrittenTo) {
    test::TemporaryDirectory vault("vault");
    fs::create_directories(vault / "Meetings");
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());

    // The whole result is compared, so both the words shown to the user and the notChosen cause
    // are held here. A change to the message has to be made in this test too.
    EXPECT_EQ(NotesDestination::probeVault(store),
              VaultReachabilityResult::unreachable(
                  "No vault folder configured yet -- finish onboarding or choose one in Settings.",
                  VaultReachabilityResult::Away::notChosen));
    store.setVaultPath("");
    EXPECT_FALSE(NotesDestination::probeVault(store).isReachable());

    // The same store now gets a real vault whose Meetings folder exists, so the earlier refusal
    // must not stick to the store.
    store.setVaultPath(vault.path().string());
    store.setOutputFolder("Meetings");
    EXPECT_TRUE(NotesDestination::probeVault(store).isReachable());
}

// Why the vault cannot take notes is told apart, for the words that say so: no vault, its folder
// missing on a disk that is there, a folder that takes no file, a path now leading to another
// folder, a drive that does not show the vault mounted over it.
TEST(NotesDestinationProbe, WhyTheVaultCannotTakeNotesIsToldApart) {
    using Away = VaultReachabilityResult::Away;
    test::TemporaryDirectory tmp("probe-why");
    const fs::path present = tmp / "Present";
    const fs::path locked = tmp / "Locked";
    fs::create_directories(present);
    fs::create_directories(locked);
    test::writeTextFile(tmp / "file", "x");
    // A folder that takes no file: read-only to this user, or for root a read-only drive.
    test::PrivateMounts mounts;
    // Permission bits don't hold root back, so mode 0500 would still let root create files. Root
    // gets a read-only drive instead, which refuses writes from it as well.
    if (::geteuid() == 0) {
        if (!mounts.unavailable().empty())
            GTEST_SKIP() << mounts.unavailable();
        ASSERT_TRUE(mounts.mountTmpfs(locked, "locked-drive"));
        // Remounting changes the flags of the tmpfs already mounted at this path, which is why it
        // has to be mounted first. Source, type and data are ignored or not needed for that, hence
        // the null arguments.
        ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    } else {
        ::chmod(locked.c_str(), 0500);
    }
    const struct {
        const char* name;
        std::optional<std::string> vault;
        bool reachable;
        Away away;
    } cases[] = {
        {"no vault", std::nullopt, false, Away::notChosen},
        {"a relative path", "Vault", false, Away::notChosen},
        {"the folder gone", (tmp / "Gone").string(), false, Away::folder},
        {"a file in its place", (tmp / "file").string(), false, Away::folder},
        {"a folder that takes no file", locked.string(), false, Away::unwritable},
        {"there", present.string(), true, Away::drive},
        {"a link re-pointed to another folder", (tmp / "Link").string(), false, Away::changed},
        {"a drive showing no vault mounted over it", (tmp / "Covered").string(), false,
         Away::otherDriveMounted},
    };
    // One store serves both the first look and the table. The last two rows depend on it: they are
    // refused because of what was seen at those paths earlier, not because of what a first probe
    // would find there.
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
    // Vaults seen first, then changed under their paths.
    fs::create_directories(tmp / "Real" / ".obsidian");
    // Real and Covered hold an .obsidian folder when first probed. What shows up at their paths
    // later, the Present folder and an empty tmpfs, has none.
    fs::create_directories(tmp / "Covered" / ".obsidian");
    fs::create_directory_symlink(tmp / "Real", tmp / "Link");
    for (const char* seen : {"Link", "Covered"}) {
        store.setVaultPath((tmp / seen).string());
        ASSERT_TRUE(NotesDestination::probeVault(store).isReachable());
    }
    // The old link has to go first, as creating a link over an existing name fails. Present is a
    // good vault folder by itself, as the "there" row shows, so the refusal of Link can only come
    // from the path having led elsewhere before.
    fs::remove(tmp / "Link");
    fs::create_directory_symlink(present, tmp / "Link");
    const bool canMount = ::geteuid() == 0 && mounts.unavailable().empty();
    if (canMount) {
        ASSERT_TRUE(mounts.mountTmpfs(tmp / "Covered", "strangers-stick"));
    }
    for (const auto& c : cases) {
        // Without the mount, Covered would still show the vault seen before and be reachable, so
        // the row would fail for want of a drive.
        if (!canMount && c.away == Away::otherDriveMounted)
            continue;
        SCOPED_TRACE(c.name);
        store.setVaultPath(c.vault);
        const VaultReachabilityResult result = NotesDestination::probeVault(store);
        EXPECT_EQ(result.isReachable(), c.reachable) << result.reason;
        // The cause means something only for a refusal. The "there" row has to fill the field with
        // some value, and that value is not checked.
        if (!c.reachable) {
            EXPECT_EQ(result.away, c.away) << result.reason;
        }
    }
    if (::geteuid() != 0)
        ::chmod(locked.c_str(), 0700);
}

// The vault first: while it is away nothing else matters. With the vault there, the output
// folder is told apart, by its own name, from the vault: a missing relative one is fine (the
// next write makes it), anything else that cannot take notes is named.
TEST(NotesDestinationProbe, TheVaultIsProbedFirstThenItsOutputFolder) {
    test::TemporaryDirectory tmp("probe");
    const fs::path vault = tmp / "vault";
    const fs::path unplugged = tmp / "unplugged";
    fs::create_directories(vault / "Meetings");
    fs::create_directories(tmp / "outside");
    test::writeTextFile(vault / "note.md", "# Note\n");
    // Asking whether a path exists follows links, so "dangling" looks just as missing as
    // "Missing/Folder". The two must end differently: a missing folder can be made at the next
    // write, but a name taken by a broken link can't.
    fs::create_symlink(tmp / "nowhere", vault / "dangling");
    using Kind = VaultReachabilityResult::Kind;
    // Taken from VaultProbe itself, so the unplugged rows demand its very words. The second of
    // them has a usable output folder in tmp/outside and is still refused, which shows the vault
    // is asked first.
    const std::string missingVault = VaultProbe::check(unplugged).reason;
    const struct {
        fs::path vault;
        std::string output;
        Kind kind;
        std::string reason;
    } cases[] = {
        {unplugged, "Meetings", Kind::unreachable, missingVault},
        {unplugged, (tmp / "outside").string(), Kind::unreachable, missingVault},
        {vault, "", Kind::reachable, ""},
        {vault, "Meetings", Kind::reachable, ""},
        {vault, "Missing/Folder", Kind::reachable, ""},
        {vault, (tmp / "outside").string(), Kind::reachable, ""},
        {vault, "note.md", Kind::outputFolderUnusable,
         "The output folder " + (vault / "note.md").string() + " exists but is not a folder."},
        {vault, "note.md/Sub", Kind::outputFolderUnusable,
         "The output folder " + (vault / "note.md/Sub").string() +
             " can't be created: " + (vault / "note.md").string() + " is not a folder."},
        {vault, "dangling", Kind::outputFolderUnusable,
         "The output folder " + (vault / "dangling").string() +
             " is a link to something that doesn't exist."},
        {vault, (tmp / "absent" / "Meetings").string(), Kind::outputFolderUnusable,
         "The output folder " + (tmp / "absent" / "Meetings").string() + " doesn't exist."},
    };
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
    for (const auto& c : cases) {
        store.setVaultPath(c.vault.string());
        // An empty string in the table becomes an unset output folder, so that row covers the
        // vault used directly.
        store.setOutputFolder(c.output.empty() ? std::nullopt : std::optional(c.output));
        const VaultReachabilityResult result = NotesDestination::probeVault(store);
        EXPECT_EQ(result.kind, c.kind) << c.vault << " " << c.output;
        EXPECT_EQ(result.reason, c.reason) << c.vault << " " << c.output;
        // A vault with an unusable output folder still counts as connected; only Kind::unreachable
        // says the vault itself is away. Callers that ask isVaultConnected and isReachable can
        // therefore get different answers for one result.
        EXPECT_EQ(result.isVaultConnected(), c.kind != Kind::unreachable);
    }
    EXPECT_FALSE(fs::exists(vault / "Missing")) << "a probe creates nothing";
    EXPECT_FALSE(fs::exists(unplugged));

    // Left out for root, who can write into a 0500 folder whatever its mode. The mode is put back
    // right after the probe, before the results are looked at.
    if (::geteuid() != 0) {
        const fs::path locked = vault / "Locked";
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        store.setVaultPath(vault.string());
        store.setOutputFolder("Locked");
        const VaultReachabilityResult result = NotesDestination::probeVault(store);
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(result.kind, Kind::outputFolderUnusable);
        // A search backwards from position 0 can match only at the very start, so 0 means the
        // reason begins with these words and npos that it doesn't. What follows the path is left
        // open.
        EXPECT_EQ(result.reason.rfind("Vault folder is not writable: " + locked.string(), 0), 0u)
            << result.reason;
    }
}

// Only a relative output folder is made, one level at a time below a vault that is there: never
// the vault itself, nor anything outside it.
TEST(NotesDestination, PreparingForAWriteMakesOnlyTheOutputFolderInsideAPresentVault) {
    test::TemporaryDirectory tmp("prepare");
    const fs::path vault = tmp / "vault";
    fs::create_directories(vault);
    // The first row needs two levels made, Meetings and then 2026, and "Calls/" must give a folder
    // Calls despite its trailing slash. "../Beside" is relative but leads out of the vault to
    // tmp/Beside, so it is treated like the absolute folder: not made.
    const struct {
        fs::path vault;
        std::string output;
        std::optional<fs::path> made;   // the destination, made
        std::optional<fs::path> absent; // stays missing
    } cases[] = {
        {vault, "Meetings/2026", vault / "Meetings/2026", std::nullopt},
        {vault, "Calls/", vault / "Calls", std::nullopt},
        {tmp / "unplugged", "Meetings", std::nullopt, tmp / "unplugged"},
        {vault, "../Beside", std::nullopt, tmp / "Beside"},
        {vault, (tmp / "absolute" / "Notes").string(), std::nullopt, tmp / "absolute"},
    };
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
    for (const auto& c : cases) {
        store.setVaultPath(c.vault.string());
        store.setOutputFolder(c.output);
        // The return value says where notes belong, not that the folder is there. It equals
        // resolve even in the rows where nothing was made, so a caller can't read success from it.
        EXPECT_EQ(NotesDestination::prepareForWriting(store), NotesDestination::resolve(store))
            << c.output;
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(*c.made)) << c.output;
        }
        if (c.absent) {
            EXPECT_FALSE(fs::exists(*c.absent)) << c.output;
        }
    }
    store.setVaultPath(std::nullopt);
    EXPECT_EQ(NotesDestination::prepareForWriting(store), std::nullopt);
}

// How the store comes to know the drive. With whenChosen, choose is called while an empty drive is
// mounted; with afterNotes, choose is not called at all and a probe of a drive that already holds
// a note has to do the learning.
enum class Learned { whenChosen, afterNotes };
// What the folder under the mount holds once the drive is gone: nothing, an .obsidian folder, a
// note in Meetings, or a note in Meetings/2026. The last three make the bare folder look like a
// vault.
enum class Bare { empty, withObsidian, noteOneDown, noteTwoDown };

// Gives the relative paths of the files and folders below root, as a set, so the order in which
// the disk lists them doesn't matter. It compares names, not contents, and root has to exist or
// the iterator throws.
std::set<std::string> entriesBelow(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).string());
    return names;
}

// A store whose vault place reads this test's (empty) fstab and keeps its memory in a file.
std::shared_ptr<AppSettingsStore> storeWithPlace(const fs::path& folder) {
    // The live mount table is read, so mounts made by a test are seen, while the machine's own
    // fstab and mount units are kept out. The fstab file need not be there, and one test writes it
    // only after the store is made, so it has to be read at the time of asking.
    return std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>(),
                                              std::make_shared<VaultPlace>(VaultPlace::Request{
                                                  .memoryFile = folder / "vaults.json",
                                                  .mounts = {.mountInfo = "/proc/self/mountinfo",
                                                             .fstab = folder / "fstab",
                                                             .mountUnitFolders = {}}}));
}

// A vault on a drive, learned when chosen or once it held notes, and the drive unmounted:
// whatever the bare folder left at its path holds, the vault is not connected (what Home's chip
// and the panel show), no output folder or note is made there and the note waits in the queue,
// to land on the drive once it is mounted again.
TEST(NotesDestinationProbe, TheBareFolderOfAnUnmountedDriveTakesNothing) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    for (const Learned learned : {Learned::whenChosen, Learned::afterNotes}) {
        for (const Bare bare :
             {Bare::empty, Bare::withObsidian, Bare::noteOneDown, Bare::noteTwoDown}) {
            SCOPED_TRACE(testing::Message() << "learned " << static_cast<int>(learned)
                                            << ", bare folder " << static_cast<int>(bare));
            test::TemporaryDirectory tmp("stand-in");
            const fs::path vault = tmp / "Vault";
            fs::create_directories(vault);
            auto store = storeWithPlace(tmp.path());
            // The setting ends in a slash while choose, learned and the expected reason use the
            // path without one. Both spellings have to count as the same vault.
            store->setVaultPath(vault.string() + "/");
            store->setOutputFolder("Meetings");
            ASSERT_TRUE(mounts.mountTmpfs(vault, "notesdrive"));
            if (learned == Learned::whenChosen) {
                store->vaultPlace().choose(vault);
            } else {
                fs::create_directories(vault / "Meetings" / "2026");
                test::writeTextFile(vault / "Meetings" / "2026" / "Old.md", "# Old\n");
                // On this branch the probe is the only thing that can learn the mount, so it has
                // to run while the drive is there.
                ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());
            }
            // Guards the rest of the round: without a learned mount, a refusal below would have
            // some other cause and prove nothing about the memory.
            ASSERT_TRUE(store->vaultPlace().learned(vault));

            ASSERT_TRUE(mounts.unmount(vault));
            // From here on folders are made on the disk underneath, since the drive is unmounted.
            // Doing this earlier would put them on the drive.
            if (bare == Bare::withObsidian)
                fs::create_directories(vault / ".obsidian");
            if (bare == Bare::noteOneDown || bare == Bare::noteTwoDown) {
                const fs::path notes =
                    bare == Bare::noteOneDown ? vault / "Meetings" : vault / "Meetings" / "2026";
                fs::create_directories(notes);
                test::writeTextFile(notes / "Copied.md", "# Copied\n");
            }
            // Taken after the bare folder has been filled, so the later comparisons allow exactly
            // what the test put there and nothing more.
            const auto before = entriesBelow(vault);
            const auto refused = NotesDestination::probeVault(*store);
            EXPECT_FALSE(refused.isVaultConnected());
            EXPECT_EQ(refused.reason.rfind("Vault not connected: the drive or share mounted at " +
                                               vault.string() + " isn't mounted",
                                           0),
                      0u)
                << refused.reason;
            EXPECT_FALSE(NotesDestination::isVaultThere(*store));
            // The destination is still named while the drive is away; the unchanged listing below
            // shows that Meetings was not made on the way.
            EXPECT_EQ(NotesDestination::prepareForWriting(*store), vault / "Meetings");
            // The writer is built from the store, not from a path, so the refusal to write comes
            // from what the store knows of the vault. The flush is handed a plain path and still
            // has to move nothing.
            NoteQueue queue(tmp / "queue", NotesDestination::writer(store));
            queue.enqueue("# Note\n", "2026-03-05-1400-a1b2-sync.md");
            EXPECT_EQ(queue.flush(vault / "Meetings"), 0);
            EXPECT_EQ(queue.pendingCount(), 1);
            EXPECT_EQ(entriesBelow(vault), before) << "nothing made in the bare folder";

            // Mounted again under the same source name. A tmpfs loses its files when unmounted, so
            // Old.md is gone and the drive has to be accepted without its earlier contents.
            ASSERT_TRUE(mounts.mountTmpfs(vault, "notesdrive"));
            EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
            // Meetings is missing on the empty drive, even where the bare folder beneath has one,
            // so this call has to make it before the queue is flushed into it.
            const auto destination = NotesDestination::prepareForWriting(*store);
            ASSERT_EQ(destination, vault / "Meetings");
            EXPECT_EQ(queue.flush(*destination), 1);
            EXPECT_TRUE(fs::is_regular_file(vault / "Meetings" / "2026-03-05-1400-a1b2-sync.md"));
            // Unmounting uncovers the folder beneath. If its listing is still the same, the note
            // can't have been written under the mount.
            ASSERT_TRUE(mounts.unmount(vault));
            EXPECT_EQ(entriesBelow(vault), before) << "the note went onto the drive";
        }
    }
}

// Two vaults, the work one on a drive: switching to the other and back while the drive is away
// finds the bare folder is not the work vault, so neither a note nor the watch folder is made
// there.
TEST(NotesDestinationProbe, SwitchingVaultsAndBackWithTheDriveAwayTakesNothing) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory tmp("switch");
    const fs::path work = tmp / "Work";
    const fs::path home = tmp / "Home";
    fs::create_directories(work);
    fs::create_directories(home);
    auto store = storeWithPlace(tmp.path());
    ASSERT_TRUE(mounts.mountTmpfs(work, "workdrive"));
    store->vaultPlace().choose(work);
    store->setVaultPath(work.string());
    EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
    // Choosing a second vault must not wipe what was learned about the first, as the refusal after
    // the switch back depends on it.
    store->vaultPlace().choose(home);
    store->setVaultPath(home.string());
    EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
    ASSERT_TRUE(mounts.unmount(work));
    // Only the path is set this time, without choose, so the answer rests on what was learned of
    // Work while its drive was mounted and not on the bare folder found now.
    store->setVaultPath(work.string());
    const std::string watch = (work / "_inbox" / "audio").string();
    EXPECT_FALSE(NotesDestination::probeVault(*store).isVaultConnected());
    // The watch folder lies below the vault, so it shares the vault's fate. The supervisor has to
    // say it waits, make no folder and name none to monitor; making _inbox/audio here would fill
    // the bare folder.
    EXPECT_TRUE(WatchFolderSupervisor::waitsForVault(true, watch, store->vaultPath(),
                                                     &store->vaultPlace()));
    EXPECT_EQ(WatchFolderSupervisor::ensureDirectoryExists(true, watch, store->vaultPath(),
                                                           &store->vaultPlace()),
              std::nullopt);
    EXPECT_EQ(WatchFolderSupervisor::monitoredFolder(true, watch, store->vaultPath(),
                                                     &store->vaultPlace()),
              std::nullopt);
    EXPECT_TRUE(fs::is_empty(work)) << "no _inbox/audio in the bare folder";
}

// A fresh empty disk mounted over a vault chosen empty is asked about, not taken: nothing is
// made on it (no watch folder), notes wait, and the probe says a drive covers the vault.
TEST(NotesDestinationProbe, AnEmptyDiskMountedOverAProvisionalVaultTakesNothing) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory tmp("covered");
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    auto store = storeWithPlace(tmp.path());
    // The vault is chosen as a plain empty folder with no drive on it. This is the reverse of the
    // unmounted drive: nothing was mounted when it was learned, and a mount appears afterwards.
    store->vaultPlace().choose(vault);
    store->setVaultPath(vault.string());
    ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());
    ASSERT_TRUE(mounts.mountTmpfs(vault, "freshdisk"));
    const auto covered = NotesDestination::probeVault(*store);
    EXPECT_FALSE(covered.isVaultConnected());
    // The cause must be the covering drive and not a missing folder, since the path exists and
    // could be written to.
    EXPECT_EQ(covered.away, VaultReachabilityResult::Away::otherDriveMounted) << covered.reason;
    const std::string watch = (vault / "_inbox" / "audio").string();
    EXPECT_TRUE(WatchFolderSupervisor::waitsForVault(true, watch, store->vaultPath(),
                                                     &store->vaultPlace()));
    EXPECT_EQ(WatchFolderSupervisor::ensureDirectoryExists(true, watch, store->vaultPath(),
                                                           &store->vaultPlace()),
              std::nullopt);
    NoteQueue queue(tmp / "queue", NotesDestination::writer(store));
    queue.enqueue("# Sync\n", "2026-03-05-1400-a1b2-sync.md");
    EXPECT_EQ(queue.flush(vault), 0);
    // The disk is still mounted here, so this looks at the disk itself and not at the folder it
    // hides.
    EXPECT_TRUE(fs::is_empty(vault)) << "nothing made or written on the stranger's disk";
    EXPECT_EQ(queue.pendingCount(), 1);
}

// An output folder that is a share of its own inside the vault is proven as the vault is: once
// it is away, that is told as the output folder's own absence while the vault is there, its
// bare folder takes no note, the note waits, and it lands on the share.
TEST(NotesDestinationProbe, AnOutputFolderThatIsAShareOfItsOwnWaitsForIt) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory tmp("output-share");
    const fs::path vault = tmp / "Vault";
    const fs::path meetings = vault / "Meetings";
    fs::create_directories(vault / ".obsidian");
    fs::create_directories(meetings);
    auto store = storeWithPlace(tmp.path());
    store->setVaultPath(vault.string());
    store->setOutputFolder("Meetings");
    store->vaultPlace().choose(vault);
    // Mounted after the vault was chosen, so choose can't have learned it. The probe on the next
    // line has to notice that the output folder is a mount of its own.
    ASSERT_TRUE(mounts.mountTmpfs(meetings, "nas:/meetings"));
    ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());

    ASSERT_TRUE(mounts.unmount(meetings));
    const auto away = NotesDestination::probeVault(*store);
    EXPECT_FALSE(away.isReachable());
    EXPECT_EQ(away.kind, VaultReachabilityResult::Kind::outputFolderAway) << "its own absence";
    // The vault counts as connected although the result isn't reachable: only the place for notes
    // is away.
    EXPECT_TRUE(away.isVaultConnected());
    EXPECT_EQ(away.reason, "Output folder not connected: the drive or share mounted at " +
                               meetings.string() +
                               " isn't mounted. Notes wait in Sorvel until it is.");
    NoteQueue queue(tmp / "queue", NotesDestination::writer(store));
    queue.enqueue("# Sync\n", "2026-03-05-1400-a1b2-sync.md");
    EXPECT_EQ(queue.flush(meetings), 0);
    EXPECT_TRUE(fs::is_empty(meetings)) << "nothing in the bare folder";
    EXPECT_EQ(queue.pendingCount(), 1);

    ASSERT_TRUE(mounts.mountTmpfs(meetings, "nas:/meetings"));
    ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());
    // Flushed with no call to prepareForWriting in between: the destination is the root of the
    // share, so there is no folder left to make.
    EXPECT_EQ(queue.flush(meetings), 1);
    EXPECT_TRUE(fs::exists(meetings / "2026-03-05-1400-a1b2-sync.md"));
}

// An output folder that is not there, below a share of its own that is away (listed in fstab,
// or learned mounted there): its absence is the share's, not something to make. Nothing is made
// in the bare mount folder or in the vault, Settings is told why, the note waits, and it lands
// on the share once mounted.
TEST(NotesDestinationProbe, AMissingOutputFolderBelowAnAbsentShareWaitsForIt) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    // In the two fstab cases the share has not been mounted when first asked about, and only the
    // fstab line tells of it, with or without a folder at its path. In the third, nothing is
    // listed and the mount was seen by a probe before it went away.
    enum class Known { fstabBareFolderThere, fstabNoBareFolder, learnedThenRemoved };
    for (const Known known :
         {Known::fstabBareFolderThere, Known::fstabNoBareFolder, Known::learnedThenRemoved}) {
        SCOPED_TRACE(static_cast<int>(known));
        test::TemporaryDirectory tmp("output-missing");
        const fs::path vault = tmp / "Vault";
        const fs::path share = vault / "Shares";
        fs::create_directories(vault / ".obsidian");
        auto store = storeWithPlace(tmp.path());
        store->setVaultPath(vault.string());
        store->vaultPlace().choose(vault);
        fs::path output = share / "Meetings";
        if (known == Known::learnedThenRemoved) {
            // Here the share itself is the output folder; in the fstab cases the output folder is
            // Meetings, one level below it.
            output = share;
            store->setOutputFolder("Shares");
            fs::create_directories(share);
            ASSERT_TRUE(mounts.mountTmpfs(share, "nas:/meetings"));
            ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());
            ASSERT_TRUE(mounts.unmount(share));
            // With the folder gone nothing on disk hints at a share. Without the memory of it,
            // "Shares" would pass for an ordinary missing folder in the vault, which the probe
            // accepts and the next write makes.
            fs::remove(share);
        } else {
            store->setOutputFolder("Shares/Meetings");
            // The line names the source, the mount folder, the type and the options. With noauto
            // the share is listed but not mounted at start-up, so being listed and not mounted is
            // a normal state.
            test::writeTextFile(tmp / "fstab",
                                "nas:/meetings " + share.string() + " nfs noauto 0 0\n");
            if (known == Known::fstabBareFolderThere)
                fs::create_directories(share);
        }
        const auto before = entriesBelow(vault);

        const auto away = NotesDestination::probeVault(*store);
        EXPECT_EQ(away.kind, VaultReachabilityResult::Kind::outputFolderAway) << away.reason;
        EXPECT_EQ(away.reason, "Output folder not connected: the drive or share mounted at " +
                                   share.string() +
                                   " isn't mounted. Notes wait in Sorvel until it is.");
        // The same sentence has to come from both calls, so that what is told about the output
        // folder doesn't depend on which one was asked.
        EXPECT_EQ(NotesDestination::outputFolderAwayReason(*store), away.reason);
        EXPECT_EQ(NotesDestination::prepareForWriting(*store), output);
        NoteQueue queue(tmp / "queue", NotesDestination::writer(store));
        queue.enqueue("# Sync\n", "2026-03-05-1400-a1b2-sync.md");
        EXPECT_EQ(queue.flush(output), 0);
        EXPECT_EQ(queue.pendingCount(), 1);
        EXPECT_EQ(entriesBelow(vault), before) << "nothing made in the vault or the bare folder";

        // A mount needs a folder to sit on, and two of the three cases have none at this point.
        // Where it is already there the call changes nothing.
        fs::create_directories(share);
        ASSERT_TRUE(mounts.mountTmpfs(share, "nas:/meetings"));
        ASSERT_TRUE(NotesDestination::probeVault(*store).isReachable());
        // In the fstab cases the share comes up empty, so this has to make Meetings on it. In the
        // learned case the destination is the share's root and already exists.
        const auto destination = NotesDestination::prepareForWriting(*store);
        ASSERT_EQ(destination, output);
        EXPECT_EQ(queue.flush(*destination), 1);
        EXPECT_TRUE(fs::is_regular_file(output / "2026-03-05-1400-a1b2-sync.md"));
        // Lets go of the share before this round's temporary directory is removed, as a folder
        // with a mount on it can't be deleted.
        ASSERT_TRUE(mounts.unmount(share));
    }
}

// Only joins paths: neither /vault nor the note has to exist. Without a destination the name is
// placed under the current working directory, so the result is still a full path.
TEST(NotesDestination, AQueuedNoteIsRecordedAtItsPlaceInTheDestination) {
    EXPECT_EQ(NotesDestination::historyURLForQueued(fs::path("/vault/Meetings"), "Note.md"),
              fs::path("/vault/Meetings/Note.md"));
    EXPECT_EQ(NotesDestination::historyURLForQueued(std::nullopt, "Note.md"),
              fs::current_path() / "Note.md");
}

} // namespace
} // namespace sorvel
