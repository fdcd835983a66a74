/*
 * Stacks the permission guidance above a notice whose visibility follows the flow's skipped flag,
 * with a stretch keeping both at the top.
 */
#include "SorvelApp/Onboarding/OnboardingPermissionsStepView.hpp"

#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceView.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvel {

OnboardingPermissionsStepView::OnboardingPermissionsStepView(OnboardingFlow& flow, QWidget* parent)
    : QWidget(parent), flow_(flow) {
    setObjectName(QStringLiteral("onboardingPermissionsStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new PermissionGuidanceView(flow_.permissionGuidance(), false, false, this));
    skippedNotice_ = ThemeStyle::label(
        QStringLiteral("You skipped meeting permissions. Return to Setup & Permissions in "
                       "Settings before recording."),
        QStringLiteral("permissionsSkippedNotice"), Theme::accent().color(),
        ThemeStyle::caption(font()), this);
    layout->addWidget(skippedNotice_);
    layout->addStretch(1);
    // The signal reports only later changes, so the same lambda is also run once by hand to set
    // the first state. Passing this as the connection's context drops the connection with the
    // page, which matters because the flow lives longer.
    const auto follow = [this] { skippedNotice_->setVisible(flow_.permissionsSkipped()); };
    connect(&flow_, &OnboardingFlow::permissionsSkippedChanged, this, follow);
    follow();
}

} // namespace sorvel
