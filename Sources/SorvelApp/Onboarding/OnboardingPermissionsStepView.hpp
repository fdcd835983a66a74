#pragma once

#include <QWidget>

class QLabel;

namespace sorvel {

class OnboardingFlow;

// The permissions page: the shared guidance for the meeting permissions (microphone, system
// audio, notifications; never the dictation ones) and, once the step was skipped, a reminder.
//
// GUI thread only. The flow must outlive the page.
class OnboardingPermissionsStepView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPermissionsStepView(OnboardingFlow& flow, QWidget* parent = nullptr);

private:
    OnboardingFlow& flow_;
    QLabel* skippedNotice_ = nullptr;
};

} // namespace sorvel
