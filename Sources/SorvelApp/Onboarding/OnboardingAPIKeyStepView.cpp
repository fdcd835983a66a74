/*
 * Builds the wizard page on which the user pastes and saves a Claude API key or puts it off. The
 * constructor lays the controls out once; whatever varies afterwards is set in render(), which
 * reads the field and the flow and runs on each text edit and on two of the flow's change signals.
 * A click on the save button leads to save(), which hands the text to the flow; the flow records
 * the outcome, and its signals bring the page up to date. The page itself keeps no record of
 * whether a key was saved, so the flow stays the single source for that.
 */
#include "SorvelApp/Onboarding/OnboardingAPIKeyStepView.hpp"

#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

OnboardingAPIKeyStepView::OnboardingAPIKeyStepView(OnboardingFlow& flow, DesktopOpener& opener,
                                                   QWidget* parent)
    : QWidget(parent), flow_(flow), opener_(opener) {
    setObjectName(QStringLiteral("onboardingAPIKeyStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const QFont base = font();

    layout->addWidget(ThemeStyle::label(QStringLiteral("Claude API key"),
                                        QStringLiteral("apiKeyTitle"), Theme::wizardText().color(),
                                        ThemeStyle::title2(base), this));
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Claude summaries use your own Anthropic API account, billed separately "
                       "from Sorvel. Your Claude chat subscription is not an API key. The key is "
                       "stored in your system keyring."),
        QStringLiteral("apiKeyIntro"), Theme::wizardTextMuted().color(), base, this));

    layout->addLayout(buildDocumentationLinkRow());

    layout->addWidget(
        ThemeStyle::label(QStringLiteral("Saving your key does not send a paid test request."),
                          QStringLiteral("apiKeyNoTestNote"), Theme::wizardTextMuted().color(),
                          ThemeStyle::caption(base), this));

    keyField_ = new QLineEdit(this);
    keyField_->setObjectName(QStringLiteral("apiKeyField"));
    // Masks only what is drawn: text() still returns the real characters, which save() and
    // render() depend on.
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(QStringLiteral("Paste your API key"));
    layout->addWidget(keyField_);

    auto* saveRow = new QHBoxLayout;
    saveButton_ = new QPushButton(QStringLiteral("Save key"), this);
    saveButton_->setObjectName(QStringLiteral("saveKeyButton"));
    ThemeStyle::makeProminent(*saveButton_);
    saveRow->addWidget(saveButton_);
    saveRow->addStretch(1);
    layout->addLayout(saveRow);

    // Created without text; render() fills it and hides it while the flow has no error.
    error_ = ThemeStyle::label(QString(), QStringLiteral("apiKeyError"),
                               Theme::wizardError().color(), ThemeStyle::caption(base), this);
    layout->addWidget(error_);

    layout->addWidget(buildSavedConfirmation(base));

    layout->addLayout(buildLaterRow());
    layout->addWidget(
        ThemeStyle::label(QStringLiteral("You can add it later in Settings. Notes show "
                                         "\"summary pending\" until then."),
                          QStringLiteral("apiKeyLaterNote"), Theme::wizardTextMuted().color(),
                          ThemeStyle::caption(base), this));
    layout->addStretch(1);

    // Return in the field saves nothing; only the button does.
    connect(keyField_, &QLineEdit::textChanged, this, &OnboardingAPIKeyStepView::render);
    connect(saveButton_, &QPushButton::clicked, this, &OnboardingAPIKeyStepView::save);
    connect(&flow_, &OnboardingFlow::apiKeyWasSetChanged, this, &OnboardingAPIKeyStepView::render);
    connect(&flow_, &OnboardingFlow::apiKeySaveErrorChanged, this,
            &OnboardingAPIKeyStepView::render);
    // The signals report only later changes, so the first state is drawn by hand. It has to come
    // last, because render() uses the field, the button, the error label and the confirmation
    // without null checks.
    render();
}

// The returned row has no parent until the caller adds it to the page's layout, which then owns
// it. The button is a child of the page from the start.
QHBoxLayout* OnboardingAPIKeyStepView::buildDocumentationLinkRow() {
    auto* linkRow = new QHBoxLayout;
    auto* link = new QPushButton(QStringLiteral("Set up a Claude API account and key"), this);
    link->setObjectName(QStringLiteral("apiKeyDocumentationLink"));
    ThemeStyle::makePlain(*link, Theme::accent().color());
    linkRow->addWidget(link);
    linkRow->addStretch(1);
    // The address is put together at the click, so a documentation site changed while the page is
    // open is followed.
    connect(link, &QPushButton::clicked, this, [this] {
        opener_.openUrl(
            documentationUrl(QString::fromStdString(flow_.settings().providerDocumentationSite())));
    });
    return linkRow;
}

// The check mark and "Key saved", shown once the key is stored.
QWidget* OnboardingAPIKeyStepView::buildSavedConfirmation(const QFont& base) {
    // render() shows or hides this container as a whole, so the symbol and the text appear
    // together.
    confirmation_ = new QWidget(this);
    confirmation_->setObjectName(QStringLiteral("apiKeySavedConfirmation"));
    auto* confirmationRow = new QHBoxLayout(confirmation_);
    confirmationRow->setContentsMargins(0, 0, 0, 0);
    const QColor green(0x30, 0xD1, 0x58);
    auto* check = new QLabel(confirmation_);
    check->setObjectName(QStringLiteral("apiKeySavedSymbol"));
    SymbolPainter::apply(*check, QStringLiteral("checkmark.circle.fill"), 16, green);
    confirmationRow->addWidget(check);
    confirmationRow->addWidget(ThemeStyle::label(QStringLiteral("Key saved"),
                                                 QStringLiteral("apiKeySavedText"), green, base,
                                                 confirmation_),
                               1);
    return confirmation_;
}

QHBoxLayout* OnboardingAPIKeyStepView::buildLaterRow() {
    auto* laterRow = new QHBoxLayout;
    auto* later = new QPushButton(QStringLiteral("I'll do this later"), this);
    later->setObjectName(QStringLiteral("apiKeyLaterButton"));
    ThemeStyle::makePlain(*later, Theme::wizardTextMuted().color());
    laterRow->addWidget(later);
    laterRow->addStretch(1);
    // skip() acts on the flow's current step. On this one it clears the flow's saved-key record
    // and moves on; text still in the field is not saved.
    connect(later, &QPushButton::clicked, this, [this] { flow_.skip(); });
    return laterRow;
}

// Removes every slash at the end of the site, since the appended path brings its own: "site//"
// becomes "site" and then "site/docs/en/api/overview".
QUrl OnboardingAPIKeyStepView::documentationUrl(const QString& site) {
    QString base = site;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/docs/en/api/overview"));
}

void OnboardingAPIKeyStepView::save() {
    // The flow saves before this call returns, so its answer can be read on the next line. After a
    // failure the text stays for another try; after a success clear() also triggers render(),
    // which disables the button again.
    flow_.saveAPIKey(keyField_->text());
    if (flow_.apiKeyWasSet())
        keyField_->clear();
}

void OnboardingAPIKeyStepView::render() {
    // The raw text decides: a field of spaces may be saved and gets the flow's message.
    saveButton_->setEnabled(!keyField_->text().isEmpty());
    const auto error = flow_.apiKeySaveError();
    error_->setVisible(error.has_value());
    // Without an error the label is emptied as well as hidden, so no old message is left in it.
    error_->setText(error.value_or(QString()));
    confirmation_->setVisible(flow_.apiKeyWasSet());
}

} // namespace sorvel
