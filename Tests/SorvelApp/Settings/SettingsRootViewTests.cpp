/*
 * Exercises the settings window as a whole: which tab it shows, which help sheet lies over it, and
 * how pages, route requests and settings changes affect both. The fixture builds the window from
 * test services and simple button pages, so a click on such a page travels through its context
 * callback into the window. Tests call open() first, then act, then compare the selection, the
 * sheet, the route request or the stored values. The requested sheet kind is readable at once,
 * whereas the sheet widget is waited for when it appears or goes away.
 */
#include "SorvelApp/Settings/SettingsRootView.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceCard.hpp"
#include "SorvelApp/Settings/SettingsSheet.hpp"
#include "SorvelApp/Settings/SettingsTestServices.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvel {
namespace {

using test::findByName;
using Sheet = SettingsRootView::HelpSheet;

// A stand-in page for a tab built outside this area: its label and the three ways a page can
// change the window, as buttons.
QWidget* testPage(const QString& name, const SettingsPageContext& context, QWidget* parent) {
    // Qt's parent ownership frees the page with its parent, and the label and buttons with the
    // page.
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(name + QStringLiteral(" test page"), page);
    label->setObjectName(name + QStringLiteral("TestPageLabel"));
    layout->addWidget(label);
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"ShowSetup", context.showSetup},
        {"ShowPrivacy", context.showPrivacy},
        {"OpenModels", context.openModels},
    };
    for (const auto& [suffix, action] : actions) {
        auto* button = new QPushButton(QString::fromLatin1(suffix), page);
        // The page name is part of the object name because all pages offer the same three buttons:
        // "recording" and "ShowSetup" give "recordingShowSetup", which finds exactly one button in
        // the window.
        button->setObjectName(name + QString::fromLatin1(suffix));
        // The connection keeps its own copy of the callback, so the local array may go away. Using
        // the page as context object ends the connection together with the page.
        QObject::connect(button, &QPushButton::clicked, page, action);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return page;
}

// Supplies factories, not widgets: each runs when the window asks for its page and passes on the
// context it is given. The name is captured as a pointer, which is fine for string literals
// because they last for the whole program. Dictation and Models have no entry here, so tests meet
// their real pages.
SettingsTabPages testPages() {
    const auto make = [](const char* name) {
        return [name](const SettingsPageContext& context, QWidget* parent) {
            return testPage(QString::fromLatin1(name), context, parent);
        };
    };
    return {.general = make("general"),
            .recording = make("recording"),
            .vault = make("vault"),
            .summarization = make("summarization")};
}

// Holds one window and the services it runs on. Helpers other than open() use the current window,
// so open() or an own assignment to root must come first.
class SettingsRootViewTest : public ::testing::Test {
protected:
    SettingsRootView& open(SettingsTab tab = SettingsTab::general) {
        // The new window is built before the assignment destroys an old one. Tests that open
        // repeatedly therefore reset root between rounds, so two windows never overlap.
        root = std::make_unique<SettingsRootView>(
            services.rootRequest(SettingsRouteRequest::fresh(tab), testPages()));
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *root;
    }

    // The user clicks a tab.
    void click(SettingsTab tab) {
        QTabBar* bar = root->tabs().tabBar();
        // Sends a real mouse click to the middle of the tab, unlike select(), which changes the
        // tab from code. The enum value serves as the bar index, so SettingsTab must be numbered
        // in the order of the tabs.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(static_cast<int>(tab)).center());
    }

    // Needs an open sheet, since the result is dereferenced. Call it again after switching sheets
    // and do not keep the reference.
    SettingsSheet& sheet() {
        EXPECT_NE(root->sheet(), nullptr);
        return *root->sheet();
    }

    // The permission kinds the open sheet shows, top to bottom.
    std::vector<QString> permissionCards() {
        QList<PermissionGuidanceCard*> cards = sheet().findChildren<PermissionGuidanceCard*>();
        // findChildren follows the object tree, not the screen. Positions are mapped to the sheet
        // because y values of cards with different parents could not be compared.
        std::sort(cards.begin(), cards.end(), [this](QWidget* a, QWidget* b) {
            return a->mapTo(&sheet(), QPoint()).y() < b->mapTo(&sheet(), QPoint()).y();
        });
        std::vector<QString> kinds;
        // Hidden cards are left out. The kind is whatever follows the first dot of the object
        // name, so a name of the form "prefix.microphone" yields "microphone".
        for (QWidget* card : cards)
            if (card->isVisibleTo(&sheet()))
                kinds.push_back(card->objectName().section(QLatin1Char('.'), 1));
        return kinds;
    }

    // Works only while the privacy sheet is open. The lookup is repeated at each call, so it finds
    // the switch of the sheet shown now.
    QAbstractButton& notesSwitch() {
        return findByName<QCheckBox>(sheet(), QStringLiteral("includePersonalNotesSwitch"));
    }

    // Declared before root and so destroyed after it: the window can use the services until its
    // own end.
    test::SettingsTestServices services;
    std::unique_ptr<SettingsRootView> root;
};

TEST_F(SettingsRootViewTest, SixTabsInOrderInAFixedWindow) {
    open();
    EXPECT_EQ(root->windowTitle(), QStringLiteral("Sorvel Settings"));
    EXPECT_EQ(root->size(), QSize(680, 620));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(root->minimumSize(), root->maximumSize());
    const char* labels[] = {"General",       "Recording", "Vault",
                            "Summarization", "Dictation", "Models"};
    ASSERT_EQ(root->tabs().count(), 6);
    for (int index = 0; index < 6; ++index) {
        EXPECT_EQ(root->tabs().tabText(index), QString::fromLatin1(labels[index]));
        EXPECT_FALSE(root->tabs().tabIcon(index).isNull()) << labels[index];
        // Checks that the symbol name is known to the line set, which a non-null icon alone would
        // not prove.
        EXPECT_TRUE(SymbolPainter::named(SettingsRootView::tabSymbol(SettingsRootView::allTabs.at(
                                             static_cast<std::size_t>(index))),
                                         SymbolPainter::Set::line));
        const SettingsTab tab = SettingsRootView::allTabs.at(static_cast<std::size_t>(index));
        EXPECT_EQ(root->tabs().widget(index)->objectName(), SettingsRootView::tabObjectName(tab));
    }
    // The first five pages carry the accent as tint; the Models tab keeps the window's.
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(root->tabs().widget(index)->palette().color(QPalette::Highlight),
                  QColor(0xFF, 0x7A, 0x1A))
            << labels[index];
    EXPECT_EQ(root->tabs().widget(5)->palette().color(QPalette::Highlight),
              root->palette().color(QPalette::Highlight));
    EXPECT_EQ(root->palette().color(QPalette::Highlight),
              Theme::accentText().resolved(root->palette()));
    // The four outside pages are what their factories gave.
    EXPECT_EQ(findByName<QLabel>(*root, QStringLiteral("vaultTestPageLabel")).text(),
              QStringLiteral("vault test page"));
}

TEST_F(SettingsRootViewTest, TheFirstRequestsTabIsShownAtOnce) {
    open(SettingsTab::dictation);
    // The request passed at construction has to be enough; no setRouteRequest follows here.
    EXPECT_EQ(root->selection(), SettingsTab::dictation);
    EXPECT_EQ(root->tabs().currentWidget()->objectName(), QStringLiteral("dictationTab"));
    EXPECT_FALSE(root->helpSheet().has_value());
}

TEST_F(SettingsRootViewTest, EveryNewRequestSelectsItsTabAndNothingElse) {
    open(SettingsTab::general);
    // Kept so that the very same request can be sent a second time below. Requests count as new by
    // their identity, not by their tab: another fresh(general) differs from this one.
    const SettingsRouteRequest first = root->routeRequest();

    // The same request again changes nothing, even after the user moved on.
    click(SettingsTab::vault);
    ASSERT_EQ(root->selection(), SettingsTab::vault);
    EXPECT_EQ(root->routeRequest(), first); // the user's click leaves the request alone
    // The user is on Vault while this request names General. Applying it again would pull the user
    // away from the chosen tab.
    root->setRouteRequest(first);
    EXPECT_EQ(root->selection(), SettingsTab::vault);

    // A new request for the tab of the previous one still switches back to it.
    root->setRouteRequest(SettingsRouteRequest::fresh(SettingsTab::general));
    EXPECT_EQ(root->selection(), SettingsTab::general);
    // A new request for the tab already shown leaves the window as it is.
    root->setRouteRequest(SettingsRouteRequest::fresh(SettingsTab::general));
    EXPECT_EQ(root->selection(), SettingsTab::general);
    root->setRouteRequest(SettingsRouteRequest::fresh(SettingsTab::models));
    EXPECT_EQ(root->selection(), SettingsTab::models);
}

TEST_F(SettingsRootViewTest, ARequestWhileASheetIsOpenMovesTheTabBehindIt) {
    for (const auto& [sheetKind, name] : {std::pair{Sheet::permissions, "permissionsSheet"},
                                          std::pair{Sheet::privacy, "privacySheet"}}) {
        SCOPED_TRACE(name);
        open(SettingsTab::general);
        root->showHelpSheet(sheetKind);
        // The pointer is tested first because the sheet may not exist yet while waiting.
        ASSERT_TRUE(test::waitFor([&] { return root->sheet() && root->sheet()->isVisible(); }));
        root->setRouteRequest(SettingsRouteRequest::fresh(SettingsTab::summarization));
        EXPECT_EQ(root->selection(), SettingsTab::summarization);
        EXPECT_EQ(root->helpSheet(), sheetKind);
        EXPECT_TRUE(sheet().isVisible());
        EXPECT_EQ(sheet().objectName(), QString::fromLatin1(name));
        // Closes the window along with its sheet, so the next round starts without either.
        root.reset();
    }
}

TEST_F(SettingsRootViewTest, DoneAndGotItCloseTheirSheetAndKeepTheTab) {
    open(SettingsTab::recording);
    // The click runs from the test page through context.showSetup into the window, which shows
    // that the callback is wired to the permissions sheet.
    findByName<QPushButton>(*root, QStringLiteral("recordingShowSetup")).click();
    ASSERT_EQ(root->helpSheet(), Sheet::permissions);
    EXPECT_EQ(sheet().size(), QSize(640, 660));
    EXPECT_EQ(sheet().windowModality(), Qt::WindowModal);
    // Escape is no way out: only the sheet's own button closes it.
    QTest::keyClick(&sheet(), Qt::Key_Escape);
    EXPECT_EQ(root->helpSheet(), Sheet::permissions);
    findByName<QPushButton>(sheet(), QStringLiteral("permissionsSheetDoneButton")).click();
    EXPECT_FALSE(root->helpSheet().has_value());
    // The window reports no help sheet at once, but the widget may take some turns of the event
    // loop to go, so its end is waited for before the next sheet opens.
    EXPECT_TRUE(test::waitFor([&] { return root->sheet() == nullptr; }));
    EXPECT_EQ(root->selection(), SettingsTab::recording);

    findByName<QPushButton>(*root, QStringLiteral("recordingShowPrivacy")).click();
    ASSERT_EQ(root->helpSheet(), Sheet::privacy);
    EXPECT_EQ(sheet().size(), QSize(680, 680));
    findByName<QPushButton>(sheet(), QStringLiteral("legalGotItButton")).click();
    EXPECT_FALSE(root->helpSheet().has_value());
    EXPECT_TRUE(test::waitFor([&] { return root->sheet() == nullptr; }));
    EXPECT_EQ(root->selection(), SettingsTab::recording);
    // "Got it" acknowledged the information first.
    EXPECT_FALSE(services.legalNotices->needsPresentation());
}

TEST_F(SettingsRootViewTest, PagesReachTheWindowOnlyThroughTheirCallbacks) {
    open(SettingsTab::general);
    const SettingsRouteRequest request = root->routeRequest();
    findByName<QPushButton>(*root, QStringLiteral("generalOpenModels")).click();
    EXPECT_EQ(root->selection(), SettingsTab::models);
    // The click before moved the window to Models, so Dictation is selected again before using its
    // next button.
    root->select(SettingsTab::dictation);
    findByName<QPushButton>(*root, QStringLiteral("chooseLocalModelButton")).click();
    EXPECT_EQ(root->selection(), SettingsTab::models);
    root->select(SettingsTab::dictation);
    findByName<QPushButton>(*root, QStringLiteral("permissionWalkthroughButton")).click();
    EXPECT_EQ(root->helpSheet(), Sheet::permissions);
    // Three callbacks and two select() calls later the request is still the one from opening:
    // moving around inside the window never rewrites it.
    EXPECT_EQ(root->routeRequest(), request);
    EXPECT_TRUE(services.calls.empty()); // the root calls none of its callbacks itself
}

TEST_F(SettingsRootViewTest, TheTabsGetTheCallbacksMeantForThem) {
    // Receives a copy of what the recording factory was given, so the context can be checked after
    // the window is built. The other factories stay as testPages() made them.
    SettingsPageContext recordingContext{};
    SettingsTabPages pages = testPages();
    pages.recording = [&](const SettingsPageContext& context, QWidget* parent) {
        recordingContext = context;
        return testPage(QStringLiteral("recording"), context, parent);
    };
    // Both settings are stored before the window is built, so the Dictation tab starts out with
    // the Fn trigger in use.
    services.store->setDictationEnabled(true);
    services.store->setDictationTriggerMode(DictationTriggerMode::fnKey);
    root = std::make_unique<SettingsRootView>(
        services.rootRequest(SettingsRouteRequest::fresh(SettingsTab::dictation), pages));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    EXPECT_EQ(recordingContext.store, services.store.get());
    // The Dictation tab's listener retry is the window's.
    services.inputAccess = true;
    EXPECT_FALSE(services.fnKeyMonitor->start());
    services.inputMonitoring->refresh();
    auto& retry = findByName<QPushButton>(*root, QStringLiteral("retryFnListenerButton"));
    ASSERT_TRUE(test::waitFor([&] { return retry.isVisibleTo(root.get()); }));
    retry.click();
    // Comparing the whole list also proves that the click caused one call and that nothing else
    // was called before it.
    EXPECT_EQ(services.calls, std::vector<std::string>{"retryFnListener"});
}

TEST_F(SettingsRootViewTest, ThePermissionsSheetListsInputMonitoringOnlyWithTheFnTrigger) {
    const std::pair<DictationTriggerMode, std::vector<QString>> cases[] = {
        {DictationTriggerMode::keyboardShortcut,
         {"microphone", "systemAudio", "accessibility", "notifications"}},
        {DictationTriggerMode::fnKey,
         {"microphone", "systemAudio", "accessibility", "inputMonitoring", "notifications"}},
    };
    // The trigger mode is stored before each window opens. Comparing vectors checks the order as
    // well: with the Fn key, "inputMonitoring" must stand between "accessibility" and
    // "notifications", not at the end.
    for (const auto& [mode, kinds] : cases) {
        services.store->setDictationTriggerMode(mode);
        open();
        root->showHelpSheet(Sheet::permissions);
        ASSERT_TRUE(test::waitFor([&] { return sheet().isVisible(); }));
        EXPECT_EQ(permissionCards(), kinds);
        root.reset();
    }
}

TEST_F(SettingsRootViewTest, ThePrivacySwitchWritesOnlyRealChanges) {
    // The notifier is shared by the whole process, but a spy counts only from its creation, so
    // earlier tests do not disturb the numbers.
    QSignalSpy announced(&AppSettingsNotifier::shared(),
                         &AppSettingsNotifier::notesPrivacyDidChange);
    open();
    root->showHelpSheet(Sheet::privacy);
    ASSERT_TRUE(notesSwitch().isChecked()); // absent reads as included
    // Set to the value the store holds: nothing written, nothing announced.
    notesSwitch().setChecked(true);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_FALSE(services.stored("includePersonalNotesInSummary").has_value());

    // The switch goes from on to off, a real change: one value written and one announcement made.
    notesSwitch().click();
    EXPECT_FALSE(root->includesPersonalNotes());
    EXPECT_EQ(services.stored("includePersonalNotesInSummary"),
              std::optional<UserDefaults::Value>(false));
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(SettingsRootViewTest, ThePrivacySwitchFollowsChangesMadeElsewhere) {
    open();
    // Turned off in another view (the Summarization tab writes through its own store copy).
    AppSettingsStore elsewhere(services.defaults);
    elsewhere.setIncludePersonalNotesInSummary(false);
    // No event loop runs between the write and this check, so the change has to be visible
    // immediately and not after a queued update.
    EXPECT_FALSE(root->includesPersonalNotes());
    root->showHelpSheet(Sheet::privacy);
    EXPECT_FALSE(notesSwitch().isChecked());
    // And while the sheet is open.
    elsewhere.setIncludePersonalNotesInSummary(true);
    EXPECT_TRUE(notesSwitch().isChecked());
}

TEST_F(SettingsRootViewTest, ScreenshotsOfEveryTabAndSheet) {
    // With this trigger the permissions sheet has five cards, the number waited for further down.
    services.store->setDictationTriggerMode(DictationTriggerMode::fnKey);
    open();
    for (const SettingsTab tab : SettingsRootView::allTabs) {
        root->select(tab);
        // Lets pending layout and paint events of the newly selected page run before the window is
        // grabbed.
        QApplication::processEvents();
        EXPECT_EQ(root->grab().size(), QSize(680, 620));
        EXPECT_TRUE(test::showsSomething(*root)) << SettingsRootView::tabLabel(tab).toStdString();
        test::saveScreenshot(*root,
                             QStringLiteral("SettingsWindow-") + SettingsRootView::tabLabel(tab));
    }
    root->showHelpSheet(Sheet::permissions);
    ASSERT_TRUE(test::waitFor([&] { return sheet().isVisible(); }));
    // The guidance re-checks each kind when shown; let it settle before the picture.
    ASSERT_TRUE(test::waitFor([&] { return permissionCards().size() == 5; }));
    QApplication::processEvents();
    EXPECT_TRUE(test::showsSomething(sheet()));
    test::saveScreenshot(sheet(), QStringLiteral("SettingsWindow-permissionsSheet"));
    // Requested without pressing Done first, so the window goes from one sheet straight to the
    // other.
    root->showHelpSheet(Sheet::privacy);
    ASSERT_TRUE(test::waitFor([&] { return sheet().isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(test::showsSomething(sheet()));
    test::saveScreenshot(sheet(), QStringLiteral("SettingsWindow-privacySheet"));
}

} // namespace
} // namespace sorvel
