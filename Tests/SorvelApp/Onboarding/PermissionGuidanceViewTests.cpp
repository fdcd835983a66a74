/*
 * Builds the real PermissionGuidanceView on a model with scripted answers and checks what its
 * widgets show. Answers come from a table, clicks go in through widgets found by object name, and
 * results are read back from labels, button states and the number of queries made. Refreshes may
 * need the event loop to run, hence the waits on that number. The scripted object and the model
 * are declared before the view and so outlive it.
 */
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceView.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace sorvel::test {
namespace {

using Case = PermissionAuthorization::Case;
using Kind = PermissionKind;

// Answers queries from a table and counts them; a request can be held open by the test.
struct ScriptedOperations {
    std::map<Kind, PermissionAuthorization> answers;
    // Never reset during a test. The waits compare it with a running total, so a surplus query
    // makes a later wait miss its number.
    int queries = 0;
    bool holdRequests = false;
    QTimer requestGate;

    PermissionGuidanceModel::Operations operations() {
        requestGate.setSingleShot(true);
        return {
            .query = [this](Kind kind) -> QCoro::Task<PermissionAuthorization> {
                ++queries;
                const auto found = answers.find(kind);
                co_return found == answers.end() ? PermissionAuthorization(Case::needsAccess)
                                                 : found->second;
            },
            .request = [this](Kind) -> QCoro::Task<bool> {
                // A coroutine lambda reaches this through its closure, not through a copy in its
                // own frame, so code added behind the co_await would need the closure to be still
                // alive.
                if (holdRequests)
                    co_await test::nextTimeout(requestGate);
                co_return true;
            },
            .openSettings = [](Kind) { return false; },
            .revealApp = [](const QUrl&) {},
        };
    }
};

// Without a name the view falls back to "Unknown app". The long path gives the whole-path check
// something that could be cut.
PermissionAppIdentity identity(std::optional<QString> name) {
    return PermissionAppIdentity(
        name, QStringLiteral("com.sorvel.app"), QStringLiteral("0.9.0"), QStringLiteral("1"),
        QUrl::fromLocalFile(QStringLiteral("/home/someone/Applications/a-rather-long-folder-name/"
                                           "another-deep-folder/sorvel-build-output/bin/sorvel")));
}

// Role, dot and raw kind value. The view has to set its object names in the same form, or the
// lookups find nothing.
QString name(const char* role, Kind kind) {
    return QString::fromLatin1(role) + "." + PermissionKinds::rawValue(kind);
}

// Goes by the existence of a card widget, not by its visibility, and lists kinds in allCases
// order, so the result says nothing about the order on screen.
std::vector<Kind> shownCards(const QWidget& view) {
    std::vector<Kind> kinds;
    for (Kind kind : PermissionKinds::allCases)
        if (!view.findChildren<QWidget*>(name("permissionCard", kind)).isEmpty())
            kinds.push_back(kind);
    return kinds;
}

// Each trigger asks for all shown kinds again: 3 on show, then 5 each for the flag change, the
// click on a single card's re-check button and the return to the application. That makes 3, 8, 13
// and 18.
TEST(PermissionGuidanceViewTest, cardsFollowTheFlagsAndRefreshWhenTheyChange) {
    ScriptedOperations script;
    PermissionGuidanceModel model(script.operations(), identity(QStringLiteral("Sorvel")));
    PermissionGuidanceView view(model, false, true);
    EXPECT_EQ(shownCards(view),
              (std::vector<Kind>{Kind::microphone, Kind::systemAudio, Kind::notifications}));
    view.show();
    ASSERT_TRUE(waitFor([&] { return script.queries == 3; })) << "showing re-checks";

    view.setFlags(true, true);
    EXPECT_EQ(shownCards(view).size(), 5u);
    ASSERT_TRUE(waitFor([&] { return script.queries == 8; })) << "a flag change re-checks";

    findByName<QPushButton>(view, name("recheckButton", Kind::notifications)).click();
    ASSERT_TRUE(waitFor([&] { return script.queries == 13; }));

    // Coming back to the application re-checks without a click.
    QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    ASSERT_TRUE(waitFor([&] { return script.queries == 18; }));
}

TEST(PermissionGuidanceViewTest, cardsShowStatusAndTheirButtons) {
    ScriptedOperations script;
    script.answers = {{Kind::microphone, Case::authorized},
                      {Kind::systemAudio, Case::needsAccess},
                      {Kind::notifications, Case::restricted}};
    PermissionGuidanceModel model(script.operations(), identity(QStringLiteral("Sorvel")));
    PermissionGuidanceView view(model, false, false);
    auto& micAllow = findByName<QPushButton>(view, name("allowAccessButton", Kind::microphone));
    // isHidden looks at the widget's own hide flag, so it can be checked before show(), when
    // isVisible would be false for all of them.
    EXPECT_FALSE(micAllow.isHidden()) << "a kind without state can be asked for";
    EXPECT_EQ(findByName<QLabel>(view, name("status", Kind::microphone)).text(), "Not checked");
    EXPECT_EQ(findByName<QLabel>(view, name("statusSymbol", Kind::microphone))
                  .property(SymbolPainter::nameProperty),
              "circle");

    view.show();
    ASSERT_TRUE(waitFor([&] { return script.queries == 3; }));
    EXPECT_TRUE(micAllow.isHidden());
    EXPECT_EQ(findByName<QLabel>(view, name("statusSymbol", Kind::microphone))
                  .property(SymbolPainter::nameProperty),
              "checkmark.circle.fill");
    // A restricted kind offers no request, so its button goes, while its symbol is the same circle
    // as for an unchecked kind.
    EXPECT_TRUE(
        findByName<QPushButton>(view, name("allowAccessButton", Kind::notifications)).isHidden());
    EXPECT_EQ(findByName<QLabel>(view, name("statusSymbol", Kind::notifications))
                  .property(SymbolPainter::nameProperty),
              "circle");
    EXPECT_EQ(findByName<QLabel>(view, name("illustrationCaption", Kind::notifications)).text(),
              "Settings → Notifications");

    // The repair steps: only on system audio while unconfirmed, closed at first.
    auto& repair = findByName<QWidget>(view, name("repairDisclosure", Kind::systemAudio));
    EXPECT_FALSE(repair.isHidden());
    auto& guidance = findByName<QWidget>(view, name("repairGuidance", Kind::systemAudio));
    EXPECT_TRUE(guidance.isHidden());
    findByName<QToolButton>(view, name("repairToggle", Kind::systemAudio)).click();
    EXPECT_FALSE(guidance.isHidden());

    // While a request runs, every card's "Allow access…" is disabled; the rest stays usable.
    script.holdRequests = true;
    auto& audioAllow = findByName<QPushButton>(view, name("allowAccessButton", Kind::systemAudio));
    audioAllow.click();
    ASSERT_TRUE(waitFor([&] { return model.requesting().has_value(); }));
    EXPECT_FALSE(audioAllow.isEnabled());
    EXPECT_TRUE(
        findByName<QPushButton>(view, name("openSettingsButton", Kind::systemAudio)).isEnabled());
    EXPECT_TRUE(findByName<QPushButton>(view, name("recheckButton", Kind::microphone)).isEnabled());
    // Changed while the request is open: the first query has already read needsAccess, and the
    // follow-up will read authorized.
    script.answers[Kind::systemAudio] = Case::authorized;
    // The request must already be waiting on the gate. A timeout that fired earlier would go
    // unseen, and the request would stay open.
    script.requestGate.start(0);
    ASSERT_TRUE(waitFor([&] { return !model.requesting().has_value(); }));
    EXPECT_TRUE(repair.isHidden()) << "granted: no repair help";

    // The scripted openSettings always returns false, so the click brings up an error line even on
    // an authorized kind.
    findByName<QPushButton>(view, name("openSettingsButton", Kind::microphone)).click();
    auto& error = findByName<QLabel>(view, name("errorLine", Kind::microphone));
    EXPECT_FALSE(error.isHidden());
    EXPECT_EQ(error.text(), PermissionGuidanceModel::settingsFailedText(Kind::microphone));
}

// The missing name has to be replaced inside sentences as well as in labels of its own. The view
// is neither shown nor refreshed, so these texts must be in place from construction.
TEST(PermissionGuidanceViewTest, aCopyWithoutANameIsUnknownAppEverywhere) {
    ScriptedOperations script;
    PermissionGuidanceModel model(script.operations(), identity(std::nullopt));
    PermissionGuidanceView view(model, false, false);
    EXPECT_TRUE(findByName<QLabel>(view, "guidanceFooter").text().contains("reopen Unknown app,"));
    EXPECT_EQ(findByName<QLabel>(view, name("mockRowName", Kind::microphone)).text(),
              "Unknown app");
    EXPECT_TRUE(findByName<QLabel>(view, name("repairStep1", Kind::systemAudio))
                    .text()
                    .contains("Then quit Unknown app completely"));
    EXPECT_EQ(findByName<QLabel>(view, "identityName").text(), "Unknown app");
    EXPECT_EQ(findByName<QTextEdit>(view, "identityPath").toPlainText(),
              model.appIdentity().bundleURL.toLocalFile())
        << "the path is shown whole";
}

// Saves a picture with four different states, an open repair section and a settings error. The
// test proves that the file could be written; the pixels are not compared.
TEST(PermissionGuidanceViewTest, Screenshot) {
    ScriptedOperations script;
    script.answers = {{Kind::microphone, Case::authorized},
                      {Kind::systemAudio, Case::denied},
                      {Kind::accessibility, Case::needsAccess},
                      {Kind::inputMonitoring, Case::restricted},
                      {Kind::notifications, Case::needsAccess}};
    PermissionGuidanceModel model(script.operations(), identity(QStringLiteral("Sorvel")));
    PermissionGuidanceView view(model, true, true);
    view.resize(560, 1900);
    view.show();
    ASSERT_TRUE(waitFor([&] { return script.queries == 5; }));
    findByName<QToolButton>(view, name("repairToggle", Kind::systemAudio)).click();
    findByName<QPushButton>(view, name("openSettingsButton", Kind::notifications)).click();
    QCoreApplication::processEvents();
    // Wrapped text can make the height depend on the width, so the height is asked for at 560, and
    // only after the repair steps and the error line have been added.
    view.resize(560,
                view.hasHeightForWidth() ? view.heightForWidth(560) : view.sizeHint().height());
    QCoreApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(view.grab().save(folder + "/PermissionGuidanceView.png"));
}

} // namespace
} // namespace sorvel::test
