#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/VaultIdentity.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;

TEST(NotesDestination, FollowsTheVaultAndOutputFolderSettings) {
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
        AppSettingsStore store(std::make_shared<InMemoryUserDefaults>());
        store.setVaultPath(c.vault);
        store.setOutputFolder(c.output);
        EXPECT_EQ(NotesDestination::resolve(store), c.destination)
            << c.vault.value_or("(none)") << " + " << c.output.value_or("(none)");
    }
}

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

    EXPECT_EQ(
        NotesDestination::probeVault(store),
        VaultReachabilityResult::unreachable(
            "No vault folder configured yet -- finish onboarding or choose one in Settings."));
    store.setVaultPath("");
    EXPECT_FALSE(NotesDestination::probeVault(store).isReachable());

    store.setVaultPath(vault.path().string());
    store.setOutputFolder("Meetings");
    EXPECT_TRUE(NotesDestination::probeVault(store).isReachable());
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
    fs::create_symlink(tmp / "nowhere", vault / "dangling");
    using Kind = VaultReachabilityResult::Kind;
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
        store.setOutputFolder(c.output.empty() ? std::nullopt : std::optional(c.output));
        const VaultReachabilityResult result = NotesDestination::probeVault(store);
        EXPECT_EQ(result.kind, c.kind) << c.vault << " " << c.output;
        EXPECT_EQ(result.reason, c.reason) << c.vault << " " << c.output;
        EXPECT_EQ(result.isVaultConnected(), c.kind != Kind::unreachable);
    }
    EXPECT_FALSE(fs::exists(vault / "Missing")) << "a probe creates nothing";
    EXPECT_FALSE(fs::exists(unplugged));

    if (::geteuid() != 0) {
        const fs::path locked = vault / "Locked";
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        store.setVaultPath(vault.string());
        store.setOutputFolder("Locked");
        const VaultReachabilityResult result = NotesDestination::probeVault(store);
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(result.kind, Kind::outputFolderUnusable);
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

// The probe remembers a vault it finds holding notes, and refuses the bare folder that stands
// where it was on another device: the note writer refuses to write there, and no output folder
// is made there, until the folder holds what the vault held again.
TEST(NotesDestinationProbe, AFolderStandingInForTheVaultTakesNothing) {
    test::TemporaryDirectory tmp("stand-in");
    const fs::path vault = tmp / "Vault";
    fs::create_directories(vault);
    auto store = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    store->setVaultPath(vault.string() + "/");
    store->setOutputFolder("Meetings");

    // An empty new vault proves nothing yet; one holding a note is remembered as it is.
    EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
    EXPECT_EQ(store->vaultLastSeen(), std::nullopt);
    test::writeTextFile(vault / "First.md", "# First\n");
    EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
    struct stat info {};
    ASSERT_EQ(::stat(vault.c_str(), &info), 0);
    const auto seen = VaultIdentity::Sighting::parse(store->vaultLastSeen().value_or(""));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->path, vault.string());
    EXPECT_EQ(seen->device, static_cast<std::uint64_t>(info.st_dev));
    EXPECT_FALSE(seen->obsidian);

    // Later the folder is bare, and the vault was last seen on another device (with .obsidian).
    fs::remove(vault / "First.md");
    store->setVaultLastSeen(VaultIdentity::Sighting{
        .path = vault.string(), .device = seen->device + 1, .mountPoint = true, .obsidian = true}
                                .text());
    const auto refused = NotesDestination::probeVault(*store);
    EXPECT_FALSE(refused.isVaultConnected());
    EXPECT_EQ(refused.reason.rfind("Vault not connected: " + vault.string() + " is not", 0), 0u)
        << refused.reason;
    EXPECT_FALSE(NotesDestination::isVaultThere(*store));
    EXPECT_EQ(NotesDestination::prepareForWriting(*store), vault / "Meetings");
    const VaultWriter writer = NotesDestination::writer(store);
    try {
        writer.write("# Note\n", "Note.md", vault);
        ADD_FAILURE() << "the write was not refused";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::vaultUnwritable);
        EXPECT_NE(error.message().find("is not the vault Sorvel last saw there"), std::string::npos)
            << error.message();
    }
    EXPECT_TRUE(fs::is_empty(vault)) << "no output folder, no note, no temporary file";

    // The drive's content is back: the vault again, remembered where it is now.
    fs::create_directories(vault / ".obsidian");
    EXPECT_TRUE(NotesDestination::probeVault(*store).isReachable());
    EXPECT_EQ(VaultIdentity::Sighting::parse(store->vaultLastSeen().value_or(""))->device,
              static_cast<std::uint64_t>(info.st_dev));
    EXPECT_EQ(writer.write("# Note\n", "Note.md", vault), vault / "Note.md");
    EXPECT_EQ(NotesDestination::prepareForWriting(*store), vault / "Meetings");
    EXPECT_TRUE(fs::is_directory(vault / "Meetings"));
}

TEST(NotesDestination, AQueuedNoteIsRecordedAtItsPlaceInTheDestination) {
    EXPECT_EQ(NotesDestination::historyURLForQueued(fs::path("/vault/Meetings"), "Note.md"),
              fs::path("/vault/Meetings/Note.md"));
    EXPECT_EQ(NotesDestination::historyURLForQueued(std::nullopt, "Note.md"),
              fs::current_path() / "Note.md");
}

} // namespace
} // namespace sorvel
