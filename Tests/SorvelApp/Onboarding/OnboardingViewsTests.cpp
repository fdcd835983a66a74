// The wizard's window and pages driven offscreen through their object names, over a flow with
// scripted operations, and one screenshot per step.
#include "AppSupport/FolderDialogProbe.hpp"
#include "AppSupport/HeldMountTable.hpp"
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "OnboardingTestSupport.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistInstructions.hpp"
#include "SorvelApp/Onboarding/OnboardingModelStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/Onboarding/OnboardingVaultStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingWindowRegistration.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "Support/PrivateMounts.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

namespace sorvel::test {
namespace {

using Step = OnboardingFlow::Step;

// Puts the root view over a FlowFixture. The members are declared in the order they depend on each
// other, so the view goes first on destruction, then the opener and the flow it refers to, and the
// fixture last.
struct WizardFixture {
    FlowFixture flowFixture;
    std::unique_ptr<OnboardingFlow> flow;
    RecordingOpener opener;
    // Answers for the folder chooser, used up from the front. An empty entry, like an empty list,
    // is a cancelled dialog.
    std::vector<std::optional<QString>> folderAnswers;
    int foldersAsked = 0;
    std::unique_ptr<OnboardingRootView> view;

    explicit WizardFixture(bool withLegalStore = true,
                           const std::function<void(AppSettingsStore&)>& seed = {},
                           OnboardingConsentStepView::InstructionsFactory instructions = {}) {
        // Runs before the flow is made, because a new flow takes its vault draft from the
        // settings.
        if (seed)
            seed(*flowFixture.settings);
        flow = flowFixture.make(withLegalStore);
        view = std::make_unique<OnboardingRootView>(OnboardingRootView::Dependencies{
            .flow = *flow,
            .desktopOpener = opener,
            .chooseFolder = [this](QWidget*, const QString&) -> std::optional<QString> {
                ++foldersAsked;
                auto answer = folderAnswers.empty() ? std::nullopt : folderAnswers.front();
                if (!folderAnswers.empty())
                    folderAnswers.erase(folderAnswers.begin());
                return answer;
            },
            .makeChecklistInstructions =
                instructions ? std::move(instructions) : [](QWidget* parent) -> QWidget* {
                // Takes the place of the real instructions unless a test asks for them; its name
                // lets a test check that the page used the factory.
                auto* block = new QLabel(QStringLiteral("Your first recording"), parent);
                block->setObjectName(QStringLiteral("checklistInstructionsStandIn"));
                return block;
            },
        });
        view->resize(view->sizeHint());
        view->show();
    }

    // Looks in the whole view at the time of the call. Ask again after a change of step instead of
    // keeping a reference from an earlier page.
    template <typename T> T& find(const char* name) {
        return findByName<T>(*view, QString::fromLatin1(name));
    }
    // Leaves the model step with a prepared model.
    void prepareModel() {
        // The click brings the held operation to its wait before the timer is armed in the next
        // line. In the other order there would be nothing to end yet.
        find<QPushButton>("prepareModelButton").click();
        flowFixture.preparation.finish();
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return flow->modelReady(); }));
    }
    // Goes forward only. The requested step must be the current one or a later one, because Next
    // stays on the last step and the loop would not end for a step already passed.
    void goTo(Step step) {
        while (flow->step() != step) {
            // Next is refused here without a ready model, so passing through prepares one.
            // Stopping at the model step does not, so tests find it unprepared.
            if (flow->step() == Step::model && !flow->modelReady())
                prepareModel();
            flow->next();
            // With a path in the draft, the vault step changes only when the folder's answer has
            // arrived. Waiting here keeps the loop from pressing Next again meanwhile.
            EXPECT_TRUE(settledVault(*flow));
        }
        QCoreApplication::processEvents();
    }
};

bool shown(const QWidget& widget) {
    // Asks about the widget relative to its window, so the answer tells whether the page shows it,
    // whatever the window's own state is.
    return widget.isVisibleTo(widget.window());
}

// Walks the wizard once and compares the bar on each page with a table of which buttons show and
// whether Next is open.
TEST(OnboardingRootViewTest, TheBarHoldsTheButtonsOfEachStep) {
    WizardFixture wizard;
    struct Row {
        Step step;
        bool back, skip, next, nextEnabled, finish;
    };
    // The rows must follow the order of the steps, since `goTo` cannot go back. On the model row
    // Next is disabled because no model is prepared yet; on the last it is hidden but still counts
    // as enabled.
    const std::vector<Row> rows = {
        {Step::welcome, false, false, true, true, false},
        {Step::vault, true, false, true, true, false},
        {Step::permissions, true, true, true, true, false},
        {Step::model, true, false, true, false, false},
        {Step::apiKey, true, false, true, true, false},
        // The last page finishes from the same bar, so its buttons are never scrolled away.
        {Step::consent, true, false, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        wizard.goTo(row.step);
        auto& bar = wizard.find<QWidget>("onboardingNavigationBar");
        EXPECT_TRUE(shown(bar));
        EXPECT_TRUE(shown(wizard.find<QWidget>("onboardingRule")));
        EXPECT_EQ(shown(wizard.find<QPushButton>("onboardingBackButton")), row.back);
        EXPECT_EQ(shown(wizard.find<QPushButton>("onboardingSkipButton")), row.skip);
        auto& next = wizard.find<QPushButton>("onboardingNextButton");
        EXPECT_EQ(shown(next), row.next);
        EXPECT_EQ(next.isEnabled(), row.nextEnabled);
        EXPECT_EQ(next.text(), "Next");
        auto& finish = wizard.find<QPushButton>("openSorvelButton");
        EXPECT_EQ(shown(finish), row.finish);
        EXPECT_EQ(finish.text(), "Open Sorvel");
        // Being inside the bar, and not on the page, is what keeps the finishing button from
        // scrolling away.
        EXPECT_TRUE(bar.isAncestorOf(&finish));
    }
    // Lower bounds, so a larger minimum passes too.
    EXPECT_GE(wizard.view->minimumSize().width(), 500);
    EXPECT_GE(wizard.view->minimumSize().height(), 520);
}

TEST(OnboardingRootViewTest, SkipMarksPermissionsSkippedAndTheNoticeShowsOnReturn) {
    WizardFixture wizard;
    wizard.goTo(Step::permissions);
    EXPECT_FALSE(shown(wizard.find<QLabel>("permissionsSkippedNotice")));
    // Only the meeting permissions are offered.
    for (const char* kind : {"microphone", "systemAudio", "notifications"})
        EXPECT_NO_THROW(wizard.find<QWidget>((std::string("permissionCard.") + kind).c_str()));
    // Asked with `findChildren`, where an absent widget is an empty list and not a failed lookup.
    EXPECT_TRUE(wizard.view->findChildren<QWidget*>(QStringLiteral("permissionCard.accessibility"))
                    .isEmpty());
    wizard.find<QPushButton>("onboardingSkipButton").click();
    EXPECT_EQ(wizard.flow->step(), Step::model);
    EXPECT_TRUE(wizard.flow->permissionsSkipped());
    // Going back does not clear the mark, so the page can tell the user about the earlier skip.
    wizard.find<QPushButton>("onboardingBackButton").click();
    EXPECT_TRUE(shown(wizard.find<QLabel>("permissionsSkippedNotice")));
}

// The flow alone re-reads the consent on entering the consent step. With the window open the
// change has to arrive on the welcome step too, without any navigation.
TEST(OnboardingRootViewTest, APrivacyChangeElsewhereReachesTheFlowWhileShown) {
    WizardFixture wizard;
    ASSERT_TRUE(wizard.flow->includePersonalNotesInSummary());
    // Another store over the same defaults, as the settings window would use.
    AppSettingsStore elsewhere(wizard.flowFixture.defaults);
    elsewhere.setIncludePersonalNotesInSummary(false);
    ASSERT_TRUE(waitFor([&] { return !wizard.flow->includePersonalNotesInSummary(); }));
    // Showing again re-reads it too.
    wizard.flowFixture.defaults->remove(std::string(AppSettingsStore::keyPrefix) +
                                        "includePersonalNotesInSummary");
    // The value was removed straight from the defaults, past any store, so nothing announced it.
    // Hiding and showing is what makes the window read it again.
    wizard.view->hide();
    wizard.view->show();
    // An absent value counts as consent given, so removing the stored false turns it back to true.
    EXPECT_TRUE(wizard.flow->includePersonalNotesInSummary());
}

// Goes through the page's ways to change the draft (typing, the folder dialog, the template
// buttons) and then checks that the draft survives Back and is stored on Next.
TEST(OnboardingVaultStepTest, FieldsSeedFromTheDraftAndEveryEditIsPushed) {
    WizardFixture wizard;
    wizard.goTo(Step::vault);
    auto& path = wizard.find<QLineEdit>("vaultPathField");
    auto& output = wizard.find<QLineEdit>("outputFolderField");
    EXPECT_EQ(path.text(), "");
    EXPECT_EQ(path.placeholderText(), "/path/to/YourVault");
    EXPECT_EQ(output.placeholderText(), "Meetings");

    // The trailing space must survive: a path is pushed as typed, since a folder name may end in a
    // space.
    QTest::keyClicks(&path, QStringLiteral("/tmp/My Vault "));
    EXPECT_EQ(wizard.flow->vaultDraft().path, QStringLiteral("/tmp/My Vault "));
    path.clear();
    EXPECT_EQ(wizard.flow->vaultDraft().path, std::nullopt) << "empty is absent";
    // Typing reaches the draft, while the settings stay untouched until Next.
    QTest::keyClicks(&output, QStringLiteral("  "));
    EXPECT_EQ(wizard.flowFixture.settings->outputFolder(), std::nullopt);

    // A chosen folder replaces typed text; a cancelled choice keeps it.
    QTest::keyClicks(&path, QStringLiteral("typed"));
    // The first click takes the folder and the second finds an empty answer, which is a cancelled
    // dialog.
    wizard.folderAnswers = {QStringLiteral("/chosen/vault"), std::nullopt};
    wizard.find<QPushButton>("chooseVaultButton").click();
    // The page first asks off the GUI thread where the dialog should open, so the click returns
    // before the folder has been chosen.
    EXPECT_TRUE(settledVault(*wizard.flow));
    EXPECT_EQ(path.text(), "/chosen/vault");
    wizard.find<QPushButton>("chooseVaultButton").click();
    EXPECT_TRUE(settledVault(*wizard.flow));
    EXPECT_EQ(path.text(), "/chosen/vault");
    EXPECT_EQ(wizard.foldersAsked, 2);

    // Varnistel fills the empty output field once; Generic leaves it.
    output.clear();
    // The field is empty, so the template may fill it with its own folder. Text already there,
    // like "Notes" further down, is not replaced.
    wizard.find<QPushButton>("template.varnistel").click();
    EXPECT_EQ(output.text(), "library");
    EXPECT_EQ(wizard.flow->vaultDraft().noteTemplate, NoteTemplate::varnistel);
    // Going back to Generic does not take "library" out again, although Varnistel had put it
    // there: by now it is the field's text like any other.
    wizard.find<QPushButton>("template.generic").click();
    EXPECT_EQ(output.text(), "library");
    output.setText(QStringLiteral("Notes"));
    wizard.find<QPushButton>("template.varnistel").click();
    EXPECT_EQ(output.text(), "Notes");

    // Back and Next show the pushed values again although nothing was stored.
    wizard.find<QPushButton>("onboardingBackButton").click();
    EXPECT_EQ(wizard.flowFixture.settings->vaultPath(), std::nullopt);
    wizard.find<QPushButton>("onboardingNextButton").click();
    // Looked up anew, so the check is about the page that shows now.
    EXPECT_EQ(wizard.find<QLineEdit>("vaultPathField").text(), "/chosen/vault");
    EXPECT_EQ(wizard.find<QLineEdit>("outputFolderField").text(), "Notes");
    wizard.find<QPushButton>("onboardingNextButton").click();
    // The draft has a path, so storing waits for the answer about that folder.
    EXPECT_TRUE(settledVault(*wizard.flow));
    EXPECT_EQ(wizard.flowFixture.settings->vaultPath(), "/chosen/vault");
    EXPECT_EQ(wizard.flowFixture.settings->outputFolder(), "Notes");
}

// With the template stored but no output folder, the page shows the folder the template brings,
// and Next stores that one although nobody typed it.
TEST(OnboardingVaultStepTest, AStoredVarnistelTemplateShowsAndPushesLibrary) {
    WizardFixture wizard(true, [](AppSettingsStore& settings) {
        settings.setNoteTemplate(NoteTemplate::varnistel);
    });
    wizard.goTo(Step::vault);
    EXPECT_EQ(wizard.find<QLineEdit>("outputFolderField").text(), "library");
    EXPECT_TRUE(wizard.find<QPushButton>("template.varnistel").isChecked());
    EXPECT_EQ(wizard.find<QPushButton>("template.varnistel").text(), "Varnistel");
    wizard.flow->next();
    EXPECT_EQ(wizard.flowFixture.settings->outputFolder(), "library");
}

// Three models are offered to everyone. A stored model outside them gets a row of its own, which
// is dropped once another is chosen.
TEST(OnboardingModelStepTest, TinyAndTurboRowsExistOnlyWhileSelected) {
    for (WhisperModel stored : {WhisperModel::tiny, WhisperModel::turbo}) {
        WizardFixture wizard;
        // Set before the model page is reached; that page is the one that shows it.
        wizard.flowFixture.settings->setWhisperModel(stored);
        wizard.goTo(Step::model);
        auto& picker = wizard.find<QComboBox>("meetingModelPicker");
        // The three standing rows and the one for the stored model.
        ASSERT_EQ(picker.count(), 4);
        EXPECT_EQ(picker.currentText(), stored == WhisperModel::tiny
                                            ? QStringLiteral("Tiny · test model")
                                            : QStringLiteral("Legacy turbo"));
        EXPECT_EQ(wizard.flow->attemptedModel(), std::nullopt) << "showing the page tells nothing";
        // Index 2 is Base both with and without the extra row, so that row stands last. Setting
        // the index does not emit `activated`, which stands for the user's action, so the test
        // emits it itself.
        picker.setCurrentIndex(2);
        Q_EMIT picker.activated(2); // the user's choice
        EXPECT_EQ(wizard.flow->attemptedModel(), WhisperModel::base);
        // The extra row is gone and the others keep their places.
        EXPECT_EQ(picker.count(), 3);
        EXPECT_EQ(picker.itemText(0), "Production · accuracy first");
        EXPECT_EQ(picker.itemText(1), "Small · a lighter balance");
        EXPECT_EQ(picker.itemText(2), "Base · the lightest option");
    }
}

// Takes the page through a failed preparation and a successful retry, checking at each state that
// bar, caption, symbol and buttons agree.
TEST(OnboardingModelStepTest, PreparationStatesShowInTheProgressCaptionAndButton) {
    WizardFixture wizard;
    wizard.flowFixture.settings->setWhisperModel(WhisperModel::small);
    wizard.goTo(Step::model);
    auto& button = wizard.find<QPushButton>("prepareModelButton");
    auto& progress = wizard.find<QProgressBar>("modelProgress");
    auto& caption = wizard.find<QLabel>("modelCaption");
    auto& symbol = wizard.find<QLabel>("modelCaptionSymbol");
    EXPECT_EQ(button.text(), "Prepare model");
    EXPECT_FALSE(shown(progress));
    EXPECT_EQ(caption.text(), "Prepare the model before continuing.");
    EXPECT_EQ(symbol.property(SymbolPainter::nameProperty), "cpu");

    // Starts with no selection made on the page, so the model must come from the settings.
    button.click();
    ASSERT_EQ(wizard.flowFixture.preparation.calls.size(), 1u);
    EXPECT_EQ(wizard.flowFixture.preparation.calls[0].model, WhisperModel::small)
        << "prepares the settings' model";
    EXPECT_EQ(button.text(), "Preparing…");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(wizard.find<QComboBox>("meetingModelPicker").isEnabled());
    EXPECT_TRUE(shown(progress));
    // Qt draws a bar whose minimum and maximum are both 0 as busy, which suits a state without a
    // fraction.
    EXPECT_EQ(progress.maximum(), 0) << "a busy indicator while checking";

    struct Report {
        double fraction;
        int value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bar counts thousandths: 0.42 becomes 420, 1.7 is held at 1000, and a value that is no
    // number becomes 0.
    for (const Report& report : std::vector<Report>{{0.42, 420}, {1.7, 1000}, {nan, 0}}) {
        wizard.flowFixture.preparation.calls[0].report(
            ModelPreparationState::downloading(report.fraction));
        // Waits for the range as well as the value, since the bar starts out busy with a maximum
        // of 0 and both change with the first report.
        ASSERT_TRUE(waitFor([&] {
            return progress.maximum() == 1000 && progress.value() == report.value;
        })) << report.fraction;
    }
    // Left by the last report of the loop, the one that was not a number.
    EXPECT_EQ(caption.text(), "Downloading model… 0%");
    wizard.flowFixture.preparation.calls[0].report(ModelPreparationState::preparing());
    // Preparing has no fraction either, so the bar turns busy again.
    ASSERT_TRUE(waitFor([&] { return progress.maximum() == 0; }));

    wizard.flowFixture.preparation.finish(
        std::make_exception_ptr(std::runtime_error("Downloading model 'small' failed: reset")));
    // The flow ends preparing last, so the message and the state are settled when this turns true.
    ASSERT_TRUE(waitFor([&] { return !wizard.flow->isPreparingModel(); }));
    EXPECT_EQ(button.text(), "Try again");
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(shown(wizard.find<QLabel>("modelError")));
    EXPECT_EQ(wizard.find<QLabel>("modelError").text(), "Downloading model 'small' failed: reset");
    EXPECT_FALSE(wizard.find<QPushButton>("onboardingNextButton").isEnabled());
    EXPECT_EQ(symbol.property(SymbolPainter::nameProperty), "cpu");

    // A retry needs no new selection. It takes the error off the page, and `finish()` without an
    // argument makes this round succeed.
    button.click();
    wizard.flowFixture.preparation.finish();
    ASSERT_TRUE(waitFor([&] { return wizard.flow->modelReady(); }));
    // "Try again" belongs to a failure; after a success the button has its first text back.
    EXPECT_EQ(button.text(), "Prepare model");
    EXPECT_EQ(caption.text(), "Model ready");
    EXPECT_EQ(symbol.property(SymbolPainter::nameProperty), "checkmark.circle.fill");
    EXPECT_FALSE(shown(wizard.find<QLabel>("modelError")));
    EXPECT_TRUE(wizard.find<QPushButton>("onboardingNextButton").isEnabled());
}

// A page entered during a preparation must show the model being prepared, here Small, and not the
// Base that the settings still hold.
TEST(OnboardingModelStepTest, WhilePreparingTheNewPageShowsTheModelBeingPrepared) {
    WizardFixture wizard;
    wizard.flowFixture.settings->setWhisperModel(WhisperModel::base);
    wizard.goTo(Step::model);
    auto* picker = &wizard.find<QComboBox>("meetingModelPicker");
    // Index 1 is Small. The signal is emitted by hand because setting the index alone does not
    // count as the user's choice.
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    wizard.find<QPushButton>("prepareModelButton").click();
    // Going back is allowed while preparing, and the preparation carries on in the flow, which
    // does not belong to the page.
    wizard.find<QPushButton>("onboardingBackButton").click();
    wizard.find<QPushButton>("onboardingNextButton").click();
    // Fetched again, because the earlier pointer was taken before the page was left.
    picker = &wizard.find<QComboBox>("meetingModelPicker");
    EXPECT_EQ(picker->currentText(), "Small · a lighter balance");
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(wizard.find<QPushButton>("prepareModelButton").text(), "Preparing…");
    wizard.flowFixture.preparation.finish();
    ASSERT_TRUE(waitFor([&] { return wizard.flow->modelReady(); }));
    // The switch happens on completion, not on selection.
    EXPECT_EQ(wizard.flowFixture.settings->whisperModel(), WhisperModel::small);
}

TEST(OnboardingModelStepTest, AClosedGateShowsItsMessage) {
    WizardFixture wizard;
    // The gate does not hinder walking to the model step; it is asked when a preparation is
    // started.
    wizard.flowFixture.gateOpen = false;
    wizard.goTo(Step::model);
    wizard.find<QPushButton>("prepareModelButton").click();
    ASSERT_TRUE(waitFor([&] { return wizard.flow->modelDownloadError().has_value(); }));
    EXPECT_EQ(wizard.find<QLabel>("modelError").text(),
              "Finish the current recording or dictation before preparing a model.");
    // A refused start counts as a failed try for the button, though no preparation ran.
    EXPECT_EQ(wizard.find<QPushButton>("prepareModelButton").text(), "Try again");
}

// Three tries in turn: a blank key, one the keyring refuses and one that is saved. The field keeps
// its text after the first two, so it can be corrected, and is emptied after the last.
TEST(OnboardingAPIKeyStepTest, SavingEnablingErrorsAndTheLink) {
    WizardFixture wizard;
    wizard.goTo(Step::apiKey);
    auto& field = wizard.find<QLineEdit>("apiKeyField");
    auto& save = wizard.find<QPushButton>("saveKeyButton");
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.placeholderText(), "Paste your API key");
    EXPECT_FALSE(save.isEnabled());

    // The button looks at the raw text, so blanks enable it; the flow's trimming then turns them
    // down with a message.
    QTest::keyClicks(&field, QStringLiteral("   "));
    EXPECT_TRUE(save.isEnabled()) << "the raw text enables it";
    // Return must not act as Save, so the error is still absent after it.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(wizard.flow->apiKeySaveError(), std::nullopt) << "Return saves nothing";
    save.click();
    EXPECT_EQ(wizard.find<QLabel>("apiKeyError").text(),
              "Enter an API key, or continue with local transcription.");
    EXPECT_EQ(field.text(), "   ");
    EXPECT_FALSE(shown(wizard.find<QWidget>("apiKeySavedConfirmation")));

    // The fixture's save operation reads this at each call, so failures can be switched on and off
    // under the same window.
    wizard.flowFixture.saveFails = true;
    field.setText(QStringLiteral("sk-fail"));
    save.click();
    EXPECT_EQ(wizard.find<QLabel>("apiKeyError").text(),
              "Could not save the key in the system keyring. Try again, or add it later in "
              "Settings.");
    EXPECT_EQ(field.text(), "sk-fail");

    wizard.flowFixture.saveFails = false;
    field.setText(QStringLiteral("  sk-test  "));
    save.click();
    EXPECT_EQ(wizard.flowFixture.savedKeys, std::vector<std::string>{"sk-test"});
    // The typed key is dropped once saved, and the empty field disables the button again.
    EXPECT_EQ(field.text(), "");
    EXPECT_FALSE(save.isEnabled());
    EXPECT_TRUE(shown(wizard.find<QWidget>("apiKeySavedConfirmation")));
    // A success takes away the message of the failed try.
    EXPECT_FALSE(shown(wizard.find<QLabel>("apiKeyError")));

    wizard.find<QPushButton>("apiKeyDocumentationLink").click();
    ASSERT_EQ(wizard.opener.urls.size(), 1u);
    EXPECT_EQ(wizard.opener.urls[0].toString(), "https://platform.claude.com/docs/en/api/overview");
    // The setting replaces the site and keeps the path of the page. It is changed with the page
    // already open, so it is read at the click.
    wizard.flowFixture.settings->setProviderDocumentationSite("https://docs.example.test");
    wizard.find<QPushButton>("apiKeyDocumentationLink").click();
    EXPECT_EQ(wizard.opener.urls[1].toString(), "https://docs.example.test/docs/en/api/overview");

    // Does what skip does on this step: it moves on and leaves the flow without the mark of a set
    // key, although one was saved above.
    wizard.find<QPushButton>("apiKeyLaterButton").click();
    EXPECT_EQ(wizard.flow->step(), Step::consent);
    EXPECT_FALSE(wizard.flow->apiKeyWasSet());
}

// An unsaved key lives nowhere but in the field. Leaving the page neither keeps it for the next
// visit nor saves it.
TEST(OnboardingAPIKeyStepTest, TheTypedKeyDoesNotSurviveLeavingThePage) {
    WizardFixture wizard;
    wizard.goTo(Step::apiKey);
    QTest::keyClicks(&wizard.find<QLineEdit>("apiKeyField"), QStringLiteral("sk-typed"));
    wizard.find<QPushButton>("onboardingBackButton").click();
    wizard.find<QPushButton>("onboardingNextButton").click();
    EXPECT_EQ(wizard.find<QLineEdit>("apiKeyField").text(), "");
    EXPECT_TRUE(wizard.flowFixture.savedKeys.empty());
}

TEST(OnboardingConsentStepTest, ShowingMarksThePackAndTheSheetSharesTheChoice) {
    WizardFixture wizard;
    // Walked by hand up to the permissions, because `goTo` uses Next and would not mark them as
    // skipped.
    wizard.flow->next();
    wizard.flow->next();
    wizard.flow->skip(); // permissions
    wizard.goTo(Step::consent);
    LegalNoticeStore& legal = *wizard.flowFixture.legal;
    // Showing the page counts as shown, not as acknowledged; that takes "Got it" or finishing.
    EXPECT_EQ(legal.shownVersion(), QString::fromLatin1(LegalNoticeStore::currentVersion));
    EXPECT_EQ(legal.acknowledgedVersion(), std::nullopt);
    EXPECT_TRUE(shown(wizard.find<QWidget>("permissionsSkippedWarning")));
    EXPECT_NO_THROW(wizard.find<QLabel>("checklistInstructionsStandIn"));

    // The click returns with the sheet open, so the test can work on both the sheet and the page
    // behind it.
    wizard.find<QPushButton>("readDocumentsButton").click();
    auto& sheet = wizard.find<QDialog>("legalDocumentsSheet");
    auto sheetSwitches = sheet.findChildren<QCheckBox*>();
    ASSERT_EQ(sheetSwitches.size(), 1);
    ASSERT_TRUE(sheetSwitches[0]->isChecked());
    sheetSwitches[0]->click();
    // One click reaches both the flow and the settings, since the consent is written through.
    EXPECT_FALSE(wizard.flow->includePersonalNotesInSummary());
    EXPECT_FALSE(wizard.flowFixture.settings->includePersonalNotesInSummary());
    QList<QCheckBox*> pageSwitches;
    // The sheet is a child of the view, so its own switch is found here too and has to be left out
    // by its window.
    for (QCheckBox* box : wizard.view->findChildren<QCheckBox*>())
        if (box->window() != &sheet)
            pageSwitches.append(box);
    ASSERT_EQ(pageSwitches.size(), 1);
    EXPECT_FALSE(pageSwitches[0]->isChecked()) << "the page follows the sheet at once";

    // Turns null when the dialog is deleted, so the wait covers its deletion and not merely its
    // hiding.
    QPointer<QDialog> open(&sheet);
    findByName<QPushButton>(sheet, QStringLiteral("legalGotItButton")).click();
    ASSERT_TRUE(waitFor([&] { return open.isNull(); })) << "Got it closes the sheet";
    // The sheet acknowledges by itself, before the wizard is finished.
    EXPECT_EQ(legal.acknowledgedVersion(), QString::fromLatin1(LegalNoticeStore::currentVersion));

    wizard.find<QPushButton>("openSorvelButton").click();
    EXPECT_TRUE(wizard.flow->isComplete());
    EXPECT_TRUE(wizard.flowFixture.settings->hasCompletedOnboarding());
}

// The documents button needs the legal store, finishing does not.
TEST(OnboardingConsentStepTest, WithoutAStoreThereIsNoDocumentsButtonAndFinishingWorks) {
    WizardFixture wizard(false);
    wizard.goTo(Step::consent);
    EXPECT_TRUE(
        wizard.view->findChildren<QPushButton*>(QStringLiteral("readDocumentsButton")).isEmpty());
    // Here the permissions step was passed with Next, so there is nothing to warn about.
    EXPECT_TRUE(
        wizard.view->findChildren<QWidget*>(QStringLiteral("permissionsSkippedWarning")).isEmpty());
    // Leaves the last page and returns, so it is also shown a second time without a store.
    wizard.find<QPushButton>("onboardingBackButton").click();
    EXPECT_EQ(wizard.flow->step(), Step::apiKey);
    wizard.find<QPushButton>("onboardingNextButton").click();
    wizard.find<QPushButton>("openSorvelButton").click();
    EXPECT_TRUE(wizard.flow->isComplete());
}

// The wizard at its own size with the real first-recording instructions on the last page, on the
// smallest screen it must fit, framed by a window manager: the buttons that finish it are in
// sight without scrolling, and the whole window with its frame is on the screen.
TEST(OnboardingRootViewWithWindowManager, TheLastPageFinishesWithoutScrollingOnA1280x800Screen) {
    // The real instructions take the room they need, which the one-line label of the fixture would
    // not show.
    WizardFixture wizard(true, {}, [](QWidget* parent) -> QWidget* {
        return new FirstRecordingChecklistInstructions(parent);
    });
    OnboardingRootView& window = *wizard.view;
    // Leaves out what panels reserve, so it can be smaller than the screen itself.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a larger screen the test would pass without proving anything, so it fails at once
    // instead.
    ASSERT_LE(screen.width(), 1280);
    ASSERT_LE(screen.height(), 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The frame is known once the window manager has framed the window.
    ASSERT_TRUE(waitFor([&] { return window.frameGeometry().height() > window.height(); }));
    wizard.goTo(Step::consent);
    // Lets the layout of the last page settle before anything is measured.
    QCoreApplication::processEvents();

    // Measures the frame and not the contents, since a title bar pushed off the screen would count
    // as a failure too.
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << "frame " << window.frameGeometry().width() << "x" << window.frameGeometry().height()
        << " at " << window.frameGeometry().x() << "," << window.frameGeometry().y();
    const auto& scroll = wizard.find<QScrollArea>("onboardingScrollArea");
    for (const char* name : {"onboardingBackButton", "openSorvelButton"}) {
        SCOPED_TRACE(name);
        auto& button = wizard.find<QPushButton>(name);
        ASSERT_TRUE(button.isVisible());
        EXPECT_FALSE(scroll.isAncestorOf(&button)) << "scrolls with the page";
        // The button's place is turned into window coordinates, so the check below finds one that
        // is cut off at the window's edge.
        const QRect inWindow(button.mapTo(&window, QPoint(0, 0)), button.size());
        EXPECT_TRUE(window.rect().contains(inWindow));
    }
    test::saveScreenScreenshot(QStringLiteral("WizardLastPage1280x800"));
}

// The wizard's vault chooser opens at the typed path, else in the home folder; never in the
// folder Sorvel happened to be started from.
TEST(OnboardingVaultStepTest, TheFolderDialogOpensAtTheTypedPathOrInTheHomeFolder) {
    // Becomes the current folder for the test, so a dialog that fell back on it would be told
    // apart from one opened in the home folder.
    TemporaryDirectory startedFrom("started-from");
    TemporaryDirectory vaults("vaults");
    std::filesystem::create_directory(vaults / "Notes");
    const QString notes = QString::fromStdString((vaults / "Notes").string());
    const QString previous = QDir::currentPath();
    // Has to succeed, or the comparison with the starting folder means nothing.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(startedFrom.path().string())));
    FlowFixture flowFixture;
    auto flow = flowFixture.make();
    // The page stands alone, without the root view. With an empty chooser it opens its own dialog,
    // which is the thing under test.
    OnboardingVaultStepView page(*flow, {});
    page.show();
    auto& path = findByName<QLineEdit>(page, QStringLiteral("vaultPathField"));
    auto& choose = findByName<QPushButton>(page, QStringLiteral("chooseVaultButton"));
    // An empty field leads to the home folder, an existing folder to itself, and a path whose last
    // part does not exist to its parent: "Notes/Later" opens "Notes".
    for (const auto& [typed, expected] : std::vector<std::pair<QString, QString>>{
             {QString(), QDir::homePath()}, {notes, notes}, {notes + "/Later", notes}}) {
        SCOPED_TRACE(typed.toStdString());
        path.setText(typed);
        // Where it opens is asked off the GUI thread first.
        EXPECT_EQ(folderTheDialogOpensIn([&] {
                      choose.click();
                      // The wait belongs inside the probed action, because the dialog comes up
                      // only after the answer about its folder.
                      EXPECT_TRUE(settledVault(*flow));
                  }),
                  expected);
        EXPECT_EQ(path.text(), typed) << "cancelling keeps the field";
    }
    // The current folder belongs to the whole process, so later tests need the old one back.
    QDir::setCurrent(previous);
}

// The vault given in the wizard is learned on Next whatever it holds (a brand-new empty drive);
// run again with that drive away, choosing its bare folder asks first, and "Keep Waiting" puts
// the path in the field, to wait for, while the memory stays as it was.
TEST(OnboardingVaultStepTest, AChosenDriveIsLearnedAndItsBareFolderIsAskedAbout) {
    test::PrivateMounts mounts;
    // Mounting needs rights that not every machine grants, so the test is skipped with the reason
    // given.
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory vaults("vaults");
    const std::filesystem::path drive = vaults / "Drive";
    std::filesystem::create_directory(drive);
    const QString drivePath = QString::fromStdString(drive.string());
    // The name comes back in the learned identity below, "tmpfs:newdrive", which is how this drive
    // is told from the folder beneath it.
    ASSERT_TRUE(mounts.mountTmpfs(drive, "newdrive"));
    FlowFixture flowFixture;
    // Owned by the settings, so what the first flow teaches it is still there for the second.
    VaultPlace& place = flowFixture.settings->vaultPlace();
    std::vector<ModalAlert::Request> asked;
    // The index of the button that answers the alert: 0 is "Keep Waiting", 1 takes the folder on
    // the user's word. It is captured by reference, so the test can change it between two choices.
    int answer = 0;
    const auto ask = [&](const ModalAlert::Request& question) {
        asked.push_back(question);
        return answer;
    };
    const auto chooseDrive = [&](QWidget*, const QString&) {
        return std::optional<QString>(drivePath);
    };
    {
        // Scoped, so that the first run's flow and page are gone before the drive goes away.
        auto flow = flowFixture.make();
        flow->next(); // to the vault step
        OnboardingVaultStepView page(*flow, chooseDrive, nullptr, ask);
        page.show();
        findByName<QPushButton>(page, QStringLiteral("chooseVaultButton")).click();
        EXPECT_TRUE(settledVault(*flow));
        EXPECT_EQ(findByName<QLineEdit>(page, QStringLiteral("vaultPathField")).text(), drivePath);
        // The drive is mounted and nothing was learned about this folder before, so its being
        // empty is no reason to ask.
        EXPECT_TRUE(asked.empty());
        // Choosing the folder does not teach anything yet; leaving the step does.
        flow->next();
        EXPECT_TRUE(settledVault(*flow));
    }
    const auto learned = place.learned(drive);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->filesystem.identity, "tmpfs:newdrive");

    // From here on the same path is the bare folder that the mount had covered.
    ASSERT_TRUE(mounts.unmount(drive));
    auto flow = flowFixture.make();
    flow->next();
    OnboardingVaultStepView page(*flow, chooseDrive, nullptr, ask);
    page.show();
    auto& field = findByName<QLineEdit>(page, QStringLiteral("vaultPathField"));
    // Some other text first, so the chosen path appearing in the field is a visible change.
    field.setText(QStringLiteral("/typed/before"));
    findByName<QPushButton>(page, QStringLiteral("chooseVaultButton")).click();
    EXPECT_TRUE(settledVault(*flow));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked.front().informativeText.contains("hidden once the drive"));
    EXPECT_EQ(field.text(), drivePath);
    flow->next();
    EXPECT_TRUE(settledVault(*flow));
    // The path is stored although the drive is away, since it is the vault to wait for.
    EXPECT_EQ(flowFixture.settings->vaultPath(), drive.string());
    // If the bare folder were learned here, it would pass for the vault from then on and the real
    // drive would look foreign.
    EXPECT_EQ(place.learned(drive), learned) << "nothing learned from the bare folder";

    // The flow returns to the vault step while the page, which stands alone, stays in use.
    flow->back();
    field.setText(QStringLiteral("/typed/before"));
    answer = 1;
    findByName<QPushButton>(page, QStringLiteral("chooseVaultButton")).click();
    EXPECT_TRUE(settledVault(*flow));
    EXPECT_EQ(field.text(), drivePath);
    flow->next();
    EXPECT_TRUE(settledVault(*flow));
    // The second answer makes the folder itself the vault, so the memory of the drive is replaced.
    EXPECT_NE(place.learned(drive), learned) << "taken on the user's word";
}

// First run with the vault on a share not mounted yet: choosing its folder asks, and the
// alert's default, "Keep Waiting", keeps that path as the vault Sorvel waits for. Nothing is
// taken from the bare folder; once the share is mounted there, a new empty one too, the share is
// the vault and the first meeting's note is written onto it.
TEST(OnboardingVaultStepTest, KeepWaitingKeepsTheShareAndTheMountedShareIsTheVault) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    TemporaryDirectory disks("keep-waiting");
    const std::filesystem::path share = disks / "Share";
    std::filesystem::create_directory(share);
    // An entry in a private fstab marks the folder as the place of a share, so it can be
    // recognised as bare although nothing was ever mounted or learned there.
    std::ofstream(disks / "fstab") << "notes " << share.string() << " tmpfs noauto 0 0\n";
    // Reads the real mount table, where the later mount will appear, but its own fstab and no
    // mount units, so the machine's setup cannot change the outcome.
    auto place = std::make_shared<VaultPlace>(
        VaultPlace::Request{.memoryFile = disks / "vaults.json",
                            .mounts = {.mountInfo = "/proc/self/mountinfo",
                                       .fstab = disks / "fstab",
                                       .mountUnitFolders = {}}});
    FlowFixture flowFixture;
    // Has to happen before `make()`, which hands the flow whichever store the fixture holds by
    // then.
    flowFixture.settings = std::make_shared<AppSettingsStore>(flowFixture.defaults, place);
    auto flow = flowFixture.make();
    RecordingOpener opener;
    const QString sharePath = QString::fromStdString(share.string());
    OnboardingRootView view({
        .flow = *flow,
        .desktopOpener = opener,
        .chooseFolder = [&](QWidget*, const QString&) { return std::optional(sharePath); },
    });
    view.resize(view.sizeHint());
    view.show();
    auto& next = findByName<QPushButton>(view, QStringLiteral("onboardingNextButton"));
    next.click();
    ASSERT_EQ(flow->step(), Step::vault);

    // The alert as it opens: Return answers its default button.
    QString question;
    // The alert holds up the code that opened it while it waits for an answer, so the answer must
    // come from a timer running in the alert's own event loop.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        // Other modal windows, and the alert before it is visible, are passed over until a later
        // tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != "vaultStandInAlert" || !box->isVisible())
            return;
        // Stopped before the key is sent, so a further tick cannot answer a second time.
        answerer.stop();
        question = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    answerer.start();
    findByName<QPushButton>(view, QStringLiteral("chooseVaultButton")).click();
    auto& field = findByName<QLineEdit>(view, QStringLiteral("vaultPathField"));
    // Waits for the whole chain: the question about the folder, the alert, its answer, and the
    // path in the field.
    ASSERT_TRUE(waitFor([&] { return field.text() == sharePath; })) << field.text().toStdString();
    EXPECT_EQ(question, "Use this folder as your vault?");
    next.click();
    EXPECT_TRUE(settledVault(*flow));
    EXPECT_EQ(flow->step(), Step::permissions);
    EXPECT_EQ(flowFixture.settings->vaultPath(), share.string());
    // Either nothing was learned, or what was learned is not marked as proven. Both keep the bare
    // folder from passing for the vault.
    EXPECT_FALSE(place->learned(share) && place->learned(share)->proven);
    const VaultReachabilityResult away = NotesDestination::probeVault(*flowFixture.settings);
    EXPECT_FALSE(away.isReachable());
    // The reason matters: a drive that is away is waited for.
    EXPECT_EQ(away.away, VaultReachabilityResult::Away::drive);
    // Made while the share is away and used again once it is there, so the check of the folder has
    // to happen at each write.
    const auto writer = NotesDestination::writer(flowFixture.settings);
    EXPECT_THROW(writer.write("# Early\n", "early.md", share), SorvelError)
        << "nothing written into the bare folder";

    // The new share comes, empty.
    ASSERT_TRUE(mounts.mountTmpfs(share, "notes"));
    const VaultReachabilityResult mounted = NotesDestination::probeVault(*flowFixture.settings);
    EXPECT_TRUE(mounted.isReachable()) << mounted.reason;
    EXPECT_EQ(flowFixture.settings->vaultPath(), share.string());
    const auto learned = place->learned(share);
    ASSERT_TRUE(learned);
    // The identity is that of the mounted share, not of the file system the folder lies on.
    EXPECT_EQ(learned->filesystem.identity, "tmpfs:notes");
    EXPECT_TRUE(NotesDestination::isVaultThere(*flowFixture.settings));
    // The writer that refused before now succeeds, with no new choice by the user.
    EXPECT_EQ(writer.write("# Standup\n", "standup.md", share), share / "standup.md");
    EXPECT_TRUE(std::filesystem::exists(share / "standup.md")) << "on the share";
}

// The folder given on the vault step is asked about off the GUI thread (a mount table that is a
// pipe answering only once the test releases it stands for a share that does not answer): the
// step says it is checking and cannot go on, the window goes on working, answers for what the
// user moved on from take nothing, and the folder given last is the one learned and stored.
TEST(OnboardingVaultStepTest, TheVaultFolderIsAskedAboutOffTheWindowAndANewerChoiceWins) {
    TemporaryDirectory disks("disks");
    // Reading this table blocks until the test releases it, so each question about a folder hangs
    // as long as the test likes.
    HeldMountTable table(disks / "mountinfo");
    ASSERT_TRUE(table.made());
    const std::filesystem::path first = disks / "First";
    const std::filesystem::path second = disks / "Second";
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table.path(), .fstab = disks / "none", .mountUnitFolders = {}}});
    FlowFixture flowFixture;
    flowFixture.settings = std::make_shared<AppSettingsStore>(flowFixture.defaults, place);
    // Collects the vault path at each change of that setting, so a wrong value stored for a moment
    // would be seen as well.
    std::vector<std::optional<std::string>> stored;
    // Context for the connection and the timer, both of which end when it goes at the end of the
    // test.
    QObject scope;
    QObject::connect(&flowFixture.settings->changes(), &AppSettingsChangeNotifier::changed, &scope,
                     [&](AppSettingKey key) {
                         if (key == AppSettingKey::vaultPath)
                             stored.push_back(flowFixture.settings->vaultPath());
                     });
    auto flow = flowFixture.make();
    RecordingOpener opener;
    int foldersAsked = 0;
    OnboardingRootView view({
        .flow = *flow,
        .desktopOpener = opener,
        .chooseFolder = [&](QWidget*, const QString&) -> std::optional<QString> {
            ++foldersAsked;
            return QString::fromStdString(first.string());
        },
    });
    view.resize(view.sizeHint());
    view.show();
    auto& next = findByName<QPushButton>(view, QStringLiteral("onboardingNextButton"));
    next.click();
    ASSERT_EQ(flow->step(), Step::vault);
    auto& path = findByName<QLineEdit>(view, QStringLiteral("vaultPathField"));
    auto& checking = findByName<QLabel>(view, QStringLiteral("vaultPathChecking"));
    EXPECT_FALSE(checking.isVisibleTo(&view));

    QTest::keyClicks(&path, QString::fromStdString(first.string()));
    // The click starts the question and returns; the step must not change before the answer.
    next.click();
    EXPECT_TRUE(flow->isCheckingVault());
    EXPECT_TRUE(checking.isVisibleTo(&view));
    EXPECT_EQ(checking.text(), "Checking this folder\u2026");
    saveScreenshot(view, "OnboardingVaultStepChecking");
    // Compares the room the label has with the width its text needs in its font.
    EXPECT_GE(checking.contentsRect().width(),
              checking.fontMetrics().horizontalAdvance(checking.text()))
        << "the line is cut";
    EXPECT_FALSE(next.isEnabled()) << "the step cannot go on before the answer";
    // Clicking a disabled button does nothing, so the step has to stay.
    next.click();
    EXPECT_EQ(flow->step(), Step::vault);
    EXPECT_TRUE(stored.empty()) << "nothing stored before the answer";
    // The window goes on: events are handled, and the user may choose again or type.
    bool ticked = false;
    // Fires only if the event loop is running, which it could not if the GUI thread were itself
    // waiting for the table.
    QTimer::singleShot(0, &scope, [&ticked] { ticked = true; });
    EXPECT_TRUE(waitFor([&] { return ticked; }));
    // Now two questions are open: the one from Next about the first folder, and the one about
    // where the dialog should open.
    findByName<QPushButton>(view, QStringLiteral("chooseVaultButton")).click();
    EXPECT_TRUE(checking.isVisibleTo(&view)) << "where the dialog opens is asked first";
    EXPECT_EQ(foldersAsked, 0);
    // Selected first, so the typed path replaces the old one and is not appended to it.
    path.selectAll();
    QTest::keyClicks(&path, QString::fromStdString(second.string()));
    // The edit drops both open questions at once, though their workers are still blocked on the
    // table.
    EXPECT_FALSE(flow->isCheckingVault()) << "the typed folder replaces what was asked about";
    EXPECT_FALSE(checking.isVisibleTo(&view));
    EXPECT_TRUE(next.isEnabled());

    // The answers for what the user moved on from come, and take nothing and open nothing.
    table.release();
    // The workers have to be done before their answers can be said to have been ignored.
    EXPECT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    // The answers reach the GUI thread as events, and handling one may queue another, so one pass
    // might not be enough.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(place->learned(first), std::nullopt);
    // The dropped question must not open the dialog late, over a path typed in the meantime.
    EXPECT_EQ(foldersAsked, 0);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(flow->step(), Step::vault);
    EXPECT_FALSE(flow->isCheckingVault());

    // Held again, so the check for the second folder can be seen in progress too.
    table.hold();
    next.click();
    EXPECT_TRUE(checking.isVisibleTo(&view));
    EXPECT_FALSE(next.isEnabled());
    EXPECT_EQ(flow->step(), Step::vault);
    table.release();
    ASSERT_TRUE(waitFor([&] { return flow->step() == Step::permissions; }));
    // A single entry: the first folder was not stored even briefly.
    EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{second.string()}));
    EXPECT_TRUE(place->learned(second)) << "the user's choice";
    EXPECT_EQ(place->learned(first), std::nullopt);
    EXPECT_FALSE(flow->isCheckingVault());
    // The table notes when it stayed held beyond its limit, which a GUI thread waiting on it would
    // have caused, since that thread is the one to release it.
    EXPECT_FALSE(table.heldTooLong()) << "the wizard waited for the share";
}

// How far a colour stands from the ground, as a WCAG contrast ratio.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Turns a stored channel value into linear light, with a straight piece near black and a
        // power curve above it; the weights below apply to linear values.
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The wizard brings its own dark ground. If the text colour still came from a light system
// palette, it would be dark on dark.
TEST(OnboardingRootViewTest, TheTextStaysBrightOnTheDarkGroundUnderALightSystemPalette) {
    const QPalette saved = QApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(0xF5, 0xF1, 0xE8));
    light.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
    light.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    // Set before the wizard is made, so its widgets start out under the light palette.
    QApplication::setPalette(light);
    {
        WizardFixture wizard;
        const QPalette& palette = wizard.view->palette();
        EXPECT_EQ(palette.color(QPalette::Window), QColor(0x1C, 0x1C, 0x1E));
        EXPECT_GT(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)),
                  10.0);
        auto& title = wizard.find<QLabel>("welcomeTitle");
        // Asked of the label itself, since a child can have a palette that differs from the
        // window's.
        EXPECT_GT(
            contrast(title.palette().color(QPalette::WindowText), palette.color(QPalette::Window)),
            10.0);
        // The rendered title: its darkest-to-brightest spread shows light text on the ground.
        const QImage image = wizard.view->grab().toImage();
        // The picture covers the whole view, so the title's corner is needed in the view's
        // coordinates.
        const QPoint at = title.mapTo(wizard.view.get(), QPoint(0, 0));
        int brightest = 0;
        for (int y = at.y(); y < at.y() + title.height(); ++y)
            for (int x = at.x(); x < at.x() + title.width(); ++x)
                brightest = std::max(brightest, qGray(image.pixel(x, y)));
        // On a scale up to 255. The light palette's text colour has a grey of 26 and the ground
        // one of 28, so dark text would stay far below this.
        EXPECT_GT(brightest, 200);
    }
    // The palette belongs to the application. The block above has ended by now, so no wizard sees
    // it change back.
    QApplication::setPalette(saved);
}

// Saves a picture of each page, and one of the model page at work, and checks that none of the
// step pages came out blank.
TEST(OnboardingRootViewTest, ScreenshotOfEveryStep) {
    WizardFixture wizard;
    wizard.flowFixture.settings->setWhisperModel(WhisperModel::base);
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::vector<std::pair<Step, const char*>> steps = {
        {Step::welcome, "welcome"}, {Step::vault, "vault"},   {Step::permissions, "permissions"},
        {Step::model, "model"},     {Step::apiKey, "apiKey"}, {Step::consent, "consent"}};
    for (const auto& [step, name] : steps) {
        // At this point the wizard still stands on the model step, so the page can be caught
        // during a preparation. Finishing it here also spares `goTo` from starting its own.
        if (step == Step::apiKey) {
            wizard.find<QPushButton>("prepareModelButton").click();
            wizard.flowFixture.preparation.calls.back().report(
                ModelPreparationState::downloading(0.42));
            ASSERT_TRUE(waitFor([&] { return wizard.flow->modelProgress() == 0.42; }));
            QCoreApplication::processEvents();
            EXPECT_TRUE(wizard.view->grab().save(folder + "/OnboardingStep-model-preparing.png"));
            wizard.flowFixture.preparation.finish();
            ASSERT_TRUE(waitFor([&] { return wizard.flow->modelReady(); }));
        }
        wizard.goTo(step);
        // Fills the field for the picture. The path also enters the draft, so the next `goTo`
        // waits for the answer about it.
        if (step == Step::vault)
            QTest::keyClicks(&wizard.find<QLineEdit>("vaultPathField"),
                             QStringLiteral("/home/someone/Notes/Vault"));
        QCoreApplication::processEvents();
        const QImage image = wizard.view->grab().toImage();
        EXPECT_EQ(image.size(), QSize(580, 660));
        // Samples every seventh pixel both ways: 83 columns by 95 rows at 580 by 660, or 7885
        // pixels. A blank page would give hardly more than one colour.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 10u) << name << " is not blank";
        EXPECT_TRUE(image.save(folder + "/OnboardingStep-" + name + ".png"));
    }
}

// Checks the wiring of the real application: the registered window shows the environment's flow
// and not one of its own.
TEST(OnboardingWindowTest, TheRouterOpensTheWizardOverTheEnvironmentsFlow) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    AppEnvironment environment({
        .settings = settings,
        .keychain = std::make_shared<NoKeyStore>(),
        .log = [](const std::string&) {},
    });
    WindowRouter router([](const std::string&) {});
    // Registering has to come before opening, since it tells the router how to make the window.
    registerOnboardingWindow(router, environment);
    ASSERT_TRUE(router.open(QString::fromLatin1(WindowRouter::onboardingId)));
    auto* view = qobject_cast<OnboardingRootView*>(
        router.window(QString::fromLatin1(WindowRouter::onboardingId)));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(580, 660));
    findByName<QPushButton>(*view, QStringLiteral("onboardingNextButton")).click();
    // The click went to the window and the step is read from the environment, so both must share
    // one flow.
    EXPECT_EQ(environment.onboardingFlow().step(), Step::vault);
    // Closed while the environment, whose flow the window shows, still exists.
    router.close(QString::fromLatin1(WindowRouter::onboardingId));
}

} // namespace
} // namespace sorvel::test
