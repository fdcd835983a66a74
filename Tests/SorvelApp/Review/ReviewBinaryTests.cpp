// The real sorvel-review executable on the test's own desktop, in a HOME that looks like a
// user's: it opens its window, makes a fresh run folder in the checkout, goes through the
// first-use wizard and one sample recording when driven by accessible names, quits on Ctrl+Q,
// and leaves the user's files and keyring exactly as they were.
#include "AppSupport/AccessibleApplication.hpp"
#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/PrivateKeyring.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "Support/ChildProcess.hpp"

#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using Role = AccessibleApplication::Role;

std::set<fs::path> entries(const fs::path& parent) {
    std::set<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error))
        found.insert(entry.path());
    return found;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// What a later write, chmod or touch would change.
struct FileState {
    std::string bytes;
    mode_t mode;
    timespec modified;

    static FileState of(const fs::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0)
            return {.bytes = "<missing>", .mode = 0, .modified = {}};
        return {.bytes = bytesOf(file), .mode = status.st_mode, .modified = status.st_mtim};
    }
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && mode == other.mode &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// A file of the user's, dated a day back so that any rewrite shows in its time.
void seed(const fs::path& file, const std::string& bytes, fs::perms mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, mode);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
}

// Regular files below the folder whose bytes contain the text.
std::vector<fs::path> filesContaining(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && bytesOf(it->path()).find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

std::string keyringItems() {
    return runCommand("gdbus call --session --dest org.freedesktop.secrets --object-path "
                      "/org/freedesktop/secrets/collection/login --method "
                      "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Items")
        .output;
}

class ReviewBinaryWithAccessibility : public ::testing::Test {
protected:
    static constexpr const char* seededKey = "sk-ant-user-seeded-0123456789";
    static constexpr const char* typedKey = "sk-ant-typed-in-review-9876543210";

    void SetUp() override {
        const fs::path home = std::getenv("HOME");
        const fs::path configHome = std::getenv("XDG_CONFIG_HOME");
        vault = home / "Vault";
        seeded = {
            configHome / "Sorvel" / "defaults.json",
            vault / "Meetings" / "Weekly sync.md",
            SessionStore::defaultBaseDirectory() / "2026-12-01-0930-AB12" / "manifest.json",
            SessionStore::defaultBaseDirectory() / "2026-12-01-0930-AB12" / "notes.md",
            ModelManager::expectedModelFolder(WhisperModel::base, ModelManager::modelFolderURL()) /
                "config.json",
        };
        const std::string prefix = AppSettingsStore::keyPrefix;
        seed(seeded[0],
             "{\"" + prefix + "vaultPath\": \"" + vault.string() + "\", \"" + prefix +
                 "hasCompletedOnboarding\": true, \"" + prefix + "whisperModel\": \"base\"}",
             fs::perms::owner_read | fs::perms::owner_write);
        seed(seeded[1], "# Weekly sync\n\nThe user's own note.\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        seed(seeded[2], R"({"id": "2026-12-01-0930-AB12", "status": "completed"})",
             fs::perms::owner_read | fs::perms::owner_write);
        seed(seeded[3], "- agenda\n", fs::perms::owner_read | fs::perms::owner_write);
        seed(seeded[4], R"({"model_type": "whisper"})",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        for (const fs::path& file : seeded)
            before.push_back(FileState::of(file));

        ASSERT_EQ(secretTool(std::string("store --label=Sorvel service ") +
                                 KeychainAPIKeyStore::applicationService + " account default",
                             seededKey)
                      .exitCode,
                  0);
        itemsBefore = keyringItems();
        ASSERT_NE(itemsBefore.find("/org/freedesktop/secrets/collection/login/"), std::string::npos)
            << itemsBefore;
    }

    PrivateKeyring keyring;
    fs::path vault;
    std::vector<fs::path> seeded;
    std::vector<FileState> before;
    std::string itemsBefore;
};

TEST_F(ReviewBinaryWithAccessibility, GoesThroughTheWizardAndASampleLeavingTheUsersFilesAlone) {
    const fs::path runs = fs::path(SORVEL_SOURCE_DIR) / "build" / "ui-review";
    const std::set<fs::path> runsBefore = entries(runs);

    QProcess review;
    review.setProcessChannelMode(QProcess::ForwardedChannels);
    review.start(builtReviewExecutable(), {});
    ASSERT_TRUE(review.waitForStarted());
    const AccessibleApplication app(static_cast<pid_t>(review.processId()),
                                    std::chrono::seconds(60));
    const auto waitShowing = [&](Role role, const char* name) {
        return waitFor([&] { return app.showing(role, name); }, std::chrono::seconds(60));
    };
    const auto pressWhenEnabled = [&](Role role, const char* name) {
        return waitFor([&] { return app.press(role, name); }, std::chrono::seconds(60));
    };
    // For failure messages: whether the program still runs, and what it shows.
    const auto shown = [&] {
        if (review.state() == QProcess::NotRunning)
            return "the review program has ended (" +
                   std::string(review.exitStatus() == QProcess::CrashExit ? "crashed" : "exited") +
                   ", status " + std::to_string(review.exitCode()) + ")";
        return app.describe();
    };
    ASSERT_TRUE(waitShowing(Role::frame, "Sorvel · Isolated review"));

    const auto window =
        runCommand("xdotool search --onlyvisible --pid " + std::to_string(review.processId()) +
                   " --name 'Isolated review'");
    ASSERT_EQ(window.exitCode, 0);
    const std::string windowId = window.output.substr(0, window.output.find('\n'));
    const auto geometry = runCommand("xdotool getwindowgeometry " + windowId);
    EXPECT_NE(geometry.output.find("Geometry: 1080x790"), std::string::npos) << geometry.output;

    std::set<fs::path> created;
    for (const fs::path& folder : entries(runs))
        if (!runsBefore.contains(folder))
            created.insert(folder);
    ASSERT_EQ(created.size(), 1U);
    const fs::path root = *created.begin();
    const std::string id = root.filename().string();
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
    EXPECT_TRUE(fs::is_directory(root / "TestVault"));

    // A list row has no action of its own: the pointer selects it, as a user would.
    std::optional<AccessibleApplication::Extents> row;
    ASSERT_TRUE(waitFor(
        [&] { return (row = app.screenExtents(Role::listItem, "First-use setup")).has_value(); },
        std::chrono::seconds(60)));
    ASSERT_EQ(runCommand("xdotool mousemove " + std::to_string(row->x + row->width / 2) + " " +
                         std::to_string(row->y + row->height / 2) + " click 1")
                  .exitCode,
              0);

    // Welcome, vault (already the run's test vault), permissions, model, key, consent. A press
    // lands a tenth of a second after it is made (the button is shown pressed first), so each
    // step waits for the page it leads to before the next press; a failure names what showed.
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Next")) << shown();
    ASSERT_TRUE(waitShowing(Role::pushButton, "Choose…")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Next")) << shown();
    ASSERT_TRUE(waitShowing(Role::pushButton, "Skip")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Skip")) << shown();
    ASSERT_TRUE(waitShowing(Role::label, "Choose a local speech model")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Prepare model")) << shown();
    ASSERT_TRUE(waitShowing(Role::label, "Model ready")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Next")) << shown();
    ASSERT_TRUE(waitFor([&] { return app.setText(Role::passwordText, "", typedKey); },
                        std::chrono::seconds(60)))
        << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Save key")) << shown();
    ASSERT_TRUE(waitShowing(Role::label, "Key saved")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Next")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Open Sorvel")) << shown();

    // Finishing the wizard moves to "First recording", whose bar runs the sample.
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Start sample")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Finish sample")) << shown();
    // The checklist's last step opens the filed note in the review's own preview.
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Open test note")) << shown();
    ASSERT_TRUE(waitShowing(Role::dialog, "Saved sample note")) << shown();
    ASSERT_TRUE(pressWhenEnabled(Role::pushButton, "Done")) << shown();
    ASSERT_TRUE(waitFor([&] { return !app.showing(Role::dialog, "Saved sample note"); },
                        std::chrono::seconds(60)));

    ASSERT_EQ(runCommand("xdotool windowfocus --sync " + windowId).exitCode, 0);
    ASSERT_EQ(runCommand("xdotool key --clearmodifiers ctrl+q").exitCode, 0);
    ASSERT_TRUE(review.waitForFinished(60000));
    EXPECT_EQ(review.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(review.exitCode(), 0);

    const auto notes = entries(root / "TestVault");
    ASSERT_EQ(notes.size(), 1U);
    const std::string note = bytesOf(*notes.begin());
    EXPECT_EQ(note.rfind("# Planning our first Sorvel release\n\n", 0), 0U) << note;
    EXPECT_NE(note.find("Synthetic UI demonstration. No audio or API was used."),
              std::string::npos);
    const auto sessions = entries(root / "Sessions");
    ASSERT_EQ(sessions.size(), 1U);
    bool interrupted = false;
    for (const fs::path& file : entries(*sessions.begin())) {
        EXPECT_NE(file.extension(), ".wav") << file;
        if (file.filename() == "manifest.json")
            interrupted = bytesOf(file).find("\"interrupted\"") != std::string::npos;
    }
    EXPECT_TRUE(interrupted) << "the sample's manifest is not marked interrupted";

    for (std::size_t index = 0; index < seeded.size(); ++index)
        EXPECT_TRUE(FileState::of(seeded[index]) == before[index]) << seeded[index];
    EXPECT_EQ(keyringItems(), itemsBefore);
    EXPECT_EQ(secretTool(std::string("lookup service ") + KeychainAPIKeyStore::applicationService +
                         " account default")
                  .output,
              seededKey);
    EXPECT_EQ(filesContaining(std::getenv("HOME"), typedKey), std::vector<fs::path>{});
    EXPECT_EQ(filesContaining(root, typedKey), std::vector<fs::path>{});

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
} // namespace sorvel::test
