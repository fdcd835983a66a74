// The settings opener against stand-in settings programs on a private PATH: each place starts
// the first of its programs that is there, with exactly its arguments, and reports failure
// when none is.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Platform/InputMonitoringHelpDialog.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <string>
#include <vector>

namespace sorvel::test {
namespace {

using Place = SystemSettingsPlace;
using Call = std::vector<std::string>;

const char* placeName(Place place) {
    switch (place) {
    case Place::soundInput:
        return "soundInput";
    case Place::soundOutput:
        return "soundOutput";
    case Place::accessibility:
        return "accessibility";
    case Place::notifications:
        return "notifications";
    case Place::inputMonitoring:
        return "inputMonitoring";
    }
    return "?";
}

struct PlaceCase {
    Place place;
    std::vector<std::string> installed;
    Call expected; // empty: nothing starts and open() answers false
};

void PrintTo(const PlaceCase& value, std::ostream* out) {
    *out << placeName(value.place) << " with";
    for (const auto& name : value.installed)
        *out << ' ' << name;
}

const std::string gnome = "gnome-control-center";
const std::string plasma = "systemsettings";
const std::string pavucontrol = "pavucontrol";

int helpDialogCount() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->objectName() == "inputMonitoringHelpDialog" ? 1 : 0;
    return count;
}

class SystemSettingsPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SystemSettingsPlaceTest, StartsTheFirstProgramOnPathWithItsArguments) {
    const PlaceCase& current = GetParam();
    StubPrograms stubs;
    for (const auto& name : current.installed)
        stubs.add(name);
    ScopedPath path(stubs.folder().string());

    SystemSettingsOpener opener;
    const bool opened = opener.open(current.place);

    if (current.expected.empty()) {
        EXPECT_FALSE(opened);
        EXPECT_TRUE(stubs.calls().empty());
        return;
    }
    ASSERT_TRUE(opened);
    ASSERT_TRUE(waitFor([&] { return !stubs.calls().empty(); }));
    EXPECT_THAT(stubs.calls(), ::testing::ElementsAre(current.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Places, SystemSettingsPlaceTest,
    ::testing::Values(
        PlaceCase{Place::soundInput, {gnome, plasma, pavucontrol}, {gnome, "sound"}},
        PlaceCase{Place::soundInput, {plasma, pavucontrol}, {plasma, "kcm_pulseaudio"}},
        PlaceCase{Place::soundInput, {pavucontrol}, {pavucontrol, "--tab=4"}},
        PlaceCase{Place::soundOutput, {gnome, plasma, pavucontrol}, {gnome, "sound"}},
        PlaceCase{Place::soundOutput, {plasma, pavucontrol}, {plasma, "kcm_pulseaudio"}},
        PlaceCase{Place::soundOutput, {pavucontrol}, {pavucontrol, "--tab=3"}},
        PlaceCase{Place::accessibility, {gnome, plasma}, {gnome, "universal-access"}},
        PlaceCase{Place::accessibility, {plasma, pavucontrol}, {plasma, "kcm_access"}},
        PlaceCase{Place::accessibility, {pavucontrol}, {}},
        PlaceCase{Place::notifications, {gnome, plasma}, {gnome, "notifications"}},
        PlaceCase{Place::notifications, {plasma}, {plasma, "kcm_notifications"}},
        PlaceCase{Place::notifications, {pavucontrol}, {}}));

TEST(SystemSettingsOpenerTest, TriesEveryProgramOfAPlaceInOrderWhileNoneStarts) {
    StubPrograms stubs;
    for (const auto& name : {gnome, plasma, pavucontrol})
        stubs.add(name);
    ScopedPath path(stubs.folder().string());

    std::vector<Call> attempts;
    SystemSettingsOpener opener(
        {.startDetached = [&](const QString& executable, const QStringList& arguments) {
            Call call{executable.toStdString()};
            for (const QString& argument : arguments)
                call.push_back(argument.toStdString());
            attempts.push_back(call);
            return false;
        }});

    EXPECT_FALSE(opener.open(Place::soundInput));
    const std::string folder = stubs.folder().string() + "/";
    EXPECT_THAT(attempts, ::testing::ElementsAre(Call{folder + gnome, "sound"},
                                                 Call{folder + plasma, "kcm_pulseaudio"},
                                                 Call{folder + pavucontrol, "--tab=4"}));
}

TEST(SystemSettingsOpenerTest, SkipsAFileThatIsNotExecutable) {
    StubPrograms stubs;
    stubs.addNonExecutable(gnome);
    stubs.add(plasma);
    ScopedPath path(stubs.folder().string());

    SystemSettingsOpener opener;
    ASSERT_TRUE(opener.open(Place::notifications));
    ASSERT_TRUE(waitFor([&] { return !stubs.calls().empty(); }));
    EXPECT_THAT(stubs.calls(), ::testing::ElementsAre(Call{plasma, "kcm_notifications"}));
}

TEST(SystemSettingsOpenerTest, AnEmptyPathOpensNothing) {
    StubPrograms stubs;
    stubs.add(gnome);
    ScopedPath path("");

    SystemSettingsOpener opener;
    for (Place place :
         {Place::soundInput, Place::soundOutput, Place::accessibility, Place::notifications})
        EXPECT_FALSE(opener.open(place)) << placeName(place);
    EXPECT_TRUE(stubs.calls().empty());
}

TEST(SystemSettingsOpenerTest, RelativePathEntriesAreNeverSearched) {
    StubPrograms stubs;
    stubs.add(gnome);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(stubs.folder().string())));
    ScopedPath path(".::");

    EXPECT_TRUE(SystemSettingsOpener::findOnPath(QString::fromStdString(gnome)).isEmpty());
    SystemSettingsOpener opener;
    EXPECT_FALSE(opener.open(Place::notifications));
}

TEST(SystemSettingsOpenerTest, InputMonitoringShowsOneHelpDialogAndNoProgram) {
    StubPrograms stubs;
    for (const auto& name : {gnome, plasma, pavucontrol})
        stubs.add(name);
    ScopedPath path(stubs.folder().string());

    SystemSettingsOpener opener;
    EXPECT_TRUE(opener.open(Place::inputMonitoring));
    auto& dialog = findWidgetByName<InputMonitoringHelpDialog>("inputMonitoringHelpDialog");
    EXPECT_TRUE(dialog.isVisible());

    // A second request brings the same dialog forward rather than stacking another.
    EXPECT_TRUE(opener.open(Place::inputMonitoring));
    EXPECT_EQ(&findWidgetByName<InputMonitoringHelpDialog>("inputMonitoringHelpDialog"), &dialog);
    EXPECT_TRUE(stubs.calls().empty());

    // Closed, it is gone; the next request builds a new one.
    dialog.close();
    ASSERT_TRUE(waitFor([] { return helpDialogCount() == 0; }));
    EXPECT_TRUE(opener.open(Place::inputMonitoring));
    EXPECT_TRUE(
        findWidgetByName<InputMonitoringHelpDialog>("inputMonitoringHelpDialog").isVisible());
}

} // namespace
} // namespace sorvel::test
