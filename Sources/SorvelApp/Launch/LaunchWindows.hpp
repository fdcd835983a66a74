#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace sorvel {

class AppEnvironment;
class WindowRouter;

// The windows the launch sequence may open at start, registered with the router: the
// information pack ("privacy-information", "Sorvel Privacy & Terms", 680 × 680) and, once a
// wizard can be built, the first-run window ("onboarding", OnboardingWindowContent).
//
// GUI thread only; the environment and router must outlive the registered factories' windows.
namespace LaunchWindows {

struct Request {
    AppEnvironment& environment;
    WindowRouter& windows;
    // Builds the first-run wizard; empty: "onboarding" is not registered.
    std::function<std::unique_ptr<QWidget>()> makeWizard = {};
    // Whether onboarding is complete; empty: the settings' record.
    std::function<bool()> onboardingIsComplete = {};
};

void registerWindows(const Request& request);

} // namespace LaunchWindows
} // namespace sorvel
