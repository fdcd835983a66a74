/*
 * Builds the tray panel's widgets once and afterwards keeps them in step with a view model. The
 * constructor runs the build methods, which store the widgets that change later, then connects the
 * model's change signals to refresh(), which rereads the model and rewrites texts, colours and
 * visibility. User input goes to the model or to callbacks in inputs_, and a change in the model
 * comes back through those signals. Microphones are listed by a coroutine that outlives neither a
 * newer query nor the panel in its effects. Showing the panel starts a new listing and rereads
 * what may have changed while it was hidden.
 */
#include "SorvelApp/Panel/PanelView.hpp"

#include "SorvelApp/Panel/LastNoteButton.hpp"
#include "SorvelApp/Panel/LevelMeterView.hpp"
#include "SorvelApp/Panel/PulsingDot.hpp"
#include "SorvelApp/Panel/RecordingQuitConfirmation.hpp"
#include "SorvelApp/Panel/RetrySheetView.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <set>

namespace sorvel {

namespace {

using Symbol = SymbolPainter::Symbol;

// The formats offered while recording, in menu order; buildFormatField() makes one entry from
// each.
constexpr std::array<SummaryFormat, 4> meetingFormats = {
    SummaryFormat::meeting, SummaryFormat::standUp, SummaryFormat::oneOnOne,
    SummaryFormat::salesCall};

QString colourStyle(const QColor& colour, int pixelSize, int weight = 400) {
    return QStringLiteral("color:%1; font-size:%2px; font-weight:%3; background:transparent;")
        .arg(Theme::styleSheetValue(colour))
        .arg(pixelSize)
        .arg(weight);
}

// The label has no parent yet. The caller has to put it into a layout, whose widget then owns it.
QLabel* textLabel(const QString& name, const QColor& colour, int pixelSize, int weight = 400) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setStyleSheet(colourStyle(colour, pixelSize, weight));
    return label;
}

QLabel* symbolLabel(const QString& name, Symbol kind, const QColor& colour, int pointSize) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setPixmap(SymbolPainter::pixmap(kind, colour, pointSize, 2.0));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    label->setProperty("symbol", SymbolPainter::name(kind));
    label->setStyleSheet(QStringLiteral("background:transparent;"));
    return label;
}

// A borderless menu button whose label is a text, a stretch and a chevron.
QToolButton* menuButton(const QString& name, QLabel*& label, QMenu*& menu, QWidget* owner) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The row lives inside the button, whose own text stays empty. The label is handed back
    // through the reference so that refresh() can change what the button appears to say.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    label = textLabel(name + QStringLiteral("Label"), Theme::panelText().color(), 13, 500);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(symbolLabel(name + QStringLiteral("Chevron"), Symbol::chevronDown,
                               Theme::panelTextSub().color(), 11));
    // setMenu() does not take ownership, so the menu belongs to the given owner and not to the
    // button.
    menu = new QMenu(owner);
    // Cuts the last six characters: "micMenuButton" gives a menu named "micMenu". A name that does
    // not end in "Button" would lose part of itself.
    menu->setObjectName(name.chopped(QStringLiteral("Button").size()));
    button->setMenu(menu);
    // Qt's own menu arrow is hidden because the row already ends in a chevron.
    button->setStyleSheet(QStringLiteral("QToolButton{border:none; background:transparent;}"
                                         "QToolButton::menu-indicator{image:none; width:0;}"));
    return button;
}

QString filledButtonStyle(const QColor& fill, const QColor& text) {
    return QStringLiteral("QPushButton{background:%1; color:%2; border:none; border-radius:8px;"
                          " padding:8px 0; font-size:12px; font-weight:600;}")
        .arg(Theme::styleSheetValue(fill), Theme::styleSheetValue(text));
}

// The disabled colour shows on the buttons that refresh() turns off, such as the one for pending
// notes while a backfill is running.
QString plainButtonStyle(const QColor& text, int pixelSize, int weight) {
    return QStringLiteral("QPushButton{background:transparent; border:none; color:%1;"
                          " font-size:%2px; font-weight:%3; padding:0;}"
                          "QPushButton:disabled{color:%4;}")
        .arg(Theme::styleSheetValue(text))
        .arg(pixelSize)
        .arg(weight)
        .arg(Theme::styleSheetValue(Theme::panelTextSub().color()));
}

QFrame* roundedGroup(const QString& name) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    // The rule names this one frame. QLabel derives from QFrame, so a plain QFrame rule would also
    // draw the border around every label inside the group.
    frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2; border:1px solid %3;"
                                        " border-radius:10px;}")
                             .arg(name, Theme::styleSheetValue(Theme::black(0.2)),
                                  Theme::styleSheetValue(Theme::panelControlBorder().color())));
    return frame;
}

QPushButton* footerSymbolButton(const QString& name, Symbol kind, const QString& toolTip) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setIcon(SymbolPainter::icon(kind, Theme::panelTextMuted().color(), 16));
    button->setIconSize(QSize(16, 16));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{background:transparent; border:none;"
                                         " padding:2px;}"));
    // With an empty tip neither the tool tip nor the accessible name is set. The button shows only
    // an icon, so such a caller has to set the accessible name itself, as buildFooter() does for
    // the settings button.
    if (!toolTip.isEmpty()) {
        button->setToolTip(toolTip);
        button->setAccessibleName(toolTip);
    }
    return button;
}

} // namespace

// vm_ is taken from the member inputs_, since the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so inputs_ has to stay declared before vm_.
PanelView::PanelView(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), vm_(inputs_.vm) {
    setObjectName(QStringLiteral("panelView"));
    setFixedWidth(panelWidth);
    // Leaves the corners outside the rounded card drawn by paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Not a stacked widget: a stack is as tall as its tallest page, shown or not, so the
    // retry sheet was stretched to the card's height. Here only the shown page takes room.
    auto* pages = new QWidget;
    pages->setObjectName(QStringLiteral("panelPages"));
    auto* pageColumn = new QVBoxLayout(pages);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    outer->addWidget(pages);

    card_ = new QWidget;
    card_->setObjectName(QStringLiteral("panelCard"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    cardColumn->addWidget(buildHeader());
    cardColumn->addWidget(buildContent());
    cardColumn->addWidget(buildFooter());
    pageColumn->addWidget(card_);

    sheet_ = new RetrySheetView(vm_);
    // Hidden from the start, so the two pages are not laid out together before refresh() picks the
    // one to show.
    sheet_->hide();
    pageColumn->addWidget(sheet_);
    // Has to come before the first refresh(), which looks for check boxes inside this popup.
    buildAppChecklist();

    // Each of these signals leads to a full refresh. A model property newly shown in refresh()
    // needs its signal here, or its change stays unseen until another one fires. The braced list
    // compiles only while all the signals have the same pointer type.
    for (auto signal :
         {&PanelViewModel::displayChanged, &PanelViewModel::titleChanged,
          &PanelViewModel::summaryFormatDraftChanged, &PanelViewModel::currentLevelDBFSChanged,
          &PanelViewModel::captureScopeChanged, &PanelViewModel::micDeviceUIDChanged,
          &PanelViewModel::pendingCountChanged, &PanelViewModel::backfillProgressChanged,
          &PanelViewModel::panelNoticeChanged, &PanelViewModel::lastNoteURLChanged,
          &PanelViewModel::newestNoteURLChanged, &PanelViewModel::isRetrySheetPresentedChanged})
        connect(&vm_, signal, this, &PanelView::refresh);
    connect(&vm_, &PanelViewModel::microphoneChoiceRequested, this, [this] {
        // The menu fills again with what is connected now.
        listMicDevices();
        // Opens at the lower left corner of the button without waiting for the listing, so the
        // entries known so far show first and rebuildMicMenu() replaces them when the answer
        // arrives.
        micMenu_->popup(micMenuButton_->mapToGlobal(QPoint(0, micMenuButton_->height())));
    });
    // The callback holds a plain pointer to this panel, which is why the destructor has to stop
    // the watcher.
    if (inputs_.micDeviceChanges)
        inputs_.micDeviceChanges->start([this] {
            // A hidden panel asks when it is shown again.
            if (isVisible())
                listMicDevices();
        });
    // Gives the menu its "System Default" entry before any listing has answered, and also when
    // none ever does.
    rebuildMicMenu();
    refresh();
}

// Stops the watcher before the members go, so its callback cannot reach a destroyed panel.
PanelView::~PanelView() {
    if (inputs_.micDeviceChanges)
        inputs_.micDeviceChanges->stop();
}

QWidget* PanelView::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("panelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(8);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("panelMark"));
    // Without an icon the label is hidden, and a hidden widget takes neither room nor spacing in
    // the row.
    if (!inputs_.panelMark.isNull())
        mark->setPixmap(inputs_.panelMark.pixmap(QSize(22, 22), 2.0));
    else
        mark->hide();
    row->addWidget(mark);
    auto* name = textLabel(QStringLiteral("panelTitle"), Theme::panelText().color(), 18, 700);
    name->setText(QStringLiteral("Sorvel"));
    row->addWidget(name);
    row->addStretch(1);

    auto* badge = new QFrame;
    badge->setObjectName(QStringLiteral("statusBadge"));
    badge->setStyleSheet(QStringLiteral("QFrame#statusBadge{background:%1; border:1px solid %2;"
                                        " border-radius:10px;}")
                             .arg(Theme::styleSheetValue(Theme::black(0.2)),
                                  Theme::styleSheetValue(Theme::white(0.05))));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(8, 4, 8, 4);
    badgeRow->setSpacing(6);
    statusDot_ = new PulsingDot(inputs_.animated);
    badgeRow->addWidget(statusDot_);
    badgeLabel_ =
        textLabel(QStringLiteral("statusBadgeLabel"), Theme::panelText().color(), 12, 500);
    // Digits of one width, so a running timer does not make the badge jump.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    fixed.setWeight(QFont::Medium);
    badgeLabel_->setFont(fixed);
    // Replaces the sheet set by textLabel(). Font size and weight given in a style sheet win over
    // setFont(), so this one names only colours and leaves the fixed-width font in force.
    badgeLabel_->setStyleSheet(QStringLiteral("color:%1; background:transparent;")
                                   .arg(Theme::styleSheetValue(Theme::panelText().color())));
    badgeRow->addWidget(badgeLabel_);
    row->addWidget(badge);
    return header;
}

// Creates the rows for all states of the panel in one column, in the order they appear on screen.
// Which of them show is decided later by refresh(), and hidden rows leave no gap.
QWidget* PanelView::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("panelContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addWidget(buildPrimaryButton());

    titleField_ = new QLineEdit;
    titleField_->setObjectName(QStringLiteral("titleField"));
    titleField_->setPlaceholderText(tr("Meeting title"));
    titleField_->setStyleSheet(
        QStringLiteral("QLineEdit{background:%1; color:%2; border:none; border-radius:8px;"
                       " padding:8px 10px; font-size:13px;}")
            .arg(Theme::styleSheetValue(Theme::panelControl().color()),
                 Theme::styleSheetValue(Theme::panelText().color())));
    // textEdited fires only for the user's own edits, unlike textChanged. The setText() in
    // refresh() therefore does not send the title back to the model.
    connect(titleField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { vm_.setTitle(text); });
    column->addWidget(titleField_);

    column->addWidget(buildFormatField());

    notice_ = textLabel(QStringLiteral("recordingNotice"), Theme::panelTextMuted().color(), 11);
    // A first text only; refresh() replaces it with the model's wording.
    notice_->setText(tr("Everything you hear is being recorded"));
    column->addWidget(notice_);

    column->addWidget(buildWatchFolderRow());

    column->addWidget(buildSettingsGroup());
    column->addWidget(buildPendingRow());
    panelNoticeLabel_ = textLabel(QStringLiteral("panelNoticeLabel"), Theme::accent().color(), 11);
    panelNoticeLabel_->setWordWrap(true);
    column->addWidget(panelNoticeLabel_);
    column->addWidget(buildPostStopArea());
    return content;
}

// The row's text and visibility come from refreshWatchFolderLine() and not from refresh(). They
// are therefore read again when the panel appears, not on each change of the model.
QWidget* PanelView::buildWatchFolderRow() {
    watchFolderRow_ = new QWidget;
    watchFolderRow_->setObjectName(QStringLiteral("watchFolderRow"));
    auto* watchRow = new QHBoxLayout(watchFolderRow_);
    watchRow->setContentsMargins(0, 0, 0, 0);
    watchRow->setSpacing(6);
    watchRow->addWidget(symbolLabel(QStringLiteral("watchFolderSymbol"), Symbol::syncArrows,
                                    Theme::panelTextMuted().color(), 11));
    watchFolderLabel_ =
        textLabel(QStringLiteral("watchFolderStatusLabel"), Theme::panelTextMuted().color(), 11);
    watchRow->addWidget(watchFolderLabel_, 1);
    return watchFolderRow_;
}

// The summary format of the meeting under way, chosen from a menu.
QWidget* PanelView::buildFormatField() {
    formatField_ = menuButton(QStringLiteral("formatMenuButton"), formatLabel_, formatMenu_, this);
    // Renamed only after menuButton() has derived the other names from the longer one, so the menu
    // is still called "formatMenu" and the label "formatMenuButtonLabel".
    formatField_->setObjectName(QStringLiteral("formatField"));
    // This replaces the whole sheet from menuButton(), so the rules for the border and the hidden
    // arrow have to be repeated.
    formatField_->setStyleSheet(
        QStringLiteral("QToolButton{border:none; border-radius:8px; background:%1;"
                       " padding:8px 10px;} QToolButton::menu-indicator{image:none; width:0;}")
            .arg(Theme::styleSheetValue(Theme::panelControl().color())));
    formatField_->layout()->setContentsMargins(10, 8, 10, 8);
    // A tool button works out its size from its own text and icon, which are empty here, and not
    // from the row laid inside it. The minimum leaves room for the 13-pixel text between margins
    // of 8 above and 8 below.
    formatField_->setMinimumHeight(34);
    formatLabel_->setStyleSheet(colourStyle(Theme::panelText().color(), 13));
    // Each entry captures its format by value. Choosing one only sets the model's draft; the label
    // follows when summaryFormatDraftChanged brings refresh().
    for (const SummaryFormat format : meetingFormats) {
        QAction* entry = formatMenu_->addAction(RetrySheetView::summaryFormatLabel(format));
        connect(entry, &QAction::triggered, this,
                [this, format] { vm_.setSummaryFormatDraft(format); });
    }
    return formatField_;
}

// Start or stop, with the shortcut that does the same.
QWidget* PanelView::buildPrimaryButton() {
    primaryButton_ = new QPushButton;
    primaryButton_->setObjectName(QStringLiteral("primaryButton"));
    primaryButton_->setFixedHeight(44);
    primaryButton_->setCursor(Qt::PointingHandCursor);
    // Symbol, title and shortcut are separate labels inside the button so that each has its own
    // style. The button itself has no text, so refresh() gives it an accessible name.
    auto* label = new QHBoxLayout(primaryButton_);
    label->setContentsMargins(16, 0, 16, 0);
    label->setSpacing(8);
    primarySymbol_ = new QLabel;
    primarySymbol_->setObjectName(QStringLiteral("primaryButtonSymbol"));
    label->addWidget(primarySymbol_);
    primaryTitle_ = new QLabel;
    primaryTitle_->setObjectName(QStringLiteral("primaryButtonTitle"));
    label->addWidget(primaryTitle_);
    label->addStretch(1);
    hotkeyChip_ = new QLabel;
    hotkeyChip_->setObjectName(QStringLiteral("hotkeyChip"));
    label->addWidget(hotkeyChip_, 0, Qt::AlignVCenter);
    // The same click starts and stops; the model decides which from its own state.
    connect(primaryButton_, &QPushButton::clicked, this, [this] { vm_.toggle(); });
    return primaryButton_;
}

QWidget* PanelView::buildSettingsGroup() {
    QFrame* group = roundedGroup(QStringLiteral("settingsGroup"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* micRow = new QWidget;
    micRow->setObjectName(QStringLiteral("micRow"));
    auto* mic = new QHBoxLayout(micRow);
    mic->setContentsMargins(14, 12, 14, 12);
    mic->setSpacing(12);
    auto* micSymbol = symbolLabel(QStringLiteral("micSymbol"), Symbol::microphone,
                                  Theme::panelTextMuted().color(), 14);
    micSymbol->setFixedWidth(16);
    mic->addWidget(micSymbol);
    micMenuButton_ = menuButton(QStringLiteral("micMenuButton"), micMenuLabel_, micMenu_, this);
    mic->addWidget(micMenuButton_, 1);
    levelMeter_ = new LevelMeterView(inputs_.animated);
    mic->addWidget(levelMeter_);
    column->addWidget(micRow);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("settingsDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("QFrame#settingsDivider{background:%1; border:none;"
                                          " margin-left:34px;}")
                               .arg(Theme::styleSheetValue(Theme::panelDivider().color())));
    column->addWidget(divider);

    auto* scopeRow = new QWidget;
    scopeRow->setObjectName(QStringLiteral("scopeRow"));
    auto* scope = new QHBoxLayout(scopeRow);
    scope->setContentsMargins(14, 12, 14, 12);
    scope->setSpacing(12);
    auto* displaySymbol = symbolLabel(QStringLiteral("scopeSymbol"), Symbol::display,
                                      Theme::panelTextMuted().color(), 14);
    displaySymbol->setFixedWidth(16);
    // Kept at the top so the symbol stands beside the menu line and not halfway down to the
    // caption below it.
    scope->addWidget(displaySymbol, 0, Qt::AlignTop);
    auto* scopeColumn = new QVBoxLayout;
    scopeColumn->setSpacing(3);
    scopeMenuButton_ =
        menuButton(QStringLiteral("scopeMenuButton"), scopeMenuLabel_, scopeMenu_, this);
    scopeColumn->addWidget(scopeMenuButton_);
    scopeCaption_ = textLabel(QStringLiteral("scopeCaption"), Theme::panelTextMuted().color(), 11);
    scopeColumn->addWidget(scopeCaption_);
    scope->addLayout(scopeColumn, 1);
    QAction* everything = scopeMenu_->addAction(tr("System audio: everything"));
    everything->setObjectName(QStringLiteral("scopeEverythingAction"));
    connect(everything, &QAction::triggered, this,
            [this] { vm_.setCaptureScope(CaptureScope::allSystemAudio()); });
    // This only opens the checklist. The scope stays as it was until a box in the list is
    // switched.
    QAction* specific = scopeMenu_->addAction(tr("Specific apps…"));
    specific->setObjectName(QStringLiteral("scopeSpecificAppsAction"));
    connect(specific, &QAction::triggered, this, &PanelView::showAppChecklist);
    column->addWidget(scopeRow);
    return group;
}

// Builds the popup that lists the running apps. As a Qt::Popup it is a window of its own that
// closes on a click outside it, yet as a child of the panel it is destroyed with it. refresh()
// later searches it for its check boxes.
void PanelView::buildAppChecklist() {
    appChecklist_ = new QFrame(this, Qt::Popup);
    appChecklist_->setObjectName(QStringLiteral("appChecklist"));
    appChecklist_->setFixedWidth(240);
    appChecklist_->setStyleSheet(
        QStringLiteral("QFrame#appChecklist{background:%1; border:1px solid %2;}"
                       " QLabel, QCheckBox{color:%3; background:transparent;}")
            .arg(Theme::styleSheetValue(Theme::panelCard().color()),
                 Theme::styleSheetValue(Theme::panelBorder().color()),
                 Theme::styleSheetValue(Theme::panelText().color())));
    auto* column = new QVBoxLayout(appChecklist_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* heading = new QLabel(tr("Include audio only from:"));
    heading->setObjectName(QStringLiteral("appChecklistTitle"));
    heading->setStyleSheet(QStringLiteral("font-size:12px; font-weight:600;"));
    column->addWidget(heading);
    noAppsLabel_ = new QLabel(tr("No running apps found"));
    noAppsLabel_->setObjectName(QStringLiteral("noAppsLabel"));
    noAppsLabel_->setStyleSheet(QStringLiteral("font-size:12px; color:%1;")
                                    .arg(Theme::styleSheetValue(Theme::panelTextMuted().color())));
    column->addWidget(noAppsLabel_);
    appScroll_ = new QScrollArea;
    appScroll_->setObjectName(QStringLiteral("appChecklistScroll"));
    appScroll_->setWidgetResizable(true);
    appScroll_->setFrameShape(QFrame::NoFrame);
    appScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Longer lists scroll inside this height instead of stretching the popup.
    appScroll_->setMaximumHeight(220);
    auto* listWidget = new QWidget;
    listWidget->setObjectName(QStringLiteral("appChecklistItems"));
    listWidget->setStyleSheet(QStringLiteral("background:transparent;"));
    appList_ = new QVBoxLayout(listWidget);
    appList_->setContentsMargins(0, 0, 0, 0);
    appList_->setSpacing(4);
    appScroll_->setWidget(listWidget);
    column->addWidget(appScroll_);
    // Comes last because it needs the label, the scroll area and the list layout created above.
    // With no apps loaded it leaves the "No running apps found" line showing.
    rebuildAppList();
}

QWidget* PanelView::buildPendingRow() {
    QFrame* row = roundedGroup(QStringLiteral("pendingRow"));
    pendingRow_ = row;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    pendingCountLabel_ =
        textLabel(QStringLiteral("pendingCountLabel"), Theme::panelText().color(), 12, 500);
    line->addWidget(pendingCountLabel_);
    line->addStretch(1);
    summarizePendingButton_ = new QPushButton(tr("Summarize"));
    summarizePendingButton_->setObjectName(QStringLiteral("summarizePendingButton"));
    summarizePendingButton_->setCursor(Qt::PointingHandCursor);
    summarizePendingButton_->setStyleSheet(plainButtonStyle(Theme::accent().color(), 12, 600));
    connect(summarizePendingButton_, &QPushButton::clicked, this,
            [this] { Completion<void> started(vm_.summarizePending()); });
    line->addWidget(summarizePendingButton_);
    column->addLayout(line);
    backfillProgressLabel_ =
        textLabel(QStringLiteral("backfillProgressLabel"), Theme::panelTextMuted().color(), 11);
    column->addWidget(backfillProgressLabel_);
    return row;
}

// Stacks what can follow a recording: status text, note buttons, a failure line, the summary hint
// and an error button. refresh() shows the whole area only while the model has a status text, and
// never the note buttons and the error button together.
QWidget* PanelView::buildPostStopArea() {
    postStopArea_ = new QWidget;
    postStopArea_->setObjectName(QStringLiteral("postStopArea"));
    auto* column = new QVBoxLayout(postStopArea_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    statusTextLabel_ =
        textLabel(QStringLiteral("statusTextLabel"), Theme::panelText().color(), 12, 500);
    statusTextLabel_->setWordWrap(true);
    column->addWidget(statusTextLabel_);

    column->addWidget(buildNoteActions());

    column->addWidget(buildNoteActionFailureRow());

    column->addWidget(buildSummaryHintRow());

    errorActionButton_ = new QPushButton;
    errorActionButton_->setObjectName(QStringLiteral("errorActionButton"));
    errorActionButton_->setCursor(Qt::PointingHandCursor);
    errorActionButton_->setStyleSheet(
        filledButtonStyle(Theme::accent().color(), Theme::accentForeground().color()));
    connect(errorActionButton_, &QPushButton::clicked, this, [this] { vm_.performErrorAction(); });
    column->addWidget(errorActionButton_);
    return postStopArea_;
}

// Why the note has no summary, with the retry or add-key button.
QWidget* PanelView::buildSummaryHintRow() {
    hintRow_ = new QWidget;
    hintRow_->setObjectName(QStringLiteral("summaryHintRow"));
    auto* hint = new QHBoxLayout(hintRow_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    hintLabel_ = textLabel(QStringLiteral("summaryHintLabel"), Theme::panelTextMuted().color(), 11);
    hint->addWidget(hintLabel_);
    hint->addStretch(1);
    hintButton_ = new QPushButton;
    hintButton_->setObjectName(QStringLiteral("summaryHintButton"));
    hintButton_->setCursor(Qt::PointingHandCursor);
    hintButton_->setStyleSheet(plainButtonStyle(Theme::accent().color(), 12, 600));
    // One button serves both hints, so the model is asked at the moment of the click instead of
    // keeping the hint from when the button was built. With no hint the click does nothing.
    connect(hintButton_, &QPushButton::clicked, this, [this] {
        if (vm_.summaryHint() == PanelViewModel::SummaryHint::retry)
            vm_.beginRetry();
        else if (vm_.summaryHint() == PanelViewModel::SummaryHint::addAPIKey)
            vm_.addAPIKey();
    });
    hint->addWidget(hintButton_);
    return hintRow_;
}

// Why the last note action did nothing visible; the note actions above stay the way to retry.
QWidget* PanelView::buildNoteActionFailureRow() {
    noteActionFailureRow_ = new QWidget;
    noteActionFailureRow_->setObjectName(QStringLiteral("noteActionFailureRow"));
    auto* failure = new QHBoxLayout(noteActionFailureRow_);
    failure->setContentsMargins(0, 0, 0, 0);
    noteActionFailureLabel_ =
        textLabel(QStringLiteral("noteActionFailureLabel"), Theme::accent().color(), 11);
    noteActionFailureLabel_->setWordWrap(true);
    failure->addWidget(noteActionFailureLabel_, 1);
    return noteActionFailureRow_;
}

// Open the last note in Obsidian or show it in its folder.
QWidget* PanelView::buildNoteActions() {
    noteActions_ = new QWidget;
    noteActions_->setObjectName(QStringLiteral("noteActions"));
    auto* actions = new QHBoxLayout(noteActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto* open = new QPushButton(tr("Open in Obsidian"));
    open->setObjectName(QStringLiteral("openInObsidianButton"));
    open->setStyleSheet(
        filledButtonStyle(Theme::accent().color(), Theme::accentForeground().color()));
    auto* reveal = new QPushButton(tr("Show in Folder"));
    reveal->setObjectName(QStringLiteral("showInFolderButton"));
    reveal->setStyleSheet(
        filledButtonStyle(Theme::panelControl().color(), Theme::panelText().color()));
    // The equal stretch of 1 lets both buttons share the width evenly.
    for (QPushButton* button : {open, reveal}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button, 1);
    }
    connect(open, &QPushButton::clicked, this, &PanelView::openInObsidian);
    connect(reveal, &QPushButton::clicked, this, &PanelView::showInFolder);
    return noteActions_;
}

// Asks inputs_.openURL to open the shown note's link and reports a failure only once the answer
// arrives. It returns without any change when there is no note, no link or no opener.
void PanelView::openInObsidian() {
    const auto note = vm_.shownNoteURL();
    if (!note)
        return;
    // Without a link for the note the button does nothing.
    const auto url = vm_.openInObsidianURL(*note);
    if (!url || !inputs_.openURL)
        return;
    // The message of an earlier attempt goes away before the new one starts, so whatever shows
    // afterwards belongs to this attempt.
    noteActionFailure_.reset();
    refresh();
    // The answer may come after the panel is gone, so the callback holds a guarded pointer and
    // tests it. It also keeps a copy of the note that was tried, because the model may show
    // another one by then.
    QPointer<PanelView> self(this);
    inputs_.openURL(*url, [self, tried = *note](bool opened) {
        if (self && !opened)
            self->showNoteActionFailure(tried, tr("Obsidian didn't open - no application on this "
                                                  "computer handles obsidian:// links."));
    });
}

void PanelView::showInFolder() {
    const auto note = vm_.shownNoteURL();
    if (!note)
        return;
    // Without a callback the model does the work, and no failure is reported back to the panel.
    if (!inputs_.revealNote) {
        vm_.revealInFinder(*note);
        return;
    }
    noteActionFailure_.reset();
    refresh();
    QPointer<PanelView> self(this);
    inputs_.revealNote(*note, [self, tried = *note](bool shown) {
        if (self && !shown)
            self->showNoteActionFailure(tried, tr("The folder didn't open - no file manager on "
                                                  "this computer could show it."));
    });
}

// Stores the message together with the note it is about; refresh() shows it only while that note
// is the one on display.
void PanelView::showNoteActionFailure(std::filesystem::path note, QString text) {
    noteActionFailure_ = NoteActionFailure{.note = std::move(note), .text = std::move(text)};
    refresh();
}

QWidget* PanelView::buildFooter() {
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("panelFooter"));
    footer->setStyleSheet(QStringLiteral("QFrame#panelFooter{background:%1; border:none;"
                                         " border-top:1px solid %2;}")
                              .arg(Theme::styleSheetValue(Theme::black(0.25)),
                                   Theme::styleSheetValue(Theme::panelBorder().color())));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 12);
    auto* settings = footerSymbolButton(QStringLiteral("settingsButton"), Symbol::gear, {});
    settings->setAccessibleName(tr("Settings"));
    connect(settings, &QPushButton::clicked, this, [this] {
        if (inputs_.onOpenSettings)
            inputs_.onOpenSettings();
    });
    auto* updates = footerSymbolButton(QStringLiteral("checkForUpdatesButton"), Symbol::syncArrows,
                                       tr("Check for Updates…"));
    connect(updates, &QPushButton::clicked, this, [this] {
        if (inputs_.onCheckForUpdates)
            inputs_.onCheckForUpdates();
    });
    auto* summarize = footerSymbolButton(QStringLiteral("summarizeNoteButton"),
                                         Symbol::documentSearch, tr("Summarize note…"));
    connect(summarize, &QPushButton::clicked, this, &PanelView::chooseSummarizeNote);
    auto* quit = footerSymbolButton(QStringLiteral("quitButton"), Symbol::power, tr("Quit Sorvel"));
    connect(quit, &QPushButton::clicked, this, &PanelView::quitPressed);
    // This list sets the order from left to right. The stretch after it pushes the retry and
    // last-note buttons to the right edge.
    for (QPushButton* button : {settings, updates, summarize, quit})
        row->addWidget(button);
    row->addStretch(1);
    retrySummaryButton_ = footerSymbolButton(QStringLiteral("retrySummaryButton"),
                                             Symbol::clockwise, tr("Retry summary"));
    connect(retrySummaryButton_, &QPushButton::clicked, this, [this] { vm_.beginRetry(); });
    row->addWidget(retrySummaryButton_);
    lastNoteButton_ = new LastNoteButton;
    lastNoteButton_->setObjectName(QStringLiteral("lastNoteButton"));
    lastNoteButton_->setStyleSheet(plainButtonStyle(Theme::panelTextMuted().color(), 12, 500));
    lastNoteButton_->setMaximumWidth(170);
    // Looks up the newest note at the time of the click, the same value that refresh() uses to
    // enable the button.
    connect(lastNoteButton_, &QPushButton::clicked, this, [this] {
        if (const auto note = vm_.newestNoteURL())
            vm_.revealInFinder(*note);
    });
    row->addWidget(lastNoteButton_);
    return footer;
}

QString PanelView::scopeTitle(const CaptureScope& scope) {
    return scope.kind() == CaptureScope::Kind::allSystemAudio
               ? QStringLiteral("System audio: everything")
               : QStringLiteral("System audio: specific apps");
}

// Turns the scope into the line under its menu. Three chosen apps read "3 app(s) selected", while
// a specific scope with nothing chosen asks the user to choose instead of showing a zero.
QString PanelView::scopeCaption(const CaptureScope& scope) {
    if (scope.kind() == CaptureScope::Kind::allSystemAudio)
        return QStringLiteral("Records all system sounds");
    const std::size_t count = scope.includedAppBundleIDs().size();
    if (count == 0)
        return QStringLiteral("Choose apps to include…");
    return QString::number(count) + QStringLiteral(" app(s) selected");
}

// Finds the name to show for the chosen microphone. `listed` separates "not looked yet" from
// "looked and not found": a chosen device missing from the list reads "System Default" before the
// first listing and "Microphone not connected" after it. No chosen device always reads "System
// Default".
QString PanelView::selectedMicDeviceName(const std::optional<std::string>& uid,
                                         const std::vector<MicDevice>& devices, bool listed) {
    if (uid) {
        for (const MicDevice& device : devices)
            if (device.uid == *uid)
                return QString::fromStdString(device.name);
        // Naming the default would be false: a start asks for the chosen one.
        if (listed)
            return QStringLiteral("Microphone not connected");
    }
    return QStringLiteral("System Default");
}

// Brings the panel up to date when it is shown. The microphone listing answers later and then
// calls refresh() itself, so the refresh() at the end shows the rest without waiting for it.
void PanelView::refreshOnAppearance() {
    listMicDevices();
    vm_.refreshPendingCount();
    // The last note may have been renamed or filed while the panel was hidden.
    vm_.panelShown();
    refreshWatchFolderLine();
    refresh();
}

// A missing callback and a callback without a line are treated alike: the text is emptied and the
// row hidden.
void PanelView::refreshWatchFolderLine() {
    const std::optional<QString> line =
        inputs_.watchFolderStatusLine ? inputs_.watchFolderStatusLine() : std::nullopt;
    watchFolderLabel_->setText(line.value_or(QString()));
    watchFolderRow_->setVisible(line.has_value());
}

// Fetches the microphones without blocking the panel and rebuilds the menu with the answer.
// Several calls may overlap, from showing the panel, from a device change and from a request to
// choose, and only the latest one may change anything.
QCoro::Task<> PanelView::listMicDevices() {
    // Without a lister micDevicesListed_ stays false, so no device is ever reported as not
    // connected.
    if (!inputs_.micDevices)
        co_return;
    QPointer<PanelView> self(this);
    // Numbers the query before waiting. If query 1 answers after query 2 has begun, 1 no longer
    // equals the counter 2 and its older list is dropped.
    const int generation = ++micQueryGeneration_;
    // The work and its task are named locals: GCC 12 mishandles temporaries that live across a
    // co_await.
    auto query = [lister = inputs_.micDevices](std::stop_token) { return lister(); };
    // The work carries its own copy of the lister and nothing of the panel, so it can finish even
    // if the panel is destroyed meanwhile.
    auto listing = workers_.run(std::move(query));
    std::vector<MicDevice> devices;
    try {
        devices = co_await std::move(listing);
    } catch (const std::exception&) {
        co_return; // the menu keeps what it had
    }
    // The pointer has to be tested first: after the wait the panel may be gone, and reading its
    // counter would touch freed memory.
    if (!self || generation != micQueryGeneration_)
        co_return;
    micDevices_ = std::move(devices);
    // Set after any successful answer, even an empty list. From then on a chosen device that is
    // missing reads as not connected.
    micDevicesListed_ = true;
    rebuildMicMenu();
    refresh();
}

// Clearing the menu deletes the actions it created, and their connections go with them, so
// repeated rebuilding does not pile up handlers.
void PanelView::rebuildMicMenu() {
    micMenu_->clear();
    QAction* systemDefault = micMenu_->addAction(tr("System Default"));
    connect(systemDefault, &QAction::triggered, this,
            [this] { vm_.setMicDeviceUID(std::nullopt); });
    for (const MicDevice& device : micDevices_) {
        QAction* entry = micMenu_->addAction(QString::fromStdString(device.name));
        // The identifier is captured by value because the next listing replaces micDevices_, and a
        // reference to the device would then dangle.
        connect(entry, &QAction::triggered, this,
                [this, uid = device.uid] { vm_.setMicDeviceUID(uid); });
    }
}

void PanelView::rebuildAppList() {
    // takeAt() hands over the layout item but leaves its widget alive, so both have to be deleted.
    // On an empty layout it returns null, which ends the loop.
    while (QLayoutItem* item = appList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::set<std::string> included = vm_.captureScope().includedAppBundleIDs();
    for (const auto& app : availableApps_) {
        auto* toggle = new QCheckBox(QString::fromStdString(app.name));
        // The bundle ID travels in the object name, and refresh() cuts the prefix off again to
        // find the app: "appToggle:abc" gives "abc". Both places have to use the same prefix.
        toggle->setObjectName(QStringLiteral("appToggle:") + QString::fromStdString(app.bundleID));
        // Ticked before the signal is connected; the other way round, filling the list would
        // itself switch apps in the model.
        toggle->setChecked(included.contains(app.bundleID));
        // The handler ignores the new state of the box and flips the app in the model's current
        // scope. That is right only while box and model agree, which refresh() sees to.
        connect(toggle, &QCheckBox::toggled, this, [this, bundleID = app.bundleID] {
            vm_.setCaptureScope(vm_.captureScope().togglingApp(bundleID));
        });
        appList_->addWidget(toggle);
    }
    // Exactly one of the two is left unhidden, the message for an empty list or the scrolling
    // list.
    noAppsLabel_->setVisible(availableApps_.empty());
    appScroll_->setVisible(!availableApps_.empty());
}

// Opens the popup at once under the scope button with the apps known so far, then asks the model
// for the current ones.
void PanelView::showAppChecklist() {
    appChecklist_->adjustSize();
    appChecklist_->move(scopeMenuButton_->mapToGlobal(QPoint(0, scopeMenuButton_->height())));
    appChecklist_->show();
    // The earlier list stays on screen until the new one is here; a view gone by then gets
    // nothing.
    QCoro::connect(vm_.loadAvailableApps(), this,
                   [this](std::vector<PanelViewModel::AvailableApplication> apps) {
                       availableApps_ = std::move(apps);
                       rebuildAppList();
                       // The new list may be longer or shorter, so the open popup is sized again.
                       appChecklist_->adjustSize();
                   });
}

// Tells whether one of the panel's menus, its checklist or one of its dialogs is on screen. The
// dialogs exist only for a time, hence the test for null. A new popup or dialog has to be added to
// this list to be counted.
bool PanelView::hasOpenChildWindow() const {
    for (const QWidget* window :
         {static_cast<const QWidget*>(formatMenu_), static_cast<const QWidget*>(micMenu_),
          static_cast<const QWidget*>(scopeMenu_), static_cast<const QWidget*>(appChecklist_),
          static_cast<const QWidget*>(quitConfirmation_.data()),
          static_cast<const QWidget*>(notesQuitConfirmation_.data()),
          static_cast<const QWidget*>(noteChooser_.data())})
        if (window && window->isVisible())
            return true;
    return false;
}

// Copies the model's present state into the widgets. It may run at any time and any number of
// times once everything is built, because it starts from the model and not from what was shown
// before. It must not write to the model, since the resulting signal would call it again.
void PanelView::refresh() {
    const bool recording = vm_.isRecording();
    // Hide before showing, so the panel never lays out both pages at once.
    const bool sheetPresented = vm_.isRetrySheetPresented();
    (sheetPresented ? card_ : static_cast<QWidget*>(sheet_))->hide();
    (sheetPresented ? static_cast<QWidget*>(sheet_) : card_)->show();

    statusDot_->setColour(recording ? Theme::accent().color() : Theme::readyGreen().color());
    statusDot_->setPulsing(recording);
    // The pulsing dot in front stands for the model's leading "●"; drawing both showed two dots.
    QString badge = vm_.badgeText();
    // "● 00:12" becomes "00:12": mid(1) drops the dot and trimmed() the space after it.
    if (badge.startsWith(QChar(0x25CF)))
        badge = badge.mid(1).trimmed();
    badgeLabel_->setText(badge);

    // As on Home: no start is offered while the last meeting is processed, and the button
    // looks so; nor while a start is already under way.
    const bool blocked = vm_.startBlocked() || vm_.isStarting();
    // While recording, the accent colour is used for text on a faint fill; otherwise dark text
    // stands on the full accent colour. When blocked, the text fades to 0.45.
    QColor foreground = recording ? Theme::accent().color() : Theme::accentForeground().color();
    if (blocked)
        foreground.setAlphaF(0.45F);
    primarySymbol_->setPixmap(SymbolPainter::pixmap(
        recording ? Symbol::squareFill : Symbol::circleFill, foreground, 14, 2.0));
    primarySymbol_->setProperty(
        "symbol", SymbolPainter::name(recording ? Symbol::squareFill : Symbol::circleFill));
    primaryTitle_->setText(vm_.buttonTitle());
    primaryTitle_->setStyleSheet(colourStyle(foreground, 14, 600));
    primaryButton_->setAccessibleName(vm_.buttonTitle());
    primaryButton_->setEnabled(!blocked);
    QColor fill = Theme::accent().color();
    QColor outline = Theme::white(0.1);
    if (blocked)
        fill.setAlphaF(0.35F);
    // Comes after the blocked case and overrides its fill: if both hold, the opacity ends at 0.15
    // and not 0.35.
    if (recording) {
        fill.setAlphaF(0.15F);
        outline = Theme::accent().color();
        outline.setAlphaF(0.3F);
    }
    primaryButton_->setStyleSheet(
        QStringLiteral("QPushButton#primaryButton{background:%1; border:1px solid %2;"
                       " border-radius:10px;}")
            .arg(Theme::styleSheetValue(fill), Theme::styleSheetValue(outline)));
    const std::optional<QString> hotkey = inputs_.hotkeyText ? inputs_.hotkeyText() : std::nullopt;
    // The default shortcut text stands in both when there is no callback and when the callback has
    // no text to give.
    hotkeyChip_->setText(hotkey.value_or(QString::fromLatin1(defaultHotkeyText)));
    // A missing availability callback counts as available, so the chip then shows.
    hotkeyChip_->setVisible(!inputs_.hotkeyAvailable || inputs_.hotkeyAvailable());
    QColor chipFill = recording ? Theme::accent().color() : Theme::black(0.15);
    if (recording)
        chipFill.setAlphaF(0.15F);
    hotkeyChip_->setStyleSheet(
        QStringLiteral("color:%1; background:%2; border-radius:8px; padding:2px 6px;"
                       " font-size:12px; font-weight:500;")
            .arg(Theme::styleSheetValue(foreground), Theme::styleSheetValue(chipFill)));

    titleField_->setVisible(recording);
    // The title typed by the user comes back here through titleChanged. Setting an equal text
    // again would move the cursor to the end in the middle of typing.
    if (titleField_->text() != vm_.title())
        titleField_->setText(vm_.title());
    formatField_->setVisible(recording);
    formatLabel_->setText(QStringLiteral("Format: ") +
                          RetrySheetView::summaryFormatLabel(vm_.summaryFormatDraft()));
    notice_->setVisible(vm_.showsNotice());
    notice_->setText(vm_.noticeText());

    micMenuLabel_->setText(
        selectedMicDeviceName(vm_.micDeviceUID(), micDevices_, micDevicesListed_));
    levelMeter_->setState(recording, vm_.currentLevelDBFS());
    const CaptureScope scope = vm_.captureScope();
    scopeMenuLabel_->setText(scopeTitle(scope));
    scopeCaption_->setText(scopeCaption(scope));
    const std::set<std::string> included = scope.includedAppBundleIDs();
    for (QCheckBox* toggle : appChecklist_->findChildren<QCheckBox*>()) {
        // Without the blocker setChecked() would emit toggled, whose handler flips the app in the
        // model. That would undo the very change being shown and call refresh() again.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(included.contains(
            toggle->objectName().mid(QStringLiteral("appToggle:").size()).toStdString()));
    }

    pendingRow_->setVisible(vm_.pendingCount() >= 1);
    pendingCountLabel_->setText(tr("%1 notes pending").arg(vm_.pendingCount()));
    // Progress text exists only during a backfill, so its presence also keeps a second one from
    // being started here.
    summarizePendingButton_->setEnabled(!vm_.backfillProgress().has_value());
    backfillProgressLabel_->setText(vm_.backfillProgress().value_or(QString()));
    backfillProgressLabel_->setVisible(vm_.backfillProgress().has_value());
    panelNoticeLabel_->setText(vm_.panelNotice().value_or(QString()));
    panelNoticeLabel_->setVisible(vm_.panelNotice().has_value());

    const std::optional<QString> status = vm_.statusText();
    // Hiding the area hides its children too, whatever is set on them one by one below.
    postStopArea_->setVisible(status.has_value());
    statusTextLabel_->setText(status.value_or(QString()));
    statusTextLabel_->setStyleSheet(colourStyle(
        vm_.errorMessage() ? Theme::accent().color() : Theme::panelText().color(), 12, 500));
    const bool noteShown = vm_.offersNoteActions();
    noteActions_->setVisible(noteShown);
    // The message is tied to its note. A failure for a.md is hidden while b.md is shown and
    // returns if a.md is shown again, unless a new attempt has cleared it. With no note shown the
    // comparison is false.
    const bool failureShown =
        noteShown && noteActionFailure_ && noteActionFailure_->note == vm_.shownNoteURL();
    noteActionFailureRow_->setVisible(failureShown);
    noteActionFailureLabel_->setText(failureShown ? noteActionFailure_->text : QString());
    const PanelViewModel::SummaryHint hint = vm_.summaryHint();
    // The hint needs the note buttons beside it. With no hint the old texts stay in the hidden row
    // and are replaced before it shows again.
    hintRow_->setVisible(noteShown && hint != PanelViewModel::SummaryHint::none);
    if (hint == PanelViewModel::SummaryHint::retry) {
        hintLabel_->setText(tr("Summary couldn't be generated"));
        hintButton_->setText(tr("Retry"));
    } else if (hint == PanelViewModel::SummaryHint::addAPIKey) {
        hintLabel_->setText(tr("Add your Anthropic API key to get summaries"));
        hintButton_->setText(tr("Add API key…"));
    }
    const std::optional<QString> errorTitle = vm_.errorActionTitle();
    // Note buttons take precedence: an error action is offered only when they are not.
    errorActionButton_->setVisible(!noteShown && errorTitle.has_value());
    errorActionButton_->setText(errorTitle.value_or(QString()));

    retrySummaryButton_->setVisible(vm_.lastNoteURL().has_value());
    lastNoteButton_->setNote(tr("Last note: "),
                             vm_.lastNoteTitle().value_or(QString::fromUtf8("—")));
    lastNoteButton_->setEnabled(vm_.newestNoteURL().has_value());
    // Has to stay last, because the window is measured by what the lines above have shown, hidden
    // or rewritten.
    fitWindowToContents();
}

void PanelView::fitWindowToContents() {
    // Layouts keep each child's size hint and hear of a change only through queued requests
    // that climb one level per pass; measured before they all arrived, the window kept an
    // earlier, taller size (a window grows by itself but never shrinks). Drop every kept hint
    // in the window holding the panel, the panel's own included, and measure afresh.
    QWidget* host = window();
    for (QWidget* child : host->findChildren<QWidget*>())
        child->updateGeometry();
    // Works out the layout now instead of at the next pass of the event loop, so adjustSize()
    // measures the new contents.
    if (QLayout* hostLayout = host->layout())
        hostLayout->activate();
    host->adjustSize();
}

// Quits at once when nothing would be lost; otherwise it opens the matching question and leaves
// the quitting to that dialog's callback.
void PanelView::quitPressed() {
    switch (vm_.quitConfirmationKind()) {
    case PanelViewModel::QuitConfirmationKind::none:
        if (inputs_.requestQuit)
            inputs_.requestQuit();
        return;
    case PanelViewModel::QuitConfirmationKind::recording:
        showQuitConfirmation();
        return;
    case PanelViewModel::QuitConfirmationKind::notesUnsaved:
        showNotesQuitConfirmation();
        return;
    }
}

// Pressing Quit again while the question is open does nothing, so there are never two of these
// dialogs.
void PanelView::showQuitConfirmation() {
    if (quitConfirmation_)
        return;
    quitConfirmation_ = RecordingQuitConfirmation::open(this, [this] {
        if (inputs_.requestQuit)
            inputs_.requestQuit();
    });
}

void PanelView::showNotesQuitConfirmation() {
    if (notesQuitConfirmation_)
        return;
    // The values 0, 1 and 2 stand for the buttons in the order they are listed below. Moving a
    // button there means moving its name here.
    enum Answer { retry, copy, lose };
    notesQuitConfirmation_ = ModalAlert::open(
        {.objectName = QStringLiteral("notesQuitConfirmation"),
         .messageText = tr("Your meeting notes haven't been saved. Quit anyway?"),
         .informativeText = tr("Quitting now loses the notes you typed during this recording. "
                               "You can retry saving them, copy them to the clipboard first, or "
                               "quit anyway."),
         .buttons = {{.text = tr("Retry save"),
                      .objectName = QStringLiteral("notesQuitRetryButton"),
                      .role = QMessageBox::AcceptRole},
                     {.text = tr("Copy notes"),
                      .objectName = QStringLiteral("notesQuitCopyButton"),
                      .role = QMessageBox::ActionRole},
                     {.text = tr("Quit — lose the unsaved notes"),
                      .objectName = QStringLiteral("notesQuitLoseButton"),
                      .role = QMessageBox::DestructiveRole}},
         .dismissedIndex = std::nullopt,
         .defaultIndex = std::nullopt,
         .title = tr("Quit Sorvel")},
        this, [this](int answer) {
            // Retrying and copying leave the application running, so the user has to press Quit
            // again afterwards. Only the last answer goes on to quit.
            if (answer == retry) {
                Completion<void> started(vm_.retryUnsavedNotesSave());
            } else if (answer == copy) {
                vm_.copyUnsavedNotes();
            } else if (answer == lose) {
                // Told to the model before the request, so the loss already counts as accepted
                // when the quit is asked for.
                vm_.confirmUnsavedNotesLossForQuit();
                if (inputs_.requestQuit)
                    inputs_.requestQuit();
            }
        });
}

// Lets the user pick one Markdown file and passes its path to the model. A second press while the
// dialog exists does nothing.
void PanelView::chooseSummarizeNote() {
    if (noteChooser_)
        return;
    auto* dialog = new QFileDialog(this, tr("Summarize Note"));
    dialog->setObjectName(QStringLiteral("summarizeNoteDialog"));
    // The dialog frees itself once closed, whether a file was chosen or not.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: a portal dialog would be another application's window and close the panel.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(tr("Markdown notes (*.md)"));
    dialog->setLabelText(QFileDialog::Accept, tr("Summarize Note"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (!file.isEmpty())
            vm_.summarizeExistingNote(std::filesystem::path(file.toStdString()));
    });
    noteChooser_ = dialog;
    // open() returns at once, unlike exec(), so the choice arrives through fileSelected and a
    // cancelled dialog leaves nothing to handle.
    dialog->open();
}

// Reads everything again on each showing, since device changes are ignored while the panel is
// hidden.
void PanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshOnAppearance();
}

void PanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A line one pixel wide is centred on its path. Moved in by half a pixel, the left border
    // covers x from 0 to 1 and stays sharp; on the bare rectangle half of it would fall outside
    // the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 16, 16);
    painter.fillPath(shape, Theme::panelCard().color());
    // Drawn after the fill so the border lies on top. The painter has no brush set, so drawPath()
    // adds only the outline.
    painter.setPen(QPen(Theme::panelBorder().color(), 1));
    painter.drawPath(shape);
}

} // namespace sorvel
