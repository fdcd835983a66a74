/*
 * Shows the checklist card as a pure function of two sources: the Inputs last handed to render()
 * and the evidence in the model. The constructor builds every widget once; afterwards refresh()
 * only changes texts, symbols, visibility and enabled states. Clicks go either to the model, whose
 * signals lead back to refresh(), or to the host's callbacks in Inputs. The card never passes
 * recording states to the model's observe(), so whoever calls render() must see to it that the
 * model is fed as well.
 */
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"

#include "SorvelApp/Feedback/LegalTypography.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingSteps.hpp"
#include "SorvelApp/Panel/LevelMeterView.hpp"
#include "SorvelApp/Support/ElapsedTime.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

using Case = RecordingState::Case;

constexpr int symbolSize = 18;

// The main window's card colours for the appearance of the card's own palette (the card also
// sits in windows other than the main one).
struct CardColors {
    QColor surface, textMain, textMuted, accentText;

    static CardColors current(const QPalette& palette) {
        const bool dark = isDark(palette);
        return {Theme::surface().resolved(dark), Theme::textMain().resolved(dark),
                Theme::textMuted().resolved(dark), Theme::accentText().resolved(dark)};
    }
    // Lightness runs from 0 to 255, so the cut is at the middle: a window colour of #202020 has 32
    // and counts as dark, #F0F0F0 has 240 and counts as light.
    static bool isDark(const QPalette& palette) {
        return palette.color(QPalette::Window).lightness() < 128;
    }
};

// Writes the alpha channel first, as #AARRGGBB, so a translucent theme colour keeps its opacity in
// the style sheet; opaque red becomes "#ffff0000".
QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// Only these two processing states block the Start and Check again buttons; queued, done, error
// and idle do not.
bool isBusy(const RecordingState& state) {
    return state.stateCase() == Case::transcribing || state.stateCase() == Case::summarizing;
}

bool isRecording(const RecordingState& state) {
    return state.stateCase() == Case::recording;
}

QLabel* makeLabel(const QString& objectName, const QString& text, const QFont& font,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* makeButton(const QString& objectName, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    // Holds the button at its size hint, so a wide card does not stretch it.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Takes the zero-based row index but names rows from 1: role "checklistStepTitle" with index 0
// gives "checklistStepTitle1".
QString rowName(const char* role, int index) {
    return QString::fromLatin1(role) + QString::number(index + 1);
}

// The secondary and muted texts are painted from the card's own colours, which follow the
// appearance together with the surface.
void paintText(QLabel* label, const QColor& color) {
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
}

} // namespace

FirstRecordingChecklistView::FirstRecordingChecklistView(FirstRecordingChecklistModel& model,
                                                         Inputs inputs, QWidget* parent)
    : QFrame(parent), model_(model), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("firstRecordingChecklist"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    buildHeader(*column);

    intro_ = makeLabel(QStringLiteral("checklistIntro"),
                       QStringLiteral("A ten-second test helps you check the setup before a real "
                                      "meeting."),
                       LegalTypography::callout(font()), this);
    column->addWidget(intro_);
    // The row numbers are shared knowledge: they select the title in FirstRecordingSteps and must
    // match the order of the rowComplete array in refresh().
    column->addWidget(buildRow(0, buildMicrophoneContent()));
    column->addWidget(buildRow(1, buildRecordingContent()));
    column->addWidget(buildRow(2, buildStopContent()));
    column->addWidget(buildRow(3, buildNoteContent()));

    // Any change of evidence redraws the whole card. One model call may emit several of these
    // signals, so refresh() can run several times and must cope with the states in between.
    for (const auto signal : {&FirstRecordingChecklistModel::didStartChanged,
                              &FirstRecordingChecklistModel::didStopChanged,
                              &FirstRecordingChecklistModel::microphoneConfirmedChanged,
                              &FirstRecordingChecklistModel::noteURLChanged,
                              &FirstRecordingChecklistModel::noteOpenedChanged,
                              &FirstRecordingChecklistModel::isCompleteChanged})
        connect(&model_, signal, this, &FirstRecordingChecklistView::refresh);
    // Both calls dereference the widgets made above, so they have to stay after the header, the
    // intro and all four rows are built.
    applyColors();
    refresh();
}

// Replaces the inputs as a whole, callbacks included. A caller that changes only the level or the
// elapsed time still has to pass the callbacks again, or the buttons stop working.
void FirstRecordingChecklistView::render(Inputs inputs) {
    inputs_ = std::move(inputs);
    refresh();
}

void FirstRecordingChecklistView::buildHeader(QVBoxLayout& column) {
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    headerSymbol_ = new QLabel(this);
    headerSymbol_->setObjectName(QStringLiteral("checklistHeaderSymbol"));
    headerTitle_ = makeLabel(QStringLiteral("checklistTitle"), QString(),
                             LegalTypography::headline(font()), this);
    // Undoes the wrapping that makeLabel() turns on, so the title stays on one line beside the
    // stretch.
    headerTitle_->setWordWrap(false);
    checkAgainButton_ =
        makeButton(QStringLiteral("checkAgainButton"), QStringLiteral("Check again"), this);
    checkAgainButton_->setFlat(true);
    checkAgainButton_->setCursor(Qt::PointingHandCursor);
    // The click only changes the model; the card returns to its four rows through the signals this
    // emits.
    connect(checkAgainButton_, &QPushButton::clicked, this, [this] { model_.restart(); });
    header->addWidget(headerSymbol_, 0, Qt::AlignVCenter);
    header->addWidget(headerTitle_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(checkAgainButton_, 0, Qt::AlignVCenter);
    column.addLayout(header);
}

// Wraps the content in a row with a symbol and a title, and takes ownership of it: the build
// functions return it without a parent, and the row becomes its parent here. The symbol, title and
// row are stored under the index because refresh() and applyColors() reach them that way later.
QWidget* FirstRecordingChecklistView::buildRow(int index, QWidget* content) {
    auto* row = new QWidget(this);
    row->setObjectName(rowName("checklistStep", index));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    rows_[index].symbol = new QLabel(row);
    rows_[index].symbol->setObjectName(rowName("checklistStepSymbol", index));
    line->addWidget(rows_[index].symbol, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(6);
    QFont titleFont = LegalTypography::callout(font());
    titleFont.setWeight(QFont::Medium);
    rows_[index].title =
        makeLabel(rowName("checklistStepTitle", index),
                  QString::fromUtf8(FirstRecordingSteps::titles[index]), titleFont, row);
    text->addWidget(rows_[index].title);
    content->setParent(row);
    text->addWidget(content);
    line->addLayout(text, 1);
    rowWidgets_[index] = row;
    return row;
}

QWidget* FirstRecordingChecklistView::buildMicrophoneContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checklistMicrophoneContent"));
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    levelMeter_ = new LevelMeterView(true, content);
    levelMeter_->setObjectName(QStringLiteral("checklistLevelMeter"));
    confirmMicrophoneButton_ = makeButton(QStringLiteral("confirmMicrophoneButton"),
                                          QStringLiteral("I can see my voice"), content);
    // Passes the state from the last render() rather than the one at construction, since the
    // lambda reads inputs_ at the click. The model decides whether the confirmation counts.
    connect(confirmMicrophoneButton_, &QPushButton::clicked, this,
            [this] { model_.confirmMicrophone(inputs_.recordingState); });
    line->addWidget(levelMeter_, 0, Qt::AlignVCenter);
    line->addWidget(confirmMicrophoneButton_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    return content;
}

QWidget* FirstRecordingChecklistView::buildRecordingContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checklistRecordingContent"));
    // Kept so that refresh() can hide the container as well as the label and button inside it.
    recordingContent_ = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    elapsedLabel_ = makeLabel(QStringLiteral("recordingElapsedLabel"), QString(),
                              LegalTypography::caption(font()), content);
    startButton_ = makeButton(QStringLiteral("startRecordingButton"),
                              QStringLiteral("Start short recording"), content);
    // A click only asks the host to toggle. The step is not marked here; that happens once the
    // model observes the recording state. Without a callback the click does nothing.
    connect(startButton_, &QPushButton::clicked, this, [this] {
        if (inputs_.toggleRecording)
            inputs_.toggleRecording();
    });
    column->addWidget(elapsedLabel_);
    column->addWidget(startButton_);
    return content;
}

QWidget* FirstRecordingChecklistView::buildStopContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checklistStopContent"));
    stopContent_ = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    stopButton_ = makeButton(QStringLiteral("stopRecordingButton"),
                             QStringLiteral("Stop recording"), content);
    // Uses the same callback as the start button. What the toggle means depends on the current
    // state, and refresh() shows this button only while recording and the other only while not.
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (inputs_.toggleRecording)
            inputs_.toggleRecording();
    });
    notReadyLabel_ =
        makeLabel(QStringLiteral("noteNotReadyLabel"),
                  QStringLiteral("The note is not ready yet. Check the recording status above."),
                  LegalTypography::caption(font()), content);
    column->addWidget(stopButton_);
    column->addWidget(notReadyLabel_);
    return content;
}

QWidget* FirstRecordingChecklistView::buildNoteContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checklistNoteContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    pendingLabel_ = makeLabel(QStringLiteral("notePendingLabel"),
                              QStringLiteral("Pending: your completed note will appear here."),
                              LegalTypography::caption(font()), content);
    // One container for both buttons, so a single visibility call switches between them and the
    // pending text.
    noteButtons_ = new QWidget(content);
    noteButtons_->setObjectName(QStringLiteral("checklistNoteButtons"));
    auto* line = new QHBoxLayout(noteButtons_);
    line->setContentsMargins(0, 0, 0, 0);
    openNoteButton_ = makeButton(QStringLiteral("openTestNoteButton"),
                                 QStringLiteral("Open test note"), noteButtons_);
    connect(openNoteButton_, &QPushButton::clicked, this,
            &FirstRecordingChecklistView::openTestNote);
    confirmNoteButton_ = makeButton(QStringLiteral("confirmNoteButton"),
                                    QStringLiteral("I checked the note"), noteButtons_);
    connect(confirmNoteButton_, &QPushButton::clicked, this, [this] { model_.confirmNote(); });
    line->addWidget(openNoteButton_, 0, Qt::AlignVCenter);
    line->addWidget(confirmNoteButton_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    microphoneHint_ = makeLabel(QStringLiteral("microphoneHintLabel"),
                                QStringLiteral("Check the microphone meter during another short "
                                               "recording to finish all four steps."),
                                LegalTypography::caption(font()), content);
    column->addWidget(pendingLabel_);
    column->addWidget(noteButtons_);
    column->addWidget(microphoneHint_);
    return content;
}

void FirstRecordingChecklistView::openTestNote() {
    // A copy, not a reference: should the callback lead to a new run that clears the model's note,
    // the path here stays valid, and didOpenNote() then ignores it because it no longer matches.
    const auto url = model_.noteURL();
    if (!url || !inputs_.openNote)
        return;
    // Only a note the host really opened counts as seen.
    if (inputs_.openNote(*url))
        model_.didOpenNote(*url);
}

// Derives everything visible from inputs_ and model_ and changes neither, so it can be called at
// any time after construction and as often as needed.
void FirstRecordingChecklistView::refresh() {
    const RecordingState& state = inputs_.recordingState;
    const bool complete = model_.isComplete();
    const bool recording = isRecording(state);
    const bool busy = isBusy(state);
    const CardColors colors = CardColors::current(palette());

    SymbolPainter::apply(*headerSymbol_, QStringLiteral("checklist"), symbolSize, colors.textMain);
    headerTitle_->setText(complete ? QStringLiteral("Your first recording is checked")
                                   : QStringLiteral("Check your first recording"));
    checkAgainButton_->setVisible(complete);
    // Restarting is held back during recording and processing, so the evidence is not cleared in
    // the middle of a run.
    checkAgainButton_->setEnabled(!recording && !busy);
    intro_->setVisible(!complete);

    // Same order as the rows: microphone, start, stop, note. The last entry is completion itself,
    // which also hides all rows, so the fourth row keeps its number for as long as it is visible.
    const std::array<bool, 4> rowComplete{model_.microphoneConfirmed(), model_.didStart(),
                                          model_.didStop(), complete};
    for (int index = 0; index < 4; ++index) {
        rowWidgets_[index]->setVisible(!complete);
        if (rowComplete[index])
            SymbolPainter::apply(*rows_[index].symbol, QStringLiteral("checkmark.circle.fill"),
                                 symbolSize, colors.accentText);
        else
            SymbolPainter::apply(*rows_[index].symbol, QString::number(index + 1) + ".circle",
                                 symbolSize, colors.textMuted);
    }

    levelMeter_->setState(recording, inputs_.levelDBFS);
    // Follows the recording state alone. For a recording whose start the model did not see, the
    // button is enabled but the click has no effect.
    confirmMicrophoneButton_->setEnabled(recording);

    // Start is offered only until a run has been seen. Idle with no evidence shows the button;
    // transcribing with no evidence shows it disabled; transcribing after a seen start shows
    // neither button nor elapsed time, and the row shrinks to its title.
    const bool offersStart = !recording && !model_.didStart();
    elapsedLabel_->setVisible(recording);
    elapsedLabel_->setText(QStringLiteral("Recording \u00B7 ") +
                           QString::fromStdString(ElapsedTime::string(inputs_.elapsedSeconds)));
    startButton_->setVisible(offersStart);
    startButton_->setEnabled(!busy);
    // An empty row content would still add the title's spacing under it.
    recordingContent_->setVisible(recording || offersStart);

    const bool hasNote = model_.noteURL().has_value();
    // True between the stop and the arrival of the note. Transcribing after a seen start gives
    // true, and done with a note gives false. An error after transcribing keeps it true, because
    // the model leaves didStop set.
    const bool notReady = !recording && model_.didStop() && !hasNote;
    stopButton_->setVisible(recording);
    notReadyLabel_->setVisible(notReady);
    stopContent_->setVisible(recording || notReady);

    pendingLabel_->setVisible(!hasNote);
    noteButtons_->setVisible(hasNote);
    // Two flags are enough here: a note can only be opened once the model holds its path, and it
    // gets one only after start and stop, so confirmNote() finds all five pieces in place.
    confirmNoteButton_->setEnabled(model_.noteOpened() && model_.microphoneConfirmed());
    // The model accepts a microphone confirmation only during a recording, so with a finished note
    // the way forward is another run. That run clears the earlier evidence, so its note must be
    // opened again too.
    microphoneHint_->setVisible(hasNote && !model_.microphoneConfirmed());
}

void FirstRecordingChecklistView::applyColors() {
    const bool dark = CardColors::isDark(palette());
    // The style sheets depend only on dark or light, so a palette change that stays on the same
    // side of the threshold leaves them untouched.
    if (colorsForDark_ == dark)
        return;
    colorsForDark_ = dark;
    const CardColors colors = CardColors::current(palette());
    paintText(headerTitle_, colors.textMain);
    for (const Row& row : rows_)
        paintText(row.title, colors.textMain);
    for (QLabel* label : {intro_, notReadyLabel_, pendingLabel_, microphoneHint_})
        paintText(label, colors.textMuted);
    paintText(elapsedLabel_, colors.textMain);
    // Check again looks like a link in the accent colour; the separate disabled rule mutes it
    // while refresh() has it switched off.
    checkAgainButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                       "padding: 0px; } QPushButton:disabled { color: %2; }")
            .arg(css(colors.accentText), css(colors.textMuted)));
}

// Painted rather than styled: a style sheet background would also become the card's own
// palette, and the card reads its appearance from that palette.
void FirstRecordingChecklistView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen the rounded rectangle has no outline, only the fill.
    painter.setPen(Qt::NoPen);
    // Looked up at each paint, so the surface follows the palette without any stored colour.
    painter.setBrush(CardColors::current(palette()).surface);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

void FirstRecordingChecklistView::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Two steps are needed: applyColors() renews the text style sheets, while the symbols were
    // drawn in a fixed colour and take the new one only when refresh() draws them again.
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
        refresh();
    }
}

} // namespace sorvel
