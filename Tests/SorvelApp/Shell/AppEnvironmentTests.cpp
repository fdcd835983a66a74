/*
 * Builds a complete AppEnvironment over an in-memory settings store and checks how its parts are
 * wired together: routing requests, model activation, followers of the settings, launch recovery
 * state, the settings window and the store folders. Tests drive it by writing to the shared store
 * or calling the routing object, and watch the result through getters and QSignalSpy counts. Work
 * that finishes later is awaited with test::waitFor, while everything else is checked right after
 * the call. The store folder tests change process environment variables first, because those
 * decide which folders are resolved.
 */
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"
#include "SorvelApp/WindowCloseObserver.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "SorvelCore/Dictation/DictationAudioStore.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;

// Each call wraps a new InMemoryUserDefaults, so two callers never share stored values.
std::shared_ptr<AppSettingsStore> freshSettings() {
    return std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
}

// GoogleTest creates a new fixture object per test, so the store and the log start fresh each
// time. Environments are locals of the test body and are destroyed before the fixture's members,
// which keeps the `this` captured by the log callback valid for as long as they live.
class AppEnvironmentTest : public ::testing::Test {
protected:
    // May be called more than once in a test; the environments then share one settings store. The
    // router is passed as a raw pointer and stays owned by the caller, so declare it before the
    // environment to have it destroyed afterwards.
    std::unique_ptr<AppEnvironment> makeEnvironment(WindowRouter* windows = nullptr) {
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = windows,
            .log = [this](const std::string& line) { logLines.push_back(line); },
        });
    }

    // The test keeps its own handle on the store the environment uses, so a write made here is a
    // write the environment's followers can hear.
    std::shared_ptr<AppSettingsStore> settings = freshSettings();
    std::vector<std::string> logLines;
};

TEST_F(AppEnvironmentTest, StartsWithTheInitialState) {
    auto environment = makeEnvironment();
    EXPECT_FALSE(environment->launchRecovery()->offer());
    EXPECT_EQ(environment->launchRecovery()->confirmationText(), std::nullopt);
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::general);
    // A valid identifier exists before anyone has asked for a tab, so later requests can always be
    // compared with it.
    EXPECT_FALSE(environment->routing().settingsRouteRequest().requestID.isNull());
    EXPECT_EQ(environment->routing().notesPaneRequest(), 0);
    EXPECT_FALSE(environment->routing().pendingNotesPaneRoute());
    EXPECT_FALSE(environment->routing().openSettingsHandler());
    // Compares addresses: the environment must expose this very store and not a copy.
    EXPECT_EQ(&environment->settings(), settings.get());

    // Each environment draws its own first request identifier.
    auto other = makeEnvironment();
    EXPECT_NE(other->routing().settingsRouteRequest().requestID,
              environment->routing().settingsRouteRequest().requestID);
}

TEST_F(AppEnvironmentTest, TheRoutingActionsReachItFromTheStartAndNothingOnceItIsGone) {
    auto environment = makeEnvironment();
    // Both actions are held beyond the life of the environment, so they may not depend on it still
    // existing when they are called.
    const auto openSettings = environment->routing().openSettingsAction();
    const auto requestNotesPane = environment->routing().requestNotesPaneAction();

    requestNotesPane();
    EXPECT_EQ(environment->routing().notesPaneRequest(), 1);
    openSettings(SettingsTab::vault);
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::vault);

    environment.reset();
    openSettings(SettingsTab::models); // reaches nothing, crashes nothing
    requestNotesPane();
}

// Once built, the model changes follow the dictation stack's busy rule, and activating the
// meeting model the store already holds still refreshes the model center.
TEST_F(AppEnvironmentTest, ModelActivationFollowsTheDictationStackAndReaffirmsTheSameModel) {
    auto environment = makeEnvironment();
    ModelActivation& activation = environment->modelActivation();
    EXPECT_EQ(activation.changesAreBlocked(), environment->dictation().modelChangesAreBlocked());

    // The spies are attached after construction, so signals sent while the environment was being
    // built are not counted.
    QSignalSpy reaffirmed(&activation, &ModelActivation::meetingModelReaffirmed);
    QSignalSpy centerRevisions(&environment->modelCenter(), &ModelCenterViewModel::revisionChanged);
    // Passing the stored model back means the store has no new value to announce. The refresh
    // therefore has to come through the separate reaffirmed signal, which must fire exactly once.
    activation.activate(settings->whisperModel(), ModelUse::meetings);
    EXPECT_EQ(reaffirmed.count(), 1);
    EXPECT_GE(centerRevisions.count(), 1);
}

// Each follower hears a write to the settings store alone, whoever makes it: no window and no
// call of the root in between.
TEST_F(AppEnvironmentTest, FollowersActOnAWriteToTheStoreAlone) {
    const test::TemporaryDirectory folder("watch");
    const fs::path switched = folder.path() / "Switched on";
    const fs::path moved = folder.path() / "Moved";
    // The path is stored before the environment is built, and the test creates neither folder
    // itself. A folder that appears later was therefore made in response to a write.
    settings->setWatchFolderPath(switched.string());
    auto environment = makeEnvironment();
    QSignalSpy dictationStatus(&environment->dictation(), &DictationServices::statusChanged);
    // Picks a value that differs from the stored one, so the write is a real change: base becomes
    // small, and anything else becomes base.
    const WhisperModel otherMeetingModel =
        settings->whisperModel() == WhisperModel::base ? WhisperModel::small : WhisperModel::base;
    // The rows run in order against one environment. The last row relies on the one before it
    // having switched the watch folder on, so the order matters.
    const struct {
        const char* follower;
        std::function<void()> write;
        std::function<qint64()> probe; // must move with the write
    } rows[] = {
        {"the model center follows the meeting model",
         [&] { settings->setWhisperModel(otherMeetingModel); },
         [&] { return qint64(environment->modelCenter().revision()); }},
        {"dictation follows its options",
         [&] { settings->setKeepDictationModelWarm(!settings->keepDictationModelWarm()); },
         [&] { return qint64(dictationStatus.count()); }},
        {"the watch folder follows its switch", [&] { settings->setWatchFolderEnabled(true); },
         [&] { return qint64(fs::is_directory(switched)); }},
        {"the watch folder follows its path", [&] { settings->setWatchFolderPath(moved.string()); },
         [&] { return qint64(fs::is_directory(moved)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.follower);
        // The baseline is taken just before the write, because counters carry over from earlier
        // rows. Only a difference is required: a folder probe goes from 0 to 1, while a revision
        // may move by any amount.
        const qint64 before = row.probe();
        row.write();
        // The watch folder is checked and made off the GUI thread.
        EXPECT_TRUE(test::waitFor([&] { return row.probe() != before; }));
    }
}

TEST_F(AppEnvironmentTest, ObservableStateNotifiesOnlyRealChanges) {
    auto environment = makeEnvironment();
    QSignalSpy offer(environment->launchRecovery(), &LaunchRecoveryCoordinator::offerChanged);
    environment->launchRecovery()->setOffer(true);
    environment->launchRecovery()->setOffer(true);
    EXPECT_EQ(offer.count(), 1);

    QSignalSpy text(environment->launchRecovery(),
                    &LaunchRecoveryCoordinator::confirmationTextChanged);
    // Three calls give two signals: nothing to text notifies, the same text again is silent, and
    // text back to nothing notifies.
    environment->launchRecovery()->setConfirmationText(QStringLiteral("Recover 2 sessions?"));
    environment->launchRecovery()->setConfirmationText(QStringLiteral("Recover 2 sessions?"));
    environment->launchRecovery()->setConfirmationText(std::nullopt);
    EXPECT_EQ(text.count(), 2);

    QSignalSpy route(&environment->routing(), &WindowRouting::settingsRouteRequestChanged);
    const SettingsRouteRequest current = environment->routing().settingsRouteRequest();
    environment->routing().setSettingsRouteRequest(current); // same tab and identifier
    EXPECT_EQ(route.count(), 0);
    // The tab is the same but fresh() draws a new identifier, so the request counts as different
    // and notifies. This is what lets a repeated request for one tab be noticed.
    environment->routing().setSettingsRouteRequest(SettingsRouteRequest::fresh(current.tab));
    EXPECT_EQ(route.count(), 1);

    QSignalSpy handler(&environment->routing(), &WindowRouting::openSettingsHandlerChanged);
    // The handler is already empty at this point, and setting it to empty still notifies both
    // times.
    environment->routing().setOpenSettingsHandler(nullptr);
    environment->routing().setOpenSettingsHandler(nullptr);
    EXPECT_EQ(handler.count(), 2); // a callback has no equality
}

TEST_F(AppEnvironmentTest, TwoRequestsForTheShownTabNotifyTwiceWithNewIdentifiers) {
    auto environment = makeEnvironment();
    std::vector<SettingsTab> handled;
    // With a handler set, storing the request is the handler's job. The route count of 2 below
    // shows that openSettings() adds no request of its own; if it did, two calls would give 4.
    environment->routing().setOpenSettingsHandler([&](SettingsTab tab) {
        handled.push_back(tab);
        environment->routing().setSettingsRouteRequest(SettingsRouteRequest::fresh(tab));
    });
    QSignalSpy route(&environment->routing(), &WindowRouting::settingsRouteRequestChanged);
    environment->routing().openSettings(SettingsTab::dictation);
    const QUuid first = environment->routing().settingsRouteRequest().requestID;
    environment->routing().openSettings(SettingsTab::dictation);
    EXPECT_EQ(handled, (std::vector<SettingsTab>{SettingsTab::dictation, SettingsTab::dictation}));
    EXPECT_EQ(route.count(), 2);
    EXPECT_NE(environment->routing().settingsRouteRequest().requestID, first);
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::dictation);
}

TEST_F(AppEnvironmentTest, DispatchCallsTheHandlerWhenGivenElseTheFallback) {
    std::vector<std::string> calls;
    const WindowRouting::OpenSettingsHandler handler = [&](SettingsTab) {
        calls.push_back("handler");
    };
    const WindowRouting::OpenSettingsHandler fallback = [&](SettingsTab) {
        calls.push_back("fallback");
    };
    // Exactly one of the two runs per call. A null handler selects the fallback, so two dispatches
    // leave two entries in order.
    WindowRouting::dispatchOpenSettings(SettingsTab::vault, handler, fallback);
    WindowRouting::dispatchOpenSettings(SettingsTab::vault, nullptr, fallback);
    EXPECT_EQ(calls, (std::vector<std::string>{"handler", "fallback"}));
}

TEST_F(AppEnvironmentTest, TwoNotesPaneRequestsCountTwiceAndRaiseTheFlagOnce) {
    auto environment = makeEnvironment();
    QSignalSpy counter(&environment->routing(), &WindowRouting::notesPaneRequestChanged);
    QSignalSpy pending(&environment->routing(), &WindowRouting::pendingNotesPaneRouteChanged);
    environment->routing().requestNotesPane();
    environment->routing().requestNotesPane();
    EXPECT_EQ(environment->routing().notesPaneRequest(), 2);
    EXPECT_TRUE(environment->routing().pendingNotesPaneRoute());
    EXPECT_EQ(counter.count(), 2);
    // The counter notifies for each request, but the flag is already true at the second one, so it
    // has nothing new to report.
    EXPECT_EQ(pending.count(), 1);
    // The main window clears the flag once it shows the pane; the next request raises it again.
    environment->routing().setPendingNotesPaneRoute(false);
    environment->routing().requestNotesPane();
    // One signal for the first raise, one for the clear and one for the new raise.
    EXPECT_EQ(pending.count(), 3);
}

// A stand-in settings window that records the tab of the request current when it was built.
class RecordingSettingsWindow : public QWidget {
public:
    explicit RecordingSettingsWindow(SettingsTab tab) : shownTab(tab) {
        setObjectName(QStringLiteral("settingsWindow"));
    }
    // Copied once at construction, so later requests leave it alone and it shows what the factory
    // saw.
    SettingsTab shownTab;
};

TEST_F(AppEnvironmentTest, WithoutAHandlerTheSettingsWindowOpensAtTheTabWithOneCloseObserver) {
    WindowRouter windows;
    auto environment = makeEnvironment(&windows);
    int built = 0;
    // The factory runs while openSettings() is opening the window and reads the current request.
    // The request must therefore be stored before the window is built, or the window would start
    // at the earlier tab, which is general here.
    windows.registerWindow(QString::fromLatin1(WindowRouter::settingsId),
                           [&]() -> std::unique_ptr<QWidget> {
                               ++built;
                               return std::make_unique<RecordingSettingsWindow>(
                                   environment->routing().settingsRouteRequest().tab);
                           });

    environment->routing().openSettings(SettingsTab::summarization);
    // The window is already open, so this call only fetches a pointer to it; the build count of 1
    // below confirms that no second one was made. The cast proves it came from the registered
    // factory.
    auto* window = dynamic_cast<RecordingSettingsWindow*>(
        windows.openWindow(QString::fromLatin1(WindowRouter::settingsId)));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->shownTab, SettingsTab::summarization);
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::summarization);

    // Opening it again raises the same window and installs no second observer.
    environment->routing().openSettings(SettingsTab::vault);
    environment->routing().openSettings(SettingsTab::vault);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::vault);
    WindowCloseObserver* observer = WindowCloseObserver::installed();
    ASSERT_NE(observer, nullptr);
    // findChildren searches the application object's whole tree, so a duplicate observer parented
    // anywhere below it would be counted.
    const auto observers = QCoreApplication::instance()->findChildren<WindowCloseObserver*>();
    EXPECT_EQ(observers.size(), 1);

    QSignalSpy closing(observer, &WindowCloseObserver::windowClosing);
    window->close();
    EXPECT_EQ(closing.count(), 1);
    // The first argument of the first emission has to be the window that was closed, not merely
    // some window.
    EXPECT_EQ(closing.at(0).at(0).value<QWidget*>(), window);
}

TEST_F(AppEnvironmentTest, TheAccessoryPathRecordsTheTabAndCallsTheActionLater) {
    auto environment = makeEnvironment();
    bool called = false;
    // Two steps with different timing: the tab is recorded before this call returns, so a window
    // built by the action already finds it, while the action itself waits for the event loop.
    WindowRouting::openSettingsFromAccessory(SettingsTab::models, environment->routing(),
                                             [&] { called = true; });
    EXPECT_EQ(environment->routing().settingsRouteRequest().tab, SettingsTab::models);
    EXPECT_FALSE(called); // deferred until the calling view is gone
    EXPECT_TRUE(test::waitFor([&] { return called; }));
    EXPECT_NE(WindowCloseObserver::installed(), nullptr);
}

// Whatever folders its stores lack, the environment is built, and a store that fell back to
// "the temporary folder" would show up in the case's own TMPDIR.
TEST(AppEnvironmentStoreFolders, WithoutUsableHomeOrXDGFoldersTheEnvironmentIsStillBuilt) {
    const test::TemporaryDirectory temporary("tmpdir");
    // The variables are set before the environment is constructed, because its stores resolve
    // their folders from them. Locals are destroyed in reverse order, so the environment goes
    // first.
    ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    // The XDG base directory rules treat relative paths as invalid. If one were used anyway, a
    // folder named "relative" would appear under the working directory, which the last check looks
    // for.
    ScopedVariable home("HOME", "relative/home");
    ScopedVariable data("XDG_DATA_HOME", "relative/data");
    ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);

    // Its dictation history and failed-audio folders too.
    AppEnvironment environment({.settings = freshSettings(),
                                .keychain = std::make_shared<test::NoKeyStore>(),
                                .windows = nullptr,
                                .log = nullptr});
    // The two stores report a missing folder differently: the audio store returns nothing, while
    // the history store throws. Callers have to handle each in its own way.
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(), std::nullopt);
    EXPECT_THROW(DictationHistoryStore::defaultHistoryDirectory(), std::exception);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_FALSE(fs::exists("relative"));
}

// With only the data folder missing, the dictation side's folders are the private fallback
// under the cache folder, created mode 0700, and nothing goes to the temporary folder.
TEST(AppEnvironmentStoreFolders, WithoutADataFolderDictationFoldersArePrivateCacheFolders) {
    const test::TemporaryDirectory temporary("tmpdir");
    ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    // XDG_CACHE_HOME must already be set when this test runs, since a path cannot be built from a
    // null pointer. It is left in place as the one usable base folder.
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    ScopedVariable home("HOME", "relative/home");
    ScopedVariable data("XDG_DATA_HOME", std::nullopt);

    const auto base = cache / "Sorvel" / "tmp" / "Sorvel-dictation";
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(), base);
    EXPECT_EQ(DictationHistoryStore::defaultHistoryDirectory(), base / "history");
    // Each level is checked from the outside in, because a private inner folder under an open
    // parent would not meet the rule.
    for (const auto& level : {cache / "Sorvel", cache / "Sorvel" / "tmp", base}) {
        struct stat status {};
        // lstat does not follow symbolic links, so a link standing in for a folder at any level
        // fails the directory check.
        ASSERT_EQ(::lstat(level.c_str(), &status), 0) << level;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << level;
        // The mask drops the file type bits and leaves the permissions: 0700 gives the owner full
        // access and group and others none.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
    }
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_FALSE(fs::exists("relative"));
}

} // namespace
} // namespace sorvel
