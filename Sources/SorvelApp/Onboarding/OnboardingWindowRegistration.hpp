#pragma once

#include <QWidget>

#include <memory>

namespace sorvel {

class AppEnvironment;
class WindowRouter;

// The first-run wizard over the environment's flow, at its ideal size. The environment must
// outlive it.
std::unique_ptr<QWidget> makeOnboardingWizard(AppEnvironment& environment);

// Registers the "onboarding" window as the bare wizard (see makeOnboardingWizard).
void registerOnboardingWindow(WindowRouter& windows, AppEnvironment& environment);

} // namespace sorvel
