#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace sorvel {

// The content of the "onboarding" window: the first-run wizard while onboarding is not
// complete, otherwise an empty transparent view. When onboarding becomes complete after the
// window was shown (not for the value it had when built), the window closes and "main" opens;
// becoming incomplete again changes nothing.
//
// GUI thread only.
class OnboardingWindowContent : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        // True while onboarding is not complete.
        std::function<bool()> showOnboarding;
        // Builds the wizard.
        std::function<std::unique_ptr<QWidget>()> makeWizard;
        // Close "onboarding" and open "main".
        std::function<void()> closeOnboarding;
        std::function<void()> openMain;
    };

    explicit OnboardingWindowContent(Dependencies dependencies, QWidget* parent = nullptr);

    // Call whenever the onboarding flow's completion may have changed.
    void showOnboardingChanged();

    QWidget* wizard() const { return wizard_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Dependencies dependencies_;
    bool appeared_ = false;
    bool lastShowOnboarding_ = false;
    QPointer<QWidget> wizard_;
};

} // namespace sorvel
