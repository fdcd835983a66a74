#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace sorvel {

class DataFlowExplanation;
class LegalDocumentsView;
class OnboardingFlow;

// The last page: the data-flow explanation with the personal-notes switch, the consent notice,
// a warning when permissions were skipped, the first-recording instructions, the information
// pack (only with a legal-notice store). Back and "Open Sorvel" are the wizard's fixed bar, so
// they stay in sight however long the page is. The switch here and the one in the pack's sheet
// both edit the flow's choice, so they always agree. Showing the page marks the pack shown.
//
// GUI thread only. The flow must outlive the page.
class OnboardingConsentStepView : public QWidget {
    Q_OBJECT
public:
    // Builds the first-recording checklist's instructions block; empty: none is shown.
    using InstructionsFactory = std::function<QWidget*(QWidget* parent)>;

    OnboardingConsentStepView(OnboardingFlow& flow, const InstructionsFactory& makeInstructions,
                              QWidget* parent = nullptr);

    // The documents sheet while it is open, else null.
    QDialog* documentsSheet() const { return sheet_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildPermissionsSkippedWarning(const QFont& base);
    void showDocuments();
    void followChoice();

    OnboardingFlow& flow_;
    DataFlowExplanation* explanation_ = nullptr;
    QPointer<QDialog> sheet_;
    QPointer<LegalDocumentsView> documents_;
};

} // namespace sorvel
