#include "SorvelCore/VaultWriter/VaultIdentity.hpp"

#include "Support/MountableFolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

using Verdict = VaultIdentity::Verdict;
using Look = VaultIdentity::Look;
using Sighting = VaultIdentity::Sighting;

const fs::path vaultPath = "/media/drive/Vault";

Look folderOn(std::uint64_t device, bool mountPoint, bool obsidian, bool notes) {
    return {.exists = true,
            .folder = true,
            .device = device,
            .mountPoint = mountPoint,
            .obsidian = obsidian,
            .notes = notes};
}

Sighting seenOn(std::uint64_t device, bool mountPoint, bool obsidian,
                std::string path = vaultPath.string()) {
    return {
        .path = std::move(path), .device = device, .mountPoint = mountPoint, .obsidian = obsidian};
}

// The decision over what is there now and what was seen there with notes: a bare folder
// where the vault was on another device or a mount point is refused; a vault that holds what
// it held is taken wherever it is; only a vault holding notes is remembered.
TEST(VaultIdentity, DecidesFromWhatIsThereAndWhatWasSeen) {
    const struct {
        const char* name;
        Look now;
        std::optional<Sighting> seen;
        Verdict verdict;
        std::optional<Sighting> remembered; // none: the memory is left as it is
    } cases[] = {
        {"nothing at the path", Look{}, seenOn(7, true, true), Verdict::missing, std::nullopt},
        {"a file at the path", Look{.exists = true}, std::nullopt, Verdict::notFolder,
         std::nullopt},
        {"a first empty vault is taken, not remembered", folderOn(3, false, false, false),
         std::nullopt, Verdict::vault, std::nullopt},
        {"a first vault with notes is remembered", folderOn(3, false, false, true), std::nullopt,
         Verdict::vault, seenOn(3, false, false)},
        {"a first vault with .obsidian is remembered", folderOn(3, true, true, false), std::nullopt,
         Verdict::vault, seenOn(3, true, true)},
        {"the vault as it was is not written again", folderOn(9, true, true, true),
         seenOn(9, true, true), Verdict::vault, std::nullopt},
        {"an emptied vault on its own device", folderOn(9, false, false, false),
         seenOn(9, false, true), Verdict::vault, std::nullopt},
        {"an empty folder on another device", folderOn(2, false, false, false),
         seenOn(9, false, false), Verdict::standIn, std::nullopt},
        {"the empty mount point of an unmounted drive", folderOn(2, false, false, false),
         seenOn(9, true, true), Verdict::standIn, std::nullopt},
        {"a mount point no longer mounted, on the same device", folderOn(9, false, false, false),
         seenOn(9, true, false), Verdict::standIn, std::nullopt},
        {"a folder on another device with notes but without the .obsidian it had",
         folderOn(2, false, false, true), seenOn(9, true, true), Verdict::standIn, std::nullopt},
        {"the vault moved to another drive with its notes", folderOn(2, false, false, true),
         seenOn(9, false, false), Verdict::vault, seenOn(2, false, false)},
        {"the vault copied off its share with its .obsidian", folderOn(2, false, true, true),
         seenOn(9, true, true), Verdict::vault, seenOn(2, false, true)},
        {"a share mounted again gets a new device number", folderOn(41, true, true, false),
         seenOn(40, true, true), Verdict::vault, seenOn(41, true, true)},
        {"what was seen of another vault path does not count", folderOn(2, false, false, false),
         seenOn(9, true, true, "/media/drive/Other"), Verdict::vault, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto judgement = VaultIdentity::decide(vaultPath, c.now, c.seen);
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(judgement.isVault(), c.verdict == Verdict::vault);
        EXPECT_EQ(judgement.remember,
                  c.remembered ? std::optional(c.remembered->text()) : std::nullopt);
        if (c.verdict == Verdict::standIn) {
            EXPECT_NE(judgement.reason.find(vaultPath.string()), std::string::npos);
            EXPECT_EQ(judgement.reason.rfind("Vault not connected: ", 0), 0u) << judgement.reason;
        } else {
            EXPECT_EQ(judgement.reason, "");
        }
    }
}

// The memory is kept as text by a settings store that older and newer copies share: it reads
// back whole, with any path; anything else is no memory rather than a wrong one.
TEST(VaultIdentity, TheMemoryReadsBackAndAnythingElseIsNone) {
    const Sighting spaced = seenOn(18446744073709551615u, true, false, "/home/a b/My Vault ");
    EXPECT_EQ(Sighting::parse(spaced.text()), spaced);
    EXPECT_EQ(Sighting::parse(seenOn(0, false, true).text()), seenOn(0, false, true));
    for (const char* text :
         {"", "sorvel-vault-seen-1", "sorvel-vault-seen-1 5 1 1", "sorvel-vault-seen-1 5 1 1 ",
          "sorvel-vault-seen-2 5 1 1 /v", "sorvel-vault-seen-1 x 1 1 /v",
          "sorvel-vault-seen-1 5 2 1 /v", "sorvel-vault-seen-1 -5 1 1 /v",
          "sorvel-vault-seen-1 5 1 1 v", "sorvel-vault-seen-1 5 1 1 /v\n/w"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Sighting::parse(text), std::nullopt);
    }
    // Unreadable memory judges the folder as it is now.
    TemporaryDirectory tmp("identity");
    EXPECT_TRUE(VaultIdentity::judge(tmp.path(), std::string("garbage")).isVault());
}

// On disk: the folder's device, whether it is a mount point, and what it holds.
TEST(VaultIdentity, LooksAtTheFolderOnDisk) {
    TemporaryDirectory tmp("identity-look");
    const fs::path vault = tmp / "Vault";
    EXPECT_FALSE(VaultIdentity::look(vault).exists);
    writeTextFile(tmp / "file", "x");
    EXPECT_EQ(VaultIdentity::judge(tmp / "file", std::nullopt).verdict, Verdict::notFolder);
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    EXPECT_EQ(VaultIdentity::judge(tmp / "dangling", std::nullopt).verdict, Verdict::missing);

    fs::create_directories(vault / "Meetings");
    fs::create_directories(vault / ".trash");
    writeTextFile(vault / ".trash" / "old.md", "# Old\n");
    writeTextFile(vault / "Meetings" / "notes.txt", "not a note");
    Look now = VaultIdentity::look(vault);
    EXPECT_TRUE(now.exists && now.folder);
    EXPECT_FALSE(now.mountPoint);
    EXPECT_FALSE(now.holdsVaultContent()) << "hidden folders and other files are no notes";
    fs::create_directories(tmp / "Elsewhere");
    writeTextFile(tmp / "Elsewhere" / "linked.md", "# Linked\n");
    fs::create_directory_symlink(tmp / "Elsewhere", vault / "Linked");
    EXPECT_FALSE(VaultIdentity::look(vault).notes) << "a linked folder is not followed";

    writeTextFile(vault / "Meetings" / "2026-03-05-1400-a1b2-sync.MD", "# Sync\n");
    EXPECT_TRUE(VaultIdentity::look(vault).notes) << "a note one level below counts";
    fs::create_directories(vault / ".obsidian");
    now = VaultIdentity::look(vault);
    EXPECT_TRUE(now.obsidian);
    struct stat info {};
    ASSERT_EQ(::stat(vault.c_str(), &info), 0);
    EXPECT_EQ(now.device, static_cast<std::uint64_t>(info.st_dev));
}

// A real drive mounted and unmounted over the vault's folder: seen with its notes while
// mounted, the bare folder left while unmounted is refused, and the drive back is the vault.
TEST(VaultIdentity, TheBareFolderUnderAnUnmountedDriveIsNotTheVault) {
    MountableFolder place("identity-mount");
    ASSERT_TRUE(place.ready()) << "unshare could not make a user and mount namespace";
    const fs::path vault = place.path();
    ASSERT_TRUE(place.mount());
    fs::create_directories(vault / ".obsidian");
    const Look mounted = VaultIdentity::look(vault);
    EXPECT_TRUE(mounted.mountPoint);
    const auto first = VaultIdentity::judge(vault, std::nullopt);
    ASSERT_TRUE(first.isVault());
    ASSERT_TRUE(first.remember.has_value());

    ASSERT_TRUE(place.unmount());
    ASSERT_FALSE(fs::exists(vault / ".obsidian"));
    const auto away = VaultIdentity::judge(vault, first.remember);
    EXPECT_EQ(away.verdict, Verdict::standIn);
    EXPECT_EQ(away.remember, std::nullopt);
    // Even written into by an earlier version, the folder lacks what the vault held.
    fs::create_directories(vault / "_inbox" / "audio");
    writeTextFile(vault / "2026-03-05-1400-a1b2-sync.md", "# Sync\n");
    EXPECT_EQ(VaultIdentity::judge(vault, first.remember).verdict, Verdict::standIn);
    fs::remove_all(vault / "_inbox");
    fs::remove(vault / "2026-03-05-1400-a1b2-sync.md");

    ASSERT_TRUE(place.mount());
    const auto back = VaultIdentity::judge(vault, first.remember);
    EXPECT_TRUE(back.isVault());
    EXPECT_EQ(back.remember, std::nullopt) << "the same vault as seen";
}

// Paths compared by where their links lead, even when a link leads to nothing.
TEST(VaultIdentity, TellsWhetherAPathIsInsideTheVaultThroughLinks) {
    TemporaryDirectory tmp("identity-links");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "home");
    fs::create_symlink(root / "drive" / "Vault", root / "home" / "VaultLink"); // dangling
    fs::create_symlink("../drive", root / "home" / "DriveLink");               // relative
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");

    EXPECT_EQ(VaultIdentity::resolved(root / "home" / "VaultLink" / "_inbox" / "audio"),
              root / "drive" / "Vault" / "_inbox" / "audio");
    EXPECT_EQ(VaultIdentity::resolved(root / "home" / "DriveLink" / "Vault" / ".." / "Other"),
              root / "drive" / "Other");
    EXPECT_EQ(VaultIdentity::resolved("relative/path"), fs::path("relative/path"));
    // A loop ends; where it ends does not matter, only that it does.
    (void)VaultIdentity::resolved(root / "loop-a" / "x");

    const fs::path vault = root / "home" / "VaultLink";
    const struct {
        fs::path inner;
        bool inside;
    } cases[] = {
        {vault, true},
        {vault / "_inbox" / "audio", true},
        {fs::path(vault.string() + "/"), true},
        {root / "drive" / "Vault" / "_inbox" / "audio", true},
        {root / "home" / "DriveLink" / "Vault" / "_inbox", true},
        {root / "drive", false},
        {root / "drive" / "Vault2", false},
        {root / "home" / "Inbox", false},
        {root / "home" / "VaultLink" / ".." / "Inbox", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner.string());
        EXPECT_EQ(VaultIdentity::isAtOrBelow(c.inner, vault), c.inside);
    }
}

} // namespace
