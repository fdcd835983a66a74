/*
 * Exercises AppDelegate purely through its public callbacks: a test builds a delegate, assigns
 * lambdas to some of its members, then checks what the delegate returns and which lambdas ran.
 * Quitting, reopening and the dock menu are each also tried with callbacks left unset, since an
 * unset callback has its own defined result. The dock menu lambdas capture locals by reference, so
 * changing a local changes what the delegate sees on its next call.
 */
#include "SorvelApp/AppDelegate.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

namespace sorvel {
namespace {

using Reply = AppDelegate::TerminateReply;

// The decision only counts when the provider reports true. The "not blocked" row has a decision of
// false, which would cancel if it were consulted, yet expects terminateNow and no question.
// Blocked with no decision callback cancels, so the default keeps the application open.
TEST(AppDelegateQuitGate, FollowsTheNotesAndTheUsersDecision) {
    const struct {
        const char* name;
        std::optional<bool> blocked;  // nothing: no provider
        std::optional<bool> decision; // nothing: no decision callback
        Reply reply;
        bool decisionAsked;
    } cases[] = {
        {"no provider", std::nullopt, true, Reply::terminateNow, false},
        {"not blocked", false, false, Reply::terminateNow, false},
        {"blocked, no decision", true, std::nullopt, Reply::terminateCancel, false},
        {"blocked, keep (Retry save / Copy notes)", true, false, Reply::terminateCancel, true},
        {"blocked, quit and lose them", true, true, Reply::terminateNow, true},
    };
    for (const auto& c : cases) {
        AppDelegate delegate;
        int asked = 0;
        // An empty optional leaves the member unassigned, which is a different case from a
        // callback that returns false.
        if (c.blocked)
            delegate.notesBlockedProvider = [blocked = *c.blocked] { return blocked; };
        if (c.decision)
            delegate.notesUnsavedQuitDecision = [&asked, quit = *c.decision] {
                ++asked;
                return quit;
            };
        EXPECT_EQ(delegate.applicationShouldTerminate(), c.reply) << c.name;
        EXPECT_EQ(asked, c.decisionAsked ? 1 : 0) << c.name;
    }
}

TEST(AppDelegateReopen, CallsOpenMainWindowAndNeverAsksForMore) {
    AppDelegate delegate;
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false)); // nothing set: nothing happens
    int opened = 0;
    delegate.openMainWindowAction = [&] { ++opened; };
    // The window opens whatever the argument is: one call with true and one with false give a
    // count of 2.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(AppDelegate::shouldHandleReopen(true));
    EXPECT_FALSE(AppDelegate::shouldHandleReopen(false));
}

// Pairs are kept in menu order, so one vector comparison checks count, order, object names and
// labels together.
std::vector<std::pair<QString, QString>> entries(QMenu& menu) {
    std::vector<std::pair<QString, QString>> result;
    for (QAction* action : menu.actions())
        result.emplace_back(action->objectName(), action->text());
    return result;
}

TEST(AppDelegateDockMenu, ListsStopAboveSettingsOnlyWhileRecording) {
    AppDelegate delegate;
    EXPECT_EQ(delegate.dockMenu(), nullptr); // before the launch sequence filled anything

    bool recording = false;
    int stops = 0, settings = 0;
    delegate.isRecordingProvider = [&] { return recording; };
    delegate.stopRecordingAction = [&] { ++stops; };
    delegate.openSettingsAction = [&] { ++settings; };

    auto idle = delegate.dockMenu();
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(entries(*idle), (std::vector<std::pair<QString, QString>>{
                                  {"dockMenuOpenSettings", "Open Settings\u2026"}}));

    // Entries are chosen while dockMenu() runs, so the flag has to change before the second menu
    // is built.
    recording = true;
    auto busy = delegate.dockMenu();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(entries(*busy), (std::vector<std::pair<QString, QString>>{
                                  {"dockMenuStopRecording", "Stop Recording"},
                                  {"dockMenuOpenSettings", "Open Settings\u2026"}}));
    EXPECT_TRUE(busy->actions()[0]->shortcut().isEmpty());

    busy->actions()[0]->trigger();
    busy->actions()[1]->trigger();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(settings, 1);

    // Chosen from a menu built while recording, after the recording ended: nothing happens.
    recording = false;
    busy->actions()[0]->trigger();
    EXPECT_EQ(stops, 1);
}

// The callback that is set need not be the one whose entry appears: only the stop action exists
// here, yet the single entry is the settings one.
TEST(AppDelegateDockMenu, AnyOneCallbackMakesAMenuAndMissingOnesDoNothing) {
    AppDelegate delegate;
    int stops = 0;
    delegate.stopRecordingAction = [&] { ++stops; };
    auto menu = delegate.dockMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1); // no provider counts as not recording
    menu->actions()[0]->trigger();        // no settings action: nothing
    delegate.dockMenuStopRecording();     // not recording: the stop action is not called
    EXPECT_EQ(stops, 0);
}

} // namespace
} // namespace sorvel
