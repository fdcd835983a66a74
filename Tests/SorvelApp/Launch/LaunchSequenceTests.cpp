// The launch sequence with the real environment, router, delegate and alert boxes: the
// first-run window, the recovery offer with its answers, and the unsaved-notes quit question.
#include "SorvelApp/Launch/LaunchTestSupport.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/LegalInformationWindow.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/Launch/LaunchWindows.hpp"
#include "SorvelApp/Launch/OnboardingWindowContent.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <map>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::LaunchBench;

// What an alert showed, read from the real box before it was answered.
struct SeenAlert {
    QString messageText;
    QString informativeText;
    // The order is that on the screen, not the order in which the buttons were added to the box.
    QStringList buttonsLeftToRight;
};

// Answers the next modal alert named `objectName` by clicking the button named `button`,
// after reading what it shows (and saving a screenshot when a file name is given).
class AlertAnswerer {
public:
    // An alert holds its caller in a nested event loop, where test code can't run but timers still
    // fire. The answerer must therefore exist before the call that opens the alert, and it works
    // from that loop every 10 ms.
    AlertAnswerer(QString objectName, QString button, QString screenshot = {})
        : objectName_(std::move(objectName)), button_(std::move(button)),
          screenshot_(std::move(screenshot)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] { tryAnswer(); });
        poll_.start();
    }
    bool answered() const { return seen_.has_value(); }
    // Valid only once answered() is true, since it reads the optional without a check.
    const SeenAlert& seen() const { return *seen_; }

private:
    void tryAnswer() {
        // With no modal widget, or one that is not a message box, the cast gives null and polling
        // goes on. An alert with another name is left open too, so a test meant for one question
        // can't answer a different one by mistake.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != objectName_ || !box->isVisible())
            return;
        // Stopped before the click, so that one answerer answers one alert; a later box with the
        // same name needs an answerer of its own.
        poll_.stop();
        SeenAlert seen{box->text(), box->informativeText(), {}};
        auto buttons = box->findChildren<QPushButton*>();
        // The buttons sit in a container inside the box, so their own x() is relative to that
        // container. mapTo() gives positions in the box's coordinates, which can be compared.
        std::sort(buttons.begin(), buttons.end(), [box](QPushButton* a, QPushButton* b) {
            return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
        });
        for (QPushButton* button : buttons)
            seen.buttonsLeftToRight << button->text();
        // The picture is taken before the click because the click closes the box. It goes into a
        // folder beside the test program, and the result of saving is not checked, so it has no
        // influence on the test.
        if (!screenshot_.isEmpty()) {
            const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
            QDir().mkpath(folder);
            box->grab().save(folder + "/" + screenshot_);
        }
        // Stored before the click, because the click can end the nested loop and let the waiting
        // code go on. When a blocking call such as applicationShouldTerminate() returns,
        // answered() is then already true.
        seen_ = seen;
        // The button is found by object name, not by its text, which the tests compare separately.
        // The name must exist in the box: findChild() gives null for an unknown one.
        box->findChild<QPushButton*>(button_)->click();
    }

    QString objectName_;
    QString button_;
    QString screenshot_;
    QTimer poll_;
    std::optional<SeenAlert> seen_;
};

struct Shell {
    // The order of these members matters, since they are destroyed in reverse: the launch sequence
    // goes before the refresh signal, the delegate, the environment and the router it was built
    // with, and the environment goes before the router it was given.
    LaunchBench bench;
    WindowRouter windows{[](const std::string&) {}};
    std::unique_ptr<AppEnvironment> environment;
    AppDelegate delegate;
    MainWindowRefreshSignal refresh;
    std::unique_ptr<LaunchSequence> launch;
    // Windows created, counted by window id, with one extra key "wizard" for the wizard itself.
    // Reading through operator[] adds a missing key with the value 0, so a test that wants the map
    // empty must check that before it looks up any id.
    std::map<QString, int> built;
    // The callbacks read this at each call, so a test can launch with nothing blocked and block
    // the notes afterwards.
    bool notesBlocked = false;
    // Collects the answers that reached the notes callbacks, in order, so a test can check both
    // which of them ran and that no other did.
    std::vector<std::string> notesCalls;
    bool retrySucceeds = false;

    // Kept apart from construction so that a test can first change settings and add sessions,
    // which the environment then finds. `environment` and `launch` are null until this has run,
    // which is why acknowledge() is called after it. Unless a test passes its own runner, real
    // alert boxes are shown.
    void build(ModalAlert::Runner runAlert = &ModalAlert::run) {
        environment = bench.environment(&windows);
        LaunchWindows::registerWindows({
            .environment = *environment,
            .windows = windows,
            .makeWizard =
                [this] {
                    ++built[QStringLiteral("wizard")];
                    return std::make_unique<QLabel>(QStringLiteral("wizard"));
                },
        });
        windows.registerWindow(QString::fromLatin1(WindowRouter::mainId),
                               [] { return std::make_unique<QWidget>(); });
        // The signal reports a creation, not each opening, so bringing an existing window forward
        // leaves its count as it was. The tests rely on this to tell one window from a duplicate.
        QObject::connect(&windows, &WindowRouter::windowCreated,
                         [this](const QString& id, QWidget*) { ++built[id]; });
        // The delay before the first windows is zero, so the tests don't sit through a timed wait,
        // and the scratch sweep does nothing, so a launch here removes no files. The callbacks
        // capture this Shell, which must therefore stay where it is after build().
        launch = std::make_unique<LaunchSequence>(LaunchSequence::Dependencies{
            .environment = *environment,
            .delegate = delegate,
            .refreshSignal = refresh,
            .windows = windows,
            .unsavedNotes = {
                .isBlocked = [this] { return notesBlocked; },
                .retrySave = [this] { return retry(this); },
                .copyNotes =
                    [this] {
                        notesCalls.push_back("copy");
                        QApplication::clipboard()->setText(QStringLiteral("typed notes"));
                    },
                .continueWithoutUnsavedChanges = [this] { notesCalls.push_back("continue"); },
            },
            .runAlert = std::move(runAlert),
            .firstWindowsDelay = std::chrono::milliseconds(0),
            .sweepScratch = [] {},
        });
    }
    // A static function with the pointer as a parameter, because a coroutine copies its parameters
    // into its own frame. The captures of a lambda coroutine would live only as long as the lambda
    // object, which may be gone when the coroutine resumes.
    static QCoro::Task<bool> retry(Shell* shell) {
        shell->notesCalls.push_back("retry");
        co_return shell->retrySucceeds;
    }
    // For launches that raise no question. The tests that answer the recovery alert call start()
    // themselves and wait for the answerer instead.
    void startAndFinish() {
        launch->start();
        ASSERT_TRUE(test::waitFor([&] { return launch->launchTaskFinished(); }));
    }
    // Adds the id with a count of 0 when it was never created, so `built` is no longer empty
    // afterwards.
    int opened(const char* id) { return built[QString::fromLatin1(id)]; }
};

// Neither onboarding nor the legal notice is settled here, yet only the wizard may appear:
// onboarding comes first and holds back the privacy window as well as the main one.
TEST(LaunchFirstRunWindows, OnboardingIncompleteOpensOnlyTheWizard) {
    Shell shell;
    shell.build();
    shell.startAndFinish();
    EXPECT_EQ(shell.opened(WindowRouter::onboardingId), 1);
    EXPECT_EQ(shell.built[QStringLiteral("wizard")], 1);
    EXPECT_EQ(shell.opened(WindowRouter::privacyInformationId), 0);
    EXPECT_EQ(shell.opened(WindowRouter::mainId), 0);
}

TEST(LaunchFirstRunWindows, CompleteAndAcknowledgedOpensNothing) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    shell.build();
    // The notice store belongs to the environment, so this has to stand after build(), and before
    // the start, which decides on the windows.
    shell.environment->legalNoticeStore()->acknowledge();
    shell.startAndFinish();
    // Tests the map itself, not single counts, so a window with any id would be noticed.
    EXPECT_TRUE(shell.built.empty());
    EXPECT_FALSE(shell.windows.hasVisibleWindows());
}

TEST(LaunchFirstRunWindows, CompleteWithoutAcknowledgementOpensThePrivacyWindow) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    shell.build();
    shell.startAndFinish();
    EXPECT_EQ(shell.opened(WindowRouter::onboardingId), 0);
    ASSERT_EQ(shell.opened(WindowRouter::privacyInformationId), 1);
    // The count is checked before this call, since openWindow() could create the window itself and
    // hide that the launch had not.
    QWidget* privacy =
        shell.windows.openWindow(QString::fromLatin1(WindowRouter::privacyInformationId));
    ASSERT_NE(qobject_cast<LegalInformationWindow*>(privacy), nullptr);
    EXPECT_EQ(privacy->windowTitle(), QStringLiteral("Sorvel Privacy & Terms"));
    EXPECT_EQ(privacy->size(), QSize(680, 680));
}

TEST(LaunchFirstRunWindows, FinishingOnboardingAfterItAppearedClosesItAndOpensMain) {
    // `complete` is the state behind showOnboarding. The content asks that callback again whenever
    // showOnboardingChanged() is called, so the test flips the variable first and then reports the
    // change.
    bool complete = false;
    int closed = 0;
    int mainOpened = 0;
    OnboardingWindowContent content({
        .showOnboarding = [&] { return !complete; },
        .makeWizard = [] { return std::make_unique<QLabel>(QStringLiteral("wizard")); },
        .closeOnboarding = [&] { ++closed; },
        .openMain = [&] { ++mainOpened; },
    });
    ASSERT_NE(content.wizard(), nullptr);
    content.show();
    content.showOnboardingChanged(); // no change: nothing
    // Adding the two counters checks with one comparison that neither callback ran.
    EXPECT_EQ(closed + mainOpened, 0);
    complete = true;
    content.showOnboardingChanged();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(mainOpened, 1);
    complete = false; // becoming incomplete again changes nothing
    content.showOnboardingChanged();
    // Only the step from incomplete to complete acts. Going back must not close a window a second
    // time, nor count as another finish.
    EXPECT_EQ(closed, 1);

    // Complete when built: no wizard at all.
    OnboardingWindowContent done({
        .showOnboarding = [] { return false; },
        .makeWizard = [] { return std::make_unique<QLabel>(); },
        .closeOnboarding = [&] { ++closed; },
        .openMain = [&] { ++mainOpened; },
    });
    // Code that uses wizard() must allow for null, which is what it returns when onboarding was
    // complete from the start.
    EXPECT_EQ(done.wizard(), nullptr);
}

TEST(LaunchRecoveryAlert, OneSessionDiscardedWithTheSingularTexts) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    const auto only = shell.bench.session("0001", 1.0, 1.0);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    // Created before the start, as the alert may open as soon as events are handled. The waits
    // below run those events, and the answer is given from within them.
    AlertAnswerer answer(QStringLiteral("launchRecoveryAlert"),
                         QStringLiteral("launchRecoveryDiscard"),
                         QStringLiteral("launch-recovery-alert-one.png"));
    shell.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return answer.answered(); }));
    EXPECT_EQ(answer.seen().messageText, QStringLiteral("Unfinished Recording Found"));
    EXPECT_EQ(answer.seen().informativeText,
              QStringLiteral("A recording from before wasn't finished. The partial audio is kept "
                             "safe -- process it into a note now?"));
    EXPECT_EQ(answer.seen().buttonsLeftToRight,
              (QStringList{"Process Recording", "Discard (Move to Trash)", "Not Now"}));
    // A second wait is needed because the answer is noted just before the click, while the discard
    // and its result line come after it.
    ASSERT_TRUE(test::waitFor(
        [&] { return shell.environment->launchRecovery()->confirmationText().has_value(); }));
    EXPECT_EQ(shell.environment->launchRecovery()->confirmationText(),
              QStringLiteral("Discarded the unfinished recording."));
    EXPECT_FALSE(shell.environment->launchRecovery()->offer());
    // The session folder as a whole has to leave the recordings, not just its audio.
    EXPECT_FALSE(fs::exists(only));
}

TEST(LaunchRecoveryAlert, ThreeSessionsWithOneThatCannotBeMoved) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    shell.bench.session("0001", 1.0, 1.0);
    const auto stuck = shell.bench.session("0002", 1.0, -1);
    shell.bench.session("0003", -1, 1.0);
    // Set up before the launch so that moving this one session fails. Of three sessions two are
    // then discarded and one is not, which gives the mixed line below.
    shell.bench.failTrashFor(stuck);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    AlertAnswerer answer(QStringLiteral("launchRecoveryAlert"),
                         QStringLiteral("launchRecoveryDiscard"),
                         QStringLiteral("launch-recovery-alert-three.png"));
    shell.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return answer.answered(); }));
    EXPECT_EQ(answer.seen().messageText, QStringLiteral("3 Older Recordings Found"));
    EXPECT_EQ(answer.seen().informativeText,
              QStringLiteral("3 unfinished recordings from before were kept safe -- process them "
                             "all into notes now, or discard them all?"));
    // Only the first label changes with the number of sessions; the other two read the same as for
    // one.
    EXPECT_EQ(answer.seen().buttonsLeftToRight,
              (QStringList{"Process All Recordings", "Discard (Move to Trash)", "Not Now"}));
    ASSERT_TRUE(test::waitFor(
        [&] { return shell.environment->launchRecovery()->confirmationText().has_value(); }));
    EXPECT_EQ(shell.environment->launchRecovery()->confirmationText(),
              QStringLiteral("Discarded 2 recording(s); 1 couldn't be moved to Trash."));
    EXPECT_TRUE(fs::exists(stuck));
}

// The wording follows the first two numbers: none discarded gives the failure line, none failed
// gives a count or, for 1, the singular sentence. In these calls the last number is the sum of the
// first two: 0 + 2 = 2, 3 + 0 = 3, 1 + 0 = 1.
TEST(LaunchRecoveryAlert, DiscardLines) {
    EXPECT_EQ(LaunchSequence::discardResultText(0, 2, 2),
              QStringLiteral("Couldn't discard the recording(s) -- try again, or check file "
                             "manager/Trash permissions."));
    EXPECT_EQ(LaunchSequence::discardResultText(3, 0, 3),
              QStringLiteral("Discarded 3 unfinished recordings."));
    EXPECT_EQ(LaunchSequence::discardResultText(1, 0, 1),
              QStringLiteral("Discarded the unfinished recording."));
    EXPECT_EQ(LaunchSequence::offerTexts(12).messageText,
              QStringLiteral("12 Older Recordings Found"));
}

TEST(LaunchRecoveryAlert, NotNowIsNotOfferedAgainInTheProcessButAtTheNextLaunch) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    const auto session = shell.bench.session("0001", 1.0, 1.0);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    AlertAnswerer answer(QStringLiteral("launchRecoveryAlert"),
                         QStringLiteral("launchRecoveryNotNow"));
    shell.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return answer.answered(); }));
    // Waited for separately, since the answer counts as given before the click has lowered the
    // offer.
    ASSERT_TRUE(test::waitFor([&] { return !shell.environment->launchRecovery()->offer(); }));
    // The status has to stay as it was: it is what lets the next launch find the session and offer
    // it again.
    EXPECT_EQ(shell.bench.status(session), SessionStatus::interrupted);
    EXPECT_EQ(shell.environment->launchRecovery()->confirmationText(), std::nullopt);
    shell.environment->runLaunchRecoveryCheck();
    EXPECT_FALSE(shell.environment->launchRecovery()->offer());

    // The next launch is a new environment over the same folders.
    shell.launch.reset();
    // That a check has run is remembered by the environment's coordinator and not on disk, so a
    // new environment starts without it and raises the offer for the same session.
    auto next = shell.bench.environment();
    next->runLaunchRecoveryCheck();
    EXPECT_TRUE(next->launchRecovery()->offer());
}

TEST(LaunchRecoveryAlert, SessionsResolvedBeforeTheAlertRunsShowNothing) {
    Shell shell;
    const auto session = shell.bench.session("0001", 1.0, 1.0);
    int alerts = 0;
    // Counts calls instead of showing a box. The returned button number has no effect when the
    // test passes, because the runner must not be reached.
    shell.build([&](const ModalAlert::Request&) {
        ++alerts;
        return 2;
    });
    shell.environment->runLaunchRecoveryCheck(); // raised; the alert is queued
    ASSERT_TRUE(shell.environment->launchRecovery()->offer());
    // Empties the list behind a raised offer. The presentation called next has to look at the
    // sessions again instead of relying on the flag; with none left it shows no alert and lowers
    // the offer, so nothing stale remains.
    shell.environment->launchRecovery()->discardAll({session});
    shell.launch->presentLaunchRecoveryOffer();
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(shell.environment->launchRecovery()->offer());
}

TEST(LaunchRecoveryAlert, ProcessRecordingTurnsTheSessionIntoANote) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    const auto session = shell.bench.session("0001", 1.0, 1.0);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    AlertAnswerer answer(QStringLiteral("launchRecoveryAlert"),
                         QStringLiteral("launchRecoveryProcess"));
    shell.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return answer.answered(); }));
    // The longer limit covers the whole way from the recording to a finished note, which starts
    // only after the click.
    ASSERT_TRUE(test::waitFor(
        [&] { return shell.environment->launchRecovery()->confirmationText().has_value(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(shell.environment->launchRecovery()->confirmationText(),
              QStringLiteral("Recovered your last unfinished recording into a note."));
    EXPECT_EQ(shell.bench.status(session), SessionStatus::finished);
    EXPECT_EQ(test::notesIn(shell.bench.sessions.vault).size(), 1u);
    // The recovered note reached the history, and the main window's chips were told.
    EXPECT_TRUE(test::waitFor([&] { return shell.refresh.revision() > 0; }));
}

TEST(LaunchDelegate, NotesPaneRequestsAndTheMenuFollowTheEnvironment) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    // The delegate exists from the start, but it has no menu until the launch has connected it to
    // the environment, so its callers must cope with null.
    EXPECT_EQ(shell.delegate.dockMenu(), nullptr); // nothing before the launch task
    shell.startAndFinish();
    ASSERT_NE(shell.delegate.dockMenu(), nullptr);
    EXPECT_FALSE(shell.delegate.isRecordingProvider());
    // Two requests are made before any event is handled, so both are pending when the window
    // doesn't exist yet. This is the case in which a careless router would build it twice.
    shell.environment->routing().requestNotesPane();
    shell.environment->routing().requestNotesPane();
    ASSERT_TRUE(test::waitFor([&] { return shell.opened(WindowRouter::mainId) == 1; }));
    // Gives a second creation that is still queued the chance to happen before the count is read
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.opened(WindowRouter::mainId), 1); // brought forward, never duplicated
    // Dictation's status reaches the main window's refresh signal.
    const qint64 before = shell.refresh.revision();
    // The revision is compared right after the call, without waiting, so the status has to reach
    // the refresh signal before applySettings() returns.
    shell.environment->dictation().applySettings();
    EXPECT_GT(shell.refresh.revision(), before);
}

// Qt on the X server, so the clipboard is the display's and xclip reads it.
using LaunchQuitGateOnX11 = ::testing::Test;

TEST_F(LaunchQuitGateOnX11, BlockedNotesAskAndOnlyQuitAndLoseThemQuits) {
    Shell shell;
    shell.bench.settings->setHasCompletedOnboarding(true);
    shell.build();
    shell.environment->legalNoticeStore()->acknowledge();
    shell.startAndFinish();
    // No answerer exists here: with nothing blocked the quit must go through without a question,
    // since a box would wait for an answer that never comes.
    EXPECT_EQ(shell.delegate.applicationShouldTerminate(),
              AppDelegate::TerminateReply::terminateNow);
    shell.notesBlocked = true;
    {
        AlertAnswerer answer(QStringLiteral("unsavedNotesQuitAlert"),
                             QStringLiteral("unsavedNotesCopy"),
                             QStringLiteral("unsaved-notes-quit-alert.png"));
        // The call returns only after the alert is answered. Copying cancels the quit, so the user
        // keeps the notes and has to ask to quit again.
        EXPECT_EQ(shell.delegate.applicationShouldTerminate(),
                  AppDelegate::TerminateReply::terminateCancel);
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(answer.seen().messageText,
                  QStringLiteral("Your meeting notes haven't been saved."));
        EXPECT_EQ(answer.seen().informativeText,
                  QStringLiteral("Quitting now loses the notes you typed during this recording. "
                                 "You can retry saving them, copy them to the clipboard first, or "
                                 "quit anyway."));
        EXPECT_EQ(answer.seen().buttonsLeftToRight,
                  (QStringList{"Retry save", "Copy notes", "Quit and lose them"}));
    }
    // The question asked for the Notes pane first.
    EXPECT_EQ(shell.environment->routing().notesPaneRequest(), 1);
    // xclip asks this process for the text: the event loop must run meanwhile.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"});
    ASSERT_TRUE(test::waitFor([&] { return xclip.state() == QProcess::NotRunning; }));
    EXPECT_EQ(xclip.readAllStandardOutput(), QByteArray("typed notes"));
    {
        AlertAnswerer answer(QStringLiteral("unsavedNotesQuitAlert"),
                             QStringLiteral("unsavedNotesRetrySave"));
        EXPECT_EQ(shell.delegate.applicationShouldTerminate(),
                  AppDelegate::TerminateReply::terminateCancel);
    }
    // The quit is refused at once, while the retry is a coroutine that may run after the reply, so
    // its entry is waited for. retrySucceeds is still false here, so the notes remain blocked for
    // the next question.
    EXPECT_TRUE(test::waitFor([&] { return shell.notesCalls.size() == 2; }));
    {
        AlertAnswerer answer(QStringLiteral("unsavedNotesQuitAlert"),
                             QStringLiteral("unsavedNotesQuit"));
        // The notes are still blocked, yet the reply is to terminate: this answer alone lets the
        // application end with unsaved notes.
        EXPECT_EQ(shell.delegate.applicationShouldTerminate(),
                  AppDelegate::TerminateReply::terminateNow);
    }
    // One entry for each of the three answers, in the order given. Nothing else may appear, so the
    // first, unblocked quit called none of these callbacks.
    EXPECT_EQ(shell.notesCalls, (std::vector<std::string>{"copy", "retry", "continue"}));
}

} // namespace
} // namespace sorvel
