#pragma once

#include "SorvelApp/Onboarding/OnboardingConsentStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingVaultStepView.hpp"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QScrollArea;

namespace sorvel {

class DesktopOpener;
class OnboardingFlow;

// The whole first-run wizard: the current step's page in a scroll area, a 1-pixel rule and the
// fixed Back / Skip / Next bar below it (buttons that do not apply are left out; on the consent
// step Next gives way to "Open Sorvel", which finishes the wizard).
// The page is built anew on every step change, so a page's typed state ends with its step.
// Shown, it re-reads the personal-notes choice, and again whenever that setting changes.
//
// GUI thread only. The flow and the services must outlive the view.
class OnboardingRootView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        OnboardingFlow& flow;
        // Opens the API documentation link.
        DesktopOpener& desktopOpener;
        // Empty: the folder dialog.
        OnboardingVaultStepView::FolderChooser chooseFolder = {};
        // The first-recording instructions on the consent page; empty: none.
        OnboardingConsentStepView::InstructionsFactory makeChecklistInstructions = {};
    };

    explicit OnboardingRootView(Dependencies dependencies, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {580, 660}; }
    QSize minimumSizeHint() const override { return {500, 520}; }

    // The page of the current step.
    QWidget* page() const { return page_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPage();
    void renderBar();

    Dependencies dependencies_;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> page_;
    QWidget* bar_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
};

} // namespace sorvel
