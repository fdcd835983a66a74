/*
 * Builds the notes pane's fixed widgets once, then keeps them in step with the controller's pane
 * state by setting texts and visibility. A controller signal, a privacy change or a new session
 * identity leads to refresh(), which takes one snapshot of the state, turns it into texts through
 * the static helpers, and ends with the style pass. Edits flow the other way: title keystrokes go
 * out through the setTitle input, notes text through the editor's callbacks into the controller.
 * The editor is the exception to the fixed widgets, since ensureEditor() makes it on demand and
 * replaces it when the session identity differs. After a failed save, the failure card's retry and
 * discard paths both end in the resumeAfterNotesResolved input.
 */
#include "SorvelApp/MainWindow/NotesPaneView.hpp"

#include "SorvelApp/MainWindow/WrappingRowLayout.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/ElapsedTime.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace sorvel {
namespace {

using Case = NotesPaneState::Case;

// Object names are what the style sheet in restyle() selects on, so renaming one here without
// changing the sheet drops its styling. Wrapping is on by default; the icon, headline and badge
// switch it off again to stay on one line.
QLabel* makeLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

QFrame* makeCard(const QString& objectName, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    return card;
}

// Flat, so that without a rule of its own the button reads as a text link; the style sheet adds a
// background just for the retry button.
QPushButton* makeButton(const QString& objectName, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Equivalent icons for the symbol names the toolbar uses: the platform has no such set, so the
// buttons draw short glyphs.
QString glyph(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::heading:
        return QStringLiteral("H");
    case MarkdownFormat::bullets:
        return QStringLiteral("\u2022\u2261");
    case MarkdownFormat::checklist:
        return QStringLiteral("\u2611");
    case MarkdownFormat::bold:
        return QStringLiteral("B");
    }
    // Reached only by a value outside the four cases; the button would then show no text.
    return {};
}

// The notice's "info.circle" symbol, drawn: no installed font can be relied on for a circled i.
QPixmap infoCircle(const QColor& color, qreal pixelRatio) {
    // Side length in logical pixels. The pixmap is allocated in device pixels, so a ratio of 2
    // gives 32 by 32, while the painter below still works in coordinates from 0 to 16 because the
    // ratio is set before painting starts.
    constexpr qreal side = 16;
    QPixmap pixmap(QSize(side, side) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    // A new pixmap's contents are undefined until filled, and the corners outside the circle are
    // never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    // The pen is centred on the outline, so insetting by half its 1.5 width puts the stroke's
    // outer edge exactly on 0 and 16 and nothing is clipped.
    painter.drawEllipse(QRectF(0.75, 0.75, side - 1.5, side - 1.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The dot of the i, centred at x = 8 and reaching from y = 3.8 to 6.0; the stem below starts
    // at 7 and ends at 12.4, which leaves a gap of one pixel between them.
    painter.drawEllipse(QPointF(side / 2, 4.9), 1.1, 1.1);
    painter.drawRoundedRect(QRectF(side / 2 - 0.9, 7, 1.8, 5.4), 0.6, 0.6);
    return pixmap;
}

// Turns a format's raw value into a widget name by raising its first letter: a raw value of "bold"
// would give "formatBoldButton". The raw value must not be empty, since its first character is
// written to.
QString objectNameFor(MarkdownFormat format) {
    QString raw = rawValue(format);
    raw[0] = raw[0].toUpper();
    return QStringLiteral("format") + raw + QStringLiteral("Button");
}

} // namespace

// Order matters: build() creates the widgets that refresh() uses without null checks, so it comes
// before both the connections and the first refresh. The controller must not be null, as it is
// dereferenced here and at every refresh; the function inputs may be empty and are tested before
// each call.
NotesPaneView::NotesPaneView(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)),
      editorCommands_(new MarkdownEditorCommands(this)) {
    setObjectName(QStringLiteral("notesPane"));
    build();
    connect(inputs_.controller, &PersonalNotesController::changed, this, &NotesPaneView::refresh);
    // Passing the pane as context ends the connection when the pane is destroyed, so the shared
    // notifier can outlive it. The revision goes up before the refresh, so anyone reading it
    // afterwards sees the new count.
    connect(&AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
            [this] {
                ++privacyRevision_;
                refresh();
            });
    refresh();
}

// Recording and processing share a heading; the badge and the caption set in refresh() tell them
// apart.
QString NotesPaneView::headline(const NotesPaneState& state) {
    switch (state.stateCase()) {
    case Case::idle:
        return QStringLiteral("Last session's notes");
    case Case::recording:
    case Case::processing:
        return QStringLiteral("Notes for this recording");
    case Case::saveFailed:
        return QStringLiteral("Notes couldn't be saved");
    case Case::emptyIdle:
        return QStringLiteral("Notes");
    case Case::finalizing:
        return QStringLiteral("Finalizing your notes…");
    }
    return {};
}

// In the remaining states (idle, processing, finalizing) refresh() swaps the field for a
// selectable label fed by displayedTitle.
bool NotesPaneView::canEditTitle(const NotesPaneState& state) {
    const Case c = state.stateCase();
    return c == Case::recording || c == Case::saveFailed || c == Case::emptyIdle;
}

// Not the same set as the states with an editor: after a failed save the editor stays open but the
// hint is left out, while idle and emptyIdle show the hint with no editor.
bool NotesPaneView::showsDictationHint(const NotesPaneState& state) {
    const Case c = state.stateCase();
    return c == Case::idle || c == Case::recording || c == Case::emptyIdle;
}

// An empty result means the line is hidden, not shown blank. refresh() asks for it only while
// recording; after a failed save the failure card does the reporting.
std::optional<QString> NotesPaneView::saveStateLabel(const NotesSaveState& state) {
    switch (state.stateCase) {
    case NotesSaveState::Case::idle:
        return std::nullopt;
    case NotesSaveState::Case::saving:
        return QStringLiteral("Saving…");
    case NotesSaveState::Case::saved:
        return QStringLiteral("Saved");
    case NotesSaveState::Case::failed:
        return QStringLiteral("Save failed — your notes are still here.");
    }
    return std::nullopt;
}

// Unlike saveStateLabel(), a failure shows the message carried by the state itself. An empty
// message still counts as a label, so the line would be visible but blank.
std::optional<QString> NotesPaneView::titleSaveLabel(const NotesSaveState& state) {
    switch (state.stateCase) {
    case NotesSaveState::Case::idle:
        return std::nullopt;
    case NotesSaveState::Case::saving:
        return QStringLiteral("Saving title…");
    case NotesSaveState::Case::saved:
        return QStringLiteral("Title saved");
    case NotesSaveState::Case::failed:
        return QString::fromStdString(state.message);
    }
    return std::nullopt;
}

bool NotesPaneView::isFailedSave(const NotesSaveState& state) {
    return state.stateCase == NotesSaveState::Case::failed;
}

// The flag beside the text decides whether the settings button is shown, so the offer to turn
// dictation on appears only with the wording that says it is off.
NotesPaneView::DictationHint NotesPaneView::dictationHint(bool allowedDuringMeeting,
                                                          const QString& shortcut) {
    if (allowedDuringMeeting)
        return {QStringLiteral("Dictation (") + shortcut +
                    QStringLiteral(") types straight into this field."),
                false};
    return {QStringLiteral("Dictation (") + shortcut +
                QStringLiteral(") is turned off during meeting recordings by default, ") +
                QStringLiteral("so it won't type into this field while you're recording."),
            true};
}

// The fallback is used in three cases: no lookup function was given, the lookup knows no shortcut,
// or it returns an empty text.
QString NotesPaneView::shortcutOr(const GlobalShortcutName& name, const QString& fallback) const {
    if (inputs_.shortcutText)
        if (auto text = inputs_.shortcutText(name); text && !text->isEmpty())
            return *text;
    return fallback;
}

// Runs once, from the constructor. The sections are stacked in reading order and stay in the
// layout for good; refresh() merely shows or hides them, and hidden widgets take up no room.
void NotesPaneView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("notesPaneScroll"));
    // Lets the content follow the viewport's width, which the wrapping labels need in order to
    // break their lines instead of widening the pane.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the viewport's width and so rewrap the text as the
    // content grew or shrank.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    content_ = new QWidget(scroll);
    content_->setObjectName(QStringLiteral("notesPaneContent"));
    scroll->setWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    column->addWidget(buildTitleSection());
    column->addWidget(buildFirstSendNotice());
    column->addWidget(buildStateContent());
    column->addWidget(buildDictationHint());
    // Takes up the spare height, so that a short pane keeps its sections at the top instead of
    // spreading them out.
    column->addStretch();
}

// The meeting's title: its caption, field, read-only label and save line.
QWidget* NotesPaneView::buildTitleSection() {
    auto* titleSection = new QWidget(content_);
    titleSection->setObjectName(QStringLiteral("meetingTitleSection"));
    auto* titleColumn = new QVBoxLayout(titleSection);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(8);
    titleCaption_ = makeLabel(QStringLiteral("meetingTitleCaption"), titleSection);
    titleField_ = new QLineEdit(titleSection);
    titleField_->setObjectName(QStringLiteral("meetingTitleField"));
    titleField_->setPlaceholderText(QStringLiteral("Meeting title (optional)"));
    titleField_->setAccessibleName(QStringLiteral("Meeting title"));
    titleField_->setFrame(false);
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // puts into the field is not sent back through setTitle.
    connect(titleField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (inputs_.setTitle)
            inputs_.setTitle(text);
    });
    titleLabel_ = makeLabel(QStringLiteral("meetingTitleLabel"), titleSection);
    titleLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleSaveLine_ = makeLabel(QStringLiteral("meetingTitleSaveLine"), titleSection);
    titleColumn->addWidget(titleCaption_);
    titleColumn->addWidget(titleField_);
    titleColumn->addWidget(titleLabel_);
    titleColumn->addWidget(titleSaveLine_);
    return titleSection;
}

// The notice shown before notes are first sent with a transcript.
QWidget* NotesPaneView::buildFirstSendNotice() {
    noticeCard_ = makeCard(QStringLiteral("firstSendNoticeCard"), content_);
    auto* noticeRow = new QHBoxLayout(noticeCard_);
    noticeRow->setContentsMargins(16, 16, 16, 16);
    noticeRow->setSpacing(10);
    noticeIcon_ = makeLabel(QStringLiteral("firstSendNoticeIcon"), noticeCard_);
    noticeIcon_->setWordWrap(false);
    // The label holds just a drawn pixmap, so a screen reader would have no text to speak without
    // this name.
    noticeIcon_->setAccessibleName(QStringLiteral("Information"));
    noticeRow->addWidget(noticeIcon_, 0, Qt::AlignTop);
    auto* noticeColumn = new QVBoxLayout;
    noticeColumn->setSpacing(6);
    auto* noticeText = makeLabel(QStringLiteral("firstSendNoticeText"), noticeCard_);
    noticeText->setText(QStringLiteral(
        "Heads-up: these notes are sent to the Claude API together with the transcript when "
        "this recording is summarized. Your audio never is."));
    auto* noticeButtons = new WrappingRowLayout(16, 6);
    auto* gotIt = makeButton(QStringLiteral("gotItButton"), QStringLiteral("Got it"), noticeCard_);
    auto* dontSend = makeButton(QStringLiteral("dontSendNotesButton"),
                                QStringLiteral("Don't send my notes"), noticeCard_);
    // The seen flag notifies nothing, so the pane looks again itself.
    connect(gotIt, &QPushButton::clicked, this, [this] {
        inputs_.controller->dismissFirstSendNotice();
        refresh();
    });
    connect(dontSend, &QPushButton::clicked, this, [this] {
        inputs_.controller->turnOffIncludeInSummary();
        refresh();
    });
    noticeButtons->addWidget(gotIt);
    noticeButtons->addWidget(dontSend);
    auto* noticeSettings = makeLabel(QStringLiteral("firstSendNoticeSettingsText"), noticeCard_);
    noticeSettings->setText(QStringLiteral("You can change this any time under Settings → "
                                           "Summarization → Include my notes in the summary."));
    noticeColumn->addWidget(noticeText);
    noticeColumn->addLayout(noticeButtons);
    noticeColumn->addWidget(noticeSettings);
    // The stretch of 1 against the icon's 0 gives the text column all the width the icon leaves.
    noticeRow->addLayout(noticeColumn, 1);
    return noticeCard_;
}

// What the pane shows for the notes' state: heading, read-only notes, editor or save failure.
QWidget* NotesPaneView::buildStateContent() {
    // Stacks the widgets for all states under one heading row: the read-only card, the editor card
    // and the failure card. refresh() picks which of them are visible, and after a failed save
    // that is both the editor and the failure card. The layout is kept in a member because
    // refresh() also changes its spacing.
    auto* stateContent = new QWidget(content_);
    stateContent->setObjectName(QStringLiteral("notesStateContent"));
    stateLayout_ = new QVBoxLayout(stateContent);
    stateLayout_->setContentsMargins(0, 0, 0, 0);
    auto* headingRow = new QHBoxLayout;
    headline_ = makeLabel(QStringLiteral("notesHeadline"), stateContent);
    headline_->setWordWrap(false);
    badge_ = makeLabel(QStringLiteral("notesBadge"), stateContent);
    badge_->setWordWrap(false);
    headingRow->addWidget(headline_);
    headingRow->addStretch();
    headingRow->addWidget(badge_);
    stateLayout_->addLayout(headingRow);
    stateCaption_ = makeLabel(QStringLiteral("notesStateCaption"), stateContent);
    notesSaveLine_ = makeLabel(QStringLiteral("notesSaveLine"), stateContent);
    stateLayout_->addWidget(stateCaption_);
    stateLayout_->addWidget(notesSaveLine_);

    readOnlyCard_ = makeCard(QStringLiteral("readOnlyNotesCard"), stateContent);
    auto* readOnlyLayout = new QVBoxLayout(readOnlyCard_);
    readOnlyLayout->setContentsMargins(8, 8, 8, 8);
    readOnlyNotes_ = makeLabel(QStringLiteral("readOnlyNotes"), readOnlyCard_);
    // A QLabel guesses the format by default, so notes containing something like <b> could be
    // rendered as rich text instead of shown as typed.
    readOnlyNotes_->setTextFormat(Qt::PlainText);
    readOnlyNotes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readOnlyNotes_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Comes to 244: with the card's margins of 8 above and below, the card is at least 260 high,
    // matching the minimum height ensureEditor() gives the editor, so the pane keeps its
    // proportions when one replaces the other.
    readOnlyNotes_->setMinimumHeight(260 - 16);
    readOnlyLayout->addWidget(readOnlyNotes_);
    stateLayout_->addWidget(readOnlyCard_);

    stateLayout_->addWidget(buildEditorCard(stateContent));
    stateLayout_->addWidget(buildFailureCard(stateContent));
    return stateContent;
}

// Builds the toolbar and the divider but no editor. ensureEditor() appends that to
// editorCardLayout_ later, so it lands below the divider as long as nothing else is added to this
// layout after it.
QWidget* NotesPaneView::buildEditorCard(QWidget* parent) {
    editorCard_ = makeCard(QStringLiteral("notesEditorCard"), parent);
    editorCardLayout_ = new QVBoxLayout(editorCard_);
    // Leaves one pixel on each side, the width of the border the style sheet draws around this
    // card.
    editorCardLayout_->setContentsMargins(1, 1, 1, 1);
    editorCardLayout_->setSpacing(0);
    auto* toolbar = new QWidget(editorCard_);
    toolbar->setObjectName(QStringLiteral("notesEditorToolbar"));
    auto* toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(12, 7, 12, 7);
    toolbarRow->setSpacing(14);
    // The action is a template parameter because each lambda passed in has its own type. Capturing
    // by reference is fine here: the helper is called only within this function, while the action
    // itself is copied into the connection.
    auto addTool = [&](const QString& name, const QString& text, const QString& tip,
                       const QString& accessible, auto action) {
        auto* button = new QToolButton(toolbar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(tip);
        button->setAccessibleName(accessible);
        button->setAutoRaise(true);
        button->setFixedSize(26, 28);
        connect(button, &QToolButton::clicked, this, action);
        toolbarRow->addWidget(button);
    };
    // The format is captured by value, since the click comes long after the loop variable is gone.
    // The label doubles as tooltip and accessible name because the glyph alone says little.
    for (MarkdownFormat format : allMarkdownFormats)
        addTool(objectNameFor(format), glyph(format), label(format), label(format),
                [this, format] { editorCommands_->apply(format); });
    // Pushes undo and redo to the right edge, away from the formatting buttons.
    toolbarRow->addStretch();
    addTool(QStringLiteral("undoButton"), QStringLiteral("↶"), QStringLiteral("Undo"),
            QStringLiteral("Undo formatting or typing"), [this] { editorCommands_->undo(); });
    addTool(QStringLiteral("redoButton"), QStringLiteral("↷"), QStringLiteral("Redo"),
            QStringLiteral("Redo formatting or typing"), [this] { editorCommands_->redo(); });
    editorCardLayout_->addWidget(toolbar);
    auto* divider = new QFrame(editorCard_);
    divider->setObjectName(QStringLiteral("notesEditorDivider"));
    divider->setFixedHeight(1);
    editorCardLayout_->addWidget(divider);
    return editorCard_;
}

QWidget* NotesPaneView::buildFailureCard(QWidget* parent) {
    failureCard_ = makeCard(QStringLiteral("saveFailureCard"), parent);
    auto* failureColumn = new QVBoxLayout(failureCard_);
    failureColumn->setContentsMargins(16, 16, 16, 16);
    failureColumn->setSpacing(8);
    auto* explanation = makeLabel(QStringLiteral("saveFailureExplanation"), failureCard_);
    explanation->setText(QStringLiteral("Your notes couldn't be saved to disk. They're still "
                                        "here — nothing has been lost yet."));
    failureMessage_ = makeLabel(QStringLiteral("saveFailureMessage"), failureCard_);
    // Shows the failure text literally, so that characters such as < in a message or a path are
    // not taken for markup.
    failureMessage_->setTextFormat(Qt::PlainText);
    // Wraps: the three buttons side by side are wider than the pane at its smallest.
    auto* failureButtons = new WrappingRowLayout(12, 8);
    auto* retry =
        makeButton(QStringLiteral("retrySaveButton"), QStringLiteral("Retry save"), failureCard_);
    auto* copy =
        makeButton(QStringLiteral("copyNotesButton"), QStringLiteral("Copy notes"), failureCard_);
    auto* discard =
        makeButton(QStringLiteral("continueWithoutSavingButton"),
                   QStringLiteral("Continue without the unsaved changes"), failureCard_);
    // The returned task is dropped on purpose: a QCoro task starts running at once and carries on
    // without its handle. retrySave() itself checks whether the pane is still there when it
    // resumes.
    connect(retry, &QPushButton::clicked, this, [this] { retrySave(); });
    connect(copy, &QPushButton::clicked, this, [this] { inputs_.controller->copyNotes(); });
    connect(discard, &QPushButton::clicked, this, &NotesPaneView::confirmDiscard);
    failureButtons->addWidget(retry);
    failureButtons->addWidget(copy);
    failureButtons->addWidget(discard);
    failureColumn->addWidget(explanation);
    failureColumn->addWidget(failureMessage_);
    failureColumn->addLayout(failureButtons);
    return failureCard_;
}

// The text and the button's visibility are filled in by refresh(). A click does nothing when no
// openDictationSettings input was given.
QWidget* NotesPaneView::buildDictationHint() {
    dictationHint_ = new QWidget(content_);
    dictationHint_->setObjectName(QStringLiteral("dictationHint"));
    auto* hintRow = new QHBoxLayout(dictationHint_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(8);
    dictationHintText_ = makeLabel(QStringLiteral("dictationHintText"), dictationHint_);
    dictationSettingsButton_ = makeButton(QStringLiteral("dictationSettingsButton"),
                                          QStringLiteral("Turn it on in Settings"), dictationHint_);
    connect(dictationSettingsButton_, &QPushButton::clicked, this, [this] {
        if (inputs_.openDictationSettings)
            inputs_.openDictationSettings();
    });
    hintRow->addWidget(dictationHintText_, 1);
    hintRow->addWidget(dictationSettingsButton_);
    return dictationHint_;
}

// Keeps the present editor, with its cursor and undo history, while the session identity is
// unchanged. Two missing identities compare equal, so a pane without a session does not lose its
// editor at every refresh. After a change of identity the old editor may linger in the hidden card
// until the next state that allows editing brings control here.
void NotesPaneView::ensureEditor() {
    if (editor_ && editorSessionID_ == inputs_.sessionID) {
        editor_->refresh();
        return;
    }
    // Deleting a null pointer does nothing, which covers the first call. Destroying the widget
    // also takes it out of the card's layout, and the QPointer clears itself.
    delete editor_;
    // The callbacks capture the controller, not the pane, so they need nothing from this object
    // when the editor reads or writes its text.
    PersonalNotesController* controller = inputs_.controller;
    editor_ = new MarkdownEditor(
        {.text = [controller] { return controller->text(); },
         .setText = [controller](const QString& text) { controller->setText(text); }},
        editorCommands_, editorCard_);
    editor_->setMinimumHeight(260);
    editorCardLayout_->addWidget(editor_);
    // Recorded last, as the identity the next call compares against; without it every refresh
    // would throw the editor away.
    editorSessionID_ = inputs_.sessionID;
}

// The identity has to be stored before refreshing, because ensureEditor() compares against it
// during that refresh.
void NotesPaneView::setSessionID(std::optional<QString> sessionID) {
    inputs_.sessionID = std::move(sessionID);
    refresh();
}

// Works from a single snapshot of the state, so heading, badge, cards and hint agree with each
// other. Safe to repeat: every visibility is set outright on each pass rather than toggled, so
// nothing depends on the state shown before.
void NotesPaneView::refresh() {
    const NotesPaneState state = inputs_.controller->paneState();
    const Case stateCase = state.stateCase();
    const bool editable = canEditTitle(state);

    titleCaption_->setText(stateCase == Case::emptyIdle ? QStringLiteral("Next meeting title")
                                                        : QStringLiteral("Meeting title"));
    titleField_->setVisible(editable);
    titleLabel_->setVisible(!editable);
    if (editable) {
        const QString title = inputs_.title ? inputs_.title() : QString();
        // Writing the same text again would move the cursor to the end and clear the field's undo
        // history in the middle of typing, as each keystroke may lead back here through the owner.
        if (titleField_->text() != title)
            titleField_->setText(title);
    } else {
        titleLabel_->setText(inputs_.displayedTitle ? inputs_.displayedTitle() : QString());
    }
    const NotesSaveState titleSave =
        inputs_.titleSaveState ? inputs_.titleSaveState() : NotesSaveState::idle();
    const auto titleLine = titleSaveLabel(titleSave);
    // In emptyIdle the line stays hidden even if a label exists, since the field then holds the
    // title of the next meeting.
    titleSaveLine_->setVisible(stateCase != Case::emptyIdle && titleLine.has_value());
    titleSaveLine_->setText(titleLine.value_or(QString()));
    // Matched by the [failed="true"] selectors in the style sheet; a changed property takes effect
    // only through the repolish at the end of this method.
    titleSaveLine_->setProperty("failed", isFailedSave(titleSave));

    noticeCard_->setVisible(inputs_.controller->showsFirstSendNotice());

    headline_->setText(headline(state));
    stateLayout_->setSpacing(stateCase == Case::saveFailed ? 12 : 8);
    // The badge has two uses: the shortcut that toggles recording when idle, and the elapsed time
    // while recording. In other states it keeps its old text but is hidden.
    badge_->setVisible(stateCase == Case::idle || stateCase == Case::recording);
    if (stateCase == Case::idle)
        badge_->setText(
            shortcutOr(GlobalShortcutName::toggleRecording(), QStringLiteral("Ctrl+Alt+R")));
    else if (stateCase == Case::recording)
        badge_->setText(QString::fromStdString(ElapsedTime::string(state.elapsedSeconds())));

    // Stays empty for recording and saveFailed, which hides the caption, as the editor is in use
    // then.
    QString caption;
    if (stateCase == Case::idle || stateCase == Case::emptyIdle)
        caption = QStringLiteral("Start a recording to take notes.");
    else if (stateCase == Case::processing)
        caption = QStringLiteral("Processing this recording…");
    else if (stateCase == Case::finalizing)
        caption = QStringLiteral("Saving your notes…");
    stateCaption_->setText(caption);
    stateCaption_->setVisible(!caption.isEmpty());

    const auto saveLine =
        stateCase == Case::recording ? saveStateLabel(state.save()) : std::nullopt;
    notesSaveLine_->setVisible(saveLine.has_value());
    notesSaveLine_->setText(saveLine.value_or(QString()));
    notesSaveLine_->setProperty("failed", isFailedSave(state.save()));

    // Together with the editing set below this covers every state but emptyIdle, which has no
    // notes and so shows neither card. While finalizing, the text comes from the controller
    // instead of the state.
    const bool readOnly =
        stateCase == Case::idle || stateCase == Case::processing || stateCase == Case::finalizing;
    readOnlyCard_->setVisible(readOnly);
    if (readOnly)
        readOnlyNotes_->setText(stateCase == Case::finalizing ? inputs_.controller->text()
                                                              : state.notes());

    // A failed save keeps the editor open, so the user's text stays visible and can still be
    // changed. Leaving these states hides the card without destroying the editor, and its undo
    // history survives for the same session.
    const bool editing = stateCase == Case::recording || stateCase == Case::saveFailed;
    editorCard_->setVisible(editing);
    if (editing)
        ensureEditor();
    failureCard_->setVisible(stateCase == Case::saveFailed);
    if (stateCase == Case::saveFailed)
        failureMessage_->setText(state.message());

    dictationHint_->setVisible(showsDictationHint(state));
    if (showsDictationHint(state)) {
        // Without an allowsDictationDuringMeeting function the && yields false, which gives the
        // "turned off" wording and the settings button.
        const auto hint = dictationHint(
            inputs_.allowsDictationDuringMeeting && inputs_.allowsDictationDuringMeeting(),
            shortcutOr(GlobalShortcutName::dictate(), QStringLiteral("Ctrl+Alt+D")));
        dictationHintText_->setText(hint.text);
        dictationSettingsButton_->setVisible(hint.showsSettingsButton);
    }
    // Must come before the repolish below: on the first refresh this is what installs the sheet
    // whose selectors are matched there. Later calls return early unless light and dark have
    // switched.
    restyle();
    // Property selectors are matched at polish time.
    for (QWidget* line :
         {static_cast<QWidget*>(titleSaveLine_), static_cast<QWidget*>(notesSaveLine_)}) {
        line->style()->unpolish(line);
        line->style()->polish(line);
    }
}

// Once the await has suspended, the pane may already be destroyed, so self is tested first and no
// member is touched after that point. The QPointer and the copied function live in the coroutine's
// frame, not in the pane.
QCoro::Task<> NotesPaneView::retrySave() {
    QPointer<NotesPaneView> self(this);
    // Copied before the await: the pane may be gone when the retry ends.
    const std::function<void()> resume = inputs_.resumeAfterNotesResolved;
    const bool saved = co_await inputs_.controller->retrySave();
    // Resumes only after a successful save with the pane still alive. A failed retry does nothing
    // here, so the failure card stays until the controller reports another state.
    if (self && saved && resume)
        resume();
}

// The QPointer clears itself when the message box is destroyed, so repeated clicks open no second
// box while one exists, and a new one can be opened afterwards.
void NotesPaneView::confirmDiscard() {
    if (discardConfirmation_)
        return;
    // Window-modal and asynchronous: nothing waits for it.
    discardConfirmation_ = ModalAlert::open(
        {.objectName = QStringLiteral("discardConfirmation"),
         .messageText = QStringLiteral("Continue without the unsaved changes?"),
         .informativeText = QStringLiteral(
             "Your latest unsaved changes will be lost; the last successfully saved version may "
             "still appear in the meeting note."),
         .buttons = {{.text = QStringLiteral("Continue without the unsaved changes"),
                      .objectName = QStringLiteral("confirmContinueButton"),
                      .role = QMessageBox::DestructiveRole},
                     {.text = QStringLiteral("Keep trying to save"),
                      .objectName = QStringLiteral("keepTryingButton"),
                      .role = QMessageBox::RejectRole}},
         .dismissedIndex = 1,
         .defaultIndex = 1},
        this, [this](int answer) {
            // The answer is an index into the button list above: 0 is the destructive choice, 1
            // keeps trying. Reordering the buttons means changing this test along with
            // dismissedIndex and defaultIndex.
            if (answer != 0)
                return;
            // The unsaved changes are given up before the resume callback runs, so whatever was
            // waiting finds the notes already resolved.
            inputs_.controller->continueWithoutUnsavedChanges();
            if (inputs_.resumeAfterNotesResolved)
                inputs_.resumeAfterNotesResolved();
        });
}

void NotesPaneView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Applying a style sheet can itself raise palette changes; the flag keeps those from starting
    // another style pass inside the current one.
    if (event->type() == QEvent::PaletteChange && !restyling_)
        restyle();
}

// The colours depend on one thing, whether the palette is dark, so the sheet is rebuilt just when
// that answer changes. styledDark_ starts empty and an empty optional equals neither true nor
// false, so the first call always goes through.
void NotesPaneView::restyle() {
    const bool dark = Theme::isDark(palette());
    if (styledDark_ == dark)
        return;
    styledDark_ = dark;
    restyling_ = true;
    // Resolves a themed colour for the current mode and formats it for use in a style sheet.
    auto c = [dark](const ThemedColor& color) {
        return Theme::styleSheetValue(color.resolved(dark));
    };
    const QString main = c(Theme::textMain());
    const QString muted = c(Theme::textMuted());
    const QString accentText = c(Theme::accentText());
    const QString surface = c(Theme::surface());
    const QString divider = c(Theme::divider());
    // The placeholders are: %1 ground, %2 main text, %3 muted text, %4 accent text, %5 surface, %6
    // divider, %7 accent foreground, %8 accent. They are filled by one arg() call in that order,
    // so a new colour belongs at the end as %9. Rules with an object name outrank the plain QLabel
    // and QPushButton rules, whatever their order in the sheet.
    const QString sheet =
        QStringLiteral(
            "#notesPaneContent { background: %1; }"
            "QLabel { color: %2; }"
            "#meetingTitleField, #meetingTitleLabel { font-size: 22pt; font-weight: 600;"
            "  color: %2; background: transparent; }"
            "#meetingTitleCaption { font-size: 12pt; font-weight: 500; color: %3; }"
            "#meetingTitleSaveLine { font-size: 11pt; color: %3; }"
            "#meetingTitleSaveLine[failed=\"true\"] { color: %4; }"
            "#notesHeadline { font-size: 15pt; font-weight: 600; color: %2; }"
            "#notesStateCaption { font-size: 12pt; color: %3; }"
            "#notesSaveLine { font-size: 12pt; color: %3; }"
            "#notesSaveLine[failed=\"true\"] { color: %4; }"
            "#notesBadge { font-size: 11pt; font-weight: 500; color: %3; padding: 3px 8px;"
            "  border: 1px solid %6; border-radius: 10px; }"
            "#readOnlyNotes { font-size: 13pt; color: %3; }"
            "#firstSendNoticeCard, #saveFailureCard, #readOnlyNotesCard { background: %5;"
            "  border-radius: 12px; }"
            "#notesEditorCard { background: %5; border: 1px solid %6; border-radius: 12px; }"
            "#notesEditorDivider { background: %6; }"
            "#notesEditorToolbar QToolButton { font-size: 14pt; font-weight: 500; color: %2;"
            "  background: transparent; border: none; }"
            "#meetingNotesTextView { background: transparent; color: %2; }"
            "#firstSendNoticeText, #saveFailureExplanation { font-size: 12pt; color: %2; }"
            "#firstSendNoticeSettingsText, #saveFailureMessage, #dictationHintText {"
            "  font-size: 11pt; color: %3; }"
            "#firstSendNoticeIcon { color: %4; }"
            "QPushButton { background: transparent; border: none; }"
            "#gotItButton { font-size: 12pt; font-weight: 600; color: %4; }"
            "#dontSendNotesButton { font-size: 12pt; font-weight: 500; color: %3; }"
            "#retrySaveButton { font-size: 13pt; font-weight: 600; color: %7; background: %8;"
            "  padding: 8px 14px; border-radius: 8px; }"
            "#copyNotesButton { font-size: 12pt; font-weight: 500; color: %2; }"
            "#continueWithoutSavingButton { font-size: 12pt; font-weight: 500; color: %4; }"
            "#dictationSettingsButton { font-size: 11pt; font-weight: 600; color: %4; }")
            .arg(c(Theme::ground()), main, muted, accentText, surface, divider,
                 c(Theme::accentForeground()), c(Theme::accent()));
    content_->setStyleSheet(sheet);
    // The icon is a painted pixmap that style sheet colours cannot reach, so it is redrawn in the
    // accent text colour whenever the mode changes.
    noticeIcon_->setPixmap(infoCircle(Theme::accentText().resolved(dark), devicePixelRatioF()));
    restyling_ = false;
}

std::optional<QString>
NotesPaneView::sessionIdentity(const std::optional<std::filesystem::path>& dir) {
    if (!dir)
        return std::nullopt;
    return QUrl::fromLocalFile(QString::fromStdString(dir->string())).toString(QUrl::FullyEncoded);
}

} // namespace sorvel
