/*
 * Drives the dictation pane as a user would: a window holding the pane is shown over a
 * DictationHistoryStore on a test folder, widgets are found by object name and clicked, and the
 * visible parts are compared with the expected set. Files written before makePane are what the
 * pane first reads; later changes reach it through the refresh signal, a new store record or a
 * click. Callbacks handed to the pane only count calls or queue actions in the fixture, so delayed
 * work runs when a test calls it. The tests also save screenshots, which are not compared with
 * anything.
 */
#include "SorvelApp/MainWindow/DictationPaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Support/DictationHistoryStoreTestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::findByName;
using test::HistoryFixture;
using test::historyTestNow;
using test::writeEntry;
using test::writeTextFile;
using Pending = DictationHistoryPendingSweep;

// Entries are dated from the real clock: the pane words their age against the current time.
double wallNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

class DictationPaneViewTest : public ::testing::Test, public HistoryFixture {
protected:
    // Set before a test writes its first entry, since entry times are computed from this clock.
    DictationPaneViewTest() { clock->date = wallNow(); }

    // Returns the window, which owns the pane as its child. The caller has to hold on to it: once
    // the window is destroyed, the pane member points to a deleted widget. An existing store is
    // kept, so a test can prepare one beforehand.
    std::unique_ptr<QWidget> makePane() {
        if (!store)
            store = makeStore();
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("window"));
        window->resize(620, 640);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new DictationPaneView(
            {.store = store.get(),
             .refreshSignal = &refresh,
             .dictationEnabled = [this] { return enabled; },
             .triggerBadgeLabel = [this] { return badge; },
             .openDictationSettings = [this] { ++settingsOpened; },
             .clearFailure = [this] { ++failureCleared; },
             .schedule =
                 [this](std::chrono::milliseconds delay, std::function<void()> action) {
                     // Queues the action with its delay instead of starting a timer, so a test can
                     // check the delay and fire the action without waiting.
                     scheduled.push_back({delay, std::move(action)});
                 }},
            window.get());
        layout->addWidget(pane);
        window->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Names of the pane's top-level parts that are present.
    std::set<QString> parts() const {
        // isVisible() is also false for a widget whose window is hidden, so this gives a useful
        // answer only while the window is shown. Being a set, it does not tell whether a name
        // occurs twice.
        std::set<QString> names;
        for (const char* name : {"historyStateErrorBanner", "failureBanner", "clearErrorBanner",
                                 "pendingCleanupBanner", "pruneLine", "disabledExplainer",
                                 "historyOffExplainer", "entryList", "emptyState"})
            for (const QWidget* widget : pane->findChildren<QWidget*>(name))
                if (widget->isVisible())
                    names.insert(name);
        return names;
    }

    QString labelText(const QString& name) const { return findByName<QLabel>(*pane, name).text(); }

    void screenshot(QWidget& window, const QString& name) {
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(folder);
        // Lets pending layout and paint events run first, so the picture shows the current state.
        QApplication::processEvents();
        EXPECT_TRUE(window.grab().save(folder + "/" + name + ".png"));
    }

    std::unique_ptr<DictationHistoryStore> store;
    MainWindowRefreshSignal refresh;
    // Not owned: it belongs to the window returned by the latest makePane.
    DictationPaneView* pane = nullptr;
    bool enabled = true;
    QString badge = QStringLiteral("Ctrl+Alt+D");
    int settingsOpened = 0;
    int failureCleared = 0;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
};

TEST(DictationPaneViewTexts, StaticTexts) {
    // With the Fn key as trigger the shortcut text "X" is ignored. In shortcut mode a missing text
    // falls back to Ctrl+Alt+D.
    EXPECT_EQ(
        DictationPaneView::triggerBadgeLabel(DictationTriggerMode::fnKey, QStringLiteral("X")),
        "Hold Fn");
    EXPECT_EQ(
        DictationPaneView::triggerBadgeLabel(DictationTriggerMode::keyboardShortcut, std::nullopt),
        "Ctrl+Alt+D");
    EXPECT_EQ(DictationPaneView::triggerBadgeLabel(DictationTriggerMode::keyboardShortcut,
                                                   QStringLiteral("Ctrl+Shift+Space")),
              "Ctrl+Shift+Space");
    EXPECT_EQ(DictationPaneView::pendingBannerText({.goal = Pending::Goal::clear, .remaining = 3}),
              QStringLiteral("Finishing 'Clear history' \u2014 3 entries couldn't be moved to the "
                             "Trash yet. Sorvel keeps retrying."));
    // Only a count of 1 takes the singular; 0 is worded like 3.
    EXPECT_EQ(DictationPaneView::pendingBannerText({.goal = Pending::Goal::clear, .remaining = 1}),
              QStringLiteral("Finishing 'Clear history' \u2014 1 entry couldn't be moved to the "
                             "Trash yet. Sorvel keeps retrying."));
    EXPECT_EQ(
        DictationPaneView::pendingBannerText({.goal = Pending::Goal::disable, .remaining = 0}),
        QStringLiteral("Finishing 'Turn history off' \u2014 0 entries couldn't be moved to "
                       "the Trash yet. Sorvel keeps retrying."));
    EXPECT_EQ(DictationPaneView::outcomeTag(DictationOutcome::pasted), std::nullopt);
    EXPECT_EQ(DictationPaneView::outcomeTag(DictationOutcome::clipboardNoEditableFocus),
              QStringLiteral("Wasn't pasted (no text field focused)"));
    EXPECT_FALSE(DictationPaneView::showsClearButton(0));
    EXPECT_TRUE(DictationPaneView::showsClearButton(1));
    // Whether the button is disabled depends on the mode: an unreadable state blocks clearing,
    // while history that is off can still be cleared.
    EXPECT_TRUE(DictationPaneView::clearButtonIsDisabled(DictationHistoryMode::invalid()));
    EXPECT_FALSE(DictationPaneView::clearButtonIsDisabled(DictationHistoryMode::off()));
}

TEST(DictationPaneViewTexts, RelativeTimeUsesTheLargestUnitInTheLocale) {
    // The default locale is global to the process, so the test puts the C locale back at the end.
    // The checks are EXPECTs, which carry on after a failure, so that last line is still reached.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const double now = 1'800'000'000.0;
    struct Case {
        double offset;
        const char* expected;
    };
    // Units are cut off, not rounded: 90 seconds is 1.5 minutes and reads "1 minute ago", 7259
    // seconds reads "2 hours ago", and 8 days is a little over one week. Positive offsets lie in
    // the future.
    for (const auto& c : std::vector<Case>{{-5, "5 seconds ago"},
                                           {-90, "1 minute ago"},
                                           {-300, "5 minutes ago"},
                                           {-2 * 3600 - 59, "2 hours ago"},
                                           {-6 * 86400.0, "6 days ago"},
                                           {-8 * 86400.0, "1 week ago"},
                                           {3600, "in 1 hour"}})
        EXPECT_EQ(DictationPaneView::relativeTimestamp(now + c.offset, now), c.expected)
            << c.offset;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(DictationPaneView::relativeTimestamp(now - 300, now), "vor 5 Minuten");
    QLocale::setDefault(QLocale::c());
}

TEST_F(DictationPaneViewTest, BannerPrecedence) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::set<QString> banners;
    };
    // parts() also reports content such as the list or the empty state. Only these names are
    // compared here, so the cases need not care about the content.
    const std::set<QString> bannerNames = {"historyStateErrorBanner", "failureBanner",
                                           "clearErrorBanner", "pendingCleanupBanner", "pruneLine"};
    const std::vector<Case> cases = {
        {"nothing wrong", [] {}, {}},
        {"prune line",
         [this] { refusedTrashNames = {writeEntry(folder, clock->date - 8 * 86400)}; },
         {"pruneLine"}},
        {"pending clean-up beats the prune line",
         [this] {
             // The eight-day-old file alone would bring up the prune line, as in the case before.
             // Together with the marker it must show the clean-up banner instead.
             refusedTrashNames = {writeEntry(folder, clock->date - 8 * 86400),
                                  writeEntry(folder, clock->date - 10)};
             // Writing the marker by hand makes the store find a clear already pending when it is
             // created.
             writeTextFile(
                 folder / "pending-sweep.json",
                 nlohmann::json{{"goal", "clear"}, {"requestedAt", clock->date - 978307200.0}}
                     .dump());
         },
         {"pendingCleanupBanner"}},
        {"clear error beats the pending clean-up",
         [this] {
             // Built here and not in makePane, because the failed marker removal is remembered by
             // the store object; makePane then reuses it.
             store = makeStore();
             refusedTrashNames = {writeEntry(folder, clock->date - 10)};
             store->clearAll();
             // The second clear can move the entry but not the marker, which sets the store's
             // failure flag.
             refusedTrashNames = {"pending-sweep.json"};
             store->clearAll();
             // A clear marker is on disk while the flag is set, so both banners have a cause and
             // only the error may show.
             writeTextFile(folder / "pending-sweep.json", R"({"goal":"clear","requestedAt":1e9})");
         },
         {"clearErrorBanner"}},
        {"unreadable state",
         [this] { writeTextFile(folder / "history-mode.json", "??"); },
         {"historyStateErrorBanner"}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty folder, no store and no refusals. The window of the
        // previous round was destroyed at the end of the loop body, so no pane still points to the
        // store being reset.
        fs::remove_all(folder);
        fs::create_directories(folder);
        store.reset();
        refusedTrashNames.clear();
        // Has to run before makePane, which reads the folder, and after the clean-up above, which
        // would undo it.
        c.setUp();
        auto window = makePane();
        std::set<QString> shown;
        for (const auto& name : parts())
            if (bannerNames.contains(name))
                shown.insert(name);
        EXPECT_EQ(shown, c.banners)
            << c.what << " pending: " << store->pendingSweep().has_value()
            << " files: " << testing::PrintToString(test::fileNames(folder));
    }
}

TEST_F(DictationPaneViewTest, FailureBannerFollowsTheFailureText) {
    auto window = makePane();
    EXPECT_FALSE(parts().contains("failureBanner"));
    // A null QString still counts as a text here: the optional holds a value, and the banner goes
    // by that and not by the length.
    pane->setFailureText(QString());
    EXPECT_TRUE(parts().contains("failureBanner")) << "an empty text still shows the banner";
    pane->setFailureText(QStringLiteral("The microphone is busy."));
    EXPECT_EQ(labelText("failureBannerMessage"), "The microphone is busy.");
    // The click is only expected to report through clearFailure. Taking the text away is the
    // owner's part, played here by the call with nullopt.
    findByName<QPushButton>(*pane, "failureBannerButton").click();
    EXPECT_EQ(failureCleared, 1);
    pane->setFailureText(std::nullopt);
    EXPECT_FALSE(parts().contains("failureBanner"));
}

TEST_F(DictationPaneViewTest, StateContent) {
    // Without a modeFile no mode file is written, and history then counts as on. The content is
    // compared as a whole, so an unexpected banner fails the case too.
    struct Case {
        const char* what;
        bool enabled;
        std::optional<std::string> modeFile;
        int entries;
        std::set<QString> content;
    };
    const std::vector<Case> cases = {
        {"on, no entries", true, std::nullopt, 0, {"emptyState"}},
        {"on, entries", true, std::nullopt, 2, {"entryList"}},
        {"history off", true, R"({"state":"off"})", 0, {"historyOffExplainer"}},
        {"history off with entries", true, R"({"state":"off"})", 2, {"historyOffExplainer"}},
        {"dictation off, no entries", false, std::nullopt, 0, {"disabledExplainer"}},
        {"dictation off, entries", false, std::nullopt, 2, {"disabledExplainer", "entryList"}},
        {"dictation and history off",
         false,
         R"({"state":"off"})",
         0,
         {"disabledExplainer", "historyOffExplainer"}},
        {"unreadable, entries", true, "{", 2, {"historyStateErrorBanner", "entryList"}},
        {"unreadable, none", true, "{", 0, {"historyStateErrorBanner"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The store is dropped before the new files are written, so makePane creates one that
        // reads this case's folder.
        store.reset();
        enabled = c.enabled;
        for (int i = 0; i < c.entries; ++i)
            writeEntry(folder, clock->date - 100 + i);
        if (c.modeFile)
            writeTextFile(folder / "history-mode.json", *c.modeFile);
        auto window = makePane();
        EXPECT_EQ(parts(), c.content) << c.what;
        // findChildren also returns hidden widgets, so without entries the button must not exist
        // at all. With history off it is still there when files remain, even though the list is
        // not shown.
        const auto clearButtons = pane->findChildren<QPushButton*>("clearHistoryButton");
        EXPECT_EQ(clearButtons.size(), c.entries > 0 ? 1 : 0) << c.what;
        if (!clearButtons.isEmpty()) {
            // Only the cases with the broken file "{" are invalid; an absent file or a valid "off"
            // leaves the button enabled.
            const bool invalid = c.modeFile == std::optional<std::string>("{");
            EXPECT_EQ(clearButtons[0]->isEnabled(), !invalid) << c.what;
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(clearButtons[0]->graphicsEffect());
            // ASSERT stops the test here, because the next line dereferences the pointer.
            ASSERT_NE(effect, nullptr);
            EXPECT_DOUBLE_EQ(effect->opacity(), invalid ? 0.4 : 1.0) << c.what;
        }
    }
}

TEST_F(DictationPaneViewTest, TurningOffWithEntriesLeft) {
    // With both files refused, turning history off cannot finish and stays pending with 2
    // remaining.
    refusedTrashNames = {writeEntry(folder, clock->date - 20),
                         writeEntry(folder, clock->date - 10)};
    store = makeStore();
    ASSERT_TRUE(store->requestDisable());
    auto window = makePane();
    EXPECT_EQ(labelText("pendingCleanupBannerMessage"),
              QStringLiteral("Finishing 'Turn history off' \u2014 2 entries couldn't be moved to "
                             "the Trash yet. Sorvel keeps retrying."));
    // During an unfinished turn-off the leftover entries stay visible as cards, unlike in the
    // settled "history off with entries" case above.
    EXPECT_EQ(pane->findChildren<QFrame*>(QRegularExpression("^entryCard-")).size(), 2);
    EXPECT_FALSE(parts().contains("emptyState"));
    screenshot(*window, "DictationPane-turningOff");

    // Nothing is refused any more, so the banner's button can move both files. Banner and cards
    // go, and only the explainer is left.
    refusedTrashNames.clear();
    findByName<QPushButton>(*pane, "pendingCleanupBannerButton").click();
    EXPECT_EQ(parts(), std::set<QString>{"historyOffExplainer"});
}

TEST_F(DictationPaneViewTest, BadgeAndSettingsFollowTheNextRefresh) {
    auto window = makePane();
    EXPECT_EQ(labelText("triggerBadge"), "Ctrl+Alt+D");
    badge = QStringLiteral("Hold Fn");
    enabled = false;
    EXPECT_EQ(labelText("triggerBadge"), "Ctrl+Alt+D") << "read only at a refresh";
    // The pane refreshes within this call; the checks below run without waiting for events.
    refresh.bump();
    EXPECT_EQ(labelText("triggerBadge"), "Hold Fn");
    EXPECT_TRUE(parts().contains("disabledExplainer"));
    findByName<QPushButton>(*pane, "disabledExplainerButton").click();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(DictationPaneViewTest, CardsShowTagTooltipAndKeepTheirExpansionAcrossRefreshes) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("Line %1 of a long dictation").arg(i);
    auto window = makePane();
    // Sets the entry's time back by 300 seconds. The pane measures age against the real time, so
    // the label keeps reading "5 minutes ago" until 360 seconds have passed, which leaves room for
    // a slow run.
    clock->date = wallNow() - 300;
    store->record(lines.join('\n').toStdString(), DictationOutcome::clipboardNoEditableFocus);
    const auto id = store->recent(1).front().id;
    auto& card = findByName<QFrame>(*pane, QStringLiteral("entryCard-%1").arg(id));
    EXPECT_EQ(findByName<QLabel>(card, "entryTime").text(), "5 minutes ago");
    EXPECT_FALSE(findByName<QLabel>(card, "entryTime").toolTip().isEmpty());
    EXPECT_EQ(findByName<QLabel>(card, "entryOutcomeTag").text(),
              "Wasn't pasted (no text field focused)");
    // A pointer, so that it can be aimed at the label found after the refresh further down.
    auto* text = &findByName<QLabel>(card, "entryText");
    EXPECT_EQ(text->text().count('\n'), 3) << text->text().toStdString();
    EXPECT_FALSE(text->text().contains("Line 5"));
    screenshot(*window, "DictationPane-entries");

    // A click on the text switches between the collapsed and the full form.
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_EQ(text->text(), lines.join('\n'));

    clock->date = wallNow();
    store->record("a newer one", DictationOutcome::pasted); // a refresh through the revision
    // Looked up again by entry id, because the refresh may have replaced the widgets and the old
    // pointer must not be used. The expansion therefore has to belong to the entry, not to its
    // label.
    text = &findByName<QLabel>(findByName<QFrame>(*pane, QStringLiteral("entryCard-%1").arg(id)),
                               "entryText");
    EXPECT_EQ(text->text(), lines.join('\n')) << "still expanded after the refresh";
    screenshot(*window, "DictationPane-expanded");
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_EQ(text->text().count('\n'), 3);
    QLocale::setDefault(QLocale::c());
}

TEST_F(DictationPaneViewTest, CopyPutsTheTextOnTheClipboardAndResetsFromTheFirstPress) {
    // The escapes are the UTF-8 bytes of an em dash, so the copy is also checked with text beyond
    // ASCII. The space after them ends the last escape.
    const std::string text = "Exactly this text \xE2\x80\x94 with a dash";
    writeEntry(folder, clock->date - 10, text);
    auto window = makePane();
    // Gives the clipboard other content first, so a match below can only come from the button.
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    const auto id = store->recent(1).front().id;
    // Finds the button anew at each use, so the test holds no reference to a widget that a refresh
    // might replace.
    const auto copyButton = [&]() -> QPushButton& {
        return findByName<QPushButton>(
            findByName<QFrame>(*pane, QStringLiteral("entryCard-%1").arg(id)), "copyButton");
    };
    copyButton().click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(text));
    EXPECT_EQ(copyButton().text(), "Copied");
    screenshot(*window, "DictationPane-copied");
    copyButton().click();
    // Each press queues its own reset; the second neither cancels nor delays the first.
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].first, std::chrono::milliseconds(1500));
    scheduled[0].second(); // 1.5 s after the first press
    EXPECT_EQ(copyButton().text(), "Copy");
    // The later reset finds the label already back at "Copy" and must leave it so.
    scheduled[1].second();
    EXPECT_EQ(copyButton().text(), "Copy");
}

TEST_F(DictationPaneViewTest, ClearDialogCancelAndClear) {
    writeEntry(folder, clock->date - 20);
    writeEntry(folder, clock->date - 10);
    auto window = makePane();
    // The click returns while the dialog is still open, so the test can go on to inspect it and
    // press its buttons.
    const auto openDialog = [&]() -> QMessageBox& {
        findByName<QPushButton>(*pane, "clearHistoryButton").click();
        auto& box = findByName<QMessageBox>(*pane, "clearConfirmation");
        EXPECT_TRUE(test::waitFor([&] { return box.isVisible(); }));
        EXPECT_EQ(box.windowModality(), Qt::WindowModal);
        EXPECT_EQ(box.text(), "Clear dictation history?");
        EXPECT_EQ(box.informativeText(), "All entries are moved to the Trash.");
        return box;
    };
    auto& first = openDialog();
    screenshot(first, "DictationPane-clearDialog");
    findByName<QPushButton>(first, "clearConfirmationCancel").click();
    EXPECT_EQ(store->recent(50).size(), 2u);
    EXPECT_TRUE(parts().contains("entryList"));
    // The cancelled dialog may be deleted only once events are processed. Waiting for that ensures
    // the next lookup by name finds the new dialog and not the old one.
    ASSERT_TRUE(test::waitFor(
        [&] { return pane->findChildren<QMessageBox*>("clearConfirmation").isEmpty(); }));

    auto& second = openDialog();
    findByName<QPushButton>(second, "clearConfirmationClear").click();
    EXPECT_TRUE(store->recent(50).empty());
    // With the entries gone the empty state is the only part left: no banner, no list.
    EXPECT_EQ(parts(), std::set<QString>{"emptyState"});
    screenshot(*window, "DictationPane-empty");
}

TEST_F(DictationPaneViewTest, ClearRefusedInUnreadableStateLeavesTheList) {
    writeEntry(folder, clock->date - 20);
    writeTextFile(folder / "history-mode.json", "{");
    auto window = makePane();
    screenshot(*window, "DictationPane-unreadable");
    // Calls the model directly, because the button is disabled in this state and a click would do
    // nothing.
    pane->model().clearHistory();
    EXPECT_EQ(store->recent(50).size(), 1u);
    EXPECT_TRUE(parts().contains("entryList"));
}

TEST_F(DictationPaneViewTest, AppearingRunsTheRetentionPasses) {
    auto window = makePane();
    window->hide();
    // Written while the window is hidden, after the passes of the first showing, so only the
    // second showing can remove it. Eight days is past the age at which entries are pruned.
    const auto old = writeEntry(folder, clock->date - 8 * 86400);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(fs::exists(folder / old));
}

} // namespace
} // namespace sorvel
