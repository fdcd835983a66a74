/*
 * Hands the router one factory for each launch window whose needs are met: the information pack
 * needs a legal notice store, the first-run window a wizard builder. The factories capture
 * pointers and copies, not the request itself, so they can run after it is gone.
 */
#include "SorvelApp/Launch/LaunchWindows.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Feedback/LegalInformationWindow.hpp"
#include "SorvelApp/Launch/OnboardingWindowContent.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel::LaunchWindows {

void registerWindows(const Request& request) {
    AppEnvironment* environment = &request.environment;
    WindowRouter* windows = &request.windows;
    const QString privacyId = QString::fromLatin1(WindowRouter::privacyInformationId);
    if (LegalNoticeStore* store = environment->legalNoticeStore()) {
        windows->registerWindow(privacyId, [environment, windows, store, privacyId] {
            return std::make_unique<LegalInformationWindow>(LegalInformationWindow::Request{
                .store = store,
                .settings = &environment->settings(),
                .dismissWindow = [windows, privacyId] { windows->close(privacyId); },
            });
        });
    }
    // The first-run window has to stay last in this function, because a missing wizard builder
    // returns here.
    if (!request.makeWizard)
        return;
    std::function<bool()> isComplete = request.onboardingIsComplete;
    if (!isComplete)
        isComplete = [environment] { return environment->settings().hasCompletedOnboarding(); };
    const QString onboardingId = QString::fromLatin1(WindowRouter::onboardingId);
    windows->registerWindow(onboardingId, [environment, windows, isComplete, onboardingId,
                                           makeWizard = request.makeWizard] {
        auto content =
            std::make_unique<OnboardingWindowContent>(OnboardingWindowContent::Dependencies{
                .showOnboarding = [isComplete] { return !isComplete(); },
                .makeWizard = makeWizard,
                .closeOnboarding = [windows, onboardingId] { windows->close(onboardingId); },
                .openMain = [windows] { windows->open(QString::fromLatin1(WindowRouter::mainId)); },
            });
        // The signal is only a prompt: the content asks isComplete again, so a custom predicate
        // must already give its new answer when the signal fires. With content as the receiver,
        // the connection ends when the content is destroyed.
        QObject::connect(&environment->onboardingFlow(), &OnboardingFlow::isCompleteChanged,
                         content.get(), &OnboardingWindowContent::showOnboardingChanged);
        return content;
    });
}

} // namespace sorvel::LaunchWindows
