/*
 * Builds the wizard's closing page and keeps its personal-notes switch in step with the flow. A
 * switch, here or in the documents sheet, writes its value to the flow; the flow's change signal
 * then runs followChoice(), which pushes the value back into both places. The documents sheet is
 * created on demand and destroyed on closing, so it is held through guarded pointers that turn
 * null by themselves. The flow's legal-notice store is optional, and each use of it allows for
 * null.
 */
#include "SorvelApp/Onboarding/OnboardingConsentStepView.hpp"

#include "SorvelApp/Feedback/DataFlowExplanation.hpp"
#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

// The skipped-permissions warning and the documents button are decided once, while the page is
// being built. A later change of either condition in the flow neither adds nor removes them.
OnboardingConsentStepView::OnboardingConsentStepView(OnboardingFlow& flow,
                                                     const InstructionsFactory& makeInstructions,
                                                     QWidget* parent)
    : QWidget(parent), flow_(flow) {
    setObjectName(QStringLiteral("onboardingConsentStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const QFont base = font();

    layout->addWidget(ThemeStyle::label(QStringLiteral("Make your first note"),
                                        QStringLiteral("consentTitle"), Theme::wizardText().color(),
                                        ThemeStyle::title2(base), this));
    // The starting value comes from the flow, and the callback only writes to the flow. The
    // connection at the end of the constructor brings the result back to the switch.
    explanation_ = new DataFlowExplanation(
        flow_.includePersonalNotesInSummary(),
        [this](bool include) { flow_.setIncludePersonalNotesInSummary(include); }, this);
    layout->addWidget(explanation_);
    layout->addWidget(
        ThemeStyle::label(QStringLiteral("Inform everyone you record and obtain any permission "
                                         "required for your meeting. Your system permissions "
                                         "and this setup do not provide their consent."),
                          QStringLiteral("consentNotice"), Theme::wizardTextMuted().color(),
                          ThemeStyle::callout(base), this));

    if (flow_.permissionsSkipped()) {
        layout->addWidget(buildPermissionsSkippedWarning(base));
    }

    // Two cases leave the block out: no factory was given, or the factory returned null. The page
    // passes itself as the parent for the new widget.
    if (makeInstructions) {
        if (QWidget* instructions = makeInstructions(this))
            layout->addWidget(instructions);
    }
    layout->addWidget(
        ThemeStyle::label(QStringLiteral("Your Home checklist follows these steps. It does not "
                                         "mark the microphone or note as checked until you "
                                         "confirm them."),
                          QStringLiteral("checklistNote"), Theme::wizardTextMuted().color(),
                          ThemeStyle::caption(base), this));

    if (flow_.legalNoticeStore() != nullptr) {
        auto* readRow = new QHBoxLayout;
        auto* read = new QPushButton(
            QStringLiteral("Read privacy, test-build information and GPL license"), this);
        read->setObjectName(QStringLiteral("readDocumentsButton"));
        // In a dialog Qt lets an auto-default button answer the Return key; switched off, this one
        // opens the documents only when it is pressed itself.
        read->setAutoDefault(false);
        connect(read, &QPushButton::clicked, this, &OnboardingConsentStepView::showDocuments);
        readRow->addWidget(read);
        readRow->addStretch(1);
        layout->addLayout(readRow);
    }

    layout->addStretch(1);

    connect(&flow_, &OnboardingFlow::includePersonalNotesInSummaryChanged, this,
            &OnboardingConsentStepView::followChoice);
}

// Shown when the permission step was skipped: access is still to be finished in Settings.
QWidget* OnboardingConsentStepView::buildPermissionsSkippedWarning(const QFont& base) {
    // The symbol and the text are children of this widget, so the caller has one widget to place.
    // The text gets the stretch and takes the remaining width.
    auto* warning = new QWidget(this);
    warning->setObjectName(QStringLiteral("permissionsSkippedWarning"));
    auto* row = new QHBoxLayout(warning);
    row->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(warning);
    symbol->setObjectName(QStringLiteral("permissionsSkippedSymbol"));
    SymbolPainter::apply(*symbol, QStringLiteral("exclamationmark.circle"), 16,
                         Theme::wizardText().color());
    row->addWidget(symbol);
    row->addWidget(
        ThemeStyle::label(
            QStringLiteral("Finish microphone and system-audio access in Settings before "
                           "starting."),
            QStringLiteral("permissionsSkippedText"), Theme::wizardText().color(),
            ThemeStyle::callout(base), warning),
        1);
    return warning;
}

void OnboardingConsentStepView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events also come when the user returns to the page, so markShown() can be called more
    // than once in one run of the wizard.
    if (LegalNoticeStore* store = flow_.legalNoticeStore())
        store->markShown();
}

void OnboardingConsentStepView::followChoice() {
    const bool include = flow_.includePersonalNotesInSummary();
    explanation_->setIncludePersonalNotes(include);
    // Null while no sheet is open; a sheet opened later reads the current choice from the flow
    // itself.
    if (documents_)
        documents_->setIncludePersonalNotes(include);
}

void OnboardingConsentStepView::showDocuments() {
    LegalNoticeStore* store = flow_.legalNoticeStore();
    // While a sheet exists a second click does nothing. Once the closed sheet has been destroyed,
    // sheet_ is null again and a new one can be opened.
    if (store == nullptr || sheet_)
        return;
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("legalDocumentsSheet"));
    // Closing destroys the dialog together with its document view, which resets both sheet_ and
    // documents_. Without this a closed sheet would live on hidden and block the next one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(560, 620);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    // The view is a child of the sheet, so the sheet captured by onDone exists for as long as the
    // view does.
    documents_ = new LegalDocumentsView(
        {
            .store = store,
            .includePersonalNotes = flow_.includePersonalNotesInSummary(),
            .writeIncludePersonalNotes =
                [this](bool include) { flow_.setIncludePersonalNotesInSummary(include); },
            .onDone = [sheet] { sheet->close(); },
        },
        sheet);
    column->addWidget(documents_);
    sheet_ = sheet;
    // show() returns at once, unlike exec(), so the page goes on handling the flow's signals while
    // the sheet is open.
    sheet->show();
}

} // namespace sorvel
