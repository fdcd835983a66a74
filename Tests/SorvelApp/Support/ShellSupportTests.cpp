/*
 * Checks three small parts of the application shell from the outside: the text for a span of
 * seconds, the choice and wording of the dock menu entries, and the dialog that tells how to
 * update. The first two are plain calls whose results are compared directly. The dialog is a real
 * widget with a lifetime: there is none until a check is made, a second check reuses it, and it is
 * gone once it is closed and its deferred deletion has run.
 */
#include "SorvelApp/Support/DockMenu.hpp"
#include "SorvelApp/Support/ElapsedTime.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"

#include "AppSupport/WidgetLookup.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>

namespace sorvel {
namespace {

TEST(ElapsedTime, FormatsMinutesBelowAnHourAndHoursFromThere) {
    // The rows sit on both sides of each change of format: 3599 still reads as minutes and
    // seconds, 3600 gains an hours field. A negative span reads as zero, and hours do not wrap at
    // a day: 90061 is 25 * 3600 + 61, hence 25:01:01.
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {-5, "0:00"},        {0, "0:00"},         {59, "0:59"},          {60, "1:00"},
        {245, "4:05"},       {3599, "59:59"},     {3600, "1:00:00"},     {3661, "1:01:01"},
        {45296, "12:34:56"}, {90061, "25:01:01"}, {360000, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedTime::string(c.seconds), c.text) << c.seconds;
}

TEST(DockMenu, OffersStopOnlyWhileRecording) {
    EXPECT_EQ(DockMenu::dockMenuEntries(false),
              std::vector<DockMenuEntry>{DockMenuEntry::openSettings});
    EXPECT_EQ(
        DockMenu::dockMenuEntries(true),
        (std::vector<DockMenuEntry>{DockMenuEntry::stopRecording, DockMenuEntry::openSettings}));
    EXPECT_TRUE(DockMenu::shouldExecuteStop(true));
    EXPECT_FALSE(DockMenu::shouldExecuteStop(false));
    EXPECT_EQ(DockMenu::title(DockMenuEntry::stopRecording), "Stop Recording");
    EXPECT_EQ(DockMenu::title(DockMenuEntry::openSettings), "Open Settings\u2026");
}

TEST(UpdaterController, CheckShowsTheVersionAndHowThisCheckoutIsUpdatedOnce) {
    UpdaterController updater(QStringLiteral("0.1.0"), "/home/ana/src/sorvel");
    EXPECT_EQ(updater.dialog(), nullptr);
    updater.checkForUpdates();
    updater.checkForUpdates(); // a second check brings the same dialog forward
    auto& dialog = test::findWidgetByName<QMessageBox>(QStringLiteral("updaterDialog"));
    EXPECT_EQ(&dialog, updater.dialog());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(dialog.text(), QStringLiteral("You are running Sorvel 0.1.0."));
    EXPECT_EQ(dialog.informativeText(),
              QStringLiteral("This copy was built from the sources in /home/ana/src/sorvel by "
                             "scripts/run.sh. To update it, bring the sources in that folder up "
                             "to date, quit Sorvel and run scripts/run.sh there again."));

    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(dialog.grab().save(folder + "/UpdaterDialog.png"));

    test::findByName<QAbstractButton>(dialog, QStringLiteral("updaterDialogOkButton")).click();
    // No event loop runs here, so the deletion that closing the dialog posts has to be delivered
    // by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(updater.dialog(), nullptr);
}

TEST(UpdaterController, NamesTheCheckoutThisProgramWasBuiltFrom) {
    UpdaterController updater(QStringLiteral("0.1.0"));
    updater.checkForUpdates();
    ASSERT_NE(updater.dialog(), nullptr);
    // The folder is looked up on disk, so the test needs the checkout to be still where the
    // program was built.
    const QString checkout =
        QString::fromStdString(AppRuntimeConfiguration::sourceRepository().string());
    EXPECT_TRUE(QDir(checkout).exists(QStringLiteral("scripts/run.sh"))) << checkout.toStdString();
    EXPECT_TRUE(updater.dialog()->informativeText().contains(" in " + checkout + " by "))
        << updater.dialog()->informativeText().toStdString();
}

} // namespace
} // namespace sorvel
