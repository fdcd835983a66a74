// The Notes pane driven offscreen over a controller with a recording writer: what each state
// shows, the failure actions, the editor's identity, the privacy refresh and screenshots.
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "RecordingNotesWriter.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/NotesPaneHost.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sorvel {
namespace {

using test::findByName;
using Case = NotesPaneState::Case;

// Finishes at once without an error, so the outcome of finalizing in these tests is decided by the
// notes writer alone.
QCoro::Task<> savedMetadata(std::filesystem::path) {
    co_return;
}

// A real controller and a real pane over fakes for the writer, the clipboard and the metadata. The
// callbacks read the fixture's fields when they are called, so a test sets `activity`, `title` or
// `titleSave` before makePane(), or changes them later and refreshes.
class NotesPaneViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<PersonalNotesController>(PersonalNotesController::Inputs{
            .settings = settings,
            .recordingState = [this] { return activity; },
            .elapsedSeconds = [] { return 65LL; },
            .makeWriter =
                [this](const std::filesystem::path&, NotesWriting::StateCallback) {
                    // The writer copies `flushError` when it is made. A test that wants a later
                    // flush to end differently must change the writer's own field; the fixture's
                    // field affects just the next writer.
                    writer = std::make_shared<test::RecordingNotesWriter>();
                    writer->flushError = flushError;
                    return writer;
                },
            .copyToPasteboard = [this](const QString& text) { copies.push_back(text); },
            .flushMetadata = savedMetadata,
            .discardUnsavedMetadata = [this] { events.push_back("discard"); },
        });
    }

    // Set the state first and call this after it, so that the pane is built in that state. A
    // second call replaces the pane before it.
    NotesPaneView& makePane() {
        pane = std::make_unique<NotesPaneView>(NotesPaneView::Inputs{
            .controller = controller.get(),
            .title = [this] { return title; },
            .setTitle =
                [this](const QString& text) {
                    // Records the write and then stores it, so the pane reads back the title it
                    // has just written.
                    titleWrites.push_back(text);
                    title = text;
                },
            .displayedTitle = [] { return QStringLiteral("Weekly sync"); },
            .titleSaveState = [this] { return titleSave; },
            .sessionID = QStringLiteral("file:///sessions/a"),
            .allowsDictationDuringMeeting = [this] { return dictationAllowed; },
            .resumeAfterNotesResolved = [this] { events.push_back("resume"); },
            .openDictationSettings = [this] { events.push_back("settings"); },
            .shortcutText = {},
        });
        pane->resize(640, 900);
        // Needed by visible(): Qt reports the children of a window that is not shown as invisible.
        pane->show();
        return *pane;
    }

    // Puts the controller into the save-failed state: the error is set before the session begins,
    // so the writer made for it fails its flush, and finalize() returns false and leaves the
    // session blocked. It refreshes the pane at the end, so makePane() must have run before.
    void blockSession() {
        flushError = "No such file or directory";
        controller->beginSession("/sessions/a");
        controller->setText(QStringLiteral("- [ ] follow up\n**decision**: ship"));
        ASSERT_FALSE(test::awaitTask(controller->finalize("/sessions/a")));
        pane->refresh();
    }

    // Lets the nested layouts (some heights follow widths) run until nothing moves any more.
    void settleLayout() {
        auto& content = findByName<QWidget>(*pane, "notesPaneContent");
        // The passes are bounded, so a layout that keeps moving cannot hang the test.
        for (int pass = 0; pass < 10; ++pass) {
            const QRect before = content.geometry();
            // Layout requests are posted events; delivering them first lets the geometry change
            // before the other events are processed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            // The first pass is not trusted to be the end, since an unchanged geometry may just
            // mean that the layout has not reacted yet.
            if (content.geometry() == before && pass > 0)
                return;
        }
    }

    // Looked up anew at each call, because a new session replaces the editor. A reference kept
    // from before would point to a destroyed view.
    MarkdownTextView& notesView() {
        return findByName<MarkdownTextView>(*pane, "meetingNotesTextView");
    }

    QString text(const char* name) { return findByName<QLabel>(*pane, name).text(); }
    // True just when the parents are shown as well, so a control inside a hidden card counts as
    // hidden.
    bool visible(const char* name) { return findByName<QWidget>(*pane, name).isVisible(); }

    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    MeetingActivity activity = MeetingActivity::idle;
    // Empty means that the flush succeeds.
    std::string flushError;
    std::shared_ptr<test::RecordingNotesWriter> writer;
    std::vector<QString> copies;
    // What the pane and the controller asked of the outside, in order, so a test can check the
    // sequence and not just that a call came.
    std::vector<std::string> events;
    QString title;
    std::vector<QString> titleWrites;
    NotesSaveState titleSave = NotesSaveState::idle();
    bool dictationAllowed = false;
    // The controller and the pane come after the fields their callbacks use, and the pane after
    // the controller it points to. Destruction runs the other way, so neither outlives what it
    // refers to.
    std::unique_ptr<PersonalNotesController> controller;
    std::unique_ptr<NotesPaneView> pane;
};

// These mappings are static and need no widget. The title can be edited while recording, after a
// failed save and when there is nothing yet; the hint is absent after a failed save, while
// processing and while finalizing.
TEST(NotesPaneViewMappingTest, StateTables) {
    struct Row {
        NotesPaneState state;
        const char* headline;
        bool canEditTitle;
        bool showsHint;
    };
    const std::vector<Row> rows = {
        {NotesPaneState::idle("n"), "Last session's notes", false, true},
        {NotesPaneState::recording(3, NotesSaveState::idle()), "Notes for this recording", true,
         true},
        {NotesPaneState::saveFailed("m"), "Notes couldn't be saved", true, false},
        {NotesPaneState::processing("n"), "Notes for this recording", false, false},
        {NotesPaneState::emptyIdle(), "Notes", true, true},
        {NotesPaneState::finalizing(), "Finalizing your notes…", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NotesPaneView::headline(row.state), QString::fromUtf8(row.headline));
        EXPECT_EQ(NotesPaneView::canEditTitle(row.state), row.canEditTitle) << row.headline;
        EXPECT_EQ(NotesPaneView::showsDictationHint(row.state), row.showsHint) << row.headline;
    }
    using Save = NotesSaveState;
    // No value means that there is no line to show, which differs from a line with empty text.
    EXPECT_EQ(NotesPaneView::saveStateLabel(Save::idle()), std::nullopt);
    EXPECT_EQ(NotesPaneView::saveStateLabel(Save::saving()), QStringLiteral("Saving…"));
    EXPECT_EQ(NotesPaneView::saveStateLabel(Save::saved()), QStringLiteral("Saved"));
    // The notes line replaces the error "x" by a fixed sentence, while the title line further down
    // shows the error's own text.
    EXPECT_EQ(NotesPaneView::saveStateLabel(Save::failed("x")),
              QStringLiteral("Save failed — your notes are still here."));
    EXPECT_EQ(NotesPaneView::titleSaveLabel(Save::idle()), std::nullopt);
    EXPECT_EQ(NotesPaneView::titleSaveLabel(Save::saving()), QStringLiteral("Saving title…"));
    EXPECT_EQ(NotesPaneView::titleSaveLabel(Save::saved()), QStringLiteral("Title saved"));
    EXPECT_EQ(NotesPaneView::titleSaveLabel(Save::failed("Title lost")),
              QStringLiteral("Title lost"));
    // Failure is judged by the kind of state, so an empty message still counts as failed.
    EXPECT_TRUE(NotesPaneView::isFailedSave(Save::failed("")));
    EXPECT_FALSE(NotesPaneView::isFailedSave(Save::saved()));
    // The flag after the text says whether the settings button is offered, which is the case when
    // dictation is turned off.
    EXPECT_EQ(NotesPaneView::dictationHint(true, "Ctrl+Alt+D"),
              (NotesPaneView::DictationHint{
                  "Dictation (Ctrl+Alt+D) types straight into this field.", false}));
    EXPECT_EQ(NotesPaneView::dictationHint(false, "X"),
              (NotesPaneView::DictationHint{
                  "Dictation (X) is turned off during meeting recordings by default, so it won't "
                  "type into this field while you're recording.",
                  true}));
}

TEST_F(NotesPaneViewTest, EmptyIdleOffersTheNextMeetingTitle) {
    makePane();
    EXPECT_EQ(text("meetingTitleCaption"), QStringLiteral("Next meeting title"));
    EXPECT_TRUE(visible("meetingTitleField"));
    EXPECT_FALSE(visible("meetingTitleLabel"));
    EXPECT_FALSE(visible("meetingTitleSaveLine"));
    EXPECT_EQ(text("notesHeadline"), QStringLiteral("Notes"));
    EXPECT_EQ(text("notesStateCaption"), QStringLiteral("Start a recording to take notes."));
    EXPECT_TRUE(visible("dictationHint"));
    // The fixture passes no shortcutText, and the hint names Ctrl+Alt+D all the same.
    EXPECT_EQ(text("dictationHintText"),
              QStringLiteral("Dictation (Ctrl+Alt+D) is turned off during meeting recordings by "
                             "default, so it won't type into this field while you're recording."));
    EXPECT_TRUE(visible("dictationSettingsButton"));
    findByName<QPushButton>(*pane, "dictationSettingsButton").click();
    EXPECT_EQ(events, std::vector<std::string>{"settings"});

    auto& field = findByName<QLineEdit>(*pane, "meetingTitleField");
    QTest::keyClicks(&field, QStringLiteral("Q3"));
    // Two keys give two writes, each with the whole title so far: the pane does not wait for the
    // field to lose focus.
    EXPECT_EQ(titleWrites, (std::vector<QString>{"Q", "Q3"}));
}

TEST_F(NotesPaneViewTest, IdleShowsReadOnlyTitleNotesAndRecordShortcut) {
    // Notes without a session, in an idle app, are what turns the empty state into the read-only
    // one.
    controller->setText(QStringLiteral("old notes"));
    titleSave = NotesSaveState::failed("The title could not be written.");
    makePane();
    EXPECT_EQ(text("notesHeadline"), QStringLiteral("Last session's notes"));
    EXPECT_FALSE(visible("meetingTitleField"));
    // The label takes displayedTitle; `title` is empty here, so reading that one would leave the
    // label blank.
    EXPECT_EQ(text("meetingTitleLabel"), QStringLiteral("Weekly sync"));
    EXPECT_EQ(text("meetingTitleSaveLine"), QStringLiteral("The title could not be written."));
    // While idle the badge shows the shortcut for recording; during a recording the same label
    // shows the elapsed time.
    EXPECT_EQ(text("notesBadge"), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(text("readOnlyNotes"), QStringLiteral("old notes"));
    EXPECT_FALSE(visible("notesEditorCard"));
}

TEST_F(NotesPaneViewTest, RecordingShowsElapsedEditorAndSaveLine) {
    activity = MeetingActivity::recording;
    dictationAllowed = true;
    controller->beginSession("/sessions/a");
    makePane();
    EXPECT_EQ(text("notesHeadline"), QStringLiteral("Notes for this recording"));
    // The fixture reports 65 seconds, which is 1 minute and 5 seconds, with the seconds padded to
    // two digits.
    EXPECT_EQ(text("notesBadge"), QStringLiteral("1:05"));
    EXPECT_FALSE(visible("notesSaveLine"));
    EXPECT_TRUE(visible("notesEditorCard"));
    EXPECT_TRUE(visible("meetingTitleField"));
    EXPECT_EQ(text("dictationHintText"),
              QStringLiteral("Dictation (Ctrl+Alt+D) types straight into this field."));
    EXPECT_FALSE(visible("dictationSettingsButton"));

    QTest::keyClicks(&notesView(), QStringLiteral("typed"));
    EXPECT_EQ(controller->text(), QStringLiteral("typed"));
    // The key presses pass from the view through the controller to the writer. The last edit holds
    // the whole text, not the last letter.
    EXPECT_EQ(writer->edits.back(), "typed");
}

TEST_F(NotesPaneViewTest, FinalizingAndProcessingHideTheHint) {
    // Processing alone makes the notes read-only, so the title field and the dictation hint have
    // to go even though there is text to show.
    activity = MeetingActivity::processing;
    controller->setText(QStringLiteral("being processed"));
    makePane();
    EXPECT_EQ(text("notesStateCaption"), QStringLiteral("Processing this recording…"));
    EXPECT_EQ(text("readOnlyNotes"), QStringLiteral("being processed"));
    EXPECT_FALSE(visible("dictationHint"));
    EXPECT_FALSE(visible("meetingTitleField"));
}

// A retry runs asynchronously, so the test waits for its end before it looks at the events. The
// first one fails again and must not resume; the second succeeds and resumes once.
TEST_F(NotesPaneViewTest, SaveFailedRetryResumesOnlyOnSuccess) {
    activity = MeetingActivity::recording;
    makePane();
    blockSession();
    EXPECT_EQ(text("notesHeadline"), QStringLiteral("Notes couldn't be saved"));
    EXPECT_EQ(text("saveFailureMessage"), QStringLiteral("No such file or directory"));
    EXPECT_FALSE(visible("dictationHint"));
    EXPECT_TRUE(visible("notesEditorCard"));

    auto& retry = findByName<QPushButton>(*pane, "retrySaveButton");
    retry.click();
    ASSERT_TRUE(test::waitFor([&] { return !controller->isFinalizing(); }));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(controller->paneState().stateCase(), Case::saveFailed);

    // Changed on the writer itself, which the controller still uses for the retry.
    writer->flushError.clear();
    retry.click();
    ASSERT_TRUE(test::waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"resume"});
    EXPECT_FALSE(controller->blockedSessionDir());
}

// Copying is no decision about the failed save: the state stays as it was, and nothing is
// discarded or resumed.
TEST_F(NotesPaneViewTest, CopyChangesNothing) {
    makePane();
    blockSession();
    const auto before = controller->paneState();
    findByName<QPushButton>(*pane, "copyNotesButton").click();
    EXPECT_EQ(copies, std::vector<QString>{controller->text()});
    EXPECT_EQ(controller->paneState(), before);
    EXPECT_TRUE(events.empty());
}

TEST_F(NotesPaneViewTest, KeepTryingDoesNothingConfirmedContinueResumes) {
    makePane();
    blockSession();
    findByName<QPushButton>(*pane, "continueWithoutSavingButton").click();
    // The click returns while the box is still open, so the test can look for it among the pane's
    // children and press its buttons.
    auto* box = pane->findChild<QMessageBox*>("discardConfirmation");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    findByName<QPushButton>(*box, "keepTryingButton").click();
    // The box must be gone before the button is clicked again, or the next lookup could find the
    // old one.
    ASSERT_TRUE(test::waitFor([&] { return !pane->findChild<QMessageBox*>(); }));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(controller->blockedSessionDir());

    findByName<QPushButton>(*pane, "continueWithoutSavingButton").click();
    box = pane->findChild<QMessageBox*>("discardConfirmation");
    ASSERT_TRUE(box);
    findByName<QPushButton>(*box, "confirmContinueButton").click();
    // Discarding comes before resuming, so that what follows the resume no longer meets the
    // unsaved metadata.
    EXPECT_EQ(events, (std::vector<std::string>{"discard", "resume"}));
    EXPECT_FALSE(controller->blockedSessionDir());
}

TEST_F(NotesPaneViewTest, EditorIsRemadeOnlyForANewSession) {
    activity = MeetingActivity::recording;
    controller->beginSession("/sessions/a");
    makePane();
    QTest::keyClicks(&notesView(), QStringLiteral("abc"));
    const MarkdownTextView* first = &notesView();
    // The same identity given again is no new session, so the view and its undo steps stay.
    pane->setSessionID(QStringLiteral("file:///sessions/a"));
    pane->refresh();
    EXPECT_EQ(&notesView(), first);
    EXPECT_TRUE(notesView().document()->isUndoAvailable());

    pane->setSessionID(QStringLiteral("file:///sessions/b"));
    // A fresh editor is recognised by its empty undo stack. Comparing addresses would prove
    // little, since a new view may be allocated where the old one was.
    EXPECT_FALSE(notesView().document()->isUndoAvailable());
    // The text comes back from the controller, which outlives the editor.
    EXPECT_EQ(notesView().rawText(), QStringLiteral("abc"));
    // The commands have to follow the new view, or the format buttons would act on one that is
    // gone.
    EXPECT_EQ(pane->editorCommands().textView(), &notesView());
}

TEST_F(NotesPaneViewTest, PrivacySignalHidesTheNotice) {
    activity = MeetingActivity::recording;
    controller->beginSession("/sessions/a");
    makePane();
    EXPECT_FALSE(visible("firstSendNoticeCard"));
    // Without notes there is nothing to send and no notice. Text set on the controller brings the
    // card up without a call to refresh().
    controller->setText(QStringLiteral("notes"));
    EXPECT_TRUE(visible("firstSendNoticeCard"));
    settings->setHasSeenNotesFirstSendNotice(false);
    const int revision = pane->privacyRevision();
    findByName<QPushButton>(*pane, "dontSendNotesButton").click();
    EXPECT_FALSE(settings->includePersonalNotesInSummary());
    // The revision just has to grow; by how much is left open.
    EXPECT_GT(pane->privacyRevision(), revision);
    EXPECT_FALSE(visible("firstSendNoticeCard"));
}

// Unlike the button that stops sending, this one keeps the notes in the summary and just marks the
// notice as seen.
TEST_F(NotesPaneViewTest, GotItHidesTheNoticeAtOnce) {
    activity = MeetingActivity::recording;
    controller->beginSession("/sessions/a");
    makePane();
    controller->setText(QStringLiteral("notes"));
    ASSERT_TRUE(visible("firstSendNoticeCard"));
    findByName<QPushButton>(*pane, "gotItButton").click();
    EXPECT_TRUE(settings->hasSeenNotesFirstSendNotice());
    EXPECT_TRUE(settings->includePersonalNotesInSummary());
    EXPECT_FALSE(visible("firstSendNoticeCard"));
}

// Every text the pane shows, in each state, at the smallest width: drawn with glyphs of the
// label's own font (a missing glyph renders as a box) and never wider than the pane.
TEST_F(NotesPaneViewTest, EveryStateFitsTheSmallestWidthWithDrawableText) {
    activity = MeetingActivity::recording;
    controller->beginSession("/sessions/a");
    controller->setText(QStringLiteral("notes"));
    makePane();
    auto& scroll = findByName<QScrollArea>(*pane, "notesPaneScroll");
    // Lays the pane out for the current state and then examines each visible widget, naming the
    // state in a failure because three states share this code.
    auto check = [&](const char* state) {
        pane->resize(640, 900);
        settleLayout();
        EXPECT_FALSE(scroll.horizontalScrollBar()->isVisible()) << state;
        // Catches content that cannot shrink to the viewport even when no scroll bar shows it.
        EXPECT_LE(scroll.widget()->minimumSizeHint().width(), scroll.viewport()->width()) << state;
        for (QWidget* widget : pane->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            // Stays empty for widgets that are neither labels nor buttons, and the loop over the
            // characters then does nothing.
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            const QFontMetrics metrics(widget->font());
            // Goes by code points, so a character made of two UTF-16 units is looked up whole.
            // Control characters such as a line feed have no glyph and are let through.
            for (const char32_t codePoint : text.toUcs4())
                EXPECT_TRUE(QChar::category(codePoint) == QChar::Other_Control ||
                            metrics.inFontUcs4(codePoint))
                    << state << ": U+" << std::hex << static_cast<unsigned>(codePoint) << " in "
                    << widget->objectName().toStdString();
        }
    };
    // Fatal, because measuring the pane without the card would pass without having tested its
    // text.
    ASSERT_TRUE(visible("firstSendNoticeCard"));
    EXPECT_FALSE(findByName<QLabel>(*pane, "firstSendNoticeIcon").pixmap().isNull());
    check("recording");
    blockSession();
    ASSERT_TRUE(visible("saveFailureCard"));
    check("saveFailed");
    auto& retry = findByName<QPushButton>(*pane, "retrySaveButton");
    auto& discard = findByName<QPushButton>(*pane, "continueWithoutSavingButton");
    // The buttons do not fit one row at this width. The last one has to wrap to the next row at
    // its full width, not be squeezed.
    EXPECT_GE(discard.width(), discard.sizeHint().width()) << "the button's text is cut";
    EXPECT_GT(discard.y(), retry.y()) << "the last button moves to a row of its own";
    // Set before the block is lifted: from then on the state follows the activity, which would
    // otherwise still be a recording.
    activity = MeetingActivity::idle;
    controller->continueWithoutUnsavedChanges();
    check("idle");
}

// The main window's constructor: the pane over a real environment's coordinator and settings.
TEST_F(NotesPaneViewTest, EnvironmentPaneFollowsTheCoordinatorAndSettings) {
    AppEnvironment environment(AppEnvironment::Dependencies{
        .settings = settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .log = [](const std::string&) {},
    });
    RecordingCoordinator& coordinator = environment.recordingCoordinator();
    // Built by the host instead of makePane(), so the title, settings and session come from the
    // environment. The controller is still the fixture's, with its `activity` and writer.
    pane = NotesPaneHost::build(environment, *controller);
    pane->resize(640, 900);
    pane->show();

    // Every keystroke writes the coordinator's title; its changes show in the field.
    auto& field = findByName<QLineEdit>(*pane, "meetingTitleField");
    QTest::keyClicks(&field, QStringLiteral("Plan"));
    EXPECT_EQ(coordinator.title(), QStringLiteral("Plan"));
    // The way back: a title changed on the coordinator reaches the field without a refresh.
    coordinator.setTitle(QStringLiteral("Roadmap"));
    EXPECT_EQ(field.text(), QStringLiteral("Roadmap"));

    EXPECT_TRUE(visible("dictationSettingsButton"));
    settings->setAllowDictationDuringMeeting(true);
    pane->refresh();
    EXPECT_FALSE(visible("dictationSettingsButton"));
    EXPECT_EQ(text("dictationHintText"),
              QStringLiteral("Dictation (Ctrl+Alt+D) types straight into this field."));

    settings->setAllowDictationDuringMeeting(false);
    pane->refresh();
    environment.routing().setOpenSettingsHandler([this](SettingsTab tab) {
        // Records which tab was asked for, so opening the settings on another tab fails the test.
        events.push_back(tab == SettingsTab::dictation ? "dictation" : "other");
    });
    findByName<QPushButton>(*pane, "dictationSettingsButton").click();
    EXPECT_EQ(events, std::vector<std::string>{"dictation"});
}

// The coordinator's session folder is the editor's identity: a recording that starts gives the
// pane a fresh editor.
TEST_F(NotesPaneViewTest, EnvironmentPaneMakesAFreshEditorForANewSessionFolder) {
    test::TemporaryDirectory folder{"notes-pane-environment"};
    // The variable stands just while the environment is built and is removed right after, so it
    // does not reach the tests that follow in this process.
    const auto recordings = folder.path() / "recordings";
    ::setenv(RecordingCoordinator::recordingsDirectoryVariable, recordings.c_str(), 1);
    // The capture engine is made with a reference to this store, so it is declared before the
    // environment and outlives it.
    SessionStore store{recordings};
    AppEnvironment environment(AppEnvironment::Dependencies{
        .settings = settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .log = [](const std::string&) {},
        .makeCaptureEngine =
            [&store] { return std::make_shared<test::FakeCaptureEngine>(store, 1772719629.0); },
    });
    ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable);
    RecordingCoordinator& coordinator = environment.recordingCoordinator();
    // Makes the controller show the editor although the coordinator has no session folder yet.
    activity = MeetingActivity::recording;
    pane = NotesPaneHost::build(environment, *controller);
    pane->show();
    // A QPointer turns null when its object is destroyed, which is how the test sees that the old
    // editor went away.
    const QPointer<MarkdownEditor> before = pane->editor();
    ASSERT_TRUE(before);

    coordinator.toggle();
    // The folder appears some time after toggle() returns, so it has to be waited for.
    ASSERT_TRUE(test::waitFor([&] { return coordinator.activeSessionDir().has_value(); }));
    EXPECT_FALSE(before) << "the editor of no session was kept";
    ASSERT_TRUE(pane->editor());
    EXPECT_EQ(pane->editor()->textView(), pane->editorCommands().textView());
    const QPointer<MarkdownEditor> during = pane->editor();
    pane->refresh();
    // With the folder unchanged, a refresh must keep the editor, or the user would lose caret and
    // undo steps while typing.
    EXPECT_EQ(pane->editor(), during.data());
}

TEST(NotesPaneSessionIdentityTest, AbsoluteFileURLOfTheFolder) {
    // No folder gives no identity, not an empty one. Spaces in a path are percent-encoded, as the
    // second case shows.
    EXPECT_EQ(NotesPaneView::sessionIdentity(std::nullopt), std::nullopt);
    EXPECT_EQ(NotesPaneView::sessionIdentity(std::filesystem::path("/rec/2026 03 05")),
              QStringLiteral("file:///rec/2026%2003%2005"));
}

class NotesPaneScreenshotTest : public NotesPaneViewTest {
protected:
    // Saves a picture of the pane for people to look at; the test itself just checks its size and
    // that it is not blank.
    void shoot(const QString& name) {
        pane->resize(640, 900);
        settleLayout();
        const QImage image = pane->grab().toImage();
        // The image is measured in device pixels: at a ratio of 2 it is 1280 by 1800.
        EXPECT_EQ(image.size(), QSize(640, 900) * pane->devicePixelRatioF());
        const QColor corner = image.pixelColor(5, 5);
        bool varied = false;
        // Samples each seventh pixel in both directions and stops at the first that differs from
        // the corner, which is enough to rule out an empty picture.
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7)
                varied = image.pixelColor(x, y) != corner;
        EXPECT_TRUE(varied) << name.toStdString() << " is blank";
        // Beside the test program, so the place does not depend on the directory the tests are
        // started from.
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
    }
};

TEST_F(NotesPaneScreenshotTest, LightDarkRecordingAndSaveFailed) {
    controller->setText(QStringLiteral("## Agenda\n- budget\n- hiring"));
    title = QStringLiteral("Weekly sync");
    makePane();
    shoot(QStringLiteral("NotesPaneLight"));

    QPalette dark = pane->palette();
    dark.setColor(QPalette::Window, QColor(0x11, 0x12, 0x14));
    dark.setColor(QPalette::WindowText, QColor(0xF5, 0xF1, 0xE8));
    dark.setColor(QPalette::Base, QColor(0x18, 0x19, 0x1C));
    dark.setColor(QPalette::Text, QColor(0xF5, 0xF1, 0xE8));
    pane->setPalette(dark);
    // The content's style sheet must hold the new window colour, #111214; this shows that it was
    // made again after the palette changed.
    EXPECT_EQ(findByName<QWidget>(*pane, "notesPaneContent")
                  .styleSheet()
                  .contains(QStringLiteral("#111214")),
              true);
    shoot(QStringLiteral("NotesPaneDark"));
    // The dark palette was set on this pane alone and goes with it, so the next pane starts from
    // the default colours.
    pane.reset();

    activity = MeetingActivity::recording;
    controller->beginSession("/sessions/a");
    makePane();
    QTest::keyClicks(&notesView(), QStringLiteral("Decisions: ship on Friday"));
    shoot(QStringLiteral("NotesPaneRecording"));

    // Begins the session again with a failing writer and replaces the typed text by its own notes,
    // so this picture shows those.
    blockSession();
    shoot(QStringLiteral("NotesPaneSaveFailed"));
}

} // namespace
} // namespace sorvel
