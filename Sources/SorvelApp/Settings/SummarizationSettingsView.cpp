/*
 * Builds the summarization form from the stored values and then wires its controls to write back.
 * Seeding comes before connecting, so filling the fields writes nothing. Model, format, notes and
 * instructions go to the settings store from their change signals, while the key reaches the key
 * store only through pressKeyButton. That method records its outcome in two members, which render
 * turns into the message line; render also keeps the button's title in step with the typed text.
 * The notes checkbox additionally follows changes made elsewhere through rereadIncludeNotes.
 */
#include "SorvelApp/Settings/SummarizationSettingsView.hpp"

#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace sorvel {

namespace {

// The order here is the order in the picker. Each item carries its enum value as data, so
// reordering this list does not change what a stored format means; a new enum value is not offered
// until it is added here.
constexpr std::array<SummaryFormat, 4> offeredFormats{
    SummaryFormat::meeting, SummaryFormat::standUp, SummaryFormat::oneOnOne,
    SummaryFormat::salesCall};
constexpr int fewestInstructionLines = 3;
constexpr int mostInstructionLines = 6;

} // namespace

// Uses the same trimmed-and-empty test as pressKeyButton, so the title names what a press will do:
// a field holding only spaces reads "Remove API key".
QString SummarizationSettingsView::keyButtonTitle(const QString& fieldText) {
    return fieldText.trimmed().isEmpty() ? tr("Remove API key") : tr("Save API key");
}

QString SummarizationSettingsView::formatTitle(SummaryFormat format) {
    switch (format) {
    case SummaryFormat::meeting:
        return tr("Meeting");
    case SummaryFormat::standUp:
        return tr("Stand-up");
    case SummaryFormat::oneOnOne:
        return tr("1:1");
    case SummaryFormat::salesCall:
        return tr("Sales call");
    case SummaryFormat::voiceNote:
        return tr("Voice note");
    }
    // Reached only by a value outside the enum, for instance one cast from a bad number; it gets
    // an empty title.
    return QString();
}

// The store and the key store are used while building, so neither pointer may be null here; the
// opener is first used when the link is clicked.
SummarizationSettingsView::SummarizationSettingsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("summarizationSettings"));
    AppSettingsStore& store = *request_.store;

    auto* form = new SettingsForm(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);

    QFormLayout* key = form->addSection(QStringLiteral("apiKeySection"), tr("Anthropic API Key"));
    keyField_ = new QLineEdit;
    keyField_->setObjectName(QStringLiteral("apiKeyField"));
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setAccessibleName(tr("API key"));
    // Unreadable or missing reads as no key; the key store logs why, never the key.
    keyField_->setText(QString::fromStdString(request_.keychain->load(keyAccount).value_or("")));
    key->addRow(tr("API key"), keyField_);
    keyButton_ = new QPushButton;
    keyButton_->setObjectName(QStringLiteral("apiKeyButton"));
    auto* link = new QPushButton(tr("Get an Anthropic API key"));
    link->setObjectName(QStringLiteral("apiKeyLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(QString::fromLatin1(consoleKeysURL));
    link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; "
                                       "text-decoration: underline; padding: 2px; }"));
    auto* keyButtons = new QHBoxLayout;
    keyButtons->setSpacing(8);
    keyButtons->addWidget(keyButton_);
    keyButtons->addWidget(link);
    keyButtons->addStretch(1);
    key->addRow(keyButtons);
    keyMessage_ = SettingsForm::caption(QStringLiteral("apiKeyMessage"), QString());
    key->addRow(keyMessage_);
    key->addRow(SettingsForm::caption(
        QStringLiteral("apiKeyExplanation"),
        tr("Saved in your system keyring. Anthropic API usage is separate from Sorvel. Without a "
           "key you still get local transcripts.")));

    QFormLayout* model = form->addSection(QStringLiteral("modelSection"), tr("Model"));
    modelField_ = new QLineEdit(QString::fromStdString(store.summaryModel()));
    modelField_->setObjectName(QStringLiteral("summaryModelField"));
    model->addRow(tr("Summary model"), modelField_);

    QFormLayout* format = form->addSection(QStringLiteral("formatSection"), tr("Format"));
    formatPicker_ = new QComboBox;
    formatPicker_->setObjectName(QStringLiteral("summaryFormatPicker"));
    // The enum value travels as the item's data; both the selection below and the change handler
    // go through it instead of the row index.
    for (const SummaryFormat value : offeredFormats)
        formatPicker_->addItem(formatTitle(value), static_cast<int>(value));
    // A stored format the picker does not offer (voiceNote) selects nothing.
    formatPicker_->setCurrentIndex(
        formatPicker_->findData(static_cast<int>(store.summaryFormat())));
    format->addRow(tr("Default format"), formatPicker_);

    QFormLayout* notes =
        form->addSection(QStringLiteral("meetingNotesSection"), tr("Meeting notes"));
    notesToggle_ = new QCheckBox(tr("Include my notes in the summary"));
    notesToggle_->setObjectName(QStringLiteral("includeNotesToggle"));
    notesToggle_->setChecked(store.includePersonalNotesInSummary());
    notes->addRow(notesToggle_);
    notes->addRow(SettingsForm::caption(
        QStringLiteral("includeNotesExplanation"),
        tr("When this is on, the notes you type in the Notes tab during a recording are sent to "
           "the Claude API together with the transcript. When it is off, they still appear in "
           "your note — they are just not sent.")));

    QFormLayout* custom =
        form->addSection(QStringLiteral("customInstructionsSection"), tr("Custom instructions"));
    instructions_ = new QPlainTextEdit(QString::fromStdString(store.customInstructions()));
    instructions_->setObjectName(QStringLiteral("customInstructionsField"));
    instructions_->setPlaceholderText(tr("e.g. Focus on risks and open questions"));
    // This row has no label of its own, so the hint doubles as the name that assistive tools read
    // out.
    instructions_->setAccessibleName(tr("e.g. Focus on risks and open questions"));
    // Without this, Tab would type a tab character into the instructions and keyboard users could
    // not leave the field with it.
    instructions_->setTabChangesFocus(true);
    // The vertical policy is fixed because fitInstructionsHeight alone decides the height.
    instructions_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    custom->addRow(instructions_);
    custom->addRow(
        SettingsForm::caption(QStringLiteral("customInstructionsExplanation"),
                              tr("Saved as your default. You can override these per retry.")));

    // Gives the key button its first title and hides the still empty message line.
    render();
    fitInstructionsHeight();

    // Seeded above; from here on every change is the user's and is written (the key only by
    // its button).
    connect(keyField_, &QLineEdit::textChanged, this, [this] { render(); });
    connect(keyButton_, &QPushButton::clicked, this, [this] { pressKeyButton(); });
    connect(link, &QPushButton::clicked, this,
            [this] { request_.opener->openUrl(QUrl(QString::fromLatin1(consoleKeysURL))); });
    connect(modelField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { request_.store->setSummaryModel(text.toStdString()); });
    connect(formatPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no selection and has no item data; it would convert to 0 and be
        // stored as if it were a chosen format.
        if (index >= 0)
            request_.store->setSummaryFormat(
                static_cast<SummaryFormat>(formatPicker_->itemData(index).toInt()));
    });
    connect(notesToggle_, &QCheckBox::toggled, this, [this](bool on) {
        // The store announces the change itself, and only a real one.
        request_.store->setIncludePersonalNotesInSummary(on);
    });
    connect(instructions_, &QPlainTextEdit::textChanged, this, [this] {
        request_.store->setCustomInstructions(instructions_->toPlainText().toStdString());
        fitInstructionsHeight();
    });
    // Queued, so the checkbox is updated from the event loop after the code that raised the signal
    // has returned. The handler reads the store at that moment, so several signals in a row all
    // settle on the latest value.
    connect(
        &AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
        [this] { rereadIncludeNotes(); }, Qt::QueuedConnection);
}

SummarizationSettingsView::~SummarizationSettingsView() = default;

// The fit made in the constructor ran before the field was laid out. Line wrapping depends on the
// width, so the lines are counted again here.
void SummarizationSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    rereadIncludeNotes();
    fitInstructionsHeight();
}

// The message is set only after the key store call returns, so a call that throws leaves it to the
// catch block. Each press therefore ends with a matching message and failure flag, which render
// then shows.
void SummarizationSettingsView::pressKeyButton() {
    // Surrounding whitespace, such as a newline pasted with the key, is not stored: "  abc " is
    // saved as "abc", and "   " counts as empty and removes the key.
    const std::string trimmed = keyField_->text().trimmed().toStdString();
    try {
        if (trimmed.empty()) {
            request_.keychain->remove(keyAccount);
            apiKeySaveMessage_ = tr(removedMessage);
        } else {
            request_.keychain->save(trimmed, keyAccount);
            apiKeySaveMessage_ = tr(savedMessage);
        }
        apiKeySaveFailed_ = false;
    } catch (const std::exception& error) {
        apiKeySaveMessage_ = tr(failurePrefix) + QString::fromUtf8(error.what());
        apiKeySaveFailed_ = true;
    }
    render();
}

void SummarizationSettingsView::rereadIncludeNotes() {
    // Follows the store without writing back: the change was already stored by whoever made it.
    const bool stored = request_.store->includePersonalNotesInSummary();
    if (notesToggle_->isChecked() == stored)
        return;
    // setChecked would otherwise emit toggled, whose handler writes to the store.
    const QSignalBlocker quiet(notesToggle_);
    notesToggle_->setChecked(stored);
}

void SummarizationSettingsView::fitInstructionsHeight() {
    // The field grows with its text from three lines to six, then scrolls.
    const auto lines = static_cast<int>(
        std::ceil(instructions_->document()->documentLayout()->documentSize().height()));
    const int shown = std::clamp(lines, fewestInstructionLines, mostInstructionLines);
    const QMargins margins = instructions_->contentsMargins();
    // Text lines plus everything around them. With 4 lines of 17 pixels, a document margin of 4,
    // no content margins and a frame of 1, that is 68 + 8 + 0 + 2 = 78.
    const int height = shown * instructions_->fontMetrics().lineSpacing() +
                       static_cast<int>(2 * instructions_->document()->documentMargin()) +
                       margins.top() + margins.bottom() + 2 * instructions_->frameWidth();
    // Runs at each text change, so an unchanged height is left alone to spare a new layout.
    if (instructions_->height() != height)
        instructions_->setFixedHeight(height);
}

// Reads only the typed text and the two outcome members and writes nothing back, so it can be
// called at any time once the key widgets exist. No outcome yet means a hidden line; an error and
// a success differ only in tone.
void SummarizationSettingsView::render() {
    keyButton_->setText(keyButtonTitle(keyField_->text()));
    keyMessage_->setText(apiKeySaveMessage_.value_or(QString()));
    keyMessage_->setVisible(apiKeySaveMessage_.has_value());
    SettingsForm::setCaptionTone(keyMessage_, apiKeySaveFailed_
                                                  ? SettingsForm::CaptionTone::error
                                                  : SettingsForm::CaptionTone::secondary);
}

} // namespace sorvel
