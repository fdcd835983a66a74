#include "SorvelApp/Onboarding/OnboardingWelcomeStepView.hpp"

#include "SorvelApp/Onboarding/OnboardingPalette.hpp"
#include "SorvelApp/Onboarding/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvel {

OnboardingWelcomeStepView::OnboardingWelcomeStepView(QWidget* parent) : QWidget(parent) {
    using namespace OnboardingPalette;
    setObjectName(QStringLiteral("onboardingWelcomeStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("welcomeSymbol"));
    SymbolIcon::apply(*symbol, QStringLiteral("waveform.circle.fill"), 48, accent());
    layout->addWidget(symbol);

    const QFont base = font();
    layout->addWidget(label(QStringLiteral("Welcome to Sorvel"), QStringLiteral("welcomeTitle"),
                            textMain(), title(base), this));
    layout->addWidget(label(QStringLiteral("Turn a meeting into a note in your own folder. Sorvel "
                                           "records and transcribes on this computer, then can "
                                           "summarize the text using your own Claude API key."),
                            QStringLiteral("welcomeIntro"), textMuted(), base, this));

    auto* promise = new QWidget(this);
    auto* promiseRow = new QHBoxLayout(promise);
    promiseRow->setContentsMargins(0, 0, 0, 0);
    auto* lock = new QLabel(promise);
    lock->setObjectName(QStringLiteral("welcomePromiseSymbol"));
    SymbolIcon::apply(*lock, QStringLiteral("lock.shield"), 18, textMain());
    promiseRow->addWidget(lock);
    promiseRow->addWidget(label(QStringLiteral("No meeting bot. No audio upload."),
                                QStringLiteral("welcomePromise"), textMain(), headline(base),
                                promise),
                          1);
    layout->addWidget(promise);

    layout->addWidget(
        label(QStringLiteral("With Claude summaries, transcript text and your summary "
                             "instructions leave this computer. You choose whether personal "
                             "meeting notes are included. Audio cleanup uses the recoverable "
                             "Trash."),
              QStringLiteral("welcomeDataFlow"), textMuted(), callout(base), this));
    layout->addWidget(label(QStringLiteral("Let's get you set up in a few quick steps."),
                            QStringLiteral("welcomeClosing"), textMain(), base, this));
    layout->addStretch(1);
}

} // namespace sorvel
