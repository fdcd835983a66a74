#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"

#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
    // The output folder is what is probed: a missing one makes the vault unreachable.
    store.setOutputFolder("Missing/Folder");
    EXPECT_FALSE(NotesDestination::probeVault(store).isReachable());
}

TEST(NotesDestination, AQueuedNoteIsRecordedAtItsPlaceInTheDestination) {
    EXPECT_EQ(NotesDestination::historyURLForQueued(fs::path("/vault/Meetings"), "Note.md"),
              fs::path("/vault/Meetings/Note.md"));
    EXPECT_EQ(NotesDestination::historyURLForQueued(std::nullopt, "Note.md"),
              fs::current_path() / "Note.md");
}

} // namespace
} // namespace sorvel
