/*
 * Checks what the notification code puts on the session bus and what happens when an action comes
 * back from it. Posts made through RecordingNotifier travel through a DesktopNotificationCenter to
 * a server, usually the mock, whose log of Notify calls is compared as text with expectedNotify.
 * In the other direction an invoked action reaches the center, which knows the category of its own
 * notifications, and the router turns that category into one of three callbacks. Tests that expect
 * delivery start the server first, then ask for authorization, then post. They share one bus name,
 * so a test about a missing or silent server needs that name to be free.
 */
#include "AppSupport/NotificationServer.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Support/NotificationActionRouter.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace sorvel {
namespace {

using test::awaitTask;
using test::ChildProcess;
using test::NotificationServer;
using test::runCommand;
using test::waitFor;

// Used to ask the bus itself whether a server owns the name: one test needs it free, another waits
// until dunst has taken it.
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");

// gdbus quotes a string with an apostrophe in double quotes.
std::string quoted(const std::string& text) {
    // Example: Mic becomes 'Mic', while a body starting with "Couldn't" is wrapped in double
    // quotes. Nothing inside the text is escaped, so keep test texts from mixing both kinds of
    // quote.
    const char quote = text.find('\'') == std::string::npos ? '\'' : '"';
    return quote + text + quote;
}

// Builds the argument list of one Notify call as the mock's log shows it, in the order of the
// D-Bus signature: application, replaced id, icon, title, body, actions, hints, timeout. Title and
// body are quoted here, but actions must arrive as finished list text with its own quotes, in
// pairs of key and label.
std::string expectedNotify(const std::string& title, const std::string& body,
                           const std::string& actions) {
    // The replaced id 0 asks for a new notification instead of an update, and -1 leaves the
    // display time to the server. Both are fixed here, so a post that used other values would
    // match no expected text.
    return "[<'Sorvel'>, <uint32 0>, <''>, <" + quoted(title) + ">, <" + quoted(body) + ">, <[" +
           actions + "]>, <{'desktop-entry': <'com.sorvel.app'>}>, <-1>]";
}

// Posts eight notifications one after another and finds them in the server's log in that order.
// Each post is awaited before the next begins, which makes the order of the log predictable.
TEST(RecordingNotifierTestHeadless, postsEachNotificationWithItsExactArguments) {
    // Declared before the center, so it is destroyed after it and the center never outlives its
    // server within the test.
    NotificationServer server;
    ASSERT_TRUE(server.running()) << "the notification mock did not start";
    DesktopNotificationCenter center;
    // Asked before the first post, as in the other tests that expect delivery. A false here ends
    // the test, since the later comparisons would only repeat the same failure.
    ASSERT_TRUE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded(&center)));

    namespace RN = RecordingNotifier;
    // No category belongs to this post, so its title is the application's name and it offers only
    // the default action. The two start failures that follow differ in this: their title is the
    // label of the action they suggest.
    EXPECT_TRUE(awaitTask(RN::postRecordingStarted(&center)));
    EXPECT_TRUE(awaitTask(RN::postStartFailure(QStringLiteral("No vault is set"),
                                               RecordingErrorAction::chooseVault, &center)));
    // Without a suggested action the failure falls back to opening the application, which the
    // third row of the table shows in both title and button.
    EXPECT_TRUE(awaitTask(RN::postStartFailure(QStringLiteral("Mic"), std::nullopt, &center)));
    EXPECT_TRUE(awaitTask(RN::postDictationFailure(&center)));
    EXPECT_TRUE(awaitTask(RN::postDictationBlockedDuringMeeting(&center)));
    EXPECT_TRUE(awaitTask(RN::postDictationClipboardFallback(&center)));
    EXPECT_TRUE(awaitTask(
        RN::postWatchFolderFailure(QStringLiteral("Couldn't process a.m4a: Damaged."), &center)));
    EXPECT_TRUE(awaitTask(RN::postWatchFolderWholeNote(
        QStringLiteral("a.m4a is now one whole note with its rest"), &center)));

    // Read once, after the last awaited post, so that every row is searched in the same text.
    const std::string calls = server.notifyCalls();
    // The actions of a notification without a category: a click on it, under the key default, and
    // no button.
    const std::string plain = "'default', 'Sorvel'";
    // Each row holds title, body and action text, in the order of the posts above. Where there is
    // a category, its label appears twice, once for the default click and once for the button with
    // its own key.
    const std::string table[][3] = {
        {"Sorvel", "Recording started - everything you hear is recorded", plain},
        {"Choose vault\u2026", "No vault is set",
         "'default', 'Choose vault\u2026', 'sorvel.chooseVault.action', 'Choose vault\u2026'"},
        {"Open Sorvel", "Mic", "'default', 'Open Sorvel', 'sorvel.openApp.action', 'Open Sorvel'"},
        {"Sorvel", "Sorvel Flow couldn't complete that dictation. Open Sorvel for details.", plain},
        {"Sorvel", "Dictation is off while you're recording a meeting", plain},
        {"Sorvel", "Text copied - paste manually", plain},
        {"Sorvel couldn't process a voice note", "Couldn't process a.m4a: Damaged.",
         "'default', 'Open Sorvel', 'sorvel.openApp.action', 'Open Sorvel'"},
        {"Sorvel processed a voice note", "a.m4a is now one whole note with its rest",
         "'default', 'Open Sorvel', 'sorvel.openApp.action', 'Open Sorvel'"},
    };
    // Each search starts where the previous match began, so a row that was sent too early is not
    // found. Starting at the match itself and not behind it is enough, because no two rows are
    // equal and so cannot match at the same place.
    std::size_t position = 0;
    for (const auto& row : table) {
        const std::string call = expectedNotify(row[0], row[1], row[2]);
        const std::size_t found = calls.find(call, position);
        EXPECT_NE(found, std::string::npos) << call << "\nin order within\n" << calls;
        // A missing row leaves the position alone, so the remaining rows are still checked. If the
        // third were missing, the fourth would be searched from the second one's match.
        if (found != std::string::npos)
            position = found;
    }
}

// Shows that authorization and posts end with false when nobody owns the notification name,
// instead of throwing or waiting forever.
TEST(RecordingNotifierTestHeadless, withoutAServerEveryPostIsFalse) {
    // The precondition of the whole test: a server left on this bus could answer the calls, and
    // the expectations below would fail for the wrong reason.
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(notificationService));
    DesktopNotificationCenter center;
    namespace RN = RecordingNotifier;
    EXPECT_FALSE(awaitTask(RN::requestAuthorizationIfNeeded(&center)));
    EXPECT_FALSE(awaitTask(RN::isAuthorized(&center)));
    // The posts are tried in spite of the refused authorization, because callers rely on the
    // returned value of each one and not on having asked first.
    EXPECT_FALSE(awaitTask(RN::postRecordingStarted(&center)));
    EXPECT_FALSE(awaitTask(RN::postStartFailure(QStringLiteral("m"), std::nullopt, &center)));
    EXPECT_FALSE(awaitTask(RN::postDictationFailure(&center)));
    EXPECT_FALSE(awaitTask(RN::postDictationBlockedDuringMeeting(&center)));
    EXPECT_FALSE(awaitTask(RN::postDictationClipboardFallback(&center)));
    EXPECT_FALSE(awaitTask(RN::postWatchFolderFailure(QStringLiteral("f"), &center)));
}

// Follows actions from the server back to the callbacks, for a button, for a plain click and for
// an id the center did not post.
TEST(RecordingNotifierTestHeadless, actionsReachTheirCallbackOnceAndForeignIdsAreIgnored) {
    NotificationServer server;
    ASSERT_TRUE(server.running()) << "the notification mock did not start";
    DesktopNotificationCenter center;
    int privacy = 0;
    int vault = 0;
    int activate = 0;
    // The callbacks write to the counters by reference, so the counters are declared first and
    // outlive the router.
    NotificationActionRouter router({.openSystemPrivacySettings = [&] { ++privacy; },
                                     .openVaultSettings = [&] { ++vault; },
                                     .activateApp = [&] { ++activate; }});
    // Attached before anything is posted, so that no action can arrive while nobody listens.
    router.attachTo(center);
    ASSERT_TRUE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded(&center)));
    ASSERT_TRUE(awaitTask(RecordingNotifier::postStartFailure(
        QStringLiteral("m"), RecordingErrorAction::chooseVault, &center)));
    ASSERT_TRUE(awaitTask(RecordingNotifier::postStartFailure(
        QStringLiteral("m"), RecordingErrorAction::grantAccess, &center)));
    ASSERT_TRUE(awaitTask(RecordingNotifier::postRecordingStarted(&center)));
    // The ids come from the mock, which numbers the posts 1, 2 and 3 in the order above. The
    // center keeps the category for each id, as the server sends back only the id and the action
    // key.
    ASSERT_EQ(center.categoryOf(1), QStringLiteral("sorvel.chooseVault"));
    ASSERT_EQ(center.categoryOf(2), QStringLiteral("sorvel.grantAccess"));
    ASSERT_EQ(center.categoryOf(3), QString());

    // The button's own key on notification 1 leads to the vault settings.
    ASSERT_TRUE(server.invokeAction(1, "sorvel.chooseVault.action"));
    ASSERT_TRUE(waitFor([&] { return vault == 1; }));
    // A plain click on notification 2 does the same as its button would: the category decides, so
    // default opens the privacy settings here.
    ASSERT_TRUE(server.invokeAction(2, "default"));
    ASSERT_TRUE(waitFor([&] { return privacy == 1; }));
    // Another program's notification; then ours, so the foreign one has surely been seen.
    ASSERT_TRUE(server.invokeAction(77, "default"));
    // Notification 3 has no category, and its click therefore only activates the application.
    ASSERT_TRUE(server.invokeAction(3, "default"));
    ASSERT_TRUE(waitFor([&] { return activate == 1; }));
    // The waits above end as soon as a counter reaches 1. These checks look at the totals once
    // more, after all actions were sent, so an action that also ran another one's callback shows
    // up.
    EXPECT_EQ(vault, 1);
    EXPECT_EQ(privacy, 1);
    EXPECT_EQ(activate, 1);
}

// Covers a server that is announced but never comes up. The calls must end by the center's own
// timeout, and no Notify may have been sent, since a late server would otherwise show
// notifications already reported as failed.
TEST(RecordingNotifierTestHeadless, aServerThatNeverAnswersSendsNothing) {
    // A service file whose program never takes the name: activation hangs until our timeout.
    const QString services = qEnvironmentVariable("XDG_DATA_HOME") + "/dbus-1/services";
    // The session bus looks for startable services in this folder under its data home, so the
    // variable must be set and must be the same for the bus and for this test.
    ASSERT_TRUE(QDir().mkpath(services));
    test::writeTextFile(std::filesystem::path(services.toStdString()) /
                            "org.freedesktop.Notifications.service",
                        "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                        "Exec=/bin/sleep 600\n");
    // Makes the running bus read the new service file, so that the first call below already finds
    // a name it can try to start.
    ASSERT_EQ(runCommand("gdbus call --session --dest org.freedesktop.DBus --object-path "
                         "/org/freedesktop/DBus --method org.freedesktop.DBus.ReloadConfig")
                  .exitCode,
              0);
    // Declared before the monitor, so the folder with the log is removed only after the monitor is
    // gone.
    test::TemporaryDirectory folder("monitor");
    const auto log = folder.path() / "calls";
    // With exec the shell is replaced by dbus-monitor, so ending the child ends the monitor itself
    // and not just a shell around it.
    ChildProcess monitor("exec dbus-monitor --session "
                         "\"type='method_call',interface='org.freedesktop.Notifications'\" >'" +
                         log.string() + "' 2>/dev/null");
    // The redirection creates the file before the monitor has connected, so its existence only
    // means that it can be read, not that calls are already seen.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(log); }));
    // The monitor is listening once it reports its own connection.
    ASSERT_TRUE(test::waitUntil([&] {
        return test::readTextFile(log).find("NameAcquired") != std::string::npos ||
               test::readTextFile(log).find("NameLost") != std::string::npos;
    })) << test::readTextFile(log);

    // A short timeout keeps the test quick, as a call to the hanging service lasts until it runs
    // out.
    DesktopNotificationCenter center(
        DesktopNotificationCenter::Configuration{.callTimeout = std::chrono::milliseconds(300)});
    EXPECT_FALSE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded(&center)));
    EXPECT_FALSE(awaitTask(RecordingNotifier::postRecordingStarted(&center)));
    EXPECT_FALSE(
        awaitTask(RecordingNotifier::postWatchFolderFailure(QStringLiteral("f"), &center)));
    // Proves that the monitor did see the center's traffic. Without this wait, a log that is empty
    // or late would also contain no Notify and the last check would pass without meaning anything.
    ASSERT_TRUE(test::waitUntil([&] {
        return test::readTextFile(log).find("member=GetServerInformation") != std::string::npos;
    }));
    EXPECT_EQ(test::readTextFile(log).find("member=Notify"), std::string::npos)
        << test::readTextFile(log);
}

// Runs the way back from an action against a real notification daemon instead of the mock. It
// needs a display and dunstctl, and the bus name must be free for dunst to take.
TEST(RecordingNotifierDunstWithXServer, dunstActionActivatesTheApplication) {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "dunst needs the X server";
    test::TemporaryDirectory folder("dunst");
    // Its own configuration file keeps the settings of the user's dunst out of the test.
    test::writeTextFile(folder.path() / "dunstrc", "[global]\n    follow = none\n");
    ChildProcess dunst("exec dunst -config '" + (folder.path() / "dunstrc").string() +
                       "' >/dev/null 2>&1");
    // Starting the process is not enough: the center may only ask once dunst owns the name.
    ASSERT_TRUE(waitFor([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(notificationService);
    })) << "dunst did not start";

    DesktopNotificationCenter center;
    int activated = 0;
    // Shared by both callbacks that must not run, so one check at the end covers any wrong route.
    int other = 0;
    NotificationActionRouter router({.openSystemPrivacySettings = [&] { ++other; },
                                     .openVaultSettings = [&] { ++other; },
                                     .activateApp = [&] { ++activated; }});
    router.attachTo(center);
    ASSERT_TRUE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded(&center)));
    ASSERT_TRUE(awaitTask(RecordingNotifier::postWatchFolderFailure(
        QStringLiteral("Couldn't process a.m4a: Damaged."), &center)));
    // Index 0 picks the one notification on display. A watch folder failure belongs to the
    // category that opens the application, hence activateApp.
    ASSERT_EQ(runCommand("dunstctl action 0").exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return activated == 1; }));
    EXPECT_EQ(other, 0);
}

// Goes through the presenter and its production callback. That callback is given no center, so
// authorization is asked without one too, to reach the same default.
TEST(RecordingNotifierTestHeadless, eachWatchFolderFailureIsNotifiedWithItsFileAndReason) {
    NotificationServer server;
    ASSERT_TRUE(server.running()) << "the notification mock did not start";
    ASSERT_TRUE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded()));
    WatchFolderPresenter presenter([] { return WatchFolderProgress::idle(); },
                                   WatchFolderPresenter::productionNotifyFailure());
    // reportFailure hands back nothing to await, so the posts are still under way after these
    // lines and the test has to wait for them in the log.
    presenter.reportFailure(QStringLiteral("empty.m4a"), QStringLiteral("Damaged."));
    presenter.reportFailure(QStringLiteral("bad.ogg"), QStringLiteral("Not Ogg Opus."));
    // The same file and reason on purpose: equal failures are notified each time and not merged
    // into one.
    presenter.reportFailure(QStringLiteral("bad.ogg"), QStringLiteral("Not Ogg Opus."));
    // Counts the calls with this body. The log is fetched again on each use, so waitFor sees calls
    // that arrive later, and a body not yet posted gives 0.
    const auto count = [&](const std::string& body) {
        const std::string call =
            expectedNotify("Sorvel couldn't process a voice note", body,
                           "'default', 'Open Sorvel', 'sorvel.openApp.action', 'Open Sorvel'");
        const std::string calls = server.notifyCalls();
        std::size_t found = 0;
        for (std::size_t at = calls.find(call); at != std::string::npos;
             at = calls.find(call, at + 1))
            ++found;
        return found;
    };
    // The presenter joins name and reason into the body, so empty.m4a with Damaged. must appear
    // once and the repeated bad.ogg twice.
    ASSERT_TRUE(waitFor([&] {
        return count("Couldn't process empty.m4a: Damaged.") == 1 &&
               count("Couldn't process bad.ogg: Not Ogg Opus.") == 2;
    })) << server.notifyCalls();
}

// A file's name reaches the body as it is, whether or not the server reads markup there.
TEST(RecordingNotifierTestHeadless, aBodyIsEscapedOnlyForAServerThatReadsMarkup) {
    // Holds the three characters that markup gives a meaning, and an apostrophe, which must stay
    // as it is in both rows.
    const std::string line = "Couldn't process a<b>&c.ogg: Damaged.";
    // Only the first server lists body-markup. For it a<b>&c.ogg is sent as a&lt;b&gt;&amp;c.ogg;
    // sent that way to the second, the user would read the escapes themselves.
    const struct {
        std::string capabilities;
        std::string body;
    } rows[] = {
        {"body body-markup actions", "Couldn't process a&lt;b&gt;&amp;c.ogg: Damaged."},
        {"body actions", line},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.capabilities);
        // Server and center are built anew for each row, so what a center learned about the first
        // server cannot decide the second round. Both are gone before the next server takes the
        // name.
        NotificationServer server(row.capabilities);
        ASSERT_TRUE(server.running()) << "the notification mock did not start";
        DesktopNotificationCenter center;
        ASSERT_TRUE(awaitTask(RecordingNotifier::requestAuthorizationIfNeeded(&center)));
        EXPECT_TRUE(awaitTask(
            RecordingNotifier::postWatchFolderFailure(QString::fromStdString(line), &center)));
        EXPECT_NE(server.notifyCalls().find(expectedNotify(
                      "Sorvel couldn't process a voice note", row.body,
                      "'default', 'Open Sorvel', 'sorvel.openApp.action', 'Open Sorvel'")),
                  std::string::npos)
            << server.notifyCalls();
    }
}

// Pins down the mapping from error actions to categories and the strings that travel over the bus,
// which must agree with what the router accepts.
TEST(RecordingNotifierTestHeadless, actionCategoriesAndRawValues) {
    namespace RN = RecordingNotifier;
    using RN::FailureCategory;
    // The category follows the error's action, whatever its title says.
    const std::pair<std::optional<RecordingErrorAction>, FailureCategory> cases[] = {
        {RecordingErrorAction::grantAccess, FailureCategory::grantAccess},
        {RecordingErrorAction::chooseVault, FailureCategory::chooseVault},
        {RecordingErrorAction::openSorvel, FailureCategory::openApp},
        {RecordingErrorAction::openNotes, FailureCategory::openApp},
        {RecordingErrorAction::tryAgain, FailureCategory::openApp},
        {std::nullopt, FailureCategory::openApp},
    };
    // Only two actions have a category of their own; the other three and no action at all share
    // openApp.
    for (const auto& [action, category] : cases)
        EXPECT_EQ(RN::categoryFor(action), category)
            << (action ? recordingErrorActionTitle(*action) : std::string("<none>"));

    EXPECT_EQ(RN::failureCategory(QStringLiteral("sorvel.openApp")), FailureCategory::openApp);
    EXPECT_EQ(RN::failureCategory(QStringLiteral("sorvel.grantAccess")),
              FailureCategory::grantAccess);
    // The comparison minds upper and lower case, so a near miss gives no category instead of a
    // guess.
    EXPECT_EQ(RN::failureCategory(QStringLiteral("sorvel.openapp")), std::nullopt);
    // The action key is the category's raw value with .action behind it, the same key that the
    // tests above invoke.
    EXPECT_EQ(RN::actionIdentifier(FailureCategory::chooseVault),
              QStringLiteral("sorvel.chooseVault.action"));
    EXPECT_EQ(RN::actionTitle(FailureCategory::grantAccess), QStringLiteral("Grant Access\u2026"));
}

// Calls the router directly, without a bus. An empty or unknown category still activates the
// application, so a click is never without effect, and the string records the order as well as the
// count.
TEST(RecordingNotifierTestHeadless, routerSendsEachCategoryToItsAction) {
    std::string ran;
    NotificationActionRouter router({.openSystemPrivacySettings = [&] { ran += "privacy;"; },
                                     .openVaultSettings = [&] { ran += "vault;"; },
                                     .activateApp = [&] { ran += "activate;"; }});
    router.route(QStringLiteral("sorvel.grantAccess"));
    router.route(QStringLiteral("sorvel.chooseVault"));
    router.route(QStringLiteral("sorvel.openApp"));
    router.route(QString());
    router.route(QStringLiteral("elsewhere"));
    EXPECT_EQ(ran, "privacy;vault;activate;activate;activate;");
}

} // namespace
} // namespace sorvel
