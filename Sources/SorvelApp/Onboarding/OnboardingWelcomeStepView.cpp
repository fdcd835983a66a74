/*
 * Builds the whole page in its constructor: one vertical column that runs from a large symbol
 * through a title, an introduction and a promise row to a data notice and a closing line. No
 * member points to the children and no signal is connected; Qt's parent ownership frees them with
 * the page. Styled texts go through ThemeStyle::label, symbols through SymbolPainter.
 */
#include "SorvelApp/Onboarding/OnboardingWelcomeStepView.hpp"

#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvel {

OnboardingWelcomeStepView::OnboardingWelcomeStepView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboardingWelcomeStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("welcomeSymbol"));
    SymbolPainter::apply(*symbol, QStringLiteral("waveform.circle.fill"), 48,
                         Theme::accent().color());
    layout->addWidget(symbol);

    // The page's own font is the base for every text below: the title, headline and callout fonts
    // are derived from it, and the introduction and closing line use it unchanged.
    const QFont base = font();
    layout->addWidget(ThemeStyle::label(QStringLiteral("Welcome to Sorvel"),
                                        QStringLiteral("welcomeTitle"), Theme::wizardText().color(),
                                        ThemeStyle::title(base), this));
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Turn a meeting into a note in your own folder. Sorvel "
                       "records and transcribes on this computer, then can "
                       "summarize the text using your own Claude API key."),
        QStringLiteral("welcomeIntro"), Theme::wizardTextMuted().color(), base, this));

    // The lock and its sentence get a widget of their own, so the column treats them as one item
    // and spaces them as a pair.
    auto* promise = new QWidget(this);
    auto* promiseRow = new QHBoxLayout(promise);
    promiseRow->setContentsMargins(0, 0, 0, 0);
    auto* lock = new QLabel(promise);
    lock->setObjectName(QStringLiteral("welcomePromiseSymbol"));
    SymbolPainter::apply(*lock, QStringLiteral("lock.shield"), 18, Theme::wizardText().color());
    promiseRow->addWidget(lock);
    promiseRow->addWidget(ThemeStyle::label(QStringLiteral("No meeting bot. No audio upload."),
                                            QStringLiteral("welcomePromise"),
                                            Theme::wizardText().color(), ThemeStyle::headline(base),
                                            promise),
                          1);
    layout->addWidget(promise);

    // This text tells the user what leaves the computer, so a change in what summaries send must
    // be matched here.
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("With Claude summaries, transcript text and your summary "
                       "instructions leave this computer. You choose whether personal "
                       "meeting notes are included. Audio cleanup uses the recoverable "
                       "Trash."),
        QStringLiteral("welcomeDataFlow"), Theme::wizardTextMuted().color(),
        ThemeStyle::callout(base), this));
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Let's get you set up in a few quick steps."),
        QStringLiteral("welcomeClosing"), Theme::wizardText().color(), base, this));
    // Takes up spare height at the bottom, which keeps the texts together at the top.
    layout->addStretch(1);
}

} // namespace sorvel
