/*
 * Drives the dictation settings tab through its widgets and compares the result with the stored
 * settings, the files of the history folder and a log of callbacks. Tests seed the shared test
 * services first and then call open(), which builds the tab from them in a window and shows it.
 * From there they click controls by object name, or change a service to see the tab follow. The
 * log in services.calls keeps growing until cleared, so tests that check a single click clear it
 * just before.
 */
#include "SorvelApp/Settings/DictationSettingsView.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Settings/SettingsTestServices.hpp"
#include "SorvelApp/Settings/ShortcutRecorder.hpp"
#include "SorvelApp/Support/DictationHistoryStoreTestSupport.hpp"

#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::findByName;
using Value = UserDefaults::Value;

// The services are declared first and so outlive the window. The window owns the view as its Qt
// parent, which means that resetting the window leaves the view pointer dangling until the next
// open().
class DictationSettingsViewTest : public ::testing::Test {
protected:
    // Builds the tab in a window of the settings window's size and shows it.
    DictationSettingsView& open() {
        // Assigning a new window deletes an earlier one along with its tab, so open() can be
        // called again within a test.
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("window"));
        window->resize(SettingsRootView::contentWidth, SettingsRootView::contentHeight);
        view = new DictationSettingsView(services.dictationRequest(), window.get());
        view->resize(window->size());
        window->show();
        // Expected rather than asserted, because ASSERT needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *view;
    }

    // Needs open() first, since the view is null until then.
    template <typename T> T& find(const char* name) {
        return findByName<T>(*view, QString::fromLatin1(name));
    }
    bool shown(const char* name) {
        // Asks whether the widget would show if the view did, so a widget scrolled out of sight
        // counts as shown, while one inside a hidden group does not.
        return findByName<QWidget>(*view, QString::fromLatin1(name)).isVisibleTo(view);
    }
    QString text(const char* name) { return find<QLabel>(name).text(); }
    QKeySequenceEdit& dictateField() {
        // The field is looked up inside the dictation recorder, so another recorder with a field
        // of the same name cannot be picked by mistake.
        auto& recorder = find<QWidget>("shortcutRecorder_dictate");
        return findByName<QKeySequenceEdit>(recorder, QStringLiteral("shortcutField"));
    }

    // With no file at this path the mode reads as on, which is the starting point of the tests
    // that turn history off.
    fs::path modeFile() const {
        return services.historyFolder / DictationHistoryStore::modeFileName;
    }

    test::SettingsTestServices services;
    std::unique_ptr<QWidget> window;
    DictationSettingsView* view = nullptr;
};

TEST(DictationSettingsViewStatics, TurningOffCaptionCountsEntries) {
    // Only a count of 1 takes the singular "entry"; 0 takes the plural like 2.
    const std::pair<int, const char*> cases[] = {
        {0, "Turning off \u2014 0 entries still to move to the Trash. New dictations are not "
            "being saved. Sorvel keeps retrying."},
        {1, "Turning off \u2014 1 entry still to move to the Trash. New dictations are not being "
            "saved. Sorvel keeps retrying."},
        {2, "Turning off \u2014 2 entries still to move to the Trash. New dictations are not "
            "being saved. Sorvel keeps retrying."},
    };
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(DictationSettingsView::turningOffCaption(count), QString::fromUtf8(expected))
            << count;
}

TEST(DictationSettingsViewStatics, OnlyOnShowsTheToggleOn) {
    EXPECT_TRUE(DictationSettingsView::historyToggleIsOn(DictationHistoryMode::on()));
    EXPECT_FALSE(DictationSettingsView::historyToggleIsOn(DictationHistoryMode::off()));
    EXPECT_FALSE(DictationSettingsView::historyToggleIsOn(DictationHistoryMode::invalid()));
    // A turn-off still under way shows as off, even with 5 entries left to move.
    EXPECT_FALSE(DictationSettingsView::historyToggleIsOn(DictationHistoryMode::turningOff(5)));
}

// One control changed from a seeded state: the key written and announced by the store (which
// dictation follows), then the callbacks in order.
struct OptionCase {
    const char* label;
    bool enabled;
    DictationTriggerMode mode;
    bool inputAccess;
    // The trigger buttons and the toggles are all found as QAbstractButton, so one table can serve
    // both kinds.
    const char* control; // object name of the button or toggle clicked
    // Names the setting to read back through services.stored().
    const char* suffix;
    Value written;
    // Compared exactly, so a callback that is missing, extra or out of order fails the row.
    std::vector<std::string> calls;
};

TEST_F(DictationSettingsViewTest, EachOptionWritesItsKeyThenCallsBack) {
    // Serves as the context of the connection below. It is destroyed when the test body ends,
    // which disconnects the lambda before the fixture goes away.
    QObject announcements;
    // Settings changes go into the same log as the tab's callbacks. That lets a row check that the
    // store announced the new value before the tab asked for the permission page.
    QObject::connect(&services.store->changes(), &AppSettingsChangeNotifier::changed,
                     &announcements,
                     [this](AppSettingKey) { services.calls.push_back("settingsChanged"); });
    using Mode = DictationTriggerMode;
    // The permission page is expected only when the click leaves dictation on, in Fn mode and
    // without access. Picking Fn while dictation is off gives "settingsChanged" alone, and picking
    // it while on adds "inputMonitoringPage".
    const std::vector<OptionCase> cases = {
        {"enable with Fn, access missing",
         false,
         Mode::fnKey,
         false,
         "dictationEnabledToggle",
         "dictationEnabled",
         Value(true),
         {"settingsChanged", "inputMonitoringPage"}},
        {"enable with Fn, access granted",
         false,
         Mode::fnKey,
         true,
         "dictationEnabledToggle",
         "dictationEnabled",
         Value(true),
         {"settingsChanged"}},
        {"enable with the shortcut, access missing",
         false,
         Mode::keyboardShortcut,
         false,
         "dictationEnabledToggle",
         "dictationEnabled",
         Value(true),
         {"settingsChanged"}},
        {"disable with Fn, access missing",
         true,
         Mode::fnKey,
         false,
         "dictationEnabledToggle",
         "dictationEnabled",
         Value(false),
         {"settingsChanged"}},
        {"Fn picked while on, access missing",
         true,
         Mode::keyboardShortcut,
         false,
         "dictationTrigger_fnKey",
         "dictationTriggerMode",
         Value(std::string("fnKey")),
         {"settingsChanged", "inputMonitoringPage"}},
        {"Fn picked while off, access missing",
         false,
         Mode::keyboardShortcut,
         false,
         "dictationTrigger_fnKey",
         "dictationTriggerMode",
         Value(std::string("fnKey")),
         {"settingsChanged"}},
        {"shortcut picked while on",
         true,
         Mode::fnKey,
         false,
         "dictationTrigger_keyboardShortcut",
         "dictationTriggerMode",
         Value(std::string("keyboardShortcut")),
         {"settingsChanged"}},
        {"keep warm off",
         true,
         Mode::fnKey,
         false,
         "keepDictationModelWarmToggle",
         "keepDictationModelWarm",
         Value(false),
         {"settingsChanged"}},
        {"during meetings on",
         true,
         Mode::fnKey,
         false,
         "allowDictationDuringMeetingToggle",
         "allowDictationDuringMeeting",
         Value(true),
         {"settingsChanged"}},
    };
    for (const OptionCase& row : cases) {
        SCOPED_TRACE(row.label);
        // The store is shared by all rows, so each row sets all four options again. Keep warm
        // starts on and during meetings starts off, so that one click produces the values in the
        // table.
        services.store->setDictationEnabled(row.enabled);
        services.store->setDictationTriggerMode(row.mode);
        services.store->setKeepDictationModelWarm(true);
        services.store->setAllowDictationDuringMeeting(false);
        services.inputAccess = row.inputAccess;
        // Makes the monitor take up the access just set before the tab is built.
        services.inputMonitoring->refresh();
        open();
        // Drops the announcements caused by the seeding above, leaving only what the click does.
        services.calls.clear();
        find<QAbstractButton>(row.control).click();
        EXPECT_EQ(services.stored(row.suffix), std::optional<Value>(row.written));
        EXPECT_EQ(services.calls, row.calls);
        // Closes the tab before the next row is seeded, so that an old tab cannot react to it.
        window.reset();
    }
}

TEST_F(DictationSettingsViewTest, BuildingAndShowingTheTabWritesNoOption) {
    open();
    // Looks for the absence of a value, not for a default: merely showing the tab must not turn
    // defaults into stored choices.
    for (const char* suffix : {"dictationEnabled", "dictationTriggerMode", "keepDictationModelWarm",
                               "allowDictationDuringMeeting"})
        EXPECT_FALSE(services.stored(suffix).has_value()) << suffix;
    EXPECT_TRUE(services.calls.empty());
    // Re-picking the trigger already chosen (the shortcut, by default) is no change.
    find<QPushButton>("dictationTrigger_keyboardShortcut").click();
    // Not even the same value may be written, or a default would become a stored choice by a click
    // that changed nothing.
    EXPECT_FALSE(services.stored("dictationTriggerMode").has_value());
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(DictationSettingsViewTest, TurningHistoryOffAfterConfirmationMovesEntriesToTheTrash) {
    // The two entries have different times, and the names returned here are used to find them
    // again in the Trash.
    const std::string first = test::writeEntry(services.historyFolder, test::historyTestNow);
    const std::string second = test::writeEntry(services.historyFolder, test::historyTestNow + 1);
    open();
    auto& toggle = find<QCheckBox>("saveDictationHistoryToggle");
    ASSERT_TRUE(toggle.isChecked());

    // A click would normally uncheck the box at once. Here it opens the confirmation, and the box
    // goes on showing the stored mode until the user decides.
    toggle.click();
    auto& dialog = findByName<QMessageBox>(*view, QStringLiteral("historyOffConfirmation"));
    EXPECT_EQ(dialog.text(), QStringLiteral("Turn off dictation history?"));
    EXPECT_TRUE(dialog.isVisible());
    // Nothing is written before the confirmation, and the toggle shows the stored mode.
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(fs::exists(modeFile()));
    test::saveScreenshot(*window, QStringLiteral("DictationSettings-historyOffConfirmation"));

    findByName<QPushButton>(dialog, QStringLiteral("confirmTurnHistoryOffButton")).click();
    // Both entries could be moved, so the mode goes straight to off instead of staying at turning
    // off.
    EXPECT_EQ(view->historyMode(), DictationHistoryMode::off());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(fs::exists(test::trashFiles() / first));
    EXPECT_TRUE(fs::exists(test::trashFiles() / second));
    EXPECT_FALSE(fs::exists(services.historyFolder / first));
    EXPECT_FALSE(shown("historyToggleError"));

    // Switching it on again writes "on" at once.
    toggle.click();
    // Turning history on loses nothing, so no confirmation stands between the click and the stored
    // mode.
    EXPECT_EQ(services.historyStore->currentMode(), DictationHistoryMode::on());
    EXPECT_TRUE(toggle.isChecked());
}

TEST_F(DictationSettingsViewTest, CancellingTheConfirmationWritesNothing) {
    const std::string entry = test::writeEntry(services.historyFolder, test::historyTestNow);
    open();
    auto& toggle = find<QCheckBox>("saveDictationHistoryToggle");
    toggle.click();
    auto& dialog = findByName<QMessageBox>(*view, QStringLiteral("historyOffConfirmation"));
    findByName<QPushButton>(dialog, QStringLiteral("cancelTurnHistoryOffButton")).click();
    EXPECT_TRUE(toggle.isChecked());
    // Cancelling leaves no mode file at all, rather than one that says on.
    EXPECT_FALSE(fs::exists(modeFile()));
    EXPECT_TRUE(fs::exists(services.historyFolder / entry));
    EXPECT_EQ(view->historyMode(), DictationHistoryMode::on());
}

TEST_F(DictationSettingsViewTest, TurningOffShowsTheCountStillToMove) {
    fs::create_directories(services.historyFolder);
    // Seeds a turn-off that was requested earlier and has not finished.
    test::writeTextFile(modeFile(), R"({"state":"turningOff","requestedAt":819000000})");
    const std::string entry = test::writeEntry(services.historyFolder, test::historyTestNow);
    // The Trash refuses the entry, so the turn-off stays unfinished.
    test::HistoryFixture refusing;
    // The refusal goes by file name, so the entry has to be written first to learn its name.
    refusing.refusedTrashNames.insert(entry);
    // Must happen before open(), because the tab is built from the request that the services hand
    // out at that point.
    services.historyStore = refusing.makeStore();
    open();
    EXPECT_FALSE(find<QCheckBox>("saveDictationHistoryToggle").isChecked());
    ASSERT_TRUE(shown("historyTurningOffCaption"));
    // One refused entry remains, so the caption is the one for a count of 1.
    EXPECT_EQ(text("historyTurningOffCaption"), DictationSettingsView::turningOffCaption(1));
    // The box shows off during a turn-off, so this click means on. It ends the turn-off without
    // asking.
    find<QCheckBox>("saveDictationHistoryToggle").click();
    EXPECT_EQ(services.historyStore->currentMode(), DictationHistoryMode::on());
    EXPECT_FALSE(shown("historyTurningOffCaption"));
}

TEST_F(DictationSettingsViewTest, TheHistoryModeIsReadAgainEachTimeTheTabIsShown) {
    open();
    ASSERT_TRUE(find<QCheckBox>("saveDictationHistoryToggle").isChecked());
    // Turned off by other hands: the tab keeps its copy until it is shown again.
    ASSERT_TRUE(services.makeHistoryStore()->requestDisable());
    EXPECT_TRUE(find<QCheckBox>("saveDictationHistoryToggle").isChecked());
    // Hiding and showing is what makes the tab read the mode again; the test neither rebuilds it
    // nor clicks anything.
    view->hide();
    view->show();
    EXPECT_EQ(view->historyMode(), DictationHistoryMode::off());
    EXPECT_FALSE(find<QCheckBox>("saveDictationHistoryToggle").isChecked());
}

TEST_F(DictationSettingsViewTest, AnUnreadableModeShowsTheWarningAndCanBeTurnedOff) {
    fs::create_directories(services.historyFolder);
    // Text that is not JSON gives the invalid mode. The tab then swaps the toggle for a warning
    // with two separate buttons, since neither position of a toggle would be true.
    test::writeTextFile(modeFile(), "not json");
    const std::string entry = test::writeEntry(services.historyFolder, test::historyTestNow);
    open();
    EXPECT_TRUE(shown("historyInvalidGroup"));
    EXPECT_FALSE(shown("historyToggleGroup"));
    EXPECT_EQ(find<QLabel>("historyUnreadableWarningText").text(),
              QStringLiteral("History state unreadable \u2014 nothing is being saved."));
    EXPECT_EQ(find<QPushButton>("turnHistoryOnButton").text(), QStringLiteral("Turn history on"));
    test::saveScreenshot(*window, QStringLiteral("DictationSettings-historyUnreadable"));

    // This button leads to the same confirmation as the toggle, and entries are moved to the Trash
    // in the same way.
    find<QPushButton>("turnHistoryOffButton").click();
    auto& dialog = findByName<QMessageBox>(*view, QStringLiteral("historyOffConfirmation"));
    findByName<QPushButton>(dialog, QStringLiteral("confirmTurnHistoryOffButton")).click();
    EXPECT_EQ(services.historyStore->currentMode(), DictationHistoryMode::off());
    EXPECT_TRUE(fs::exists(test::trashFiles() / entry));
    // Once a readable mode is stored, the two groups change places again without reopening the
    // tab.
    EXPECT_TRUE(shown("historyToggleGroup"));
    EXPECT_FALSE(shown("historyInvalidGroup"));
}

TEST_F(DictationSettingsViewTest, AModeThatCannotBeWrittenSaysSo) {
    // A folder where the mode file should be: unreadable, and no write can replace it.
    fs::create_directories(modeFile());
    open();
    ASSERT_TRUE(shown("historyInvalidGroup"));
    find<QPushButton>("turnHistoryOnButton").click();
    EXPECT_TRUE(shown("historyToggleError"));
    EXPECT_EQ(text("historyToggleError"),
              QStringLiteral("Couldn't turn history on \u2014 try again."));
    // After a failed write the tab must keep showing the invalid mode and not the one the user
    // asked for.
    EXPECT_EQ(view->historyMode(), DictationHistoryMode::invalid());

    // Once the folder can take it, the next action succeeds and the message goes.
    fs::remove(modeFile());
    find<QPushButton>("turnHistoryOnButton").click();
    EXPECT_FALSE(shown("historyToggleError"));
    EXPECT_EQ(view->historyMode(), DictationHistoryMode::on());
}

TEST_F(DictationSettingsViewTest, ShowingTheTabResetsADictationShortcutEqualToTheMeetingOne) {
    services.store->setDictationTriggerMode(DictationTriggerMode::keyboardShortcut);
    const auto meeting = services.shortcuts->shortcut(GlobalShortcutName::toggleRecording());
    // The registry takes the duplicate without complaint, so it is the tab that has to notice the
    // clash when shown.
    services.shortcuts->setShortcut(GlobalShortcutName::dictate(), meeting);
    open();
    // The dictation shortcut gives way, and the reset is stored in the registry, not just
    // displayed in the field.
    EXPECT_EQ(services.shortcuts->shortcut(GlobalShortcutName::dictate()),
              GlobalShortcutName::dictate().defaultShortcut);
    EXPECT_TRUE(shown("dictationShortcutCollision"));
    EXPECT_EQ(text("dictationShortcutCollision"),
              QStringLiteral("That shortcut is already used by meeting recording -- reset to the "
                             "default."));
    EXPECT_EQ(dictateField().keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+D")));

    // Shown again without a collision, the message goes.
    view->hide();
    // The first showing already put the default back, so this one finds two different shortcuts
    // and has nothing to report.
    view->show();
    EXPECT_FALSE(shown("dictationShortcutCollision"));
}

TEST_F(DictationSettingsViewTest, TheRecorderRefusesTheMeetingShortcutAndTakesAnother) {
    services.store->setDictationTriggerMode(DictationTriggerMode::keyboardShortcut);
    open();
    auto& edit = dictateField();
    edit.setFocus();
    // Ctrl+Alt+R is the meeting recording shortcut at this point, so the recorder must turn it
    // down.
    QTest::keyClick(&edit, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    // A refused entry has its own wording: nothing was saved, whereas a clash found on showing the
    // tab leads to a reset.
    EXPECT_EQ(text("dictationShortcutCollision"),
              QStringLiteral("This shortcut is already used by meeting recording, so it was not "
                             "saved."));
    EXPECT_EQ(services.shortcuts->shortcut(GlobalShortcutName::dictate()),
              GlobalShortcutName::dictate().defaultShortcut);
    // The field goes back to the stored shortcut instead of leaving the refused keys on display.
    EXPECT_EQ(edit.keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+D")));

    // Swapping Alt for Shift makes the combination free, so it is stored and the message
    // disappears.
    QTest::keyClick(&edit, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(services.shortcuts->shortcut(GlobalShortcutName::dictate()),
              GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(shown("dictationShortcutCollision"));
    // A shortcut change is the registry's, not a settings change.
    EXPECT_TRUE(services.calls.empty());

    // With no meeting shortcut, anything with a modifier is taken.
    services.shortcuts->setShortcut(GlobalShortcutName::toggleRecording(), std::nullopt);
    // The very keys refused above are accepted now, because the shortcut they clashed with has
    // been cleared.
    QTest::keyClick(&edit, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(services.shortcuts->shortcut(GlobalShortcutName::dictate()),
              GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier));
}

TEST_F(DictationSettingsViewTest, StatusShowsTheLastIssueUntilCleared) {
    open();
    EXPECT_FALSE(shown("statusSection"));
    // Reported after the tab was opened, so the section has to appear live and not just when the
    // tab is built.
    services.failurePresenter.report(QStringLiteral("The microphone could not start."));
    ASSERT_TRUE(shown("statusSection"));
    EXPECT_EQ(text("lastDictationIssue"), QStringLiteral("The microphone could not start."));
    find<QPushButton>("clearDictationIssueButton").click();
    // The button clears the issue in the presenter itself, not merely its display in this tab.
    EXPECT_FALSE(services.failurePresenter.lastErrorText().has_value());
    EXPECT_FALSE(shown("statusSection"));
}

// One combination of settings and access, with the single permission row that it should show.
struct PermissionCase {
    const char* label;
    DictationTriggerMode mode;
    bool enabled;
    bool inputAccess;
    // When set, the Fn key monitor is started and expected to fail; otherwise it is stopped.
    bool listenerFailed;
    const char* row; // the one row shown, or nullptr
};

TEST_F(DictationSettingsViewTest, PermissionsShowTheFirstMatchingRowInFnMode) {
    using Mode = DictationTriggerMode;
    // Missing access comes first, whether dictation is on or off. A failed listener counts only
    // while dictation is on: with it off, the same failure gives "inputMonitoringEnabled".
    // Shortcut mode shows none of the three rows, even with access missing and the listener
    // failed.
    const PermissionCase cases[] = {
        {"shortcut mode", Mode::keyboardShortcut, true, false, true, nullptr},
        {"Fn, access missing", Mode::fnKey, true, false, true, "inputMonitoringRequiredRow"},
        {"Fn, access missing, off", Mode::fnKey, false, false, false, "inputMonitoringRequiredRow"},
        {"Fn, listener failed, on", Mode::fnKey, true, true, true, "fnListenerFailedRow"},
        {"Fn, listener failed, off", Mode::fnKey, false, true, true, "inputMonitoringEnabled"},
        {"Fn, all well", Mode::fnKey, true, true, false, "inputMonitoringEnabled"},
    };
    for (const PermissionCase& row : cases) {
        SCOPED_TRACE(row.label);
        services.store->setDictationTriggerMode(row.mode);
        services.store->setDictationEnabled(row.enabled);
        services.inputAccess = row.inputAccess;
        // A start that returns false is what puts the monitor into the failed state, so the return
        // value is checked to be sure the row tests what it claims.
        if (row.listenerFailed)
            EXPECT_FALSE(services.fnKeyMonitor->start());
        else
            services.fnKeyMonitor->stop();
        open();
        // Checks all three rows each time, so a second row showing beside the right one also
        // fails.
        for (const char* name :
             {"inputMonitoringRequiredRow", "fnListenerFailedRow", "inputMonitoringEnabled"})
            EXPECT_EQ(shown(name), row.row != nullptr && std::string(row.row) == name) << name;
        // Expected in every case, shortcut mode included, as it does not depend on Fn key access.
        EXPECT_TRUE(shown("accessibilityCaption"));
        window.reset();
    }
}

TEST_F(DictationSettingsViewTest, PermissionActionsRequestAccessOrRetryTheListener) {
    services.store->setDictationEnabled(true);
    services.store->setDictationTriggerMode(DictationTriggerMode::fnKey);
    services.inputAccess = false;
    open();
    find<QPushButton>("allowInputMonitoringButton").click();
    EXPECT_EQ(services.calls, std::vector<std::string>{"inputMonitoringPage"});

    // Access arrives: the next refresh moves the section on live.
    services.inputAccess = true;
    // The listener fails although access is now there, so after the refresh the section must move
    // to the listener row rather than to the enabled one.
    EXPECT_FALSE(services.fnKeyMonitor->start());
    services.inputMonitoring->refresh();
    ASSERT_TRUE(shown("fnListenerFailedRow"));
    services.calls.clear();
    find<QPushButton>("retryFnListenerButton").click();
    // The tab hands the retry to its callback, which here just logs it.
    EXPECT_EQ(services.calls, std::vector<std::string>{"retryFnListener"});
}

TEST_F(DictationSettingsViewTest, PreparationRowAndErrorFollowThePreparation) {
    open();
    // A finish without an error leaves a status text behind, yet the row stays hidden: it follows
    // a preparation under way, not the presence of a text.
    services.preparation.finish(std::nullopt, std::nullopt);
    ASSERT_EQ(services.preparation.statusText(), QStringLiteral("Dictation model prepared"));
    EXPECT_FALSE(shown("dictationPreparationRow"));

    services.preparation.begin();
    EXPECT_TRUE(shown("dictationPreparationRow"));
    EXPECT_EQ(text("dictationPreparationStatus"), services.preparation.statusText().value());

    // A second begin replaces the first and returns its own id. Passing that id to finish ties the
    // error to the operation that is current.
    const QUuid operation = services.preparation.begin();
    services.preparation.finish(QStringLiteral("The model could not be loaded."), operation);
    EXPECT_FALSE(shown("dictationPreparationRow"));
    EXPECT_EQ(text("dictationPreparationError"), QStringLiteral("The model could not be loaded."));
    auto& retry = find<QPushButton>("retryDictationPreparationButton");
    EXPECT_TRUE(retry.isVisibleTo(view));
    // The button is visible but disabled, since retrying makes no sense until dictation is turned
    // on.
    EXPECT_FALSE(retry.isEnabled()); // dictation is off

    // Turning dictation on must enable the existing retry button at once, without reopening the
    // tab.
    find<QCheckBox>("dictationEnabledToggle").click();
    ASSERT_TRUE(retry.isEnabled());
    // The toggle click above may have logged callbacks of its own, so they are dropped before the
    // retry is checked.
    services.calls.clear();
    retry.click();
    EXPECT_EQ(services.calls, std::vector<std::string>{"retryPreparation"});
}

TEST_F(DictationSettingsViewTest, TheTwoButtonsOpenModelsAndTheWalkthrough) {
    open();
    find<QPushButton>("chooseLocalModelButton").click();
    find<QPushButton>("permissionWalkthroughButton").click();
    // One list checks both buttons, in the order clicked, and shows that neither triggers anything
    // else.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"openModels", "showSetup"}));
}

TEST_F(DictationSettingsViewTest, ScreenshotInFnModeNeedingTheGrant) {
    services.store->setDictationEnabled(true);
    services.store->setDictationTriggerMode(DictationTriggerMode::fnKey);
    services.inputAccess = false;
    // Fills the status section as well, so that the picture includes it.
    services.failurePresenter.report(QStringLiteral("Sorvel Flow couldn't hear anything."));
    open();
    ASSERT_TRUE(shown("inputMonitoringRequiredRow"));
    EXPECT_EQ(find<QLabel>("inputMonitoringRequiredIcon").property("symbolName").toString(),
              QStringLiteral("exclamationmark.circle.fill"));
    // Fn mode shows its own part of the form and hides the shortcut part, which is checked further
    // down.
    EXPECT_TRUE(shown("dictationFnKeyPart"));
    // The picture shows the permission rows at the end of the form.
    find<QScrollArea>("dictationSettingsScroll")
        .ensureWidgetVisible(&find<QWidget>("permissionsSection"));
    EXPECT_FALSE(shown("dictationShortcutPart"));
    // Guards against saving a blank picture, which would otherwise pass unnoticed.
    EXPECT_TRUE(test::showsSomething(*window));
    test::saveScreenshot(*window, QStringLiteral("DictationSettings-fnKeyNeedsGrant"));
}

} // namespace
} // namespace sorvel
