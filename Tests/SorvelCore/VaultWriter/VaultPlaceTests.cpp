#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"

#include "Support/PrivateMounts.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

using Verdict = VaultPlace::Verdict;
using Facts = VaultPlace::Facts;

const fs::path vaultPath = "/media/drive/Vault";

VaultFilesystem on(std::string identity, std::string place, std::string mountPoint = "/media/drive",
                   bool atMountRoot = false) {
    return {.identity = std::move(identity),
            .place = std::move(place),
            .mountPoint = std::move(mountPoint),
            .atMountRoot = atMountRoot};
}

using Learned = VaultPlace::Learned;

Learned proven(VaultFilesystem filesystem) {
    return {.filesystem = std::move(filesystem), .proven = true};
}
Learned provisional(VaultFilesystem filesystem) {
    return {.filesystem = std::move(filesystem), .proven = false};
}

Learned coveredBy(Learned learned, std::string mountPoint) {
    learned.coveredAt = std::move(mountPoint);
    return learned;
}

Learned withInode(Learned learned, std::uint64_t inode) {
    learned.inode = inode;
    return learned;
}

Facts folder(std::optional<VaultFilesystem> now, std::optional<Learned> learned,
             bool holdsUsersVault = false, std::optional<fs::path> unmounted = std::nullopt) {
    return {.exists = true,
            .folder = true,
            .now = std::move(now),
            .learned = std::move(learned),
            .unmountedMountPoint = std::move(unmounted),
            .holdsUsersVault = holdsUsersVault};
}

// A folder holding Obsidian's settings: the user's vault, and the marks of one on a drive.
Facts withObsidian(Facts facts) {
    facts.holdsUsersVault = true;
    facts.holdsVaultMarks = true;
    return facts;
}

Learned awaitedAt(Learned learned, std::string mountPoint) {
    learned.coveredAt = std::move(mountPoint);
    learned.awaited = true;
    return learned;
}

Facts movedFolder(VaultFilesystem now, Learned learned, std::uint64_t inode, bool holdsWritten) {
    Facts facts = folder(std::move(now), std::move(learned), true);
    facts.inode = inode;
    facts.holdsWritten = holdsWritten;
    return facts;
}

// Every entry below a folder, relative to it: what a refusal must leave as it was.
std::set<std::string> entriesBelow(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).string());
    return names;
}

VaultMounts::Sources withFstab(const fs::path& fstab, std::vector<fs::path> units = {}) {
    return {
        .mountInfo = "/proc/self/mountinfo", .fstab = fstab, .mountUnitFolders = std::move(units)};
}

// The folder at the vault path is the vault only on the filesystem learned for it; a drive
// mounted at or above a vault never proven is that vault. With nothing learned, not below a
// mount that is missing; what is there is learned, proven only by a mount of its own or the
// user's vault in it.
TEST(VaultPlace, DecidesFromTheFilesystemAndTheMemory) {
    const auto drive = on("uuid:1111", "/Vault");
    const auto rootFs = on("ext4:/dev/root", "/media/drive/Vault", "/");
    const auto share = on("nfs:nas:/notes", "/", "/media/drive", true);
    using StandIn = VaultPlace::StandIn;
    const struct {
        const char* name;
        Facts facts;
        Verdict verdict;
        StandIn standIn;
        std::optional<Learned> learn;
    } cases[] = {
        {"nothing at the path", Facts{}, Verdict::missing, StandIn::none, std::nullopt},
        {"nothing at the path, below an absent drive",
         Facts{.exists = false,
               .folder = false,
               .now = rootFs,
               .learned = proven(drive),
               .unmountedMountPoint = fs::path("/media/drive"),
               .holdsUsersVault = false},
         Verdict::missing, StandIn::none, std::nullopt},
        {"a file at the path",
         Facts{.exists = true,
               .folder = false,
               .now = std::nullopt,
               .learned = std::nullopt,
               .unmountedMountPoint = std::nullopt,
               .holdsUsersVault = false},
         Verdict::notFolder, StandIn::none, std::nullopt},
        {"the learned drive", folder(drive, proven(drive), true), Verdict::vault, StandIn::none,
         std::nullopt},
        {"the learned drive, emptied", folder(drive, proven(drive)), Verdict::vault, StandIn::none,
         std::nullopt},
        {"the same drive under another mount point is renewed",
         folder(on("uuid:1111", "/Vault", "/run/media/u/X"), proven(drive)), Verdict::vault,
         StandIn::none, proven(on("uuid:1111", "/Vault", "/run/media/u/X"))},
        {"the bare folder under the learned drive",
         folder(rootFs, proven(drive), false, fs::path("/media/drive")), Verdict::standIn,
         StandIn::bareFolder, std::nullopt},
        {"a bare folder holding .obsidian and notes",
         folder(rootFs, proven(drive), true, fs::path("/media/drive")), Verdict::standIn,
         StandIn::bareFolder, std::nullopt},
        {"another drive at the path", folder(on("uuid:2222", "/Vault"), proven(drive), true),
         Verdict::standIn, StandIn::otherDrive, std::nullopt},
        {"another folder of the learned drive",
         folder(on("uuid:1111", "/Old/Vault"), proven(drive), true), Verdict::standIn,
         StandIn::otherFolder, std::nullopt},
        {"the learned folder moved within its drive (the same inode)",
         movedFolder(on("uuid:1111", "/Sync/Vault"), withInode(proven(drive), 42), 42, false),
         Verdict::vault, StandIn::none, withInode(proven(on("uuid:1111", "/Sync/Vault")), 42)},
        {"the learned folder copied within its drive, holding Sorvel's notes",
         movedFolder(on("uuid:1111", "/Sync/Vault"), proven(drive), 7, true), Verdict::vault,
         StandIn::none, withInode(proven(on("uuid:1111", "/Sync/Vault")), 7)},
        {"another folder of the learned drive, another inode",
         movedFolder(on("uuid:1111", "/Sync/Vault"), withInode(proven(drive), 42), 7, false),
         Verdict::standIn, StandIn::otherFolder, std::nullopt},
        {"another folder of a provisional vault's disk",
         folder(on("ext4:/dev/root", "/elsewhere", "/"), provisional(rootFs)), Verdict::vault,
         StandIn::none, std::nullopt},
        {"the mount table unreadable", folder(std::nullopt, proven(drive), true), Verdict::standIn,
         StandIn::unknownDrive, std::nullopt},
        {"a provisional folder, still itself", folder(rootFs, provisional(rootFs)), Verdict::vault,
         StandIn::none, std::nullopt},
        {"a provisional folder now holding the user's vault is proven",
         folder(rootFs, provisional(rootFs), true), Verdict::vault, StandIn::none, proven(rootFs)},
        {"a provisional bare mount point holding .obsidian proves nothing",
         folder(rootFs, provisional(rootFs), true, fs::path("/media/drive/Vault")), Verdict::vault,
         StandIn::none, std::nullopt},
        {"a share holding the user's vault mounted above a provisional folder is the vault",
         withObsidian(folder(share, provisional(rootFs))), Verdict::vault, StandIn::none,
         proven(share)},
        {"a share holding the user's vault mounted above a proven folder is the vault",
         withObsidian(folder(share, proven(rootFs))), Verdict::vault, StandIn::none, proven(share)},
        {"a share holding a note of Sorvel's mounted above a provisional folder is the vault",
         [&] {
             Facts facts = folder(share, provisional(rootFs));
             facts.holdsVaultMarks = true;
             return facts;
         }(),
         Verdict::vault, StandIn::none, proven(share)},
        {"a share the memory knows mounted above a proven folder is the vault",
         [&] {
             Facts facts = folder(share, proven(rootFs));
             facts.knownFilesystem = true;
             return facts;
         }(),
         Verdict::vault, StandIn::none, proven(share)},
        // Asked about, and nothing learned: once the drive is gone the folder is as before.
        {"an empty share mounted above a provisional folder is asked about",
         folder(share, provisional(rootFs)), Verdict::standIn, StandIn::otherDriveMounted,
         std::nullopt},
        {"an empty share mounted above a proven folder is asked about",
         folder(share, proven(rootFs)), Verdict::standIn, StandIn::otherDriveMounted, std::nullopt},
        {"a share holding one loose Markdown file mounted above a provisional folder is asked "
         "about",
         folder(share, provisional(rootFs), true), Verdict::standIn, StandIn::otherDriveMounted,
         std::nullopt},
        {"a share holding one loose Markdown file mounted above a proven folder is asked about",
         folder(share, proven(rootFs), true), Verdict::standIn, StandIn::otherDriveMounted,
         std::nullopt},
        {"another folder bound over a provisional folder, holding the user's vault, is the vault",
         withObsidian(folder(on("ext4:/dev/root", "/home/u/Notes", "/media/drive/Vault", true),
                             provisional(rootFs))),
         Verdict::vault, StandIn::none,
         proven(on("ext4:/dev/root", "/home/u/Notes", "/media/drive/Vault", true))},
        {"an empty folder bound over a provisional folder is asked about",
         folder(on("ext4:/dev/root", "/home/u/Empty", "/media/drive/Vault", true),
                provisional(rootFs)),
         Verdict::standIn, StandIn::otherDriveMounted, std::nullopt},
        {"an empty folder bound over a proven folder is asked about",
         folder(on("ext4:/dev/root", "/home/u/Empty", "/media/drive/Vault", true), proven(rootFs)),
         Verdict::standIn, StandIn::otherDriveMounted, std::nullopt},
        {"the folder a drive was seen over, bare again",
         folder(rootFs, coveredBy(proven(rootFs), "/media/drive"), false, fs::path("/media/drive")),
         Verdict::standIn, StandIn::bareFolder, std::nullopt},
        {"a folder an earlier version saw a drive over, nothing listed there: itself again",
         folder(rootFs, coveredBy(proven(rootFs), "/media/drive/Vault")), Verdict::vault,
         StandIn::none, proven(rootFs)},
        {"a provisional folder an earlier version saw a drive over: itself again",
         folder(rootFs, coveredBy(provisional(rootFs), "/media/drive")), Verdict::vault,
         StandIn::none, provisional(rootFs)},
        {"the folder the user waits for a drive at, nothing mounted",
         folder(rootFs, awaitedAt(provisional(rootFs), "/media/drive/Vault"), true,
                fs::path("/media/drive/Vault")),
         Verdict::standIn, StandIn::bareFolder, std::nullopt},
        {"an empty share mounted where the user waits for one is the vault",
         folder(on("nfs:nas:/new", "/", "/media/drive/Vault", true),
                awaitedAt(provisional(rootFs), "/media/drive/Vault")),
         Verdict::vault, StandIn::none,
         proven(on("nfs:nas:/new", "/", "/media/drive/Vault", true))},
        {"an empty share mounted above the folder the user waits at is the vault",
         folder(share, awaitedAt(provisional(rootFs), "/media/drive")), Verdict::vault,
         StandIn::none, proven(share)},
        {"a provisional drive away",
         folder(rootFs, provisional(drive), false, fs::path("/media/drive")), Verdict::standIn,
         StandIn::bareFolder, std::nullopt},
        {"another drive where a provisional drive was",
         folder(on("uuid:2222", "/Vault"), provisional(drive)), Verdict::standIn,
         StandIn::otherDrive, std::nullopt},
        {"nothing learned, below an unmounted mount: remembered as covered",
         folder(rootFs, std::nullopt, true, fs::path("/media/drive")), Verdict::standIn,
         StandIn::bareFolder, coveredBy(provisional(rootFs), "/media/drive")},
        {"nothing learned, an empty folder is provisional", folder(rootFs, std::nullopt),
         Verdict::vault, StandIn::none, provisional(rootFs)},
        {"nothing learned, the user's vault is proven", folder(rootFs, std::nullopt, true),
         Verdict::vault, StandIn::none, proven(rootFs)},
        {"nothing learned, an empty mount of its own is proven",
         folder(on("uuid:3333", "/", "/media/drive/Vault", true), std::nullopt), Verdict::vault,
         StandIn::none, proven(on("uuid:3333", "/", "/media/drive/Vault", true))},
        {"nothing learned, the mount table unreadable", folder(std::nullopt, std::nullopt),
         Verdict::vault, StandIn::none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto judgement = VaultPlace::decide(vaultPath, c.facts);
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(judgement.standIn, c.standIn);
        EXPECT_EQ(judgement.learn, c.learn);
        if (c.standIn == StandIn::bareFolder ||
            (c.facts.unmountedMountPoint && c.verdict != Verdict::vault)) {
            EXPECT_EQ(judgement.absentDrive, c.facts.unmountedMountPoint);
        }
        if (c.verdict == Verdict::standIn || judgement.absentDrive) {
            EXPECT_NE(judgement.reason.find(vaultPath.string()), std::string::npos)
                << judgement.reason;
        } else {
            EXPECT_EQ(judgement.reason, "");
        }
        // What a folder is, is said as it is: only a missing drive is asked to be mounted.
        EXPECT_EQ(judgement.reason.find("Mount it") != std::string::npos,
                  judgement.absentDrive.has_value())
            << judgement.reason;
    }
}

// The notes Sorvel wrote into a provisional vault are named once a drive is mounted over it.
TEST(VaultPlace, ADriveMountedOverAProvisionalVaultNamesTheNotesItHides) {
    const auto rootFs = on("ext4:/dev/root", "/media/drive/Vault", "/");
    const auto share = on("nfs:nas:/notes", "/", "/media/drive", true);
    Learned written = provisional(rootFs);
    written.written = {"Meetings/Standup.md"};
    const auto judgement = VaultPlace::decide(vaultPath, withObsidian(folder(share, written)));
    EXPECT_TRUE(judgement.isVault());
    EXPECT_EQ(judgement.hidden, written.written);
    Learned keepsHidden = proven(share);
    keepsHidden.hidden = written.written;
    keepsHidden.hiddenIn = rootFs;
    EXPECT_EQ(judgement.learn, keepsHidden) << "the share writes no names, and keeps the hidden";
    EXPECT_TRUE(judgement.mountedOver);
    EXPECT_TRUE(VaultPlace::decide(vaultPath, folder(rootFs, written)).hidden.empty());
    EXPECT_FALSE(VaultPlace::decide(vaultPath, folder(rootFs, written)).mountedOver);
    EXPECT_FALSE(VaultPlace::decide(vaultPath, folder(share, proven(share))).mountedOver);

    TemporaryDirectory tmp("place-written");
    fs::create_directories(tmp / "Vault" / "Meetings");
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    place.choose(tmp / "Vault");
    place.noteWritten(tmp / "Vault", tmp / "Vault" / "Meetings" / "Standup.md");
    place.noteWritten(tmp / "Vault", tmp / "Vault" / "Meetings" / "Standup.md");
    place.noteWritten(tmp / "Vault", tmp / "Elsewhere" / "Other.md");
    EXPECT_EQ(VaultPlace({.memoryFile = tmp / "vaults.json"}).learned(tmp / "Vault")->written,
              std::vector<std::string>{"Meetings/Standup.md"});
}

// Remembered per vault path in a file of its own, read by every later instance (a second copy of
// the program, the next start); a damaged file is no memory rather than a wrong one.
TEST(VaultPlace, RemembersEveryVaultInItsOwnFile) {
    TemporaryDirectory tmp("place-memory");
    const fs::path file = tmp / "data" / "Sorvel" / "vaults.json";
    fs::create_directories(tmp / "A");
    fs::create_directories(tmp / "B");
    VaultPlace first({.memoryFile = file});
    first.choose(tmp / "A");
    VaultPlace second({.memoryFile = file});
    second.choose(tmp / "B/");
    first.choose(tmp / "missing"); // nothing there: nothing learned
    const auto a = VaultPlace({.memoryFile = file}).learned(tmp / "A/");
    const auto b = first.learned(tmp / "B");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->filesystem.samePlace(*VaultMounts::filesystemOf(fs::canonical(tmp / "A"), {})));
    EXPECT_FALSE(a->filesystem.samePlace(b->filesystem));
    EXPECT_EQ(first.learned(tmp / "missing"), std::nullopt);
    for (const char* damaged : {"", "{", "{\"format\": 2, \"vaults\": {}}", "[1]"}) {
        SCOPED_TRACE(damaged);
        writeTextFile(file, damaged);
        EXPECT_EQ(first.learned(tmp / "A"), std::nullopt);
    }
    // Without a file the memory lives in the object alone.
    VaultPlace alone({});
    alone.choose(tmp / "A");
    EXPECT_TRUE(alone.learned(tmp / "A"));
    EXPECT_FALSE(fs::exists(tmp / "A" / "vaults.json"));
}

// Two copies of the program changing the memory at once, each naming notes it wrote into a
// provisional vault and choosing vaults of its own: every change of both is kept.
TEST(VaultPlace, TwoCopiesChangingTheMemoryAtOnceLoseNothing) {
    TemporaryDirectory tmp("place-two-copies");
    const fs::path file = tmp / "data" / "vaults.json";
    fs::create_directories(tmp / "Vault");
    VaultPlace({.memoryFile = file, .mounts = withFstab(tmp / "none")}).choose(tmp / "Vault");
    ASSERT_FALSE(VaultPlace({.memoryFile = file}).learned(tmp / "Vault")->proven);
    constexpr int rounds = 60;
    std::barrier start(2);
    const auto copy = [&](const std::string& name) {
        VaultPlace place({.memoryFile = file, .mounts = withFstab(tmp / "none")});
        fs::create_directories(tmp / name);
        start.arrive_and_wait();
        for (int round = 0; round < rounds; ++round) {
            place.noteWritten(tmp / "Vault",
                              tmp / "Vault" / (name + std::to_string(round) + ".md"));
            if (round % 10 == 0)
                place.choose(tmp / name);
        }
    };
    std::thread first(copy, "A");
    std::thread second(copy, "B");
    first.join();
    second.join();

    VaultPlace after({.memoryFile = file});
    const auto vault = after.learned(tmp / "Vault");
    ASSERT_TRUE(vault);
    const std::set<std::string> written(vault->written.begin(), vault->written.end());
    EXPECT_EQ(written.size(), 2u * rounds);
    EXPECT_EQ(vault->written.size(), written.size());
    for (const char* name : {"A", "B"}) {
        EXPECT_TRUE(written.contains(std::string(name) + "0.md")) << name;
        EXPECT_TRUE(written.contains(name + std::to_string(rounds - 1) + ".md")) << name;
        EXPECT_TRUE(after.learned(tmp / name)) << name;
    }
    EXPECT_TRUE(fs::exists(file.string() + ".lock"));
}

// A sighting that learns something (here an inode an older record lacks) while a writer names
// the notes it writes into the provisional vault: every name is kept, so each note is named
// once a drive is mounted over the folder.
TEST(VaultPlace, ASightingThatLearnsKeepsTheNotesNamedMeanwhile) {
    TemporaryDirectory tmp("place-sighting-writer");
    const fs::path file = tmp / "vaults.json";
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    // Sorvel's own notes: they prove nothing, yet each sighting reads them.
    for (int note = 0; note < 100; ++note)
        writeTextFile(vault / ("Old" + std::to_string(note) + ".md"),
                      "# Old\n\n" + std::string(NoteRenderer::transcriptStartMarker) + "\nwords\n");
    VaultPlace({.memoryFile = file, .mounts = withFstab(tmp / "none")}).choose(vault);
    ASSERT_FALSE(VaultPlace({.memoryFile = file}).learned(vault)->proven);
    constexpr int notes = 150;
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        VaultPlace place({.memoryFile = file, .mounts = withFstab(tmp / "none")});
        for (int note = 0; note < notes; ++note)
            place.noteWritten(vault, vault / ("Note" + std::to_string(note) + ".md"));
        writing = false;
    });
    VaultPlace sighting({.memoryFile = file, .mounts = withFstab(tmp / "none")});
    VaultMemory olderVersion(file);
    int learned = 0;
    while (writing) {
        olderVersion.change([&](VaultMemory::Entries& memory) {
            memory.at(VaultPaths::key(vault)).inode = 0;
            return true;
        });
        learned += sighting.sight(vault).learn.has_value() ? 1 : 0;
    }
    writer.join();

    EXPECT_GT(learned, 0);
    const auto after = VaultPlace({.memoryFile = file}).learned(vault);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->proven);
    EXPECT_EQ(after->written.size(), std::size_t{notes});
    const std::set<std::string> written(after->written.begin(), after->written.end());
    EXPECT_EQ(written.size(), std::size_t{notes});
}

enum class LearnedWhen { chosen, afterNotes };
enum class Bare { empty, withObsidian, noteOneDown, noteTwoDown };

// A drive mounted over the vault's folder, learned when chosen or once it held notes, then
// unmounted: whatever the bare folder holds, it is not the vault and nothing is made in it; the
// drive mounted again is.
TEST(VaultPlace, TheBareFolderOfAnUnmountedDriveIsNeverTheVault) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    for (const LearnedWhen learned : {LearnedWhen::chosen, LearnedWhen::afterNotes}) {
        for (const Bare bare :
             {Bare::empty, Bare::withObsidian, Bare::noteOneDown, Bare::noteTwoDown}) {
            SCOPED_TRACE(testing::Message() << "learned " << static_cast<int>(learned)
                                            << ", bare folder " << static_cast<int>(bare));
            TemporaryDirectory tmp("place-bare");
            const fs::path vault = tmp / "Vault";
            fs::create_directories(vault);
            VaultPlace place(
                {.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
            ASSERT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
            if (learned == LearnedWhen::chosen) {
                place.choose(vault);
            } else {
                fs::create_directories(vault / "Meetings" / "2026");
                writeTextFile(vault / "Meetings" / "2026" / "sync.md", "# Sync\n");
                ASSERT_TRUE(place.sight(vault).isVault());
            }
            ASSERT_TRUE(place.learned(vault)) << "learned while mounted";

            ASSERT_TRUE(mounts.unmount(vault));
            if (bare == Bare::withObsidian)
                fs::create_directories(vault / ".obsidian");
            if (bare == Bare::noteOneDown || bare == Bare::noteTwoDown) {
                const fs::path notes =
                    bare == Bare::noteOneDown ? vault / "Meetings" : vault / "Meetings" / "2026";
                fs::create_directories(notes);
                writeTextFile(notes / "old.md", "# Old copy\n");
            }
            const auto before = entriesBelow(vault);
            const auto learnedBefore = place.learned(vault);
            const auto away = place.judge(vault);
            EXPECT_EQ(away.verdict, Verdict::standIn);
            EXPECT_NE(away.reason.find(vault.string()), std::string::npos) << away.reason;
            EXPECT_TRUE(place.consider(vault).needsQuestion);
            EXPECT_EQ(place.dialogStart(vault), tmp.path());
            if (fs::exists(vault / "Meetings")) {
                EXPECT_EQ(place.judge(vault / "Meetings").verdict, Verdict::standIn)
                    << "a folder inside the bare folder is no vault either";
                EXPECT_TRUE(place.consider(vault / "Meetings").needsQuestion);
            }
            EXPECT_EQ(entriesBelow(vault), before) << "nothing made in the bare folder";
            EXPECT_EQ(place.learned(vault), learnedBefore) << "the memory stays";

            ASSERT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
            EXPECT_TRUE(place.judge(vault).isVault());
            EXPECT_FALSE(place.consider(vault).needsQuestion);
            fs::create_directories(vault / "Meetings");
            EXPECT_TRUE(place.judge(vault / "Meetings").isVault()) << "a folder of the drive";
            // Another drive mounted inside the vault is a filesystem of its own.
            fs::create_directories(vault / "Stick");
            ASSERT_TRUE(mounts.mountTmpfs(vault / "Stick", "stick"));
            EXPECT_TRUE(place.judge(vault / "Stick").isVault());
            EXPECT_FALSE(place.consider(vault / "Stick").needsQuestion);
            ASSERT_TRUE(mounts.unmount(vault / "Stick"));
            ASSERT_TRUE(mounts.unmount(vault));
        }
    }
}

// An ext4 drive is its filesystem UUID: attached again through another loop device (another
// device number) it is the same vault; another image at the same place is not.
TEST(VaultPlace, TheSameDriveUnderAnotherDeviceNumberIsTheSameVault) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-loop");
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    ASSERT_EQ(PrivateMounts::makeExt4Image(tmp / "drive.img"), std::nullopt);
    ASSERT_EQ(PrivateMounts::makeExt4Image(tmp / "other.img"), std::nullopt);
    std::string why;
    const auto first = mounts.mountImage(tmp / "drive.img", vault, why);
    if (!first)
        GTEST_SKIP() << why;
    struct stat info {};
    ASSERT_EQ(::stat(vault.c_str(), &info), 0);
    const dev_t firstDevice = info.st_dev;
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    place.choose(vault);
    ASSERT_TRUE(place.learned(vault));
    EXPECT_TRUE(place.learned(vault)->filesystem.identity.starts_with("uuid:"))
        << place.learned(vault)->filesystem.identity;
    ASSERT_TRUE(mounts.unmount(vault));
    EXPECT_EQ(place.judge(vault).verdict, Verdict::standIn);

    const auto again = mounts.mountImage(tmp / "drive.img", vault, why, 1);
    ASSERT_TRUE(again) << why;
    ASSERT_EQ(::stat(vault.c_str(), &info), 0);
    EXPECT_NE(info.st_dev, firstDevice) << *first << " then " << *again;
    EXPECT_TRUE(place.judge(vault).isVault());
    ASSERT_TRUE(mounts.unmount(vault));

    ASSERT_TRUE(mounts.mountImage(tmp / "other.img", vault, why)) << why;
    EXPECT_EQ(place.judge(vault).verdict, Verdict::standIn) << "another drive at the same place";
}

enum class Start {
    chosenEmpty,
    chosenWithObsidian,
    seenWithInboxOnly,
    seenWithObsidian,
    chosenEmptyThenFilled
};
enum class Drive { atThePath, atAFolderAbove, none };

std::string fileText(const fs::path& file) {
    return fs::exists(file) ? readWholeFile(file) : std::string();
}

// What a drive that does not prove itself holds: a stick of photos, a fresh disk, a disk with
// one loose Markdown file (no Obsidian settings, no note of Sorvel's).
enum class Content { photos, empty, readme };

// A vault path on the home disk, chosen or first seen (proven by the user's vault in it, or
// provisional: empty, or holding only what Sorvel made), then a drive that does not prove itself
// mounted at or above it (or none). While it covers the folder the user is asked, nothing is
// learned and nothing is made on it; once it is taken off the folder is the vault again,
// judged as before the drive came, and no note is named hidden. Questions never change the
// memory file.
TEST(VaultPlace, ADriveThatDoesNotProveItselfLeavesTheVaultAsItWas) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const struct {
        Start start;
        bool provenFirst;
    } starts[] = {
        {Start::chosenEmpty, false},          {Start::chosenWithObsidian, true},
        {Start::seenWithInboxOnly, false},    {Start::seenWithObsidian, true},
        {Start::chosenEmptyThenFilled, true},
    };
    struct Cover {
        Drive drive;
        Content content;
        bool image; // an ext4 image on a loop device, else a tmpfs
    };
    std::vector<Cover> covers = {{Drive::none, Content::empty, false}};
    for (const Drive drive : {Drive::atThePath, Drive::atAFolderAbove})
        for (const Content content : {Content::photos, Content::empty, Content::readme})
            covers.push_back({drive, content, false});
    // A fresh disk as an ext4 image too (each image costs a mkfs).
    covers.push_back({Drive::atThePath, Content::empty, true});
    std::string noImages;
    for (const auto& start : starts)
        for (const Cover& cover : covers) {
            if (cover.image && !noImages.empty())
                continue;
            SCOPED_TRACE(testing::Message()
                         << "start " << static_cast<int>(start.start) << ", drive "
                         << static_cast<int>(cover.drive) << ", holding "
                         << static_cast<int>(cover.content) << (cover.image ? ", ext4" : ""));
            TemporaryDirectory tmp("place-proof");
            const fs::path above = tmp / "Above";
            const fs::path vault = above / "Vault";
            const fs::path memory = tmp / "vaults.json";
            fs::create_directories(vault);
            VaultPlace place({.memoryFile = memory, .mounts = withFstab(tmp / "none")});
            switch (start.start) {
            case Start::chosenEmpty:
                place.choose(vault);
                break;
            case Start::chosenWithObsidian:
                fs::create_directories(vault / ".obsidian");
                place.choose(vault);
                break;
            case Start::seenWithInboxOnly:
                // What Sorvel itself makes: the watch folder's levels, its notes, a probe file.
                fs::create_directories(vault / "_inbox" / "audio");
                fs::create_directories(vault / "Meetings");
                writeTextFile(vault / "Meetings" / "Sync.md",
                              "---\ntitle: Sync\n---\n\n# Sync\n\n" +
                                  std::string(NoteRenderer::summaryStartMarker) + "\n");
                writeTextFile(vault / ".sorvel-write-probe-1", "");
                ASSERT_EQ(place.judge(vault).learn->proven, false);
                EXPECT_FALSE(fs::exists(memory)) << "a question learns nothing";
                place.sight(vault);
                break;
            case Start::seenWithObsidian:
                fs::create_directories(vault / ".obsidian");
                place.sight(vault);
                break;
            case Start::chosenEmptyThenFilled:
                place.choose(vault);
                writeTextFile(vault / "Ideas.md", "# Ideas\n");
                place.sight(vault);
                break;
            }
            // A note Sorvel wrote into the folder before the drive came.
            fs::create_directories(vault / "Meetings");
            writeTextFile(vault / "Meetings" / "Standup.md",
                          "# Standup\n\n" + std::string(NoteRenderer::summaryStartMarker) + "\n");
            place.noteWritten(vault, vault / "Meetings" / "Standup.md");
            const auto first = place.learned(vault);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->proven, start.provenFirst);
            EXPECT_EQ(first->written, std::vector<std::string>{"Meetings/Standup.md"})
                << "named, proven or not";
            const std::string remembered = fileText(memory);

            const fs::path mountPoint = cover.drive == Drive::atAFolderAbove ? above : vault;
            if (cover.image) {
                ASSERT_EQ(PrivateMounts::makeExt4Image(tmp / "drive.img"), std::nullopt);
                if (!mounts.mountImage(tmp / "drive.img", mountPoint, noImages))
                    continue;
            } else if (cover.drive != Drive::none) {
                ASSERT_TRUE(mounts.mountTmpfs(mountPoint, "stick"));
            }
            if (cover.drive != Drive::none) {
                fs::create_directories(vault);
                if (cover.content == Content::photos)
                    writeTextFile(vault / "IMG_0001.jpg", "jpeg");
                if (cover.content == Content::readme)
                    writeTextFile(vault / "README.md", "# Read me\n");
            }
            const auto onTheDrive = entriesBelow(mountPoint);
            const bool covered = cover.drive != Drive::none;
            const auto asked = place.judge(vault);
            EXPECT_EQ(asked.isVault(), !covered) << asked.reason;
            EXPECT_EQ(place.consider(vault).needsQuestion, covered);
            (void)place.dialogStart(vault);
            if (covered) {
                EXPECT_EQ(asked.standIn, VaultPlace::StandIn::otherDriveMounted);
                EXPECT_NE(asked.reason.find("now covers " + vault.string()), std::string::npos)
                    << asked.reason;
                EXPECT_EQ(asked.reason.find("Mount"), std::string::npos) << "it is mounted";
            }
            EXPECT_EQ(fileText(memory), remembered) << "questions leave the memory as it was";

            // The sighting while the drive covers the folder learns nothing either.
            const auto sighted = place.sight(vault);
            EXPECT_EQ(sighted.verdict, asked.verdict);
            EXPECT_TRUE(place.sightHiddenNotes(vault, sighted).notes.empty());
            EXPECT_EQ(fileText(memory), remembered) << "a drive not taken teaches nothing";
            EXPECT_EQ(entriesBelow(mountPoint), onTheDrive) << "nothing made on the drive";
            if (!covered)
                continue;

            ASSERT_TRUE(mounts.unmount(mountPoint));
            const auto after = place.sight(vault);
            EXPECT_TRUE(after.isVault()) << after.reason;
            EXPECT_FALSE(after.absentDrive);
            EXPECT_FALSE(place.consider(vault).needsQuestion);
            EXPECT_EQ(place.dialogStart(vault), vault);
            EXPECT_EQ(place.learned(vault), first) << "judged as before the drive came";
            EXPECT_TRUE(place.sightHiddenNotes(vault, after).notes.empty());
            EXPECT_TRUE(place.hiddenNotes(vault).empty());
            // The user's choice of the folder again hides nothing either.
            place.choose(vault);
            EXPECT_TRUE(place.hiddenNotes(vault).empty());
            EXPECT_EQ(place.learned(vault)->written, first->written);
        }
    if (!noImages.empty())
        std::cout << "ext4 images not mounted here: " << noImages << "\n";
}

enum class Before {
    bareWithObsidian,
    bareWithDailyNote,
    provisionalEmpty,
    provisionalFilled,
    earlierVersion
};
enum class Over { usersVault, strangersPhotos, freshDisk, readme };

// What Sorvel writes: a note with its own markers.
void writeSorvelNote(const fs::path& note) {
    fs::create_directories(note.parent_path());
    writeTextFile(note, "# Standup\n\n" + std::string(NoteRenderer::summaryStartMarker) + "\n");
}

// A drive mounted over the vault folder is the vault only when it proves itself (Obsidian's
// settings in it), never by a loose Markdown file; then the folder under it is never the vault
// again, and the notes Sorvel wrote there stay in the memory, across restarts, until the user
// has seen them, told as under the drive or in the folder again as it stands. A drive that
// does not prove itself is asked about and, once gone, leaves the folder as it was. A bare
// mount point whose drive is away proves nothing by what lies in it, and proof is judged again
// at each sighting.
TEST(VaultPlace, ADriveMountedOverTheVaultFolderIsTheVaultOnlyWhenItProvesItself) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const Before befores[] = {Before::bareWithObsidian, Before::bareWithDailyNote,
                              Before::provisionalEmpty, Before::provisionalFilled,
                              Before::earlierVersion};
    // Drives as tmpfs, and as ext4 images on loop devices where losetup works here.
    std::string noImages;
    for (const bool image : {false, true})
        for (const Before before : befores) {
            for (const Over over :
                 {Over::usersVault, Over::strangersPhotos, Over::freshDisk, Over::readme}) {
                if (image && !noImages.empty())
                    continue;
                SCOPED_TRACE(testing::Message()
                             << (image ? "ext4 image" : "tmpfs") << ", before "
                             << static_cast<int>(before) << ", over " << static_cast<int>(over));
                TemporaryDirectory tmp("place-over");
                const fs::path vault = tmp / "Share";
                const fs::path memory = tmp / "vaults.json";
                fs::create_directories(vault);
                const bool bare =
                    before == Before::bareWithObsidian || before == Before::bareWithDailyNote;
                // The system lists the bare folders as the mount point of a share.
                writeTextFile(tmp / "fstab",
                              bare ? "nas:/notes " + vault.string() + " nfs defaults 0 0\n"
                                   : std::string());
                const VaultPlace::Request request{.memoryFile = memory,
                                                  .mounts = withFstab(tmp / "fstab")};
                VaultPlace place(request);
                std::vector<std::string> written;
                const auto sorvelWrites = [&] {
                    writeSorvelNote(vault / "Meetings" / "Standup.md");
                    place.noteWritten(vault, vault / "Meetings" / "Standup.md");
                    written = {"Meetings/Standup.md"};
                };
                switch (before) {
                case Before::bareWithObsidian:
                    // Obsidian started before the share and wrote its settings into the mount
                    // point; Sorvel, first started with a restored configuration, sees it.
                    fs::create_directories(vault / ".obsidian");
                    EXPECT_EQ(place.sight(vault).standIn, VaultPlace::StandIn::bareFolder);
                    break;
                case Before::bareWithDailyNote:
                    // Chosen in the wizard while the share is away, on the user's word.
                    writeTextFile(vault / "2026-12-18.md", "# Friday\n");
                    ASSERT_TRUE(place.consider(vault).needsQuestion);
                    place.choose(vault);
                    ASSERT_TRUE(place.judge(vault).isVault());
                    sorvelWrites();
                    break;
                case Before::provisionalEmpty:
                    place.choose(vault);
                    sorvelWrites();
                    break;
                case Before::provisionalFilled:
                    place.choose(vault);
                    sorvelWrites();
                    fs::create_directories(vault / ".obsidian");
                    writeTextFile(vault / "Ideas.md", "# Ideas\n");
                    EXPECT_TRUE(place.sight(vault).isVault());
                    EXPECT_TRUE(place.learned(vault)->proven) << "proven at the next sighting";
                    break;
                case Before::earlierVersion: {
                    fs::create_directories(vault / ".obsidian");
                    const auto now = VaultMounts::filesystemOf(VaultPaths::resolved(vault), {});
                    ASSERT_TRUE(now);
                    writeTextFile(memory, "{\"format\": 1, \"vaults\": {\"" + vault.string() +
                                              "\": {\"identity\": \"" + now->identity +
                                              "\", \"place\": \"" + now->place +
                                              "\", \"mountPoint\": \"" + now->mountPoint + "\"}}}");
                    ASSERT_FALSE(place.learned(vault)->proven);
                    EXPECT_TRUE(place.sight(vault).isVault());
                    EXPECT_TRUE(place.learned(vault)->proven) << "an earlier entry heals";
                    break;
                }
                }
                if (bare) {
                    ASSERT_TRUE(place.learned(vault));
                    EXPECT_FALSE(place.learned(vault)->proven)
                        << "a bare mount point proves nothing";
                }

                const std::string source = over == Over::usersVault        ? "usersvault"
                                           : over == Over::strangersPhotos ? "strangerstick"
                                           : over == Over::readme          ? "readmedisk"
                                                                           : "freshdisk";
                if (image) {
                    ASSERT_EQ(PrivateMounts::makeExt4Image(tmp / (source + ".img")), std::nullopt);
                    if (!mounts.mountImage(tmp / (source + ".img"), vault, noImages))
                        continue;
                } else {
                    ASSERT_TRUE(mounts.mountTmpfs(vault, source));
                }
                const auto mounted = VaultMounts::filesystemOf(VaultPaths::resolved(vault), {});
                ASSERT_TRUE(mounted && mounted->atMountRoot);
                if (over == Over::usersVault) {
                    fs::create_directories(vault / ".obsidian");
                    writeTextFile(vault / "Projects.md", "# Projects\n");
                }
                if (over == Over::strangersPhotos) {
                    fs::create_directories(vault / "DCIM");
                    writeTextFile(vault / "DCIM" / "IMG_0001.jpg", "jpeg");
                }

                if (over == Over::readme)
                    writeTextFile(vault / "README.md", "# Read me\n");

                const auto learnedBefore = place.learned(vault);
                const auto judgement = place.sight(vault);
                if (over == Over::usersVault) {
                    EXPECT_EQ(judgement.hidden, written) << "named at the sighting that hides them";
                    EXPECT_TRUE(judgement.isVault()) << judgement.reason;
                    EXPECT_EQ(judgement.reason, "");
                    EXPECT_TRUE(judgement.mountedOver);
                    EXPECT_EQ(place.learned(vault)->filesystem.identity, mounted->identity);
                    EXPECT_TRUE(place.learned(vault)->proven);
                } else {
                    EXPECT_EQ(judgement.verdict, Verdict::standIn);
                    EXPECT_EQ(judgement.standIn, VaultPlace::StandIn::otherDriveMounted);
                    EXPECT_EQ(judgement.reason,
                              "Vault not connected: the drive or share mounted at " +
                                  vault.string() + " now covers " + vault.string() +
                                  " and doesn't show your vault (no Obsidian settings, no notes "
                                  "from Sorvel), so Sorvel can't tell whether it is your vault.");
                    EXPECT_TRUE(place.consider(vault).needsQuestion);
                    EXPECT_FALSE(place.judge(vault).isVault()) << "asked again, never taken";
                    EXPECT_EQ(place.learned(vault), learnedBefore) << "nothing learned";
                    EXPECT_TRUE(place.hiddenNotes(vault).empty())
                        << "nothing hidden from the vault";
                    // Taken off, the folder is as it was before the drive came.
                    ASSERT_TRUE(mounts.unmount(vault));
                    const auto gone = place.sight(vault);
                    // As before: the bare folder Sorvel waits at, or the folder the user took.
                    const bool waits = before == Before::bareWithObsidian;
                    EXPECT_EQ(gone.isVault(), !waits) << gone.reason;
                    EXPECT_EQ(gone.standIn,
                              waits ? VaultPlace::StandIn::bareFolder : VaultPlace::StandIn::none);
                    EXPECT_EQ(place.learned(vault), learnedBefore);
                    EXPECT_TRUE(place.sightHiddenNotes(vault, gone).notes.empty());
                    continue;
                }
                // Kept for the user across a restart, until seen, and told as they stand: under
                // the drive while it is mounted, in the folder again while it is not.
                VaultPlace restarted(request);
                EXPECT_EQ(restarted.hiddenNotes(vault), written);
                EXPECT_TRUE(place.sight(vault).hidden.empty()) << "named once at the sighting";
                const VaultPlace::HiddenNotes covered{.notes = written, .covered = true};
                EXPECT_EQ(restarted.sightHiddenNotes(vault, place.judge(vault)), covered);
                EXPECT_EQ(restarted.hiddenNotes(vault), written);

                // The folder under the drive is never the vault again.
                ASSERT_TRUE(mounts.unmount(vault));
                const auto bareAgain = place.sight(vault);
                EXPECT_FALSE(bareAgain.isVault());
                EXPECT_EQ(bareAgain.absentDrive, vault);
                EXPECT_NE(bareAgain.reason.find("isn't mounted"), std::string::npos)
                    << bareAgain.reason;
                const VaultPlace::HiddenNotes uncovered{.notes = written,
                                                        .covered = written.empty()};
                EXPECT_EQ(place.sightHiddenNotes(vault, bareAgain), uncovered);
                restarted.hiddenNotesSeen(vault);
                EXPECT_TRUE(place.hiddenNotes(vault).empty());
            }
        }
    if (!noImages.empty())
        std::cout << "ext4 images not mounted here: " << noImages << "\n";
}

enum class FirstSeen { obsidian, olderCopy, emptyNote, unmarkedNote, provisionalThenBound };

// With nothing learned, a folder proven by what lies in it (Obsidian opened the vault path before
// the share was mounted, an older copy of the vault, an empty note, a note without Sorvel's
// markers) or a provisional one: notes Sorvel writes there are named once the real drive, or
// another folder bound over it, covers the folder and is taken as the vault; under the drive
// while it is there, in the folder again once it is off.
TEST(VaultPlace, NotesWrittenIntoAFolderProvenByWhatLiesInItAreNamedOnceADriveCoversIt) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    for (const FirstSeen first : {FirstSeen::obsidian, FirstSeen::olderCopy, FirstSeen::emptyNote,
                                  FirstSeen::unmarkedNote, FirstSeen::provisionalThenBound}) {
        SCOPED_TRACE(static_cast<int>(first));
        TemporaryDirectory tmp("place-proven-covered");
        const fs::path vault = tmp / "Share";
        fs::create_directories(vault);
        const bool bound = first == FirstSeen::provisionalThenBound;
        switch (first) {
        case FirstSeen::obsidian:
            fs::create_directories(vault / ".obsidian");
            break;
        case FirstSeen::olderCopy:
            fs::create_directories(vault / ".obsidian");
            fs::create_directories(vault / "Projects");
            writeTextFile(vault / "Projects" / "Plan.md", "# Plan (older)\n");
            break;
        case FirstSeen::emptyNote:
            writeTextFile(vault / "Untitled.md", "");
            break;
        case FirstSeen::unmarkedNote:
            writeTextFile(vault / "Standup notes.md", "---\ntitle: Standup\n---\n\n# Standup\n");
            break;
        case FirstSeen::provisionalThenBound:
            break;
        }
        VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
        ASSERT_TRUE(place.sight(vault).isVault());
        EXPECT_EQ(place.learned(vault)->proven, !bound);
        writeSorvelNote(vault / "Meetings" / "Standup.md");
        place.noteWritten(vault, vault / "Meetings" / "Standup.md");
        writeSorvelNote(vault / "Retro.md");
        place.noteWritten(vault, vault / "Retro.md");
        const std::vector<std::string> written = {"Meetings/Standup.md", "Retro.md"};

        // The real vault: a share holding Obsidian's settings, or its folder bound here.
        if (bound) {
            fs::create_directories(tmp / "Real" / ".obsidian");
            ASSERT_TRUE(mounts.bindMount(tmp / "Real", vault));
        } else {
            ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/vault"));
            fs::create_directories(vault / ".obsidian");
            writeTextFile(vault / "Projects.md", "# Projects\n");
        }
        const auto taken = place.sight(vault);
        EXPECT_TRUE(taken.isVault()) << taken.reason;
        EXPECT_TRUE(taken.mountedOver);
        EXPECT_EQ(taken.hidden, written);
        EXPECT_EQ(place.hiddenNotes(vault), written);
        const VaultPlace::HiddenNotes covered{.notes = written, .covered = true};
        EXPECT_EQ(place.sightHiddenNotes(vault, taken), covered);
        // Notes written onto the drive now are in the vault, hidden by nothing.
        writeSorvelNote(vault / "Weekly.md");
        place.noteWritten(vault, vault / "Weekly.md");
        EXPECT_EQ(place.hiddenNotes(vault), written);

        ASSERT_TRUE(mounts.unmount(vault));
        const auto off = place.sight(vault);
        EXPECT_FALSE(off.isVault()) << "the folder under the vault's drive";
        const VaultPlace::HiddenNotes uncovered{.notes = written, .covered = false};
        EXPECT_EQ(place.sightHiddenNotes(vault, off), uncovered);
        // The user moves one into the vault: it is hidden no more.
        fs::remove(vault / "Retro.md");
        const VaultPlace::HiddenNotes left{.notes = {"Meetings/Standup.md"}, .covered = false};
        EXPECT_EQ(place.sightHiddenNotes(vault, place.sight(vault)), left);
        EXPECT_EQ(place.hiddenNotes(vault), left.notes);
    }
}

// "Use This Folder" for a drive that did not prove itself: the drive is the vault from then on,
// and the notes Sorvel wrote into the folder under it are named. Chosen again once the drive is
// off, that folder is the vault and the notes lying in it are hidden no more.
TEST(VaultPlace, ChoosingADriveOverTheFolderNamesTheNotesItHidesAndNothingInPlainSight) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-choose-over");
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    place.choose(vault);
    writeSorvelNote(vault / "Standup.md");
    place.noteWritten(vault, vault / "Standup.md");
    const std::vector<std::string> written = {"Standup.md"};

    ASSERT_TRUE(mounts.mountTmpfs(vault, "stick"));
    ASSERT_TRUE(place.consider(vault).needsQuestion);
    place.choose(vault);
    const auto taken = place.sight(vault);
    EXPECT_TRUE(taken.isVault()) << taken.reason;
    EXPECT_EQ(place.hiddenNotes(vault), written);
    const VaultPlace::HiddenNotes covered{.notes = written, .covered = true};
    EXPECT_EQ(place.sightHiddenNotes(vault, taken), covered);

    ASSERT_TRUE(mounts.unmount(vault));
    const auto off = place.sight(vault);
    EXPECT_FALSE(off.isVault());
    const VaultPlace::HiddenNotes inTheFolder{.notes = written, .covered = false};
    EXPECT_EQ(place.sightHiddenNotes(vault, off), inTheFolder);
    place.choose(vault);
    const auto chosen = place.sight(vault);
    EXPECT_TRUE(chosen.isVault()) << chosen.reason;
    EXPECT_TRUE(place.sightHiddenNotes(vault, chosen).notes.empty()) << "in plain sight";
    EXPECT_TRUE(place.hiddenNotes(vault).empty());
}

// What the hidden notes are now, from what the vault path shows.
TEST(VaultPlace, HiddenNotesAreToldAsTheyStandNow) {
    const std::vector<std::string> notes = {"A.md", "B.md"};
    using Hidden = VaultPlace::HiddenNotes;
    const struct {
        const char* name;
        bool folderThere;
        bool vaultThere;
        std::vector<bool> visible;
        Hidden now;
    } cases[] = {
        {"the drive covers their folder", false, true, {false, false}, {notes, true}},
        {"another drive covers their folder", false, false, {false, false}, {notes, true}},
        {"their folder is bare again", true, false, {true, true}, {notes, false}},
        {"their folder is bare again, one moved away",
         true,
         false,
         {false, true},
         {{"B.md"}, false}},
        {"their folder chosen as the vault", true, true, {true, true}, {{}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VaultPlace::hiddenNow(notes, c.folderThere, c.vaultThere, c.visible), c.now);
    }
}

// The user chose, in the first-run wizard, to wait at a folder for a share not mounted yet:
// the bare folder is no vault, and whatever is mounted there then is the vault, an empty new
// share too, at the folder or at the listed mount point above it.
TEST(VaultPlace, AFolderTheUserWaitsAtTakesTheDriveMountedThere) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    for (const bool listedAbove : {false, true}) {
        SCOPED_TRACE(listedAbove ? "mount point listed above" : "the folder itself");
        TemporaryDirectory tmp("place-awaited");
        const fs::path mountPoint = listedAbove ? tmp / "NAS" : tmp / "Share";
        const fs::path vault = listedAbove ? mountPoint / "Vault" : mountPoint;
        fs::create_directories(vault);
        writeTextFile(tmp / "fstab",
                      listedAbove ? "nas:/home " + mountPoint.string() + " nfs noauto,user 0 0\n"
                                  : std::string());
        VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "fstab")});
        // Obsidian's settings left in the bare folder make no difference.
        fs::create_directories(vault / ".obsidian");
        place.await(vault);
        ASSERT_TRUE(place.learned(vault));
        const auto waiting = place.sight(vault);
        EXPECT_EQ(waiting.standIn, VaultPlace::StandIn::bareFolder) << waiting.reason;
        EXPECT_EQ(waiting.absentDrive, mountPoint);
        EXPECT_NE(waiting.reason.find("Mount it"), std::string::npos) << waiting.reason;

        ASSERT_TRUE(mounts.mountTmpfs(mountPoint, "nas:/new"));
        fs::create_directories(vault);
        EXPECT_FALSE(place.consider(vault).needsQuestion);
        const auto taken = place.sight(vault);
        EXPECT_TRUE(taken.isVault()) << taken.reason;
        EXPECT_TRUE(taken.mountedOver);
        EXPECT_TRUE(place.learned(vault)->proven);
        EXPECT_FALSE(place.learned(vault)->awaited);

        ASSERT_TRUE(mounts.unmount(mountPoint));
        EXPECT_FALSE(place.judge(vault).isVault()) << "its bare folder once more";
        ASSERT_TRUE(mounts.mountTmpfs(mountPoint, "nas:/new"));
        fs::create_directories(vault);
        EXPECT_TRUE(place.judge(vault).isVault());
    }
}

// A vault moved within its disk is the same folder (the same directory of the same
// filesystem): reached again through a link at its old path, or a link re-pointed to where it
// lies now, it is the vault, and its new place is learned. A link to another folder is changed.
TEST(VaultPlace, AVaultMovedWithinItsDiskAndReachedThroughALinkIsTheVault) {
    const struct {
        const char* name;
        bool repoint; // else the folder moves and a link is left at its old path
        bool sameFolder;
    } cases[] = {{"moved into a sync folder, a link left behind", false, true},
                 {"a link re-pointed to where it was moved", true, true},
                 {"a link re-pointed to another folder", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp("place-moved");
        VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
        fs::create_directories(tmp / "Real" / ".obsidian");
        fs::create_directories(tmp / "Sync");
        fs::create_directories(tmp / "Other" / ".obsidian");
        const fs::path vault = c.repoint ? tmp / "Link" : tmp / "Real";
        if (c.repoint)
            fs::create_directory_symlink(tmp / "Real", vault);
        place.choose(vault);
        ASSERT_TRUE(place.learned(vault)->proven);

        fs::rename(tmp / "Real", tmp / "Sync" / "Vault");
        if (c.repoint)
            fs::remove(vault);
        fs::create_directory_symlink(c.sameFolder ? tmp / "Sync" / "Vault" : tmp / "Other", vault);
        const auto judgement = place.sight(vault);
        if (c.sameFolder) {
            EXPECT_TRUE(judgement.isVault()) << judgement.reason;
            EXPECT_EQ(place.learned(vault)->filesystem.place,
                      VaultMounts::filesystemOf(fs::canonical(tmp / "Sync" / "Vault"), {})->place)
                << "the new place is learned";
            EXPECT_TRUE(place.judge(vault).isVault());
        } else {
            EXPECT_TRUE(judgement.changed()) << judgement.reason;
            EXPECT_FALSE(judgement.folderMissing());
            EXPECT_NE(judgement.reason.find("Vault folder changed"), std::string::npos);
        }
    }
}

// The vault's drive mounted at another folder is named there, not told as unmounted.
TEST(VaultPlace, TheVaultsDriveMountedAtAnotherFolderIsNamedThere) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-elsewhere");
    const fs::path usb = tmp / "USB";
    const fs::path other = tmp / "Other";
    const fs::path vault = usb / "Vault";
    fs::create_directories(usb);
    fs::create_directories(other);
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    ASSERT_TRUE(mounts.mountTmpfs(usb, "usbstick"));
    fs::create_directories(vault / ".obsidian");
    place.choose(vault);
    ASSERT_TRUE(mounts.unmount(usb));
    EXPECT_FALSE(place.judge(vault).elsewhere) << "away, not elsewhere";

    ASSERT_TRUE(mounts.mountTmpfs(other, "usbstick"));
    const auto judgement = place.judge(vault);
    EXPECT_FALSE(judgement.isVault());
    EXPECT_EQ(judgement.elsewhere, other / "Vault");
    EXPECT_EQ(judgement.reason,
              "Vault not connected: your vault's drive or share is mounted at another folder, so "
              "your vault is at " +
                  (other / "Vault").string() + " now, not at " + vault.string() +
                  ". Choose it there, or mount the drive or share where it was.");
    EXPECT_EQ(judgement.reason.find("isn't mounted"), std::string::npos);
}

// A vault inside a drive that is away leaves its drive's mount point bare: that folder and
// anything in it is asked about and refused like the vault's own bare folder, and the dialog
// starts outside it. Taken on the user's word, it is provisional, and the drive mounted there
// again is the vault: the memory knows it.
TEST(VaultPlace, TheMountPointOfAnAbsentVaultsDriveIsItsBareFolder) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-usb");
    const fs::path usb = tmp / "USB";
    const fs::path vault = usb / "Work Vault";
    fs::create_directories(usb);
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    ASSERT_TRUE(mounts.mountTmpfs(usb, "usbstick"));
    fs::create_directories(vault / ".obsidian");
    place.choose(vault);
    ASSERT_TRUE(place.learned(vault)->proven);
    ASSERT_TRUE(mounts.unmount(usb));

    const auto missing = place.judge(vault);
    EXPECT_EQ(missing.verdict, Verdict::missing);
    EXPECT_EQ(missing.absentDrive, usb);
    EXPECT_NE(missing.reason.find(usb.string() + ", which isn't mounted"), std::string::npos)
        << missing.reason;
    EXPECT_EQ(place.dialogStart(vault), tmp.path());
    fs::create_directories(usb / "Other");
    for (const fs::path& folder : {usb, usb / "Other"}) {
        SCOPED_TRACE(folder.string());
        const auto bare = place.judge(folder);
        EXPECT_EQ(bare.standIn, VaultPlace::StandIn::bareFolder);
        EXPECT_TRUE(place.consider(folder).needsQuestion);
        EXPECT_NE(place.consider(folder).warning.find("hidden once"), std::string::npos);
        EXPECT_EQ(place.dialogStart(folder), tmp.path());
    }
    fs::create_directories(tmp / "Elsewhere");
    EXPECT_TRUE(place.judge(tmp / "Elsewhere").isVault()) << "beside the drive";
    EXPECT_FALSE(place.consider(tmp / "Elsewhere").needsQuestion);

    place.choose(usb);
    EXPECT_FALSE(place.learned(usb)->proven);
    EXPECT_TRUE(place.judge(usb).isVault()) << "taken on the user's word";
    ASSERT_TRUE(mounts.mountTmpfs(usb, "usbstick"));
    const auto back = place.sight(usb);
    EXPECT_TRUE(back.isVault());
    EXPECT_TRUE(place.learned(usb)->proven);
    fs::create_directories(vault); // a tmpfs comes back empty
    EXPECT_TRUE(place.judge(vault).isVault());
    ASSERT_TRUE(mounts.unmount(usb));
    EXPECT_EQ(place.judge(usb).standIn, VaultPlace::StandIn::bareFolder);
}

// What keeps a folder from being the vault is told as it is: the folder itself, gone or changed
// on a disk that is there (a path leading to another folder is changed, not missing), or its
// drive or share away. Home and the panel word it from this.
TEST(VaultPlace, AMissingFolderIsToldFromAnAbsentDrive) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const struct {
        const char* name;
        // Makes the vault, lets it be chosen, then takes it away; the vault path.
        std::function<fs::path(const fs::path& tmp, VaultPlace&)> arrange;
        Verdict verdict;
        bool folderMissing;
        bool changed = false;
    } cases[] = {
        {"a vault on this disk, renamed",
         [](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "Vault" / ".obsidian");
             place.choose(tmp / "Vault");
             fs::rename(tmp / "Vault", tmp / "Renamed");
             return tmp / "Vault";
         },
         Verdict::missing, true},
        {"a vault on this disk, a file in its place",
         [](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "Vault");
             place.choose(tmp / "Vault");
             fs::remove(tmp / "Vault");
             writeTextFile(tmp / "Vault", "x");
             return tmp / "Vault";
         },
         Verdict::notFolder, true},
        {"a link re-pointed to another folder of this disk",
         [](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "A" / ".obsidian");
             fs::create_directories(tmp / "B");
             fs::create_directory_symlink(tmp / "A", tmp / "Vault");
             place.choose(tmp / "Vault");
             fs::remove(tmp / "Vault");
             fs::create_directory_symlink(tmp / "B", tmp / "Vault");
             return tmp / "Vault";
         },
         Verdict::standIn, false, true},
        {"a vault inside a drive that is away",
         [&mounts](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "USB");
             EXPECT_TRUE(mounts.mountTmpfs(tmp / "USB", "usbstick"));
             fs::create_directories(tmp / "USB" / "Vault" / ".obsidian");
             place.choose(tmp / "USB" / "Vault");
             EXPECT_TRUE(mounts.unmount(tmp / "USB"));
             return tmp / "USB" / "Vault";
         },
         Verdict::missing, false},
        {"a vault inside a drive that is away, its mount point removed",
         [&mounts](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "media" / "USB");
             EXPECT_TRUE(mounts.mountTmpfs(tmp / "media" / "USB", "usbstick"));
             fs::create_directories(tmp / "media" / "USB" / "Vault" / ".obsidian");
             place.choose(tmp / "media" / "USB" / "Vault");
             EXPECT_TRUE(mounts.unmount(tmp / "media" / "USB"));
             fs::remove(tmp / "media" / "USB");
             return tmp / "media" / "USB" / "Vault";
         },
         Verdict::missing, false},
        {"a vault that is a drive of its own, away",
         [&mounts](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "Vault");
             EXPECT_TRUE(mounts.mountTmpfs(tmp / "Vault", "share"));
             place.choose(tmp / "Vault");
             EXPECT_TRUE(mounts.unmount(tmp / "Vault"));
             return tmp / "Vault";
         },
         Verdict::standIn, false},
        {"a vault that is there",
         [](const fs::path& tmp, VaultPlace& place) {
             fs::create_directories(tmp / "Vault");
             place.choose(tmp / "Vault");
             return tmp / "Vault";
         },
         Verdict::vault, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp("place-absent");
        VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
        const fs::path vault = c.arrange(tmp.path(), place);
        const auto judgement = place.judge(vault);
        EXPECT_EQ(judgement.verdict, c.verdict) << judgement.reason;
        EXPECT_EQ(judgement.folderMissing(), c.folderMissing) << judgement.reason;
        EXPECT_EQ(judgement.changed(), c.changed) << judgement.reason;
    }
}

// With nothing learned, a path at or below a mount point fstab or a .mount unit lists is not
// the vault while that mount is missing, and is once it is there.
TEST(VaultPlace, AListedMountThatIsNotMountedIsNotTheVault) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-fstab");
    const fs::path share = tmp / "share";
    const fs::path usb = tmp / "usb";
    fs::create_directories(share / "Vault");
    fs::create_directories(usb);
    fs::create_directories(tmp / "units");
    writeTextFile(tmp / "fstab", "# test\n//nas/notes " + share.string() +
                                     " cifs noauto,user 0 0\nswap none swap sw 0 0\n");
    writeTextFile(tmp / "units" / "media-usb.mount",
                  "[Mount]\nWhat=/dev/disk/by-label/USB\n  Where=" + usb.string() + "\n");
    VaultPlace place(
        {.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "fstab", {tmp / "units"})});
    for (const fs::path& vault : {share / "Vault", share, usb}) {
        SCOPED_TRACE(vault.string());
        writeTextFile(vault / "old.md", "# left in the bare folder\n");
        const auto judgement = place.judge(vault);
        EXPECT_EQ(judgement.verdict, Verdict::standIn);
        EXPECT_EQ(place.learned(vault), std::nullopt) << "a refusal learns nothing";
        EXPECT_TRUE(place.consider(vault).needsQuestion);
        EXPECT_NE(place.consider(vault).warning.find("hidden once the drive"), std::string::npos);
    }
    EXPECT_EQ(place.dialogStart(share / "Vault"), tmp.path());
    EXPECT_TRUE(place.judge(tmp / "units").isVault()) << "a folder beside the listed mounts";

    ASSERT_TRUE(mounts.mountTmpfs(share, "//nas/notes"));
    fs::create_directories(share / "Vault");
    EXPECT_TRUE(place.judge(share / "Vault").isVault());
    EXPECT_FALSE(place.consider(share / "Vault").needsQuestion);
}

// A share is known by its source as its mount helper reads it: the host's case, a user name and
// trailing separators do not make another share, while another server or folder does.
TEST(VaultMounts, ReadsAShareSourceAsItsMountHelperDoes) {
    const struct {
        const char* type;
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"fuse.sshfs", "host:", "user@host:", true},
        {"fuse.sshfs", "me@Host:/srv/notes/", "host:/srv/notes", true},
        {"fuse.sshfs", "host:", "host:/", false}, // a home folder, and the server's top
        {"cifs", "//nas/notes", "//NAS/Notes/", true},
        {"cifs", "//nas/notes", "//nas2/notes", false},
        {"nfs4", "nas:/export/notes/", "NAS:/export/notes", true},
        {"nfs4", "nas:/export/notes", "nas:/export/other", false},
        {"fuse.rclone", "remote:", "remote:/", true},
        {"fuse.rclone", "remote:", "other:", false},
        {"ext4", "/dev/sdb1", "/dev/sdb1", true},
        {"tmpfs", "Drive", "drive", false}, // no server in it: as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.first << " / " << c.second);
        EXPECT_EQ(VaultMounts::sourceKey(c.type, c.first) ==
                      VaultMounts::sourceKey(c.type, c.second),
                  c.same);
    }
}

// On real mounts: one share mounted under two spellings is the same vault, also when it was
// remembered as first written; another server's share of the same name is not. A listed mount
// point spelled through a link guards the resolved vault path.
TEST(VaultPlace, AShareSpelledTwoWaysIsOneVaultAndListedMountsAreMatchedResolved) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-spelling");
    const fs::path vault = fs::canonical(tmp.path()) / "Vault";
    fs::create_directories(vault);
    const fs::path memory = tmp / "vaults.json";
    VaultPlace place({.memoryFile = memory, .mounts = withFstab(tmp / "none")});
    ASSERT_TRUE(mounts.mountTmpfs(vault, "me@NAS:/notes/"));
    place.choose(vault);
    ASSERT_TRUE(mounts.unmount(vault));
    ASSERT_TRUE(mounts.mountTmpfs(vault, "NAS:/notes"));
    EXPECT_TRUE(place.judge(vault).isVault());
    ASSERT_TRUE(mounts.unmount(vault));
    ASSERT_TRUE(mounts.mountTmpfs(vault, "nas2:/notes"));
    EXPECT_EQ(place.judge(vault).standIn, VaultPlace::StandIn::otherDrive);
    ASSERT_TRUE(mounts.unmount(vault));
    // Remembered by an earlier version as the source was written.
    writeTextFile(memory, "{\"format\": 1, \"vaults\": {\"" + vault.string() +
                              "\": {\"identity\": \"tmpfs:me@NAS:/notes/\", \"place\": \"/\", "
                              "\"mountPoint\": \"" +
                              vault.string() + "\", \"atMountRoot\": true}}}");
    ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/notes"));
    EXPECT_TRUE(place.judge(vault).isVault());
    ASSERT_TRUE(mounts.unmount(vault));

    // fstab names the mount point through a link; the vault path is the resolved one.
    const fs::path real = fs::canonical(tmp.path()) / "var-home";
    fs::create_directories(real / "share" / "Vault");
    fs::create_symlink(real, tmp / "home");
    writeTextFile(tmp / "fstab",
                  "//nas/notes " + (tmp / "home" / "share").string() + " cifs noauto,user 0 0\n");
    VaultPlace listed({.memoryFile = tmp / "other.json", .mounts = withFstab(tmp / "fstab")});
    for (const fs::path& path : {real / "share" / "Vault", tmp / "home" / "share" / "Vault"}) {
        SCOPED_TRACE(path.string());
        const auto judgement = listed.judge(path);
        EXPECT_EQ(judgement.standIn, VaultPlace::StandIn::bareFolder);
        EXPECT_EQ(judgement.absentDrive, real / "share");
    }
}

// Choosing is the user's word: it teaches the folder's filesystem whatever the folder holds,
// which is how a vault moved to a new disk on purpose is taken.
TEST(VaultPlace, ChoosingTeachesWhatIsThereNow) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory tmp("place-choose");
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    ASSERT_TRUE(mounts.mountTmpfs(vault, "olddisk"));
    place.choose(vault);
    ASSERT_TRUE(mounts.unmount(vault));
    ASSERT_TRUE(mounts.mountTmpfs(vault, "newdisk"));
    const auto choice = place.consider(vault);
    EXPECT_TRUE(choice.needsQuestion);
    EXPECT_NE(choice.warning.find(vault.string()), std::string::npos) << choice.warning;
    EXPECT_EQ(place.judge(vault).verdict, Verdict::standIn);
    place.choose(vault);
    EXPECT_TRUE(place.judge(vault).isVault());
    EXPECT_FALSE(place.consider(vault).needsQuestion);
}

// A note recorded in a vault the user used before, which is no longer there, is found in the
// current vault when the vault folder was moved there.
TEST(VaultPlace, FindsANoteOfAMovedVaultAtItsNewPlace) {
    TemporaryDirectory tmp("place-moved");
    const fs::path old = tmp / "Old Vault";
    const fs::path now = tmp / "New Vault";
    fs::create_directories(old / "Meetings");
    writeTextFile(old / "Meetings" / "sync.md", "# Sync\n");
    fs::create_directories(tmp / "Other");
    writeTextFile(tmp / "Other" / "kept.md", "# Kept\n");
    VaultPlace place({.memoryFile = tmp / "vaults.json", .mounts = withFstab(tmp / "none")});
    place.choose(old);
    place.choose(tmp / "Other");
    EXPECT_EQ(place.noteNow(old / "Meetings" / "sync.md", now), old / "Meetings" / "sync.md");
    fs::rename(old, now);
    EXPECT_EQ(place.noteNow(old / "Meetings" / "sync.md", now), now / "Meetings" / "sync.md");
    EXPECT_EQ(place.noteNow(old / "Meetings" / "gone.md", now), std::nullopt);
    EXPECT_EQ(place.noteNow(tmp / "Other" / "kept.md", now), tmp / "Other" / "kept.md");
    EXPECT_EQ(place.noteNow(tmp / "Never" / "sync.md", now), std::nullopt)
        << "only vaults the user used";
}

// Paths compared by where their links lead, even when a link leads to nothing; the levels a
// set-up would make, never the vault or above it.
TEST(VaultPlace, TellsWhatLiesInsideTheVaultAndWhatASetUpWouldMake) {
    TemporaryDirectory tmp("place-links");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "home");
    fs::create_symlink(root / "drive" / "Vault", root / "home" / "VaultLink"); // dangling
    fs::create_symlink("../drive", root / "home" / "DriveLink");               // relative
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");

    EXPECT_EQ(VaultPaths::resolved(root / "home" / "VaultLink" / "_inbox" / "audio"),
              root / "drive" / "Vault" / "_inbox" / "audio");
    EXPECT_EQ(VaultPaths::resolved(root / "home" / "DriveLink" / "Vault" / ".." / "Other"),
              root / "drive" / "Other");
    EXPECT_EQ(VaultPaths::resolved("relative/path"), fs::path("relative/path"));
    (void)VaultPaths::resolved(root / "loop-a" / "x"); // a loop ends

    const fs::path vault = root / "home" / "VaultLink";
    const struct {
        fs::path inner;
        bool inside;
        bool setUpMakesVault;
    } cases[] = {
        // The link is there: making below it never makes the folder it leads to.
        {vault, true, false},
        {vault / "_inbox" / "audio", true, false},
        {fs::path(vault.string() + "/"), true, true}, // "/" follows the link to nothing
        // Spelled through the missing drive: its levels would be made.
        {root / "drive" / "Vault" / "_inbox" / "audio", true, true},
        {root / "home" / "DriveLink" / "Vault" / "_inbox", true, true},
        {root / "drive", false, true},
        {root / "drive" / "Vault2", false, true},
        {root / "home" / "Inbox", false, false},
        {root / "home" / "VaultLink" / ".." / "Inbox", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner.string());
        EXPECT_EQ(VaultPaths::isAtOrBelow(c.inner, vault), c.inside);
        EXPECT_EQ(VaultPaths::setUpWouldMakeVault(c.inner, vault), c.setUpMakesVault);
    }
    EXPECT_EQ(VaultPaths::levelsBelow(root / "home" / "VaultLink" / "_inbox" / "audio", vault),
              fs::path("_inbox/audio"));
    EXPECT_EQ(VaultPaths::levelsBelow(root / "drive" / "Vault" / "_inbox", vault),
              fs::path("_inbox"));
    EXPECT_EQ(VaultPaths::levelsBelow(vault, vault), std::nullopt);
    // The vault there: only the levels below it are made.
    fs::create_directories(root / "drive" / "Vault");
    EXPECT_FALSE(VaultPaths::setUpWouldMakeVault(vault / "_inbox" / "audio", vault));
    EXPECT_FALSE(VaultPaths::makeLevelsBelow(vault, "_inbox/audio"));
    EXPECT_TRUE(VaultPaths::isFolder(root / "drive" / "Vault" / "_inbox" / "audio"));
    fs::remove_all(root / "drive");
    EXPECT_TRUE(VaultPaths::makeLevelsBelow(vault, "_inbox/audio")) << "the vault is not made";
    EXPECT_FALSE(fs::exists(root / "drive"));
}

} // namespace
