/*
 * Hosts the first-run wizard or stays an empty transparent view, a choice made once in the
 * constructor. After that, showOnboardingChanged compares the current answer with the stored one
 * and, once onboarding is done, hides the wizard and moves on to the main window.
 */
#include "SorvelApp/Launch/OnboardingWindowContent.hpp"

#include <QVBoxLayout>

namespace sorvel {

OnboardingWindowContent::OnboardingWindowContent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
    setObjectName(QStringLiteral("onboarding"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lastShowOnboarding_ = dependencies_.showOnboarding && dependencies_.showOnboarding();
    if (lastShowOnboarding_ && dependencies_.makeWizard) {
        std::unique_ptr<QWidget> wizard = dependencies_.makeWizard();
        if (wizard) {
            wizard_ = wizard.release();
            layout->addWidget(wizard_);
            setWindowTitle(wizard_->windowTitle());
        }
    }
    if (wizard_.isNull())
        setAttribute(Qt::WA_TranslucentBackground);
}

void OnboardingWindowContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appeared_ = true;
}

void OnboardingWindowContent::showOnboardingChanged() {
    const bool now = dependencies_.showOnboarding && dependencies_.showOnboarding();
    // Storing the new value before the callbacks run makes a repeated notification a no-op; only a
    // change from true to false gets past the next check.
    const bool before = std::exchange(lastShowOnboarding_, now);
    if (before == now || now)
        return;
    if (wizard_)
        wizard_->hide();
    // Completion before the first show hides the wizard but neither closes nor opens a window.
    if (!appeared_)
        return;
    if (dependencies_.closeOnboarding)
        dependencies_.closeOnboarding();
    if (dependencies_.openMain)
        dependencies_.openMain();
}

} // namespace sorvel
