#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"
#include "SorvelApp/Platform/AccessibilityTrustProbe.hpp"
#include "SorvelApp/Platform/InputDeviceAccessProbe.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace sorvel::test {
namespace {

TEST(PreflightProbeWithXServer, trustFollowsTheDisplaysTestExtension) {
    // This test's own X server offers XTEST; a second one started without it does not.
    const QString ownDisplay = qEnvironmentVariable("DISPLAY");
    ASSERT_FALSE(ownDisplay.isEmpty()) << "the test needs its X server";
    EXPECT_TRUE(AccessibilityTrustProbe::isTrusted({.x11Display = ownDisplay}));

    TemporaryDirectory folder("xvfb");
    const auto numberFile = folder.path() / "display";
    ChildProcess server("exec Xvfb -displayfd 3 -extension XTEST -nolisten tcp 3>'" +
                        numberFile.string() + "' 2>/dev/null");
    std::string number;
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream in(numberFile);
        return static_cast<bool>(std::getline(in, number)) && !number.empty();
    })) << "Xvfb did not start";
    const QString display = QStringLiteral(":") + QString::fromStdString(number);
    EXPECT_FALSE(AccessibilityTrustProbe::isTrusted({.x11Display = display}));

    EXPECT_TRUE(AccessibilityTrustProbe::isTrusted({.waylandDisplay = QStringLiteral("wayland-0")}))
        << "Wayland without X11 delivers through the clipboard";
    EXPECT_FALSE(AccessibilityTrustProbe::isTrusted({}));
    EXPECT_FALSE(AccessibilityTrustProbe::isTrusted({.x11Display = QStringLiteral(":4999")}));
}

TEST(PreflightProbeTest, inputAccessNeedsAKeyboardNode) {
    TemporaryDirectory folder("input");
    const QString path = QString::fromStdString(folder.path().string());
    EXPECT_FALSE(InputDeviceAccessProbe::canReadKeyboard(path));
    writeTextFile(folder.path() / "event0", "not a device");
    EXPECT_FALSE(InputDeviceAccessProbe::canReadKeyboard(path)) << "a plain file answers no ioctl";
    EXPECT_FALSE(InputDeviceAccessProbe::canReadKeyboard(path + "/missing"));
}

TEST(PreflightProbeTest, accessibilityRequestOpensTheSettingsPlace) {
    StubPrograms stubs;
    const auto programs = SystemSettingsOpener::programs(SystemSettingsPlace::accessibility);
    ASSERT_FALSE(programs.empty());
    stubs.add(programs.front().program.toStdString());
    ScopedPath path(stubs.folder().string());

    AccessibilityPreflight preflight({.trustedCheck = [] { return false; }});
    preflight.requestAccessAndDeepLink();
    ASSERT_TRUE(waitFor([&] { return !stubs.calls().empty(); }));
    std::vector<std::string> expected{programs.front().program.toStdString()};
    for (const QString& argument : programs.front().arguments)
        expected.push_back(argument.toStdString());
    EXPECT_EQ(stubs.calls().front(), expected);
    preflight.stopMonitoring();
}

} // namespace
} // namespace sorvel::test
