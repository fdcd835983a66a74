#pragma once

namespace sorvel {

class AppEnvironment;
class WindowRouter;

// Registers the "onboarding" window: the wizard over the environment's flow, at its ideal size.
// The environment must outlive the router's windows.
void registerOnboardingWindow(WindowRouter& windows, AppEnvironment& environment);

} // namespace sorvel
