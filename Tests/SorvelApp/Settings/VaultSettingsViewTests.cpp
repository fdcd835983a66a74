#include "SorvelApp/Settings/VaultSettingsView.hpp"

#include "AppSupport/FolderDialogProbe.hpp"
#include "AppSupport/HeldMountTable.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "Support/PrivateMounts.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <set>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class SilentMounts final : public MountChangeSource {
public:
    void start(std::function<void()>) override {}
    void stop() override {}
};

class VaultSettingsViewTest : public ::testing::Test {
protected:
    // Counts what the watch folder's follower hears: the store's announcements of its keys.
    VaultSettingsViewTest() {
        QObject::connect(&file.store().changes(), &AppSettingsChangeNotifier::changed, &context,
                         [this](AppSettingKey key) {
                             if (key == AppSettingKey::watchFolderEnabled ||
                                 key == AppSettingKey::watchFolderPath)
                                 ++announced;
                         });
    }

    // A folder on disk at `name` below this test's own folder; its path as typed.
    QString existing(const std::string& name) {
        fs::create_directories(disks / name);
        return QString::fromStdString((disks / name).string());
    }

    std::unique_ptr<VaultSettingsView> makeView() {
        auto view = std::make_unique<VaultSettingsView>(VaultSettingsView::Request{
            .store = &file.store(),
            .opener = &opener,
            .chooseFolder =
                [this](const VaultSettingsView::FolderChoice& choice) {
                    choices.push_back(choice.acceptLabel);
                    startFolders.push_back(choice.startFolder);
                    return chosen;
                },
            .ask =
                [this](const ModalAlert::Request& question) {
                    asked.push_back(question);
                    return answer;
                },
            .mountChanges = nullptr,
            .waitingNotes = [this] { return waitingNotes ? waitingNotes() : 0; },
        });
        view->resize(tabSize);
        view->show();
        return view;
    }
    QLineEdit& field(QWidget& view, const char* name) {
        return findByName<QLineEdit>(view, QString::fromLatin1(name));
    }
    // Types into the field as the user does, then presses Return; waits for the answer about a
    // vault path.
    void typeAndCommit(QLineEdit& target, const QString& text) {
        target.selectAll();
        if (text.isEmpty())
            QTest::keyClick(&target, Qt::Key_Backspace);
        else
            QTest::keyClicks(&target, text);
        QTest::keyClick(&target, Qt::Key_Return);
        settle(target);
    }
    // Waits until the tab holding the widget has its answer about the vault path it judges.
    static void settle(QWidget& widget) {
        QWidget* tab = &widget;
        while (tab != nullptr && qobject_cast<VaultSettingsView*>(tab) == nullptr)
            tab = tab->parentWidget();
        ASSERT_NE(tab, nullptr);
        const QPointer<VaultSettingsView> view(qobject_cast<VaultSettingsView*>(tab));
        EXPECT_TRUE(waitFor([&] { return view.isNull() || !view->isJudgingVault(); }));
    }

    SettingsFile file;
    TemporaryDirectory disks{"vault-settings"};
    QObject context;
    InertDesktopOpener opener;
    int announced = 0;
    std::optional<QString> chosen;
    QStringList choices;
    QStringList startFolders;
    std::vector<ModalAlert::Request> asked;
    int answer = 0;
    // What the tab is told waits for the vault; empty: nothing.
    std::function<int()> waitingNotes;
};

TEST_F(VaultSettingsViewTest, AVaultWithoutWatchPathStoresTheDefaultOnFirstShowOnly) {
    file.store().setVaultPath("/Users/me/Notes");
    auto view = makeView();
    EXPECT_EQ(field(*view, "watchFolderPathField").text(), "/Users/me/Notes/_inbox/audio");
    EXPECT_EQ(file.setting("watchFolderPath"), json("/Users/me/Notes/_inbox/audio"));
    EXPECT_EQ(announced, 1);
    auto& location = findByName<QLabel>(*view, "defaultWatchLocation");
    EXPECT_TRUE(location.isVisibleTo(view.get()));
    EXPECT_EQ(location.text(), "Default location inside your vault: /Users/me/Notes/_inbox/audio");

    view->hide();
    view->show();
    EXPECT_EQ(announced, 1); // stored now: nothing more to do
    saveScreenshot(*view, "VaultSettingsView");
}

TEST_F(VaultSettingsViewTest, NoVaultAndNoWatchPathStoresNothingOnShow) {
    auto view = makeView();
    EXPECT_EQ(field(*view, "watchFolderPathField").text(), "");
    EXPECT_EQ(file.read(), json::object());
    EXPECT_EQ(announced, 0);
    EXPECT_FALSE(findByName<QLabel>(*view, "defaultWatchLocation").isVisibleTo(view.get()));
}

TEST_F(VaultSettingsViewTest, CommittedVaultPathsMoveOrKeepTheWatchPath) {
    struct Case {
        const char* name;
        std::optional<std::string> vault;
        std::optional<std::string> watch;
        QString newVault;
        std::optional<json> storedVault;
        QString watchAfter;
        std::optional<json> storedWatch;
        int announced; // after the first show's own
    };
    const std::string disk = existing("Volumes/Disk/Vault").toStdString();
    const QString newDefault = QString::fromStdString(disk + "/_inbox/audio");
    const Case cases[] = {
        {"default follows the vault", "/Users/me/Notes", "/Users/me/Notes/_inbox/audio",
         QString::fromStdString(disk), json(disk), newDefault, json(newDefault.toStdString()), 1},
        {"the user's own path stays", "/Users/me/Notes", "/Users/me/Inbox",
         QString::fromStdString(disk), json(disk), "/Users/me/Inbox", json("/Users/me/Inbox"), 0},
        {"cleared vault clears its default", "/Users/me/Notes", "/Users/me/Notes/_inbox/audio", "",
         std::nullopt, "", std::nullopt, 1},
        {"no old vault keeps any path", std::nullopt, "/Users/me/Inbox",
         QString::fromStdString(disk), json(disk), "/Users/me/Inbox", json("/Users/me/Inbox"), 0},
        {"empty watch path takes the new default", std::nullopt, "",
         QString::fromStdString(disk + "/"), json(disk + "/"), newDefault,
         json(newDefault.toStdString()), 1},
        // No folder is called " " here: refused like any other missing folder.
        {"one space names no folder", std::nullopt, "", " ", std::nullopt, "", json(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file.store().setVaultPath(c.vault);
        file.store().setWatchFolderPath(c.watch);
        announced = 0;
        auto view = makeView();
        const int afterShow = announced;
        typeAndCommit(field(*view, "vaultPathField"), c.newVault);
        EXPECT_EQ(file.setting("vaultPath"), c.storedVault);
        EXPECT_EQ(field(*view, "watchFolderPathField").text(), c.watchAfter);
        EXPECT_EQ(view->watchFolderPath(), c.watchAfter);
        EXPECT_EQ(file.setting("watchFolderPath"), c.storedWatch);
        EXPECT_EQ(announced - afterShow, c.announced);
    }
}

TEST_F(VaultSettingsViewTest, ATypedVaultPathWritesAndAnnouncesNothingUntilReturn) {
    file.store().setVaultPath("/Users/me/Notes");
    auto view = makeView();
    ASSERT_EQ(announced, 1);
    const auto before = file.inode();
    QLineEdit& vault = field(*view, "vaultPathField");
    auto& location = findByName<QLabel>(*view, "defaultWatchLocation");
    auto& problem = findByName<QLabel>(*view, "vaultPathProblem");
    const QString storedLocation =
        "Default location inside your vault: /Users/me/Notes/_inbox/audio";
    vault.clear();
    EXPECT_EQ(location.text(), storedLocation) << "the line follows the stored vault";
    QTest::keyClicks(&vault, "/Vol");
    EXPECT_EQ(location.text(), storedLocation);
    EXPECT_EQ(file.inode(), before);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(field(*view, "watchFolderPathField").text(), "/Users/me/Notes/_inbox/audio");

    QTest::keyClicks(&vault, "umes/Disk");
    QTest::keyClick(&vault, Qt::Key_Return);
    settle(vault);
    EXPECT_EQ(file.setting("vaultPath"), json("/Users/me/Notes")) << "no such folder here";
    EXPECT_EQ(announced, 1);
    // The field keeps what was typed, beside a line that says it was not taken and where notes
    // go now.
    EXPECT_EQ(vault.text(), "/Volumes/Disk");
    EXPECT_TRUE(problem.isVisibleTo(view.get()));
    EXPECT_EQ(problem.text(),
              "This folder doesn't exist. Not taken: notes still go to /Users/me/Notes.");
    EXPECT_EQ(location.text(), storedLocation);

    const QString disk = existing("Volumes/Disk");
    vault.clear();
    QTest::keyClicks(&vault, disk);
    EXPECT_EQ(file.setting("vaultPath"), json("/Users/me/Notes"));
    QTest::keyClick(&vault, Qt::Key_Return);
    settle(vault);
    EXPECT_EQ(file.setting("vaultPath"), json(disk.toStdString()));
    EXPECT_EQ(file.setting("watchFolderPath"), json(disk.toStdString() + "/_inbox/audio"));
    EXPECT_EQ(announced, 2);
    EXPECT_FALSE(problem.isVisibleTo(view.get()));
    EXPECT_EQ(location.text(), "Default location inside your vault: " + disk + "/_inbox/audio");
    // Typed to the end, the path is the user's choice as much as one made with Choose…: the
    // drive it lies on is learned, empty as it is.
    EXPECT_NE(file.store().vaultPlace().learned(disk.toStdString()), std::nullopt);
    // Return again with the same text commits nothing new.
    const auto committed = file.inode();
    QTest::keyClick(&vault, Qt::Key_Return);
    settle(vault);
    EXPECT_EQ(file.inode(), committed);
    EXPECT_EQ(announced, 2);
}

TEST_F(VaultSettingsViewTest, LeavingTheFieldCommitsItsPath) {
    auto view = makeView();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QLineEdit& watch = field(*view, "watchFolderPathField");
    watch.setFocus();
    QTest::keyClicks(&watch, "/Users/me/Inbox");
    EXPECT_EQ(file.setting("watchFolderPath"), std::nullopt);
    field(*view, "outputFolderField").setFocus();
    EXPECT_EQ(file.setting("watchFolderPath"), json("/Users/me/Inbox"));
    EXPECT_EQ(announced, 1);
}

TEST_F(VaultSettingsViewTest, WatchPathToggleOutputFolderAndTemplateRules) {
    auto view = makeView();
    QLineEdit& watch = field(*view, "watchFolderPathField");
    typeAndCommit(watch, "/Users/me/Inbox");
    EXPECT_EQ(file.setting("watchFolderPath"), json("/Users/me/Inbox"));
    EXPECT_EQ(announced, 1);
    typeAndCommit(watch, "");
    EXPECT_EQ(file.setting("watchFolderPath"), std::nullopt);
    EXPECT_EQ(announced, 2);

    auto& toggle = findByName<QCheckBox>(*view, "watchFolderToggle");
    toggle.click();
    EXPECT_EQ(file.setting("watchFolderEnabled"), json(true));
    EXPECT_EQ(announced, 3);
    toggle.click();
    EXPECT_EQ(file.setting("watchFolderEnabled"), json(false));
    EXPECT_EQ(announced, 4);

    QLineEdit& output = field(*view, "outputFolderField");
    typeAndCommit(output, "Meetings");
    EXPECT_EQ(file.setting("outputFolder"), json("Meetings"));
    typeAndCommit(output, "");
    EXPECT_EQ(file.setting("outputFolder"), std::nullopt);
    typeAndCommit(output, " ");
    EXPECT_EQ(file.setting("outputFolder"), json(" "));

    auto& templates = findByName<QComboBox>(*view, "templatePicker");
    ASSERT_EQ(templates.count(), 2);
    EXPECT_EQ(templates.itemText(0), "Generic");
    EXPECT_EQ(templates.itemText(1), "Varnistel");
    templates.setCurrentIndex(1);
    EXPECT_EQ(file.setting("template"), json("varnistel"));
    EXPECT_EQ(announced, 4); // output folder and template: nothing the watch folder follows
}

// Every folder below `root`, as paths relative to it.
std::set<std::string> foldersBelow(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// Every note (Markdown) file below `root`, as paths relative to it; queued notes are JSON.
std::set<std::string> notesBelow(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// A note waits because the output folder cannot take it; the user types a new one key by key,
// and the vault is probed after every key (as a polling tick or a mount change may at any
// moment). Only the folder the user finished typing is ever stored, created or written into.
TEST_F(VaultSettingsViewTest, TheOutputFolderTakesQueuedNotesOnlyOnceItsTypingIsFinished) {
    struct Case {
        const char* name;
        std::string typed;      // below the case's own folder when it starts with "/"
        fs::path landsIn;       // below the case's own folder
        fs::path madeByTheNote; // a folder the note's write creates; empty: none
    };
    const Case cases[] = {
        {"relative", "Meetings", "vault/Meetings", "vault/Meetings"},
        // The path passes an existing folder outside the vault on its way.
        {"absolute", "/Archive/Notes", "Archive/Notes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root{"output-folder"};
        const fs::path vault = root / "vault";
        fs::create_directories(vault / ".obsidian");
        fs::create_directories(root / "Archive" / "Notes");
        file.store().setVaultPath(vault.string());
        // Missing outside the vault: unusable, so the note waits.
        file.store().setOutputFolder((root / "Gone").string());
        auto queue = std::make_shared<NoteQueue>(root / "queue");
        queue->enqueue("# Standup\n", "2026-03-05-1407-a1b2-standup.md");
        const std::set<std::string> before = foldersBelow(root.path());
        AppSettingsStore& store = file.store();
        VaultErrorPresenter presenter(VaultErrorPresenter::Dependencies{
            .probe = [&store] { return NotesDestination::probeVault(store); },
            .queue = queue,
            .vaultFolder =
                [&store, queue] {
                    return queue->pendingCount() > 0 ? NotesDestination::prepareForWriting(store)
                                                     : NotesDestination::resolve(store);
                },
            .openVaultSettings = {},
            .mountChanges = std::make_unique<SilentMounts>(),
        });
        ASSERT_EQ(presenter.reachability().state().kind,
                  VaultReachabilityResult::Kind::outputFolderUnusable);
        int outputChanges = 0;
        QObject scope;
        QObject::connect(&store.changes(), &AppSettingsChangeNotifier::changed, &scope,
                         [&outputChanges](AppSettingKey key) {
                             outputChanges += key == AppSettingKey::outputFolder ? 1 : 0;
                         });

        auto view = makeView();
        QLineEdit& output = field(*view, "outputFolderField");
        output.selectAll();
        const QString typed = QString::fromStdString(
            c.typed.front() == '/' ? root.path().string() + c.typed : c.typed);
        const QString rootText = QString::fromStdString(root.path().string());
        for (const QChar key : typed) {
            QTest::keyClicks(&output, QString(key));
            // Prefixes above the test's own folder are typed without a pause, so even a store
            // of them could reach nothing outside it.
            const QString text = output.text();
            if (!QDir::isAbsolutePath(text) || text.startsWith(rootText))
                awaitTask(presenter.noteWasQueued());
        }
        EXPECT_EQ(output.text(), typed);
        EXPECT_EQ(outputChanges, 0);
        EXPECT_EQ(file.setting("outputFolder"), json((root / "Gone").string()));
        EXPECT_EQ(queue->pendingCount(), 1);
        EXPECT_EQ(foldersBelow(root.path()), before);
        EXPECT_EQ(notesBelow(root.path()), std::set<std::string>{});

        QTest::keyClick(&output, Qt::Key_Return);
        EXPECT_EQ(outputChanges, 1);
        EXPECT_EQ(file.setting("outputFolder"), json(typed.toStdString()));
        awaitTask(presenter.noteWasQueued());
        EXPECT_EQ(queue->pendingCount(), 0);
        const fs::path note = c.landsIn / "2026-03-05-1407-a1b2-standup.md";
        EXPECT_EQ(notesBelow(root.path()), std::set<std::string>{note.string()});
        EXPECT_EQ(readTextFile(root / note), "# Standup\n");
        std::set<std::string> after = before;
        if (!c.madeByTheNote.empty())
            after.insert(c.madeByTheNote.string());
        EXPECT_EQ(foldersBelow(root.path()), after);
        view.reset();
        EXPECT_EQ(outputChanges, 1);
    }
}

// The three path fields, each with a stored value before the test and a path typed into it.
struct PathField {
    const char* name;
    AppSettingKey key;
    const char* setting;
    const char* chooser; // none for the output folder
};
const PathField pathFields[] = {
    {"vaultPathField", AppSettingKey::vaultPath, "vaultPath", "chooseVaultButton"},
    {"outputFolderField", AppSettingKey::outputFolder, "outputFolder", nullptr},
    {"watchFolderPathField", AppSettingKey::watchFolderPath, "watchFolderPath",
     "chooseWatchFolderButton"},
};

// Return, Tab, a click into another control, leaving the field otherwise, and the window
// closing (hidden or destroyed with the field still in focus) each commit what was typed, once.
// Another window becoming active commits nothing: coming back, the typing goes on.
TEST_F(VaultSettingsViewTest, EachPathFieldIsCommittedWhenItsEditingEndsAndOnlyThen) {
    struct Ending {
        const char* name;
        bool commits;
        std::function<void(std::unique_ptr<VaultSettingsView>&, QLineEdit&)> finish;
    };
    QWidget other;
    other.setObjectName(QStringLiteral("otherWindow"));
    const Ending endings[] = {
        {"return", true, [](auto&, QLineEdit& typed) { QTest::keyClick(&typed, Qt::Key_Return); }},
        {"tab", true, [](auto&, QLineEdit& typed) { QTest::keyClick(&typed, Qt::Key_Tab); }},
        {"a click into another field", true,
         [this](auto& view, QLineEdit& typed) {
             QLineEdit& next =
                 field(*view, typed.objectName() == "outputFolderField" ? "vaultPathField"
                                                                        : "outputFolderField");
             QTest::mouseClick(&next, Qt::LeftButton);
             ASSERT_TRUE(next.hasFocus());
         }},
        {"the focus set on another control", true,
         [](auto& view, QLineEdit&) { findByName<QComboBox>(*view, "templatePicker").setFocus(); }},
        {"window hidden", true, [](auto& view, QLineEdit&) { view->hide(); }},
        {"window destroyed", true, [](auto& view, QLineEdit&) { view.reset(); }},
        {"another window active", false,
         [&other](auto& view, QLineEdit&) {
             other.show();
             QApplication::setActiveWindow(&other);
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             EXPECT_FALSE(view->isActiveWindow());
         }},
    };
    const QString notes = existing("Notes");
    for (const PathField& f : pathFields) {
        const QString typed = f.key == AppSettingKey::vaultPath ? existing("Documents")
                              : f.key == AppSettingKey::outputFolder
                                  ? QStringLiteral("Meetings")
                                  : QStringLiteral("/Users/me/Voice");
        for (const Ending& e : endings) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.name);
            file.store().setVaultPath(notes.toStdString());
            file.store().setOutputFolder("Calls");
            file.store().setWatchFolderPath("/Users/me/Inbox");
            const auto storedBefore = file.setting(f.setting);
            int changes = 0;
            QObject scope;
            QObject::connect(
                &file.store().changes(), &AppSettingsChangeNotifier::changed, &scope,
                [&changes, &f](AppSettingKey key) { changes += key == f.key ? 1 : 0; });
            auto view = makeView();
            QApplication::setActiveWindow(view.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            QLineEdit& input = field(*view, f.name);
            input.setFocus();
            input.selectAll();
            QTest::keyClicks(&input, typed);
            EXPECT_EQ(file.setting(f.setting), storedBefore);
            e.finish(view, input);
            if (view)
                settle(*view);
            if (e.commits) {
                // A vault path is judged first; a tab gone meanwhile still stores it.
                EXPECT_TRUE(
                    waitFor([&] { return file.setting(f.setting) == json(typed.toStdString()); }));
                EXPECT_EQ(file.setting(f.setting), json(typed.toStdString()));
                EXPECT_EQ(changes, 1);
                view.reset();
                EXPECT_EQ(changes, 1) << "nothing more when the tab goes";
                continue;
            }
            EXPECT_EQ(file.setting(f.setting), storedBefore);
            EXPECT_EQ(changes, 0);
            QApplication::setActiveWindow(view.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            EXPECT_TRUE(input.hasFocus());
            EXPECT_EQ(input.text(), typed);
            EXPECT_EQ(changes, 0) << "coming back";
            QTest::keyClick(&input, Qt::Key_Return);
            settle(input);
            EXPECT_EQ(file.setting(f.setting), json(typed.toStdString()));
            EXPECT_EQ(changes, 1);
            other.hide();
        }
    }
}

// With a path half-typed, "Choose…" leaves the typing as it is: its dialog (a real window that
// becomes active) cancelled stores nothing, and a folder chosen in it is stored, exactly that.
TEST_F(VaultSettingsViewTest, PressingChooseStoresOnlyWhatItsDialogReturns) {
    const QString notes = existing("Notes");
    std::optional<QString> answer;
    bool dialogWasActive = false;
    const auto runDialog = [&](QWidget* parent) -> std::optional<QString> {
        QDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("stubFolderChooser"));
        QObject scope;
        // The dialog ends once it holds the focus, as a user's answer would come.
        const auto finish = [&] {
            if (QGuiApplication::focusWindow() == dialog.windowHandle() && dialog.isVisible()) {
                dialogWasActive = true;
                answer ? dialog.accept() : dialog.reject();
            }
        };
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &scope, finish);
        QTimer::singleShot(0, &scope, finish);
        return dialog.exec() == QDialog::Accepted ? answer : std::nullopt;
    };
    for (const PathField& f : pathFields) {
        if (f.chooser == nullptr)
            continue;
        SCOPED_TRACE(f.name);
        // What was typed names a folder too, so taking it would be no refusal of a missing one.
        const QString typed = f.key == AppSettingKey::vaultPath ? existing("Documents")
                                                                : QStringLiteral("/Users/me/Voi");
        const QString chosenFolder = existing(std::string("Chosen-") + f.setting);
        file.store().setVaultPath(notes.toStdString());
        file.store().setWatchFolderPath("/Users/me/Inbox");
        const auto storedBefore = file.setting(f.setting);
        int changes = 0;
        QObject scope;
        QObject::connect(&file.store().changes(), &AppSettingsChangeNotifier::changed, &scope,
                         [&changes, &f](AppSettingKey key) { changes += key == f.key ? 1 : 0; });
        VaultSettingsView* self = nullptr;
        VaultSettingsView view(VaultSettingsView::Request{
            .store = &file.store(),
            .opener = &opener,
            .chooseFolder = [&](const VaultSettingsView::FolderChoice&) { return runDialog(self); },
        });
        self = &view;
        view.resize(tabSize);
        view.show();
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QLineEdit& input = field(view, f.name);
        input.setFocus();
        input.selectAll();
        QTest::keyClicks(&input, typed);
        auto& choose = findByName<QPushButton>(view, f.chooser);

        answer.reset();
        dialogWasActive = false;
        QTest::mouseClick(&choose, Qt::LeftButton);
        settle(view);
        EXPECT_TRUE(dialogWasActive);
        EXPECT_EQ(file.setting(f.setting), storedBefore);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(json(input.text().toStdString()), storedBefore)
            << "cancelled, the field shows what is stored again";
        // Closing the tab then takes nothing of what was typed before.
        view.hide();
        EXPECT_EQ(file.setting(f.setting), storedBefore);
        EXPECT_EQ(changes, 0);
        view.show();
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

        answer = chosenFolder;
        dialogWasActive = false;
        QTest::mouseClick(&choose, Qt::LeftButton);
        settle(view);
        EXPECT_TRUE(dialogWasActive);
        EXPECT_EQ(file.setting(f.setting), json(chosenFolder.toStdString()));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(input.text(), chosenFolder);
        view.hide();
        EXPECT_EQ(changes, 1) << "closing stores the chosen folder only";
    }
}

TEST_F(VaultSettingsViewTest, ChoosersStoreTheFolderAndCancellingChangesNothing) {
    file.store().setVaultPath("/Users/me/Notes");
    auto view = makeView();
    ASSERT_EQ(announced, 1);
    const auto before = file.inode();
    chosen.reset(); // cancelled
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(file.inode(), before);
    EXPECT_EQ(announced, 1);

    chosen = existing("Volumes/Disk/Vault");
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(field(*view, "vaultPathField").text(), *chosen);
    EXPECT_EQ(file.setting("vaultPath"), json(chosen->toStdString()));
    EXPECT_EQ(file.setting("watchFolderPath"), json(chosen->toStdString() + "/_inbox/audio"));
    EXPECT_EQ(announced, 2);

    chosen = "/Users/me/Inbox";
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseWatchFolderButton"), Qt::LeftButton);
    EXPECT_EQ(field(*view, "watchFolderPathField").text(), "/Users/me/Inbox");
    EXPECT_EQ(file.setting("watchFolderPath"), json("/Users/me/Inbox"));
    EXPECT_EQ(announced, 3); // the chosen path
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseWatchFolderButton"), Qt::LeftButton);
    EXPECT_EQ(announced, 3); // the same folder again: no change

    EXPECT_EQ(choices, (QStringList{"Choose Vault", "Choose Vault", "Choose Watch Folder",
                                    "Choose Watch Folder"}));
    EXPECT_EQ(findByName<QPushButton>(*view, "chooseVaultButton").accessibleName(),
              "Choose vault folder");
    EXPECT_EQ(findByName<QPushButton>(*view, "chooseWatchFolderButton").accessibleName(),
              "Choose watch folder");
}

// A vault that is not there (an unplugged drive, a typo) is told at once and never stored: the
// watch folder would otherwise be derived into it and its set-up would create a stand-in vault.
TEST_F(VaultSettingsViewTest, AVaultPathNamingNoFolderIsToldAndNotTaken) {
    const QString vault = existing("Notes");
    file.store().setVaultPath(vault.toStdString());
    test::writeTextFile(disks / "file", "not a folder");
    auto view = makeView();
    ASSERT_EQ(announced, 1);
    auto& problem = findByName<QLabel>(*view, "vaultPathProblem");
    EXPECT_FALSE(problem.isVisibleTo(view.get()));
    const QString missing = QString::fromStdString((disks / "Unplugged" / "Vault").string());
    const QString cases[] = {missing, QString::fromStdString((disks / "file").string()),
                             "Relative/Vault"};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        typeAndCommit(field(*view, "vaultPathField"), path);
        ASSERT_TRUE(waitFor([&] { return takesItsRoom(problem); }))
            << problem.height() << " px high, " << problem.heightForWidth(problem.width())
            << " px needed";
        EXPECT_EQ(problem.text(),
                  "This folder doesn't exist. Not taken: notes still go to " + vault + ".");
        EXPECT_EQ(file.setting("vaultPath"), json(vault.toStdString()));
        EXPECT_EQ(file.setting("watchFolderPath"), json(vault.toStdString() + "/_inbox/audio"));
        EXPECT_EQ(view->vaultPath(), vault);
    }
    chosen = missing; // gone between the dialog and its answer
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    EXPECT_TRUE(problem.isVisibleTo(view.get()));
    EXPECT_EQ(file.setting("vaultPath"), json(vault.toStdString()));
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(fs::exists(disks / "Unplugged"));
    saveScreenshot(*view, "VaultSettingsViewMissingVault");

    const QString other = existing("Other");
    typeAndCommit(field(*view, "vaultPathField"), other);
    EXPECT_FALSE(problem.isVisibleTo(view.get()));
    EXPECT_EQ(file.setting("vaultPath"), json(other.toStdString()));
    EXPECT_EQ(announced, 2);
}

// The vault's drive away: the bare folder at its path is refused the moment the tab opens, in
// words for this tab; Choose… starts outside it, and choosing that folder asks first. "Keep
// Waiting", the default, leaves the memory, the queued note and the disk as they were; "Use This
// Folder" takes it.
TEST_F(VaultSettingsViewTest, TheBareFolderOfAnAbsentDriveIsToldAndChoosingItAsksFirst) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const QString drive = existing("Media/Drive");
    const fs::path drivePath = drive.toStdString();
    ASSERT_TRUE(mounts.mountTmpfs(drivePath, "vaultdrive"));
    VaultPlace& place = file.store().vaultPlace();
    place.choose(drivePath);
    file.store().setVaultPath(drive.toStdString());
    const auto learned = place.learned(drivePath);
    ASSERT_TRUE(learned);
    ASSERT_TRUE(mounts.unmount(drivePath));
    const std::shared_ptr<const AppSettingsStore> store(std::shared_ptr<void>(), &file.store());
    NoteQueue queue(disks / "queue", NotesDestination::writer(store));
    queue.enqueue("# Sync\n", "2026-03-05-1400-a1b2-sync.md");
    EXPECT_EQ(queue.flush(drivePath), 0);
    waitingNotes = [&queue] { return queue.pendingCount(); };

    auto view = makeView();
    const auto settingsBefore = file.read();
    auto& problem = findByName<QLabel>(*view, "vaultPathProblem");
    ASSERT_TRUE(test::waitFor([&] { return problem.isVisibleTo(view.get()); }))
        << "told as soon as it is judged";
    const std::string told = problem.text().toStdString();
    EXPECT_EQ(told.rfind("Vault not connected: the drive or share mounted at " +
                             drive.toStdString() + " isn't mounted",
                         0),
              0u)
        << told;
    EXPECT_NE(told.find("choose it again with the Choose… button."), std::string::npos) << told;
    EXPECT_EQ(told.find("Settings → Vault"), std::string::npos) << "the user is there already";
    saveScreenshot(*view, "VaultSettingsViewStandInVault");

    chosen = drive;
    answer = 0;
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    ASSERT_EQ(startFolders.size(), 1);
    EXPECT_EQ(startFolders.front(), existing("Media")) << "not inside the bare folder";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().objectName, "vaultStandInAlert");
    EXPECT_EQ(asked.front().defaultIndex, 0);
    EXPECT_EQ(asked.front().dismissedIndex, 0);
    EXPECT_EQ(asked.front().buttons.at(0).text, "Keep Waiting");
    EXPECT_TRUE(asked.front().informativeText.contains("hidden once the drive"))
        << asked.front().informativeText.toStdString();
    EXPECT_EQ(place.learned(drivePath), learned);
    EXPECT_EQ(file.read(), settingsBefore);
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_TRUE(fs::is_empty(drivePath));
    ASSERT_TRUE(waitFor([&] { return takesItsRoom(problem); })) << "the stored vault's line again";
    EXPECT_EQ(problem.text().toStdString(), told);

    // Typed, a folder below the absent drive names the drive, and where notes go meanwhile; the
    // queued note waits for the stored vault, not for it.
    typeAndCommit(field(*view, "vaultPathField"), drive + "/Gone");
    EXPECT_EQ(problem.text(), "Vault not connected: " + drive +
                                  "/Gone lies on the drive or share mounted at " + drive +
                                  ", which isn't mounted. Mount it. Not taken: notes still go to " +
                                  drive + ".");

    answer = 1;
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(problem.isVisibleTo(view.get()));
    EXPECT_NE(place.learned(drivePath), learned) << "the folder is the vault now";
    EXPECT_EQ(file.setting("vaultPath"), json(drive.toStdString()));
    EXPECT_TRUE(fs::is_empty(drivePath)) << "choosing creates nothing";
}

// The vault is a folder inside a drive that is away: the tab names the drive instead of a
// missing folder, Choose… starts outside the drive's bare mount point, and choosing that mount
// point asks first. "Keep Waiting" leaves settings, memory, queue and disk as they were.
TEST_F(VaultSettingsViewTest, TheMountPointAboveAVaultWhoseDriveIsAwayIsAskedAbout) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const QString usb = existing("USB");
    const fs::path usbPath = usb.toStdString();
    const fs::path vault = usbPath / "Work Vault";
    ASSERT_TRUE(mounts.mountTmpfs(usbPath, "usbstick"));
    fs::create_directories(vault / ".obsidian");
    VaultPlace& place = file.store().vaultPlace();
    place.choose(vault);
    file.store().setVaultPath(vault.string());
    ASSERT_TRUE(mounts.unmount(usbPath));
    const std::shared_ptr<const AppSettingsStore> store(std::shared_ptr<void>(), &file.store());
    NoteQueue queue(disks / "queue", NotesDestination::writer(store));
    queue.enqueue("# Sync\n", "2026-03-05-1400-a1b2-sync.md");
    waitingNotes = [&queue] { return queue.pendingCount(); };

    auto view = makeView();
    const auto settingsBefore = file.read();
    const auto memoryBefore = place.learned(vault);
    auto& problem = findByName<QLabel>(*view, "vaultPathProblem");
    ASSERT_TRUE(test::waitFor([&] { return problem.isVisibleTo(view.get()); }));
    const std::string told = problem.text().toStdString();
    EXPECT_EQ(told, "Vault not connected: " + vault.string() +
                        " lies on the drive or share mounted at " + usbPath.string() +
                        ", which isn't mounted. Mount it and Sorvel adds the waiting notes.");
    EXPECT_EQ(field(*view, "vaultPathField").text().toStdString(), vault.string());
    saveScreenshot(*view, "VaultSettingsViewAbsentDrive");

    chosen = usb;
    answer = 0;
    QTest::mouseClick(&findByName<QPushButton>(*view, "chooseVaultButton"), Qt::LeftButton);
    settle(*view);
    ASSERT_EQ(startFolders.size(), 1);
    EXPECT_EQ(startFolders.front().toStdString(), disks.path().string()) << "outside the drive";
    ASSERT_EQ(asked.size(), 1u) << "the bare mount point is asked about";
    EXPECT_TRUE(asked.front().informativeText.contains("hidden once the drive"))
        << asked.front().informativeText.toStdString();
    EXPECT_EQ(file.read(), settingsBefore);
    EXPECT_EQ(place.learned(vault), memoryBefore);
    EXPECT_EQ(place.learned(usbPath), std::nullopt);
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_TRUE(fs::is_empty(usbPath)) << "nothing made in the bare folder";
    EXPECT_EQ(field(*view, "vaultPathField").text().toStdString(), vault.string());
    ASSERT_TRUE(waitFor([&] { return takesItsRoom(problem); })) << "the stored vault's line again";
    EXPECT_EQ(problem.text().toStdString(), told);
    view->hide();
    EXPECT_EQ(file.read(), settingsBefore) << "closing takes nothing either";
}

// Every line about a drive is judged again when a drive or share comes or goes, while the tab
// stays open: a typed path refused while its drive was away is taken once the drive is back,
// and the stored vault's line comes and goes with its drive. Only the stored vault's line
// promises to add waiting notes, and only while some wait.
TEST_F(VaultSettingsViewTest, LinesAboutADriveAreJudgedAgainWhenMountsChange) {
    PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    const QString local = existing("Local Vault");
    fs::create_directories(disks / "Local Vault" / ".obsidian");
    const QString drive = existing("Media/Drive");
    const fs::path drivePath = drive.toStdString();
    VaultPlace& place = file.store().vaultPlace();
    place.choose(local.toStdString());
    file.store().setVaultPath(local.toStdString());
    ASSERT_TRUE(mounts.mountTmpfs(drivePath, "vaultdrive"));
    place.choose(drivePath);
    ASSERT_TRUE(mounts.unmount(drivePath));
    int waiting = 1;
    waitingNotes = [&waiting] { return waiting; };

    auto view = makeView();
    auto& problem = findByName<QLabel>(*view, "vaultPathProblem");
    const std::string bare = "Vault not connected: the drive or share mounted at " +
                             drive.toStdString() + " isn't mounted, so " + drive.toStdString() +
                             " is only the folder it is mounted on.";
    const std::string chooseAgain = std::string(VaultSettingsView::chooseAgainHere);
    typeAndCommit(field(*view, "vaultPathField"), drive);
    EXPECT_EQ(problem.text().toStdString(), bare + " Mount it." + chooseAgain +
                                                " Not taken: notes still go to " +
                                                local.toStdString() + ".")
        << "a note waits, but for the stored vault";
    EXPECT_EQ(file.setting("vaultPath"), json(local.toStdString()));

    ASSERT_TRUE(mounts.mountTmpfs(drivePath, "vaultdrive"));
    ASSERT_TRUE(waitFor([&] { return file.setting("vaultPath") == json(drive.toStdString()); }))
        << problem.text().toStdString();
    settle(*view);
    EXPECT_FALSE(problem.isVisibleTo(view.get())) << problem.text().toStdString();
    EXPECT_EQ(field(*view, "vaultPathField").text(), drive);

    // The stored vault's drive goes and comes while nobody touches the tab.
    const struct {
        int waiting;
        std::string line;
    } cases[] = {
        {1, bare + " Mount it and Sorvel adds the waiting notes." + chooseAgain},
        {0, bare + " Mount it." + chooseAgain},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.waiting);
        waiting = step.waiting;
        ASSERT_TRUE(mounts.unmount(drivePath));
        ASSERT_TRUE(waitFor([&] { return takesItsRoom(problem); }));
        EXPECT_EQ(problem.text().toStdString(), step.line);
        ASSERT_TRUE(mounts.mountTmpfs(drivePath, "vaultdrive"));
        ASSERT_TRUE(waitFor([&] { return !problem.isVisibleTo(view.get()); }))
            << problem.text().toStdString();
    }
    EXPECT_EQ(file.setting("vaultPath"), json(drive.toStdString()));
}

// The stored vault is judged off the GUI thread: a share that does not answer (here a mount
// table that is a pipe nobody writes yet) does not hold the tab while it opens.
TEST_F(VaultSettingsViewTest, AShareThatDoesNotAnswerDoesNotHoldTheTab) {
    const fs::path table = disks / "mountinfo";
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table, .fstab = disks / "none", .mountUnitFolders = {}}});
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>(), place);
    store.setVaultPath(existing("Share").toStdString());
    std::promise<void> tabOpen;
    auto opened = tabOpen.get_future();
    std::atomic<bool> held{false};
    std::thread share([&] {
        // Returns once the judging reads the table; answers only once the tab is up.
        const int fd = ::open(table.c_str(), O_WRONLY | O_CLOEXEC);
        if (opened.wait_for(test::eventLimit) != std::future_status::ready)
            held = true;
        const std::string line = "22 1 8:1 / / rw - ext4 /dev/no-such-root rw\n";
        EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    });
    {
        VaultSettingsView view({.store = &store, .opener = &opener, .chooseFolder = {}, .ask = {}});
        view.show();
        tabOpen.set_value();
        share.join();
        EXPECT_FALSE(held) << "the tab waited for the share";
        EXPECT_FALSE(findByName<QLabel>(view, "vaultPathProblem").isVisibleTo(&view));
    }
}

// A committed vault path is judged off the GUI thread: while the share does not answer (a mount
// table that is a pipe the test writes only once it says so) the tab goes on working, says it is
// checking, and nothing is stored; a newer path committed meanwhile is the one taken, and the
// answer for the older one is dropped.
TEST_F(VaultSettingsViewTest, ACommittedVaultPathIsJudgedOffTheWindowAndOnlyTheLatestCounts) {
    HeldMountTable table(disks / "mountinfo");
    ASSERT_TRUE(table.made());
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table.path(), .fstab = disks / "none", .mountUnitFolders = {}}});
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>(), place);
    const QString first = existing("First");
    const QString second = existing("Second");
    std::vector<std::optional<std::string>> stored;
    QObject scope;
    QObject::connect(&store.changes(), &AppSettingsChangeNotifier::changed, &scope,
                     [&](AppSettingKey key) {
                         if (key == AppSettingKey::vaultPath)
                             stored.push_back(store.vaultPath());
                     });
    {
        VaultSettingsView view({.store = &store, .opener = &opener, .chooseFolder = {}, .ask = {}});
        view.resize(tabSize);
        view.show();
        QLineEdit& vault = field(view, "vaultPathField");
        auto& checking = findByName<QLabel>(view, "vaultPathChecking");
        QTest::keyClicks(&vault, first);
        QTest::keyClick(&vault, Qt::Key_Return);
        EXPECT_TRUE(view.isJudgingVault());
        EXPECT_TRUE(checking.isVisibleTo(&view));
        EXPECT_EQ(checking.text(), "Checking this folder\u2026");
        saveScreenshot(view, "VaultSettingsViewChecking");
        EXPECT_GE(checking.contentsRect().width(),
                  checking.fontMetrics().horizontalAdvance(checking.text()))
            << "the line is cut";
        EXPECT_EQ(store.vaultPath(), std::nullopt) << "nothing stored before the answer";
        // The window goes on: events are handled and typing goes on.
        bool ticked = false;
        QTimer::singleShot(0, &scope, [&ticked] { ticked = true; });
        EXPECT_TRUE(waitFor([&] { return ticked; }));
        vault.selectAll();
        QTest::keyClicks(&vault, second);
        QTest::keyClick(&vault, Qt::Key_Return);
        EXPECT_EQ(vault.text(), second);
        EXPECT_TRUE(view.isJudgingVault());
        EXPECT_EQ(store.vaultPath(), std::nullopt);
        EXPECT_TRUE(stored.empty());

        table.release();
        ASSERT_TRUE(waitFor([&] { return !view.isJudgingVault(); }));
        EXPECT_EQ(store.vaultPath(), second.toStdString());
        // The older answer, whenever it comes, takes nothing.
        EXPECT_TRUE(
            waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{second.toStdString()}));
        EXPECT_EQ(vault.text(), second);
        EXPECT_FALSE(checking.isVisibleTo(&view));
        EXPECT_FALSE(findByName<QLabel>(view, "vaultPathProblem").isVisibleTo(&view));
    }
    EXPECT_FALSE(table.heldTooLong()) << "the tab waited for the share";
}

// A committed path is learned as the vault only once its answer is still the current one: the
// answer for a path the user moved on from while the share did not answer teaches nothing.
TEST_F(VaultSettingsViewTest, AnAnswerTheUserMovedOnFromTeachesNothing) {
    HeldMountTable table(disks / "mountinfo");
    ASSERT_TRUE(table.made());
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table.path(), .fstab = disks / "none", .mountUnitFolders = {}}});
    AppSettingsStore store(std::make_shared<InMemoryUserDefaults>(), place);
    const QString first = existing("First");
    VaultSettingsView view({.store = &store, .opener = &opener, .chooseFolder = {}, .ask = {}});
    view.resize(tabSize);
    view.show();
    QLineEdit& vault = field(view, "vaultPathField");
    QTest::keyClicks(&vault, first);
    QTest::keyClick(&vault, Qt::Key_Return);
    ASSERT_TRUE(view.isJudgingVault());
    // Cleared again while the share does not answer: back to no vault, nothing to ask.
    vault.selectAll();
    QTest::keyClick(&vault, Qt::Key_Backspace);
    QTest::keyClick(&vault, Qt::Key_Return);
    EXPECT_FALSE(view.isJudgingVault());

    table.release();
    EXPECT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(store.vaultPath(), std::nullopt);
    EXPECT_EQ(place->learned(first.toStdString()), std::nullopt) << "the older answer was learned";
    EXPECT_FALSE(fs::exists(disks / "vaults.json"));

    // Committed again and answered while current: taken and learned.
    QTest::keyClicks(&vault, first);
    QTest::keyClick(&vault, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !view.isJudgingVault(); }));
    EXPECT_EQ(store.vaultPath(), first.toStdString());
    EXPECT_NE(place->learned(first.toStdString()), std::nullopt);
    EXPECT_FALSE(table.heldTooLong()) << "the tab waited for the share";
}

// A tab closed, and its settings with it, before its question about the output folder has
// run (every worker busy): the question holds what it reads, never the settings.
TEST(VaultSettingsViewHeadless, AQuestionStillQueuedWhenTheTabAndItsSettingsGoReadsNeither) {
    TemporaryDirectory disks("vault-settings-closed");
    fs::create_directories(disks / "Vault" / "Meetings");
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    pool.start([released, &busy] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    {
        auto store = std::make_unique<AppSettingsStore>(
            std::make_shared<InMemoryUserDefaults>(),
            std::make_shared<VaultPlace>(VaultPlace::Request{.memoryFile = disks / "vaults.json"}));
        store->setVaultPath((disks / "Vault").string());
        store->setOutputFolder("Meetings");
        InertDesktopOpener opener;
        auto view = std::make_unique<VaultSettingsView>(
            VaultSettingsView::Request{.store = store.get(),
                                       .opener = &opener,
                                       .chooseFolder = {},
                                       .ask = {},
                                       .mountChanges = std::make_unique<SilentMounts>()});
        view.reset();
        store.reset();
    }
    // Under the sanitizers, a question reading the settings it outlived stops the case here.
    release.set_value();
    EXPECT_TRUE(pool.waitForDone(60'000)) << "the queued questions ran";
    pool.setMaxThreadCount(threads);
}

TEST_F(VaultSettingsViewTest, ShowInFolderRevealsTheNearestExistingFolder) {
    TemporaryDirectory notes("notes");
    const QString watch = QString::fromStdString((notes / "_inbox" / "audio").string());
    file.store().setWatchFolderPath(watch.toStdString());
    auto view = makeView();
    auto& reveal = findByName<QPushButton>(*view, "showWatchFolderButton");
    EXPECT_EQ(reveal.text(), "Show in Folder");
    QTest::mouseClick(&reveal, Qt::LeftButton);
    typeAndCommit(field(*view, "watchFolderPathField"), "");
    QTest::mouseClick(&reveal, Qt::LeftButton);
    using Request = InertDesktopOpener::Request;
    EXPECT_EQ(opener.requests(),
              (QList<Request>{{Request::Kind::revealFile, QString::fromStdString(notes.path())},
                              {Request::Kind::revealFile, "/"}}));
    EXPECT_FALSE(fs::exists(notes / "_inbox")); // revealing creates nothing
}

TEST(VaultSettingsPaths, DefaultWatchFolderPath) {
    const struct {
        std::optional<QString> vault;
        std::optional<QString> expected;
    } cases[] = {
        {"/Users/me/Notes", "/Users/me/Notes/_inbox/audio"},
        {"/Users/me/Notes/", "/Users/me/Notes/_inbox/audio"},
        {"/", "/_inbox/audio"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaultSettingsView::defaultWatchFolderPath(c.vault), c.expected)
            << c.vault.value_or("(none)").toStdString();
}

TEST(VaultSettingsPaths, RederivedWatchFolderPath) {
    const struct {
        std::optional<QString> oldVault, newVault;
        QString watch;
        std::optional<QString> expected;
    } cases[] = {
        {"/a", "/b", "/a/_inbox/audio", "/b/_inbox/audio"},
        {"/a", "/b", "/mine", std::nullopt},
        {"/a", "", "/a/_inbox/audio", ""},
        {"", "/b", "/mine", std::nullopt},
        {std::nullopt, "/b", "", "/b/_inbox/audio"},
        {"/a", std::nullopt, "", ""},
        {"/a", "/b", "/a/_inbox/audio/", std::nullopt}, // not exactly the default
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaultSettingsView::rederivedWatchFolderPath(c.oldVault, c.newVault, c.watch),
                  c.expected)
            << c.watch.toStdString();
}

TEST(VaultSettingsPaths, NearestExistingParent) {
    const std::set<QString> existing{"/", "/Users", "/Users/me", "/Users/me/Notes", "/file.txt"};
    const auto exists = [&](const QString& path) { return existing.count(path) != 0; };
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {"", "/"},
        {"/Users/me/Notes/_inbox/audio", "/Users/me/Notes"},
        {"/Users/me/Notes/", "/Users/me/Notes"},
        {"/file.txt", "/file.txt"},
        {"/Volumes/Gone/x", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaultSettingsView::nearestExistingParent(c.path, exists), c.expected)
            << c.path.toStdString();
    // Nothing exists at all: the top of the path.
    EXPECT_EQ(
        VaultSettingsView::nearestExistingParent("/a/b", [](const QString&) { return false; }),
        "/");
}

TEST(VaultSettingsFolderDialog, ChoosesFoldersOnlyUnderTheGivenAcceptLabel) {
    TemporaryDirectory root("dialog");
    fs::create_directory(root / "Vault");
    writeTextFile(root / "note.md", "x");
    QWidget parent;
    parent.show();
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspected = true;
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose Watch Folder");
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(root.path()));
        dialog->selectFile(QString::fromStdString((root / "Vault").string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto result = VaultSettingsView::runFolderDialog(
        &parent,
        {.acceptLabel = "Choose Watch Folder", .startFolder = QString::fromStdString(root.path())});
    EXPECT_TRUE(inspected);
    EXPECT_EQ(result, QString::fromStdString((root / "Vault").string()));

    QTimer::singleShot(0, [] {
        if (auto* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    EXPECT_EQ(VaultSettingsView::runFolderDialog(
                  &parent, {.acceptLabel = "Choose Vault", .startFolder = {}}),
              std::nullopt);
}

// The vault chooser opens in the stored vault (or the nearest folder of it that exists), else in
// the home folder; never in the folder Sorvel happened to be started from.
TEST(VaultSettingsFolderDialog, TheVaultChooserOpensInTheVaultOrTheHomeFolder) {
    TemporaryDirectory startedFrom("started-from");
    fs::create_directory(startedFrom / "Notes");
    TemporaryDirectory vaults("vaults");
    fs::create_directory(vaults / "Notes");
    const QString notes = QString::fromStdString((vaults / "Notes").string());
    const QString home = QDir::homePath();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(startedFrom.path().string())));
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        QString expected;
    };
    for (const Case& c : {
             Case{"no vault yet", std::nullopt, home},
             Case{"a relative path, which is no vault here", "Notes", home},
             Case{"an existing vault", notes.toStdString(), notes},
             Case{"a vault not created yet", (vaults / "Notes" / "Later").string(), notes},
         }) {
        SCOPED_TRACE(c.what);
        SettingsFile file;
        if (c.stored)
            file.store().setVaultPath(*c.stored);
        InertDesktopOpener opener;
        VaultSettingsView view({.store = &file.store(), .opener = &opener, .chooseFolder = {}});
        view.show();
        auto& choose = findByName<QPushButton>(view, "chooseVaultButton");
        // Where it opens is judged off the GUI thread first.
        EXPECT_EQ(folderTheDialogOpensIn([&] {
                      choose.click();
                      EXPECT_TRUE(waitFor([&] { return !view.isJudgingVault(); }));
                  }),
                  c.expected);
    }
    QDir::setCurrent(previous);
}

} // namespace
} // namespace sorvel::test
