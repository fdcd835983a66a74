/*
 * Exercises the isolated review app in two layers. The launch tests hand ReviewApplication::launch
 * a checkout, a run root and the write end of a pipe, then inspect the window or the failure text
 * read back from that pipe. The window tests skip the launch and build a ReviewContext and a
 * ReviewWindowView on a temporary folder, so that they can click widgets found by object name and
 * compare them with the context's coordinator, checklist, onboarding and settings. Recording and
 * focus changes finish later than the call that starts them, so tests wait for the state before
 * they check what follows from it.
 */
#include "SorvelApp/Review/ReviewWindowView.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Review/ReviewApplication.hpp"
#include "SorvelApp/Review/ReviewContext.hpp"
#include "SorvelApp/Review/ReviewDefaults.hpp"
#include "SorvelApp/Review/ReviewModelState.hpp"
#include "SorvelApp/Review/ReviewUrlSink.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::findByName;
using test::saveScreenshot;
using test::TemporaryDirectory;

// Compared as a whole, prefix and trailing newline included, so any change to the wording of the
// launch error must be made here too.
const std::string windowUnsafeLine = "Review launch failed: The isolated review directory must be "
                                     "inside this checkout and must not use symlinks.\n";

// Makes a folder holding a CMakeLists.txt, for use as the checkout of a launch. The stream is a
// temporary, so the file is written and closed before the path is returned.
fs::path windowMakeCheckout(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "CMakeLists.txt") << "project(x)\n";
    return folder;
}

// Builds a path and creates nothing, because a launch refuses a root that already exists. The UUID
// makes each call's answer different, so a test calls this once and keeps the result.
fs::path windowRunFolder(const fs::path& checkout) {
    return checkout / "build" / "ui-review" /
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Reads what a launch wrote to its failure descriptor.
class FailureOutput {
public:
    // A constructor cannot use the ASSERT macros, so a failed pipe is recorded as a test failure
    // without stopping the test.
    FailureOutput() { EXPECT_EQ(pipe(fds_), 0); }
    ~FailureOutput() {
        // text() may have closed this end already and set it to -1. Closing the old number again
        // could hit a descriptor opened since.
        if (fds_[1] >= 0)
            close(fds_[1]);
        close(fds_[0]);
    }
    // Lends the descriptor for writing. Closing it stays with this object.
    int writer() const { return fds_[1]; }
    std::string text() {
        // The read below ends only when no write end is open, so this one must go first or the
        // loop would block once the text is drained. Call text() after the launch has returned:
        // the message waits in the pipe's buffer until then, which suits short texts. A second
        // call finds the pipe drained and returns an empty string.
        close(fds_[1]);
        fds_[1] = -1;
        std::string all;
        char buffer[512];
        // Collects the text in pieces of up to 512 bytes. Zero marks the end of the pipe and -1 an
        // error, and both stop the loop.
        for (ssize_t got; (got = read(fds_[0], buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<std::size_t>(got));
        return all;
    }

private:
    // Read end first, write end second, as pipe() fills them. A write end of -1 counts as closed.
    int fds_[2] = {-1, -1};
};

// Runs a complete launch before each test body. The members are initialised in the order written
// and each builds on those above it, so they must not be reordered. Destruction runs backwards:
// the application goes first, then its pipe, and the temporary folder last.
class ReviewLaunch : public ::testing::Test {
protected:
    TemporaryDirectory folder{"review-launch"};
    fs::path checkout = windowMakeCheckout(folder / "checkout");
    fs::path root = windowRunFolder(checkout);
    FailureOutput failure;
    // A refused launch gives null, which is why each test on this fixture asserts the pointer
    // before using it.
    std::unique_ptr<ReviewApplication> review = ReviewApplication::launch(
        {.root = root, .checkout = checkout, .errorDescriptor = failure.writer()});
};

TEST_F(ReviewLaunch, OpensTheCentredWindowWithItsTitleSizeAndMenu) {
    ASSERT_TRUE(review);
    // A launch that succeeds writes nothing. Reading also closes the write end, so this fits only
    // after the launch is over.
    EXPECT_EQ(failure.text(), "");
    QMainWindow& window = review->window();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Sorvel \u00b7 Isolated review"));
    EXPECT_EQ(window.size(), QSize(1080, 790));
    EXPECT_EQ(window.minimumSize(), QSize(900, 640));
    // The fixture only worked out the path of the root, so finding the vault here shows that the
    // launch created both folders.
    EXPECT_TRUE(fs::is_directory(root / "TestVault"));

    const QList<QAction*> menus = window.menuBar()->actions();
    // Asserted rather than expected, since the lines below index both entries.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "");
    EXPECT_EQ(menus[1]->text(), "Edit");
    const auto& quit = findByName<QAction>(window, "quitReviewAction");
    EXPECT_EQ(quit.text(), "Quit isolated review");
    EXPECT_EQ(quit.shortcut(), QKeySequence("Ctrl+Q"));
    const std::vector<std::pair<const char*, const char*>> edit{
        {"undoAction", "Ctrl+Z"}, {"redoAction", "Ctrl+Shift+Z"}, {"cutAction", "Ctrl+X"},
        {"copyAction", "Ctrl+C"}, {"pasteAction", "Ctrl+V"},      {"selectAllAction", "Ctrl+A"}};
    QStringList titles;
    // The titles are gathered in the order of the table, so the comparison after the loop checks
    // the text of each action, not the order of the items in the menu.
    for (const auto& [name, keys] : edit) {
        const auto& action = findByName<QAction>(window, name);
        EXPECT_EQ(action.shortcut(), QKeySequence(keys)) << name;
        titles << action.text();
    }
    EXPECT_EQ(titles, (QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}));
}

TEST_F(ReviewLaunch, EditItemsActOnTheFocusedField) {
    ASSERT_TRUE(review);
    QMainWindow& window = review->window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Choosing a section rebuilds the detail, so this has to come before the probe field is placed
    // inside it.
    review->view().setSection(ReviewSection::notes);
    // The detail owns the field as its Qt parent, so the test does not delete it.
    auto* field = new QLineEdit(review->view().detail());
    field->setObjectName("probeField");
    field->show();
    field->setFocus();
    // Focus arrives through the event loop. Triggering an action before that would leave the field
    // untouched, as the actions work on whatever has the focus.
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == field; }));
    // QLineEdit's setText clears the undo history, so the insert that follows is the one step to
    // undo. Undo therefore gives "first" and redo gives "first second" again.
    field->setText("first");
    field->insert(" second");
    findByName<QAction>(window, "selectAllAction").trigger();
    EXPECT_EQ(field->selectedText(), "first second");
    findByName<QAction>(window, "undoAction").trigger();
    EXPECT_EQ(field->text(), "first");
    findByName<QAction>(window, "redoAction").trigger();
    EXPECT_EQ(field->text(), "first second");
}

TEST_F(ReviewLaunch, LinksOpenNothing) {
    ASSERT_TRUE(review);
    // True means that a handler took the link. The sink then holds both links, the https one and
    // the obsidian one, so each scheme is covered.
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl("https://example.invalid/page")));
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl("obsidian://open?vault=x")));
    EXPECT_EQ(review->urlSink().swallowed().size(), 2);
    // The application's own opener is a separate way out of the app, and it too reports success to
    // its caller.
    EXPECT_TRUE(review->desktopOpener().openUrl(QUrl("https://example.invalid/")));
}

TEST(ReviewLaunchFailure, AContextThatCannotCreateItsVaultPrintsTheReasonAndKeepsTheRoot) {
    TemporaryDirectory folder("review-launch-vault");
    const fs::path checkout = windowMakeCheckout(folder / "checkout");
    const fs::path root = windowRunFolder(checkout);
    std::string expectedReason;
    {
        // The same obstacle on a folder of the test's own gives the reason to expect.
        fs::create_directories(folder / "probe");
        // A plain file with the vault's name stands where the context needs a folder, which makes
        // its constructor throw.
        std::ofstream(folder / "probe" / "TestVault") << "x";
        try {
            ReviewContext probe({.root = folder / "probe"});
        } catch (const std::exception& error) {
            // The same text is expected later from a launch with a different root, so the
            // comparison works only while the reason does not include the root's path.
            expectedReason = error.what();
        }
        // An empty reason would mean that the probe did not fail as planned, and the comparison
        // below would then prove nothing.
        ASSERT_FALSE(expectedReason.empty());
    }
    FailureOutput failure;
    const auto review = ReviewApplication::launch({
        .root = root,
        .checkout = checkout,
        .errorDescriptor = failure.writer(),
        .makeContext =
            [](const fs::path& created) {
                // The obstacle has to be planted here, after the launch has created the root and
                // before the context is built. Planting it earlier would mean creating the root
                // first, and the launch would refuse it for that instead.
                std::ofstream(created / "TestVault") << "x";
                return std::make_unique<ReviewContext>(ReviewContext::Request{.root = created});
            },
    });
    EXPECT_FALSE(review);
    EXPECT_EQ(failure.text(), "Review launch failed: " + expectedReason + "\n");
    // The failed launch leaves its folder in place rather than cleaning up after itself.
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(QApplication::topLevelWidgets().empty() ||
                std::none_of(QApplication::topLevelWidgets().begin(),
                             QApplication::topLevelWidgets().end(),
                             [](QWidget* widget) { return widget->isVisible(); }));
}

TEST(ReviewLaunchFailure, AnExistingRootIsRefusedWithTheUnsafeLine) {
    TemporaryDirectory folder("review-launch-existing");
    const fs::path checkout = windowMakeCheckout(folder / "checkout");
    const fs::path root = windowRunFolder(checkout);
    // The one difference from the fixture's successful launch: the root lies in the same place but
    // is already there.
    fs::create_directories(root);
    FailureOutput failure;
    EXPECT_FALSE(ReviewApplication::launch(
        {.root = root, .checkout = checkout, .errorDescriptor = failure.writer()}));
    EXPECT_EQ(failure.text(), windowUnsafeLine);
    // The refusal comes before anything is written into the existing folder.
    EXPECT_TRUE(fs::is_empty(root));
}

// Builds the window without a launch. The view is given the context and the opener, so it is
// declared after them and destroyed before them.
class ReviewWindow : public ::testing::Test {
protected:
    ReviewWindow() { view.resize(1080, 760); }

    TemporaryDirectory folder{"review-window"};
    // The run folder does not exist beforehand. Building the context creates it together with the
    // TestVault that the loader test writes into.
    ReviewContext context{{.root = folder / "run"}};
    InertDesktopOpener opener;
    ReviewWindowView view{{.context = context, .desktopOpener = opener}};

    // Searches afresh on each call, because a change of section rebuilds the detail and a kept
    // reference could point at a deleted button.
    QPushButton& sampleButton() { return findByName<QPushButton>(*view.detail(), "sampleButton"); }
    // The ASSERT ends only this helper, not the test that called it. After a timeout the caller
    // runs on, with the failure already recorded.
    void waitForState(RecordingState::Case wanted) {
        ASSERT_TRUE(
            test::waitFor([&] { return context.coordinator().state().stateCase() == wanted; }));
    }
};

TEST_F(ReviewWindow, OpensOnPermissionsWithTheBannerAndSixSectionsAt180) {
    view.show();
    const auto& sidebar = findByName<QListWidget>(view, "reviewSidebar");
    EXPECT_EQ(sidebar.width(), 180);
    QStringList titles;
    for (int row = 0; row < sidebar.count(); ++row)
        titles << sidebar.item(row)->text();
    EXPECT_EQ(titles, (QStringList{"First-use setup", "Permissions", "Models", "Notes",
                                   "Privacy & Terms", "First recording"}));
    EXPECT_EQ(sidebar.currentItem()->text(), "Permissions");
    // The window opens on the second row, not on the first one in the list.
    EXPECT_EQ(view.section(), ReviewSection::permissions);
    EXPECT_EQ(findByName<QLabel>(view, "reviewBannerTitle").text(), "ISOLATED UI REVIEW");
    EXPECT_EQ(findByName<QLabel>(view, "reviewBannerText").text(),
              "Synthetic permissions, model progress and 16 GB profile. No capture, API or "
              "production data.");
    EXPECT_EQ(findByName<QLabel>(view, "reviewBannerIcon").property("symbolName").toString(),
              "testtube.2");

    // Titles must match exactly: "models" fails on its case and "Permissions " on its trailing
    // space, and both give no section.
    for (const auto& [text, section] :
         std::vector<std::pair<QString, std::optional<ReviewSection>>>{
             {"Models", ReviewSection::models},
             {"Privacy & Terms", ReviewSection::privacy},
             {"models", std::nullopt},
             {"Permissions ", std::nullopt}})
        EXPECT_EQ(ReviewSections::fromTitle(text), section) << text.toStdString();
}

TEST_F(ReviewWindow, ClickingARowRebuildsTheDetail) {
    view.show();
    auto& sidebar = findByName<QListWidget>(view, "reviewSidebar");
    // Rows count from 0, so 2 is Models. Changing the current row takes the same path as a
    // selection by the user.
    sidebar.setCurrentRow(2);
    EXPECT_EQ(view.section(), ReviewSection::models);
    auto& toggle = findByName<QCheckBox>(*view.detail(), "simulateFailureToggle");
    EXPECT_EQ(toggle.text(), "Simulate preparation failure");
    toggle.click();
    // One click has to reach both the context's flag and the model state, which is where a
    // simulated preparation looks for the failure switch.
    EXPECT_TRUE(context.failModelPreparation());
    EXPECT_TRUE(context.modelState().shouldFail());
}

TEST_F(ReviewWindow, EverySectionHasAScreenshot) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Written out by hand, so a new section gets no picture until it is added here.
    const std::vector<std::pair<ReviewSection, const char*>> shots{
        {ReviewSection::setup, "review-setup"},
        {ReviewSection::permissions, "review-permissions"},
        {ReviewSection::models, "review-models"},
        {ReviewSection::notes, "review-notes"},
        {ReviewSection::privacy, "review-privacy"},
        {ReviewSection::checklist, "review-checklist"}};
    for (const auto& [section, name] : shots) {
        view.setSection(section);
        // Lets pending events, such as layout of the rebuilt detail, run before the picture is
        // taken.
        QTest::qWait(0);
        saveScreenshot(view, name);
    }
}

TEST_F(ReviewWindow, TheSampleButtonFollowsTheCoordinatorAndFilesANote) {
    view.setSection(ReviewSection::notes);
    view.show();
    EXPECT_EQ(sampleButton().text(), "Start sample");
    EXPECT_TRUE(sampleButton().isEnabled());
    sampleButton().click();
    waitForState(RecordingState::Case::recording);
    // The sample notes can arrive after the state has turned to recording, so they need a wait of
    // their own.
    ASSERT_TRUE(
        test::waitFor([&] { return context.notes().text() == ReviewContext::sampleNotes(); }));
    EXPECT_EQ(sampleButton().text(), "Finish sample");
    saveScreenshot(view, "review-notes-recording");
    sampleButton().click();
    waitForState(RecordingState::Case::done);
    // Done counts as idle for the button: it offers a new sample and stays enabled.
    EXPECT_EQ(sampleButton().text(), "Start sample");
    EXPECT_TRUE(sampleButton().isEnabled());
}

TEST_F(ReviewWindow, TheLoaderShowsUtf8NotesAndNothingElse) {
    const fs::path vault = folder / "run" / "TestVault";
    std::ofstream(vault / "good.md") << "# Heading\n\nBody with \xc3\xa9\n";
    // Neither 0xFF nor 0xFE can occur in UTF-8. The explicit length of 2 keeps the string to
    // exactly these bytes.
    std::ofstream(vault / "bad.md", std::ios::binary) << std::string("\xff\xfe", 2);
    std::ofstream(vault / "empty.md") << "";
    view.show();

    // The failing loads run first, while no sheet exists yet, so a null sheet afterwards proves
    // that neither of them opened one.
    EXPECT_FALSE(view.loadNote(vault / "bad.md"));
    EXPECT_FALSE(view.previewSheet());
    EXPECT_FALSE(view.loadNote(vault / "missing.md"));
    EXPECT_FALSE(view.previewSheet());

    ASSERT_TRUE(view.loadNote(vault / "good.md"));
    ASSERT_TRUE(view.previewSheet());
    QDialog& sheet = *view.previewSheet();
    EXPECT_EQ(sheet.size(), QSize(660, 540));
    EXPECT_EQ(findByName<QLabel>(sheet, "notePreviewTitle").text(), "Saved sample note");
    auto& text = findByName<QPlainTextEdit>(sheet, "notePreviewText");
    EXPECT_EQ(text.toPlainText(), QString::fromUtf8("# Heading\n\nBody with \xc3\xa9\n"));
    EXPECT_TRUE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    saveScreenshot(sheet, "review-note-preview");
    // Done clears the context's preview at once, but the sheet itself may go a little later, hence
    // the wait. The references to the sheet and its text must not be used from here on.
    findByName<QPushButton>(sheet, "notePreviewDone").click();
    EXPECT_FALSE(context.notePreview());
    ASSERT_TRUE(test::waitFor([&] { return !view.previewSheet(); }));

    ASSERT_TRUE(view.loadNote(vault / "good.md"));
    ASSERT_TRUE(view.previewSheet());
    // The other way out, a rejected dialog, must clear the context's preview just as Done does.
    view.previewSheet()->reject();
    EXPECT_FALSE(context.notePreview());

    // An empty file is valid UTF-8, so it opens a sheet with no text instead of counting as a
    // failed load.
    EXPECT_TRUE(view.loadNote(vault / "empty.md"));
    ASSERT_TRUE(test::waitFor([&] { return view.previewSheet() != nullptr; }));
    EXPECT_EQ(findByName<QPlainTextEdit>(*view.previewSheet(), "notePreviewText").toPlainText(),
              "");
}

TEST_F(ReviewWindow, FinishingOnboardingMovesToFirstRecordingAndPrivacyChangesAreMirrored) {
    view.show();
    OnboardingFlow& flow = context.onboarding();
    ASSERT_FALSE(flow.isComplete());
    // Through the wizard as a user goes: the model step needs a prepared model.
    for (int guard = 0; guard < 12 && !flow.isComplete(); ++guard) {
        if (flow.step() == OnboardingFlow::Step::model && !flow.modelReady())
            test::awaitTask(flow.startModelDownload(WhisperModel::production));
        else if (flow.step() == OnboardingFlow::Step::apiKey)
            flow.skip();
        else
            flow.next();
        // The vault step asks about its folder off the GUI thread before it goes on.
        ASSERT_TRUE(test::waitFor([&] { return !flow.isCheckingVault(); }));
    }
    ASSERT_TRUE(flow.isComplete());
    // Nothing in this test chose the section; completing the flow moved the window here.
    EXPECT_EQ(view.section(), ReviewSection::checklist);

    // Switched both ways, so a context that kept its first value would fail one of the two checks.
    context.settings()->setIncludePersonalNotesInSummary(false);
    EXPECT_FALSE(context.includePersonalNotes());
    context.settings()->setIncludePersonalNotesInSummary(true);
    EXPECT_TRUE(context.includePersonalNotes());
}

// Opens without text mode, so line endings come back unchanged. A file that cannot be opened
// records a failure and gives an empty string.
std::string fileBytes(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll().toStdString();
}

TEST_F(ReviewWindow, TheFirstRecordingCardReachesItsLastStepThroughTwoSamples) {
    view.setSection(ReviewSection::checklist);
    view.show();
    FirstRecordingChecklistModel& checklist = context.checklist();
    // Taken after the section was chosen, because choosing one rebuilds the detail. The reference
    // holds since the test stays in this section.
    QWidget& detail = *view.detail();
    auto button = [&](const char* name) -> QPushButton& {
        return findByName<QPushButton>(detail, name);
    };
    // The sample controls sit above the card.
    EXPECT_LT(findByName<QWidget>(detail, "sampleControls").y(),
              findByName<QWidget>(detail, "firstRecordingChecklist").y());

    // First sample from the card's own start and stop.
    ASSERT_TRUE(button("startRecordingButton").isVisible());
    button("startRecordingButton").click();
    waitForState(RecordingState::Case::recording);
    // The card learns of the start separately from the coordinator's change of state, so it gets
    // its own wait.
    ASSERT_TRUE(test::waitFor([&] { return checklist.didStart(); }));
    EXPECT_EQ(sampleButton().text(), "Finish sample");
    ASSERT_TRUE(test::waitFor([&] { return button("stopRecordingButton").isVisible(); }));
    button("stopRecordingButton").click();
    waitForState(RecordingState::Case::done);
    ASSERT_TRUE(checklist.didStop());
    ASSERT_TRUE(checklist.noteURL());
    // Copied now, because the second run clears the card's note.
    const fs::path firstNote = *checklist.noteURL();

    // Second sample from the bar: a new run that drops the first run's evidence.
    sampleButton().click();
    waitForState(RecordingState::Case::recording);
    // Waiting for the old note to vanish makes sure that the note read after the second stop
    // belongs to the second run.
    ASSERT_TRUE(test::waitFor([&] { return !checklist.noteURL().has_value(); }));
    ASSERT_TRUE(test::waitFor([&] { return button("confirmMicrophoneButton").isEnabled(); }));
    button("confirmMicrophoneButton").click();
    EXPECT_TRUE(checklist.microphoneConfirmed());
    ASSERT_TRUE(
        test::waitFor([&] { return context.notes().text() == ReviewContext::sampleNotes(); }));
    sampleButton().click();
    waitForState(RecordingState::Case::done);
    ASSERT_TRUE(checklist.noteURL());
    const fs::path secondNote = *checklist.noteURL();
    // The second sample must get a file of its own and leave the first one in place.
    EXPECT_NE(secondNote, firstNote);
    EXPECT_TRUE(fs::exists(firstNote));

    ASSERT_TRUE(test::waitFor([&] { return button("openTestNoteButton").isVisible(); }));
    // The note cannot be confirmed before it has been opened; the click below is what unlocks the
    // button.
    EXPECT_FALSE(button("confirmNoteButton").isEnabled());
    button("openTestNoteButton").click();
    ASSERT_TRUE(view.previewSheet());
    EXPECT_EQ(findByName<QPlainTextEdit>(*view.previewSheet(), "notePreviewText")
                  .toPlainText()
                  .toStdString(),
              fileBytes(secondNote));
    EXPECT_TRUE(checklist.noteOpened());
    EXPECT_TRUE(button("confirmNoteButton").isEnabled());
    saveScreenshot(view, "review-checklist-step4");
    findByName<QPushButton>(*view.previewSheet(), "notePreviewDone").click();
    ASSERT_TRUE(test::waitFor([&] { return !view.previewSheet(); }));

    button("confirmNoteButton").click();
    EXPECT_TRUE(checklist.isComplete());
    // Completion is also stored in the defaults, not just held by the model. std::get<bool> throws
    // if the value has another type.
    EXPECT_EQ(std::get<bool>(*context.defaults().value(FirstRecordingChecklistModel::completedKey)),
              true);
}

TEST_F(ReviewWindow, ANoteThatIsNotUtf8OpensNoSheetAndTheCardIsToldSo) {
    view.setSection(ReviewSection::checklist);
    view.show();
    FirstRecordingChecklistModel& checklist = context.checklist();
    sampleButton().click();
    waitForState(RecordingState::Case::recording);
    sampleButton().click();
    waitForState(RecordingState::Case::done);
    ASSERT_TRUE(checklist.noteURL());
    // Replaces the saved note with bytes that are not UTF-8: 0xC3 needs a continuation byte from
    // 0x80 to 0xBF but is followed by 0x28, and 0xFF is never valid.
    std::ofstream(*checklist.noteURL(), std::ios::binary | std::ios::trunc)
        << std::string("# Sample\n\xc3\x28\xff\n");

    auto& open = findByName<QPushButton>(*view.detail(), "openTestNoteButton");
    ASSERT_TRUE(test::waitFor([&] { return open.isVisible(); }));
    open.click();
    EXPECT_FALSE(view.previewSheet());
    EXPECT_FALSE(context.notePreview());
    // A failed load must not count as opening the note, or the user could confirm a note that was
    // never shown.
    EXPECT_FALSE(checklist.noteOpened());
    EXPECT_FALSE(findByName<QPushButton>(*view.detail(), "confirmNoteButton").isEnabled());
}

} // namespace
} // namespace sorvel
