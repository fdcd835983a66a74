/*
 * Builds the wizard's fixed frame once and swaps the page inside it as the flow moves between
 * steps. The flow holds the state: the bar's buttons only call it, and its signals come back to
 * rebuild the page and refresh the bar. The constructor wires those signals first and then draws
 * the current step itself. The personal-notes preference takes a separate path, re-read through
 * the flow on show and on a settings notification.
 */
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"

#include "SorvelApp/Onboarding/OnboardingAPIKeyStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/OnboardingModelStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingPermissionsStepView.hpp"
#include "SorvelApp/Onboarding/OnboardingWelcomeStepView.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sorvel {

OnboardingRootView::OnboardingRootView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
    setObjectName(QStringLiteral("onboardingRootView"));
    // The ground is dark in every appearance, so the whole palette is the wizard's own.
    setPalette(ThemeStyle::wizardPalette(palette()));
    // A child QWidget does not paint its Window colour by itself, so without this the dark ground
    // would be missing when the view is embedded in another widget.
    setAutoFillBackground(true);
    setMinimumSize(500, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("onboardingScrollArea"));
    // The content takes the viewport's width, so word-wrapped labels wrap to it and the page grows
    // downwards. That is what lets the horizontal scroll bar stay off.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);

    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("onboardingRule"));
    rule->setFixedHeight(1);
    // The line is simply this frame's background, one pixel high, so it needs both the automatic
    // fill and the Window colour set below.
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, Theme::panelBorder().color());
    rule->setPalette(rulePalette);
    layout->addWidget(rule);

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("onboardingNavigationBar"));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(16, 16, 16, 16);
    back_ = new QPushButton(QStringLiteral("Back"), bar_);
    back_->setObjectName(QStringLiteral("onboardingBackButton"));
    ThemeStyle::makePlain(*back_, Theme::wizardTextMuted().color());
    row->addWidget(back_);
    row->addStretch(1);
    skip_ = new QPushButton(QStringLiteral("Skip"), bar_);
    skip_->setObjectName(QStringLiteral("onboardingSkipButton"));
    ThemeStyle::makePlain(*skip_, Theme::wizardTextMuted().color());
    row->addWidget(skip_);
    next_ = new QPushButton(QStringLiteral("Next"), bar_);
    next_->setObjectName(QStringLiteral("onboardingNextButton"));
    ThemeStyle::makeProminent(*next_);
    row->addWidget(next_);
    finish_ = new QPushButton(QStringLiteral("Open Sorvel"), bar_);
    finish_->setObjectName(QStringLiteral("openSorvelButton"));
    ThemeStyle::makeProminent(*finish_);
    row->addWidget(finish_);
    layout->addWidget(bar_);

    // The lambdas refer to the flow object itself, not to this local name, so they remain valid
    // after the constructor returns. The buttons sit on the bar, outside the page, so a click that
    // changes the step does not delete its own sender.
    OnboardingFlow& flow = dependencies_.flow;
    connect(back_, &QPushButton::clicked, this, [&flow] { flow.back(); });
    connect(skip_, &QPushButton::clicked, this, [&flow] { flow.skip(); });
    connect(next_, &QPushButton::clicked, this, [&flow] { flow.next(); });
    // On the consent step the flow's next finishes the wizard.
    connect(finish_, &QPushButton::clicked, this, [&flow] { flow.next(); });
    connect(&flow, &OnboardingFlow::stepChanged, this, [this] {
        buildPage();
        renderBar();
    });
    // Next follows the model's readiness, which these make up, and the vault's check.
    for (auto signal :
         {&OnboardingFlow::attemptedModelChanged, &OnboardingFlow::readyModelChanged,
          &OnboardingFlow::isPreparingModelChanged, &OnboardingFlow::modelDownloadErrorChanged,
          &OnboardingFlow::isCheckingVaultChanged})
        connect(&flow, signal, this, &OnboardingRootView::renderBar);
    // Delivered through the event loop, from whichever store or thread changed the setting.
    connect(
        &AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
        [this](const AppSettingsStore*) {
            // A hidden wizard can ignore the change because showEvent re-reads the preference the
            // next time it is shown.
            if (isVisible())
                dependencies_.flow.refreshPrivacyPreference();
        },
        Qt::QueuedConnection);

    // The signals connected above announce changes only, so the starting page and bar are made
    // directly.
    buildPage();
    renderBar();
}

void OnboardingRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dependencies_.flow.refreshPrivacyPreference();
}

// Puts a fresh page for the flow's current step into a padded container and hands that to the
// scroll area. The container has no parent until setWidget, which takes ownership of it and
// deletes the one before.
void OnboardingRootView::buildPage() {
    OnboardingFlow& flow = dependencies_.flow;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("onboardingContent"));
    // Set before the page exists: views that read their palette while being built (secondary
    // text colours) must find the wizard's, not the system's.
    content->setPalette(palette());
    auto* padding = new QVBoxLayout(content);
    padding->setContentsMargins(28, 28, 28, 28);
    // The switch has no default, so a compiler that checks enum switches can point out a step
    // added without a page. For such a value the pointer would stay null.
    QWidget* page = nullptr;
    switch (flow.step()) {
    case OnboardingFlow::Step::welcome:
        page = new OnboardingWelcomeStepView(content);
        break;
    case OnboardingFlow::Step::vault:
        page = new OnboardingVaultStepView(flow, dependencies_.chooseFolder, content);
        break;
    case OnboardingFlow::Step::permissions:
        page = new OnboardingPermissionsStepView(flow, content);
        break;
    case OnboardingFlow::Step::model:
        page = new OnboardingModelStepView(flow, content);
        break;
    case OnboardingFlow::Step::apiKey:
        page = new OnboardingAPIKeyStepView(flow, dependencies_.desktopOpener, content);
        break;
    case OnboardingFlow::Step::consent:
        page =
            new OnboardingConsentStepView(flow, dependencies_.makeChecklistInstructions, content);
        break;
    }
    padding->addWidget(page);
    // The old page goes with its container: nothing typed on it survives the step change.
    scroll_->setWidget(content);
    // By now the former page has been deleted and the QPointer has cleared itself, so page() does
    // not return a dangling pointer in between.
    page_ = page;
}

// Works out the whole bar from the flow each time and keeps no state of its own, so it can be
// called at any moment. Welcome shows Next alone, permissions shows Back, Skip and Next, and
// consent shows Back and the finishing button.
void OnboardingRootView::renderBar() {
    const OnboardingFlow::Step step = dependencies_.flow.step();
    const bool last = step == OnboardingFlow::Step::consent;
    back_->setVisible(step != OnboardingFlow::Step::welcome);
    skip_->setVisible(step == OnboardingFlow::Step::permissions);
    next_->setVisible(!last);
    // This is refreshed only by the step change and the signals listed in the constructor. If
    // canAdvance() comes to depend on other state, the signal for that state must join the list.
    next_->setEnabled(dependencies_.flow.canAdvance());
    finish_->setVisible(last);
}

} // namespace sorvel
