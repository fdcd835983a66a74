/*
 * Builds the main window's home page once, as a scrolling column of cards, chips and status rows,
 * then updates its parts in place. Coming on screen, or a refresh signal while visible, calls
 * reload(), which refreshes the model; the model's change signals then run the render methods for
 * the parts they affect. Clicks go the other way, to the model or to callbacks in the request.
 * build() has to run before any render method or restyle(), because those write to the widgets it
 * creates. Only the recent-note rows are deleted and built anew.
 */
#include "SorvelApp/MainWindow/HomePaneView.hpp"

#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/ElidedLabel.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/MainWindow/WrappingRowLayout.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Support/HiddenNotesNotice.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// These are seconds, held as doubles because relativeTime() compares them with fractional ages;
// day comes to 86400.
constexpr double minute = 60;
constexpr double hour = 60 * minute;
constexpr double day = 24 * hour;

// The font comes in by value, so the caller's font stays as it was, and the family and other
// traits carry over to the result.
QFont sized(QFont font, qreal points, QFont::Weight weight) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Plain text is forced because QLabel otherwise guesses the format, and a text with angle brackets
// could be shown as markup. The object name matters as well: the style sheet in restyle() and the
// lookup in buildRecentRow() find labels by it.
QLabel* makeLabel(const QString& name, const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QPushButton* makePlainButton(const QString& name, const QString& title, const QFont& font,
                             QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Fixed in both directions keeps the button at its size hint, so it does not stretch when the
    // row has spare room.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A card or row drawn on the surface colour; the style sheet picks it by its role.
QFrame* makeSurface(const QString& name, const char* role, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selectors in restyle() match this exact string: "card", "statusRow" or "noteRow". It is
    // set right at creation because Qt does not re-evaluate a property selector by itself when the
    // property changes on a widget that is already styled.
    frame->setProperty("homeRole", QString::fromLatin1(role));
    return frame;
}

QProgressBar* makeSpinner(const QString& name, QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setObjectName(name);
    // A range of 0 to 0 puts QProgressBar in its busy state, which shows activity without a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    return spinner;
}

// The badge gets no colours here. restyle() sets them for both badges, and so has to run after the
// cards are built.
CapsuleLabel* makeShortcutBadge(const QString& name, const QString& text, const QFont& font,
                                QWidget* parent) {
    auto* badge = new CapsuleLabel(text, parent);
    badge->setObjectName(name);
    badge->setFont(sized(font, 11, QFont::Medium));
    badge->setContentsMargins(8, 3, 8, 3);
    return badge;
}

} // namespace

// The argument is moved into request_, so everything below reads request_ and not the emptied
// parameter. request_.model is used without a null check and must be set; refreshSignal,
// modelCenter, dictationPreparation and hiddenNotes may be null, and their parts then stay
// unconnected.
HomePaneView::HomePaneView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("homePane"));
    // Needed before build(), because buildHiddenNotesRow() already resolves an icon colour with
    // dark_.
    dark_ = Theme::isDark(palette());
    build();

    MainWindowViewModel* model = request_.model;
    // Each connection names this pane as its receiver, so Qt drops it when the pane is destroyed
    // and no handler runs on dead widgets.
    connect(model, &MainWindowViewModel::recentNotesChanged, this,
            &HomePaneView::renderRecentNotes);
    connect(model, &MainWindowViewModel::weekLineChanged, this,
            [this] { weekLine_->setText(request_.model->weekLine()); });
    // One loop can connect all of these because the signals share one member-pointer type.
    // renderChips() redraws all three chips whichever value changed, since their texts depend on
    // several of the values together.
    for (auto changed :
         {&MainWindowViewModel::vaultChipReadyChanged, &MainWindowViewModel::vaultAwayChanged,
          &MainWindowViewModel::modelChipReadyChanged,
          &MainWindowViewModel::watchChipEnabledChanged,
          &MainWindowViewModel::watchChipWaitingChanged})
        connect(model, changed, this, &HomePaneView::renderChips);
    connect(model, &MainWindowViewModel::dictateTriggerChanged, this,
            &HomePaneView::renderDictateCard);
    // An empty label hides the badge; otherwise an empty capsule would remain in the card's
    // header. buildRecordCard() applies the same rule to the first value.
    connect(model, &MainWindowViewModel::recordShortcutLabelChanged, this, [this] {
        recordShortcut_->setText(request_.model->recordShortcutLabel());
        recordShortcut_->setVisible(!request_.model->recordShortcutLabel().isEmpty());
    });
    if (request_.refreshSignal != nullptr)
        connect(request_.refreshSignal, &MainWindowRefreshSignal::revisionChanged, this, [this] {
            // A hidden pane reloads when it comes on screen instead.
            if (isVisible())
                reload();
        });
    // The model row and the dictation row share one render method, so a change in either source
    // recomputes both.
    if (ModelCenterViewModel* center = request_.modelCenter) {
        for (auto changed :
             {&ModelCenterViewModel::isPreparingChanged, &ModelCenterViewModel::isCancellingChanged,
              &ModelCenterViewModel::preparationStateChanged,
              &ModelCenterViewModel::errorMessageChanged,
              &ModelCenterViewModel::lastPreparedModelChanged,
              &ModelCenterViewModel::revisionChanged})
            connect(center, changed, this, &HomePaneView::renderStatusRows);
    }
    if (request_.dictationPreparation != nullptr)
        connect(request_.dictationPreparation, &DictationModelPreparation::changed, this,
                &HomePaneView::renderStatusRows);
    if (request_.hiddenNotes != nullptr)
        connect(request_.hiddenNotes, &HiddenNotesNotice::textChanged, this,
                &HomePaneView::renderHiddenNotesRow);
    // The first paint needs these calls: build() leaves chips, status rows, record button and
    // recent list without content, and the signals above report only later changes. The dictation
    // card is absent here because buildDictationCard() renders itself.
    restyle();
    renderChips();
    renderStatusRows();
    renderHiddenNotesRow();
    renderRecordCard();
    renderRecentNotes();
}

HomePaneView::~HomePaneView() = default;

void HomePaneView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width. With the horizontal bar switched off, content
    // wider than the viewport could not be reached, which is why chips wrap, long texts wrap and
    // note titles are cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Created without a parent; the scroll area takes ownership in setWidget() at the end. It must
    // exist before the build helpers run, because they use it as the parent of their widgets.
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("homeContent"));
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addWidget(buildGreeting());
    column->addWidget(buildChips());
    // The status rows sit directly in the column: a hidden one takes no space.
    column->addWidget(buildHiddenNotesRow());
    // The row's text, spinner and button members are filled through reference parameters, so
    // modelsButton_ is valid only after this call, and the connection has to follow it.
    modelRow_ = buildStatusRow(QStringLiteral("homeModelStatusRow"), modelRowText_,
                               modelRowSpinner_, modelsButton_, QStringLiteral("Models"));
    connect(modelsButton_, &QPushButton::clicked, this, [this] {
        // The callback is optional, and calling an empty std::function would throw.
        if (request_.onOpenModels)
            request_.onOpenModels();
    });
    column->addWidget(modelRow_);
    dictationRow_ = buildStatusRow(QStringLiteral("homeDictationStatusRow"), dictationRowText_,
                                   dictationRowSpinner_, retryButton_, QStringLiteral("Retry"));
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (request_.onRetryPreparation)
            request_.onRetryPreparation();
    });
    column->addWidget(dictationRow_);
    column->addWidget(buildRecordCard());

    // The first-recording checklist's slot: hidden, so it takes no space, without a card.
    checklistSlot_ = new QWidget(content_);
    checklistSlot_->setObjectName(QStringLiteral("homeChecklistSlot"));
    auto* slotLayout = new QVBoxLayout(checklistSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // The card comes from a factory in the request, called while this pane is still being
    // constructed. The factory may be missing or may return null; in both cases the slot's layout
    // stays empty.
    if (request_.checklistCard) {
        MainWindowViewModel* model = request_.model;
        // The lambdas hold the raw model pointer, so the model must outlive whatever keeps them.
        // The struct itself ends with this block, so a card has to copy what it needs and not keep
        // a reference to it.
        const ChecklistInputs inputs{
            .recordingState = [model] { return model->recordingState(); },
            .recordingLevel = request_.recordingLevel,
            .elapsedSeconds = request_.elapsedSeconds,
            .toggleRecording = [model] { model->toggleRecording(); },
            .openNote = request_.openNote,
        };
        if (QWidget* card = request_.checklistCard(inputs, checklistSlot_))
            slotLayout->addWidget(card);
    }
    // The layout's item count is the test, so the slot shows exactly when a card was added.
    checklistSlot_->setVisible(slotLayout->count() > 0);
    column->addWidget(checklistSlot_);

    column->addWidget(buildDictationCard());
    column->addWidget(buildRecentNotes());
    // The stretch takes leftover height when the content is shorter than the viewport, which keeps
    // the sections at their own heights at the top.
    column->addStretch(1);
    scroll->setWidget(content_);
}

QWidget* HomePaneView::buildGreeting() {
    auto* greeting = new QWidget(content_);
    greeting->setObjectName(QStringLiteral("homeGreeting"));
    auto* layout = new QVBoxLayout(greeting);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeLabel(QStringLiteral("homeWelcome"), QStringLiteral("Welcome back"),
                                sized(font(), 24, QFont::Bold), greeting));
    // This text is only the starting value; the weekLineChanged handler in the constructor
    // replaces it later.
    weekLine_ = makeLabel(QStringLiteral("homeWeekLine"), request_.model->weekLine(),
                          sized(font(), 13, QFont::Normal), greeting);
    weekLine_->setWordWrap(true);
    layout->addWidget(weekLine_);
    return greeting;
}

QWidget* HomePaneView::buildChips() {
    auto* row = new QWidget(content_);
    row->setObjectName(QStringLiteral("homeStatusChips"));
    // A chip that does not fit goes to the next line rather than widening the pane.
    auto* layout = new WrappingRowLayout(10, 8, row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Chips start with an empty text and no colours; renderChips() supplies both. The lambda
    // parents each chip to the row and adds it to the layout, so the order of the calls below is
    // the order on screen.
    auto chip = [&](const char* name) {
        auto* label = new CapsuleLabel(QString(), row);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(sized(font(), 12, QFont::Medium));
        label->setContentsMargins(10, 6, 10, 6);
        layout->addWidget(label);
        return label;
    };
    vaultChip_ = chip("homeVaultChip");
    modelChip_ = chip("homeModelChip");
    watchChip_ = chip("homeWatchChip");
    return row;
}

// Creates one row and hands its parts back through the three reference parameters. Child names
// derive from the row's name: "homeModelStatusRow" gives "homeModelStatusRowSpinner",
// "homeModelStatusRowText" and "homeModelStatusRowButton". The text has the only stretch, so it
// gets the free width and wraps there. What is visible is decided later, in renderStatusRows().
QFrame* HomePaneView::buildStatusRow(const QString& name, QLabel*& text, QProgressBar*& spinner,
                                     QPushButton*& button, const QString& buttonTitle) {
    QFrame* row = makeSurface(name, "statusRow", content_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    spinner = makeSpinner(name + QStringLiteral("Spinner"), row);
    layout->addWidget(spinner);
    text =
        makeLabel(name + QStringLiteral("Text"), QString(), sized(font(), 12, QFont::Normal), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    button = new QPushButton(buttonTitle, row);
    button->setObjectName(name + QStringLiteral("Button"));
    layout->addWidget(button);
    return row;
}

QFrame* HomePaneView::buildHiddenNotesRow() {
    const QString name = QStringLiteral("homeHiddenNotesRow");
    hiddenNotesRow_ = makeSurface(name, "statusRow", content_);
    auto* layout = new QHBoxLayout(hiddenNotesRow_);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    hiddenNotesIcon_ = new QLabel(hiddenNotesRow_);
    hiddenNotesIcon_->setObjectName(name + QStringLiteral("Icon"));
    // The icon and the dismiss button keep to the top, so they stay beside the first line when the
    // text wraps to several.
    hiddenNotesIcon_->setAlignment(Qt::AlignTop);
    layout->addWidget(hiddenNotesIcon_, 0, Qt::AlignTop);
    hiddenNotesText_ = makeLabel(name + QStringLiteral("Text"), QString(),
                                 sized(font(), 12, QFont::Normal), hiddenNotesRow_);
    hiddenNotesText_->setWordWrap(true);
    // Lets the user select and copy the notice.
    hiddenNotesText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(hiddenNotesText_, 1);
    auto* dismiss = new QPushButton(hiddenNotesRow_);
    dismiss->setObjectName(name + QStringLiteral("Dismiss"));
    // The button shows only an icon, so a screen reader needs this name to announce it.
    dismiss->setAccessibleName(tr("Dismiss"));
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setIcon(SymbolPainter::icon(SymbolPainter::Symbol::xmarkCircle,
                                         Theme::textMuted().resolved(dark_), 14));
    // The click does not hide the row by itself. The row goes away once renderHiddenNotesRow()
    // runs and finds no text.
    connect(dismiss, &QPushButton::clicked, this, [this] {
        // Pressed by the user reading it: seen.
        if (request_.hiddenNotes != nullptr)
            request_.hiddenNotes->dismiss();
    });
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    return hiddenNotesRow_;
}

// A missing notice object and a notice without text end the same way: text is empty and the row is
// hidden. The label is cleared too, so no old message stays in a hidden row.
void HomePaneView::renderHiddenNotesRow() {
    const std::optional<QString> text =
        request_.hiddenNotes != nullptr ? request_.hiddenNotes->text() : std::nullopt;
    hiddenNotesRow_->setVisible(text.has_value());
    hiddenNotesText_->setText(text.value_or(QString()));
    const auto warning = SymbolPainter::Symbol::warningTriangle;
    // The pixmap is drawn for the widget's device pixel ratio, so it stays sharp on scaled
    // screens.
    hiddenNotesIcon_->setPixmap(
        SymbolPainter::pixmap(warning, Theme::accent().resolved(dark_), 14, devicePixelRatioF()));
    hiddenNotesIcon_->setProperty(SymbolPainter::nameProperty, SymbolPainter::name(warning));
}

QFrame* HomePaneView::buildRecordCard() {
    QFrame* card = makeSurface(QStringLiteral("homeRecordCard"), "card", content_);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout();
    header->addWidget(makeLabel(QStringLiteral("homeRecordTitle"),
                                QStringLiteral("Record a meeting"),
                                sized(font(), 15, QFont::DemiBold), card));
    header->addStretch(1);
    recordShortcut_ = makeShortcutBadge(QStringLiteral("homeRecordShortcut"),
                                        request_.model->recordShortcutLabel(), font(), card);
    recordShortcut_->setVisible(!request_.model->recordShortcutLabel().isEmpty());
    header->addWidget(recordShortcut_);
    layout->addLayout(header);

    // The button has no text until renderRecordCard() sets it from the recording state. Its width
    // expands with the card while its height stays fixed.
    recordButton_ = new QPushButton(card);
    recordButton_->setObjectName(QStringLiteral("homeRecordButton"));
    recordButton_->setFont(sized(font(), 13, QFont::DemiBold));
    recordButton_->setFlat(true);
    recordButton_->setCursor(Qt::PointingHandCursor);
    recordButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(recordButton_, &QPushButton::clicked, this,
            [this] { request_.model->toggleRecording(); });
    layout->addWidget(recordButton_);

    // This label is empty for now; renderRecordCard() shows it only when the state carries an
    // error.
    recordError_ = makeLabel(QStringLiteral("homeRecordError"), QString(),
                             sized(font(), 11, QFont::Normal), card);
    recordError_->setWordWrap(true);
    layout->addWidget(recordError_);
    return card;
}

QFrame* HomePaneView::buildDictationCard() {
    QFrame* card = makeSurface(QStringLiteral("homeDictationCard"), "card", content_);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(makeLabel(QStringLiteral("homeDictateTitle"), QStringLiteral("Dictate"),
                                sized(font(), 15, QFont::DemiBold), card));
    header->addStretch(1);
    dictateShortcut_ =
        makeShortcutBadge(QStringLiteral("homeDictateShortcut"), QString(), font(), card);
    header->addWidget(dictateShortcut_);
    layout->addLayout(header);
    dictateHint_ = makeLabel(QStringLiteral("homeDictateHint"), QString(),
                             sized(font(), 12, QFont::Normal), card);
    dictateHint_->setWordWrap(true);
    layout->addWidget(dictateHint_);
    // Must come last, because it writes to dictateShortcut_ and dictateHint_, both created just
    // above.
    renderDictateCard();
    return card;
}

// Chooses badge and hint from the trigger alone, without touching a widget. An empty badge tells
// renderDictateCard() to hide the capsule, so a trigger that cannot work is not advertised. A
// working chord "Ctrl+D" gives the badge "Ctrl+D" and the hint "Hold Ctrl+D anywhere to dictate at
// your cursor."
HomePaneView::DictateCard HomePaneView::dictateCard(const DictateTrigger& trigger) {
    // The leading space is part of the text, because the pieces are joined without a separator.
    const QString anywhere = QStringLiteral(" anywhere to dictate at your cursor.");
    if (trigger.mode == DictationTriggerMode::fnKey) {
        if (trigger.fnReadable)
            return {.badge = QStringLiteral("fn"), .hint = QStringLiteral("Hold fn") + anywhere};
        // The shortcut is not listened to while Fn is the trigger: naming it would be false.
        return {.badge = {},
                .hint = QStringLiteral("Sorvel can't read an Fn key on this computer. Choose "
                                       "Keyboard shortcut as the dictation trigger in Settings.")};
    }
    // Reached for every mode except the Fn key. Only a working chord should leave the switch: a
    // state without its own case would also reach the last return and be presented as working.
    switch (trigger.chordState) {
    case DictateTrigger::ChordState::works:
        break;
    case DictateTrigger::ChordState::heldElsewhere:
        return {.badge = {},
                .hint = trigger.chord +
                        QStringLiteral(" is used by another application, so it can't start "
                                       "dictation until that application lets it go.")};
    case DictateTrigger::ChordState::unavailable:
        return {.badge = {},
                .hint = QStringLiteral("Keyboard shortcuts can't be used in this session, so ") +
                        trigger.chord + QStringLiteral(" can't start dictation.")};
    }
    return {.badge = trigger.chord, .hint = QStringLiteral("Hold ") + trigger.chord + anywhere};
}

void HomePaneView::renderDictateCard() {
    const DictateCard card = dictateCard(request_.model->dictateTrigger());
    dictateShortcut_->setText(card.badge);
    dictateShortcut_->setVisible(!card.badge.isEmpty());
    dictateHint_->setText(card.hint);
}

QWidget* HomePaneView::buildRecentNotes() {
    auto* section = new QWidget(content_);
    section->setObjectName(QStringLiteral("homeRecentNotes"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("homeRecentTitle"), QStringLiteral("Recent notes"),
                                sized(font(), 15, QFont::DemiBold), section));
    // This line and the list below take turns: renderRecentNotes() shows one and hides the other.
    recentEmpty_ = makeLabel(
        QStringLiteral("homeRecentEmpty"),
        QStringLiteral("No notes yet \u2014 your recordings and voice notes will show up here."),
        sized(font(), 12, QFont::Normal), section);
    recentEmpty_->setWordWrap(true);
    layout->addWidget(recentEmpty_);
    recentList_ = new QWidget(section);
    recentList_->setObjectName(QStringLiteral("homeRecentList"));
    recentListLayout_ = new QVBoxLayout(recentList_);
    recentListLayout_->setContentsMargins(0, 0, 0, 0);
    recentListLayout_->setSpacing(8);
    layout->addWidget(recentList_);
    return section;
}

// Builds one row from a snapshot of the entry. The index only makes the object name distinct; the
// entry's identity is in the entryID property. A note outside the vault gets a place label, and a
// note inside it gets the open button. Age and place are worked out here once and stay as they are
// until the rows are rebuilt.
QFrame* HomePaneView::buildRecentRow(const NoteHistoryEntry& entry, int index) {
    QFrame* row = makeSurface(QStringLiteral("recentNoteRow%1").arg(index), "noteRow", recentList_);
    row->setProperty("entryID", QVariant::fromValue<qulonglong>(entry.id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // A long title is cut with "…" rather than widening the pane past the window.
    auto* title = new ElidedLabel(noteTitle(entry.noteURL), row);
    title->setObjectName(QStringLiteral("recentNoteTitle"));
    title->setFont(sized(font(), 13, QFont::Medium));
    texts->addWidget(title);
    // Time is in seconds since the epoch, the unit relativeTime() expects. The clock from the
    // request wins when there is one; otherwise the system's milliseconds are divided by 1000, so
    // 90500 ms becomes 90.5.
    const double now = request_.now
                           ? request_.now()
                           : static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    texts->addWidget(makeLabel(QStringLiteral("recentNoteSubtitle"), noteSubtitle(entry, now),
                               sized(font(), 11, QFont::Normal), row));
    // The texts take the row's free width, so a wrapping line breaks only where it must; a cut
    // title keeps clear of the button.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    const MainWindowViewModel::NotePlace place = request_.model->placeOf(entry);
    if (place != MainWindowViewModel::NotePlace::inVault) {
        // Nothing to open in the vault: a queued note is not there yet, another one not here,
        // one in an unplugged vault cannot be reached until it is back, and one the user moved
        // is not found yet.
        QString placeText = tr("Not in your vault");
        // The order matters only for the default: a place that none of these branches names keeps
        // "Not in your vault".
        if (place == MainWindowViewModel::NotePlace::queued)
            placeText = tr("Queued");
        else if (place == MainWindowViewModel::NotePlace::vaultNotConnected)
            placeText =
                request_.model->outputFolderAway()
                    ? QString::fromUtf8(outputFolderAwayText)
                    : MainWindowViewModel::vaultStateText(false, request_.model->vaultAway());
        else if (place == MainWindowViewModel::NotePlace::stillLooking)
            placeText = tr(MainWindowViewModel::stillLookingText);
        layout->addWidget(makeLabel(QStringLiteral("recentNotePlaceLabel"), placeText,
                                    sized(font(), 11, QFont::Medium), row));
        return row;
    }
    QPushButton* open =
        makePlainButton(QStringLiteral("recentNoteOpenButton"), QStringLiteral("Open in Obsidian"),
                        sized(font(), 11, QFont::Medium), row);
    // makeLabel()'s result went straight into the layout, so the label is looked up by name. The
    // search starts at this row, which matters because each row has a label with that name.
    QLabel* subtitle = row->findChild<QLabel*>(QStringLiteral("recentNoteSubtitle"));
    // Wrapping from the start, so the row grows when a longer line replaces the subtitle.
    subtitle->setWordWrap(true);
    // The row may have been rebuilt by the time an answer arrives; then nothing is left to tell.
    const auto tell = [](const QPointer<QLabel>& line, const QString& failure) {
        QLabel* const text = line.data();
        if (text == nullptr)
            return;
        text->setText(failure);
        // The row's layout does not ask the label for its height at its width again.
        text->setMinimumHeight(text->heightForWidth(text->width()));
    };
    // The entry is captured by value, since the model's list may have been replaced by the time of
    // the click. Raw pointers are enough for this outer lambda, because the click comes from the
    // button, which lives in the same row as the subtitle.
    connect(open, &QPushButton::clicked, this, [this, entry, open, subtitle, tell] {
        // The answer may arrive later, so the button and the line are held as QPointers, which
        // turn null when the row is deleted. The button is a descendant of this pane, so a live
        // button also means that the pane behind the captured this still exists.
        request_.model->openInObsidian(entry, [this, entry, tell,
                                               button = QPointer<QPushButton>(open),
                                               line = QPointer<QLabel>(subtitle)](bool opened) {
            QPushButton* const offer = button.data();
            if (opened || offer == nullptr || line.isNull())
                return;
            tell(line, tr("Obsidian didn't open - no application on this computer "
                          "handles obsidian:// links."));
            // After a failure the same button becomes the fallback: its next click shows the note
            // in its folder instead of trying Obsidian again.
            offer->setText(tr("Show in Folder"));
            // Without dropping the old handler, one click would run both actions. The null
            // receiver removes all handlers of this button's clicked signal, so the new one must
            // be connected afterwards.
            QObject::disconnect(offer, &QPushButton::clicked, nullptr, nullptr);
            connect(offer, &QPushButton::clicked, this, [this, entry, tell, line] {
                request_.model->revealInFolder(entry, [tell, line](bool shown) {
                    if (!shown)
                        tell(line, tr("The folder didn't open - no file manager on this "
                                      "computer could show it."));
                });
            });
        });
    });
    layout->addWidget(open);
    return row;
}

void HomePaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show (the window restored) is a coming on screen as well.
    reload();
}

// Nothing is drawn here directly; the widgets follow through the model's signals connected in the
// constructor. Both showEvent() and the refresh signal come through this method, so reloadCount_
// counts both.
void HomePaneView::reload() {
    ++reloadCount_;
    request_.model->refresh();
}

// The theme is re-read when the palette changes. Setting a style sheet can itself bring palette
// changes, so those arriving while restyle() is setting it are ignored; otherwise it could call
// itself again.
void HomePaneView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_)
        restyle();
}

// Resolves the theme's colours for the current light or dark palette and writes them into one
// style sheet on content_. New recent-note rows inherit that sheet, so they need no styling of
// their own. Since the colours are fixed values once resolved, the whole sheet has to be set again
// for each theme change.
void HomePaneView::restyle() {
    restyling_ = true;
    dark_ = Theme::isDark(palette());
    auto c = [this](const ThemedColor& color) {
        return Theme::styleSheetValue(color.resolved(dark_));
    };
    const QString main = c(Theme::textMain());
    const QString muted = c(Theme::textMuted());
    const QString accentText = c(Theme::accentText());
    const QString surface = c(Theme::surface());
    // The placeholders go by argument position: %1 main text, %2 muted text, %3 accent text, %4
    // surface, %5 and %6 the record button's fill and label, %7 its label when disabled. A new
    // colour belongs at the end, or the numbers shift. The rules by object name override the
    // general QLabel colour because an id selector is more specific.
    content_->setStyleSheet(
        QStringLiteral(
            "#homeContent { background: transparent; }"
            "QLabel { background: transparent; color: %1; }"
            "#homeWeekLine, #homeDictateHint, #homeRecentEmpty, #recentNoteSubtitle,"
            "#recentNotePlaceLabel,"
            "#homeRecordShortcut, #homeDictateShortcut { color: %2; }"
            "#homeRecordError { color: %3; }"
            "QFrame[homeRole=\"card\"] { background: %4; border-radius: 12px; }"
            "QFrame[homeRole=\"statusRow\"] { background: %4; border-radius: 10px; }"
            "QFrame[homeRole=\"noteRow\"] { background: %4; border-radius: 8px; }"
            "#recentNoteOpenButton { color: %3; border: none; background: transparent;"
            "  padding: 0px; }"
            "#homeRecordButton { background: %5; color: %6; border: none; border-radius: 8px;"
            "  padding: 10px 0px; }"
            "#homeRecordButton:disabled { background: %2; color: %7; }")
            .arg(main, muted, accentText, surface, c(Theme::accent()), c(Theme::accentForeground()),
                 c(Theme::ground())));
    // Capsule colours are set in code and not through the sheet, so they need their own update
    // here. Unlike the chips, the badges pass no surface colour.
    const QColor divider = Theme::divider().resolved(dark_);
    for (CapsuleLabel* badge : {recordShortcut_, dictateShortcut_})
        badge->setCapsuleColors(std::nullopt, divider);
    restyling_ = false;
    // The chips hold resolved colours of their own, so a theme change has to redo them as well.
    // This relies on the dark_ value set above.
    renderChips();
}

// Recomputes all three chips from the model. It takes dark_ as it stands, so restyle() must have
// updated it first.
void HomePaneView::renderChips() {
    const MainWindowViewModel& model = *request_.model;
    const QColor surface = Theme::surface().resolved(dark_);
    const QColor divider = Theme::divider().resolved(dark_);
    // Applies one chip's text, colours and dot together, so they cannot disagree about readiness.
    // A ready chip uses two accent colours, one for the text and one for the dot; otherwise both
    // are muted.
    const auto show = [&](CapsuleLabel* chip, bool ready, const QString& text) {
        chip->setText(text);
        chip->setProperty("ready", ready);
        const QColor colour = (ready ? Theme::accentText() : Theme::textMuted()).resolved(dark_);
        const QColor dot = (ready ? Theme::accent() : Theme::textMuted()).resolved(dark_);
        // The chip's own sheet takes precedence over the one inherited from content_, which lets
        // each chip have its own text colour.
        chip->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                .arg(Theme::styleSheetValue(colour)));
        chip->setCapsuleColors(surface, divider);
        chip->setLeadingDot(dot, 10);
    };
    // The vault is there, but notes wait for the output folder's own drive or share: that is
    // what the chip names, not the vault.
    const bool outputAway = model.vaultChipReady() && model.outputFolderAway();
    show(vaultChip_, model.vaultChipReady() && !outputAway,
         outputAway
             ? QString::fromUtf8(outputFolderAwayText)
             : MainWindowViewModel::vaultStateText(model.vaultChipReady(), model.vaultAway()));
    show(modelChip_, model.modelChipReady(),
         model.modelChipReady() ? QStringLiteral("Model installed")
                                : QStringLiteral("Model needs setup"));
    // The panel's own words for a folder that waits, so the two say the same: the folder waits
    // for what keeps the vault away.
    const char* waiting = WatchFolderPresenter::waitingForVaultText;
    // Only these two reasons have their own wording; any other value keeps the general text chosen
    // above.
    if (model.vaultAway() == VaultReachabilityResult::Away::folder)
        waiting = WatchFolderPresenter::waitingForVaultFolderText;
    else if (model.vaultAway() == VaultReachabilityResult::Away::changed)
        waiting = WatchFolderPresenter::waitingForChosenVaultFolderText;
    // A folder that is enabled but waiting does not count as watching, so its chip stays muted.
    const bool watching = model.watchChipEnabled() && !model.watchChipWaiting();
    // Waiting is tested before "off", so a waiting folder shows its reason. "Watch folder off" is
    // left for a folder that is neither watching nor waiting.
    show(watchChip_, watching,
         QString::fromUtf8(watching                   ? "Watch folder on"
                           : model.watchChipWaiting() ? waiting
                                                      : "Watch folder off"));
}

// Shown while preparation runs or when it has an error; otherwise the default row is returned,
// which hides everything. Preparing without a status gives the spinner and "Preparing dictation…";
// an error with the status "Failed" gives that text and a retry button but no spinner. Should both
// hold at once, spinner and retry appear together.
HomePaneView::DictationRow HomePaneView::dictationRow(bool isPreparing,
                                                      const std::optional<QString>& errorMessage,
                                                      const std::optional<QString>& statusText) {
    if (!isPreparing && !errorMessage)
        return {};
    return {.shown = true,
            .spinner = isPreparing,
            .text = statusText.value_or(QStringLiteral("Preparing dictation\u2026")),
            .retry = errorMessage.has_value()};
}

// Either source may be null, and its row is then hidden. The model row shows whenever there is a
// status text, and its spinner only while preparing, so a finished or failed preparation can still
// leave a message.
void HomePaneView::renderStatusRows() {
    const ModelCenterViewModel* center = request_.modelCenter;
    const std::optional<QString> modelStatus =
        center != nullptr ? center->statusText() : std::nullopt;
    modelRow_->setVisible(modelStatus.has_value());
    modelRowText_->setText(modelStatus.value_or(QString()));
    modelRowSpinner_->setVisible(center != nullptr && center->isPreparing());

    const DictationModelPreparation* preparation = request_.dictationPreparation;
    const DictationRow row = preparation != nullptr ? dictationRow(preparation->isPreparing(),
                                                                   preparation->errorMessage(),
                                                                   preparation->statusText())
                                                    : DictationRow{};
    dictationRow_->setVisible(row.shown);
    dictationRowText_->setText(row.text);
    dictationRowSpinner_->setVisible(row.spinner);
    retryButton_->setVisible(row.retry);
}

// Busy wins over everything else: transcribing has its own text, and any other busy state reads as
// summarizing. When not busy, only an active recording gives "Stop"; the remaining states,
// failures included, give "Start".
QString HomePaneView::recordButtonLabel(const RecordingState& state, bool busy) {
    if (busy)
        return state.stateCase() == RecordingState::Case::transcribing
                   ? QStringLiteral("Transcribing\u2026")
                   : QStringLiteral("Summarizing\u2026");
    return state.stateCase() == RecordingState::Case::recording ? QStringLiteral("Stop")
                                                                : QStringLiteral("Start");
}

// The button is disabled while busy, so no click can toggle the recording during processing. A
// state with an error that is not busy leaves it enabled, so the user can start again below the
// message.
void HomePaneView::renderRecordCard() {
    const RecordingState state = request_.model->recordingState();
    const bool busy = MainWindowViewModel::isBusy(state);
    recordButton_->setText(recordButtonLabel(state, busy));
    recordButton_->setEnabled(!busy);
    const std::optional<QString> error = MainWindowViewModel::errorMessage(state);
    recordError_->setText(error.value_or(QString()));
    recordError_->setVisible(error.has_value());
}

void HomePaneView::renderRecentNotes() {
    // takeAt() hands over the layout item and returns null once the layout is empty, which ends
    // the loop. Deleting the item does not delete its widget, so both are deleted. The widget goes
    // at once, which also clears the QPointers that pending callbacks in buildRecentRow() hold.
    while (QLayoutItem* item = recentListLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // This is a reference into the model, so the model's list must not change while the rows are
    // being built. The rows keep the model's order.
    const std::vector<NoteHistoryEntry>& notes = request_.model->recentNotes();
    int index = 0;
    for (const NoteHistoryEntry& entry : notes)
        recentListLayout_->addWidget(buildRecentRow(entry, index++));
    recentEmpty_->setVisible(notes.empty());
    recentList_->setVisible(!notes.empty());
}

QString HomePaneView::kindLabel(NoteHistoryKind kind) {
    return kind == NoteHistoryKind::meeting ? QStringLiteral("Meeting")
                                            : QStringLiteral("Voice note");
}

QString HomePaneView::noteTitle(const QUrl& noteURL) {
    const QString name = noteURL.fileName();
    // Only the last extension goes, and a leading dot does not start one.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Both times are in seconds. Ages are cut down, not rounded: 3599 s is "59 min ago" and 3600 s is
// "1 h ago". "yesterday" means an age from 24 up to 48 hours, not the previous calendar day, and
// from seven days on the date is shown.
QString HomePaneView::relativeTime(double then, double now, const QLocale& locale) {
    const double elapsed = now - then;
    // The negated test also catches a time in the future and a NaN, for which a plain "less than"
    // would be false; both read as "just now".
    if (!(elapsed >= minute))
        return QStringLiteral("just now");
    if (elapsed < hour)
        return QStringLiteral("%1 min ago").arg(static_cast<long long>(elapsed / minute));
    if (elapsed < day)
        return QStringLiteral("%1 h ago").arg(static_cast<long long>(elapsed / hour));
    if (elapsed < 2 * day)
        return QStringLiteral("yesterday");
    if (elapsed < 7 * day)
        return QStringLiteral("%1 days ago").arg(static_cast<long long>(elapsed / day));
    // Converts seconds to milliseconds and gives the date in the computer's local time zone, in
    // the locale's short format.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(then * 1000.0));
    return locale.toString(date.date(), QLocale::ShortFormat);
}

// Joins kind and age with a middle dot, such as "Meeting · 5 min ago" for a meeting recorded 300
// seconds before now. The locale affects only ages that are shown as a date.
QString HomePaneView::noteSubtitle(const NoteHistoryEntry& entry, double now,
                                   const QLocale& locale) {
    return kindLabel(entry.kind) + QStringLiteral(" \u00B7 ") +
           relativeTime(entry.recordedAt, now, locale);
}

} // namespace sorvel
