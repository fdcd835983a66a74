/*
 * Builds the dictation settings page once, in the constructor, and afterwards only updates the
 * widgets it keeps pointers to. The view copies the stored settings into members; a user's change
 * goes to the member and the store, and the render methods then copy members and collaborator
 * state into the widgets. Model preparation, failure text, Input Monitoring and the Fn listener
 * redraw their own part through signals. No history signal is connected, so the history mode is
 * read again after each action and whenever the page is shown. The build methods must run before
 * the first render, because rendering dereferences the widgets they create.
 */
#include "SorvelApp/Settings/DictationSettingsView.hpp"

#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationHotkey.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Settings/ShortcutRecorder.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// One size for the row symbols and the button icons, so both kinds of symbol match across the
// page.
constexpr int symbolSize = 14;

// The parent owns the label, so callers may drop the returned pointer or keep it for as long as
// the parent lives. Word wrap lets long explanations follow the page width, and mouse selection
// lets the user copy a text such as an error message.
QLabel* makeText(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The system's caption style: smaller, in the secondary text colour or the colour given.
QLabel* makeCaption(QWidget* parent, const QString& name, const QString& text,
                    std::optional<QColor> color = std::nullopt) {
    QLabel* label = makeText(parent, name, text);
    QFont font = label->font();
    // The size is relative to the label's own font, so captions follow the system's text size: a
    // 13 pt font gives an 11.5 pt caption.
    font.setPointSizeF(font.pointSizeF() - 1.5);
    label->setFont(font);
    QPalette palette = label->palette();
    // The palette is read once, when the caption is made. WindowText is the role a QLabel draws
    // its text with, so the chosen colour has to be stored there, whichever role it came from.
    QColor shown = color.value_or(palette.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::WindowText, shown);
    label->setPalette(palette);
    return label;
}

// The value is set before the caller connects any handler, so showing a stored setting does not
// run the code that writes it back to the store.
QCheckBox* makeToggle(QWidget* parent, const QString& name, const QString& text, bool value) {
    auto* toggle = new QCheckBox(text, parent);
    toggle->setObjectName(name);
    toggle->setChecked(value);
    return toggle;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

// A symbol and a text in one colour, as one row.
QWidget* makeSymbolLabel(QWidget* parent, const QString& name, const QString& symbol,
                         const QString& text, const QColor& color) {
    // The returned widget is the whole row, so hiding it hides symbol and text together. Its two
    // labels take the row's name with a suffix: "fnListenerFailed" gives "fnListenerFailedIcon"
    // and "fnListenerFailedText".
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setObjectName(name + QStringLiteral("Icon"));
    icon->setPixmap(
        SymbolPainter::pixmap(symbol, SymbolPainter::Set::line, color, symbolSize, 2.0));
    // The symbol's name stays readable for tests and accessibility.
    icon->setProperty(SymbolPainter::nameProperty, symbol);
    auto* label = new QLabel(text, row);
    label->setObjectName(name + QStringLiteral("Text"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The symbol stays beside the first line when the text wraps, and the text takes all the
    // remaining width.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

QPushButton* makeSymbolButton(QWidget* parent, const QString& name, const QString& symbol,
                              const QString& text) {
    QPushButton* button = makeButton(parent, name, text);
    // The icon is painted in the button's own text colour, so symbol and caption look like one
    // piece.
    button->setIcon(SymbolPainter::icon(symbol, SymbolPainter::Set::line,
                                        button->palette().buttonText().color(), symbolSize));
    return button;
}

// The section's layout must remain a QVBoxLayout: the build methods get it back through
// section->layout() and static_cast it to that type without a check.
QGroupBox* makeSection(QWidget* parent, const QString& name, const QString& title) {
    auto* section = new QGroupBox(title, parent);
    section->setObjectName(name);
    auto* layout = new QVBoxLayout(section);
    layout->setSpacing(8);
    return section;
}

} // namespace

// The parameter is moved into request_ first, so the later initialisers read request_ and not
// request. This needs request_ to be declared before those members in the class, since members are
// initialised in declaration order. The store and the history store are dereferenced right here
// and must not be null; the onXxx callbacks may be empty and are tested before each call.
DictationSettingsView::DictationSettingsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)),
      dictationEnabled_(request_.store->dictationEnabled()),
      dictationTriggerMode_(request_.store->dictationTriggerMode()),
      keepDictationModelWarm_(request_.store->keepDictationModelWarm()),
      allowDictationDuringMeeting_(request_.store->allowDictationDuringMeeting()),
      historyMode_(request_.historyStore->currentMode()) {
    setObjectName(QStringLiteral("dictationSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dictationSettingsScroll"));
    // The content widget follows the viewport's width, which is what makes the word-wrapped labels
    // break their lines instead of running past the edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form wraps to any width the window allows; a horizontal bar would only flash while
    // the vertical one first appears.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("dictationSettingsContent"));
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    column->addWidget(buildFlowSection());
    column->addWidget(buildPerformanceSection());
    column->addWidget(buildHistorySection());
    column->addWidget(buildStatusSection());
    column->addWidget(buildPermissionsSection());
    // Takes up the spare height, so the sections stay together at the top of a tall window.
    column->addStretch(1);
    scroll->setWidget(content);
    // The form's backgrounds stay clear so the window's tint shows through (setWidget turned
    // the content's filling on).
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Each signal redraws only the part that depends on it. Passing this as the context object
    // makes Qt drop the connections when the view is destroyed, so the lambdas never run on a dead
    // view.
    connect(request_.dictationModelPreparation, &DictationModelPreparation::changed, this,
            [this] { renderPreparation(); });
    connect(request_.dictationFailurePresenter, &DictationFailurePresenter::changed, this,
            [this] { renderStatus(); });
    connect(request_.inputMonitoringPreflight, &InputMonitoringPreflight::stateChanged, this,
            [this] { renderPermissions(); });
    connect(request_.fnKeyMonitor, &FnKeyMonitor::stateChanged, this,
            [this] { renderPermissions(); });
    // Comes last because it writes to widgets from every section. It also sets the first
    // visibility of rows that the build methods create without deciding whether they apply.
    render();
}

DictationSettingsView::~DictationSettingsView() = default;

// Only the on mode counts as on. While history is turning off, the toggle therefore already shows
// unchecked, and the caption below it explains what is still going on.
bool DictationSettingsView::historyToggleIsOn(const DictationHistoryMode& mode) {
    return mode.kind == DictationHistoryMode::Kind::on;
}

// Puts the count and the matching noun into the sentence: 1 gives "1 entry still to move", 3 gives
// "3 entries still to move", and 0 also takes the plural.
QString DictationSettingsView::turningOffCaption(int remaining) {
    return QStringLiteral("Turning off \u2014 %1 %2 still to move to the Trash. New dictations are "
                          "not being saved. Sorvel keeps retrying.")
        .arg(remaining)
        .arg(remaining == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
}

QWidget* DictationSettingsView::buildFlowSection() {
    QGroupBox* section =
        makeSection(this, QStringLiteral("sorvelFlowSection"), QStringLiteral("Sorvel Flow"));
    auto* layout = static_cast<QVBoxLayout*>(section->layout());

    enableToggle_ =
        makeToggle(section, QStringLiteral("dictationEnabledToggle"),
                   QStringLiteral("Enable Sorvel Flow (system-wide dictation)"), dictationEnabled_);
    connect(enableToggle_, &QCheckBox::toggled, this, [this](bool on) { setDictationEnabled(on); });
    layout->addWidget(enableToggle_);

    // These rows go straight into the section's layout, so the place of this call decides where
    // they appear: below the enable toggle and above the buttons.
    addPreparationRows(section, layout);

    layout->addLayout(buildModelAndSetupButtons(section));

    layout->addWidget(makeText(section, QStringLiteral("dictationTriggerTitle"),
                               QStringLiteral("Dictation trigger")));
    layout->addWidget(buildTriggerPicker(section));

    // Both trigger parts are always built and take their place in the layout; renderTrigger()
    // shows the one that fits the chosen mode and hides the other.
    layout->addWidget(buildShortcutPart(section));
    layout->addWidget(buildFnKeyPart(section));

    layout->addWidget(makeCaption(
        section, QStringLiteral("dictationLocalCaption"),
        QStringLiteral("Transcription stays on this computer and uses no account or API call.")));
    return section;
}

// The model preparation's progress, its error and the retry button.
void DictationSettingsView::addPreparationRows(QWidget* section, QVBoxLayout* layout) {
    // The progress row, the error and the retry button start without content. renderPreparation()
    // fills them and decides for each whether it is visible, so nothing here depends on the
    // current preparation state.
    preparationRow_ = new QWidget(section);
    preparationRow_->setObjectName(QStringLiteral("dictationPreparationRow"));
    auto* preparationLayout = new QHBoxLayout(preparationRow_);
    preparationLayout->setContentsMargins(0, 0, 0, 0);
    preparationLayout->setSpacing(8);
    preparationProgress_ = new QProgressBar(preparationRow_);
    preparationProgress_->setObjectName(QStringLiteral("dictationPreparationProgress"));
    preparationProgress_->setFixedWidth(80);
    // The bar shows no percentage of its own; the caption next to it carries the status text.
    preparationProgress_->setTextVisible(false);
    preparationStatus_ =
        makeCaption(preparationRow_, QStringLiteral("dictationPreparationStatus"), QString());
    preparationLayout->addWidget(preparationProgress_, 0, Qt::AlignVCenter);
    preparationLayout->addWidget(preparationStatus_, 1, Qt::AlignVCenter);
    layout->addWidget(preparationRow_);

    preparationError_ = makeCaption(section, QStringLiteral("dictationPreparationError"), QString(),
                                    Theme::errorText().color());
    layout->addWidget(preparationError_);
    retryPreparation_ = makeButton(section, QStringLiteral("retryDictationPreparationButton"),
                                   QStringLiteral("Retry model preparation"));
    connect(retryPreparation_, &QPushButton::clicked, this, [this] {
        // The callback is optional. Without one the button still appears on an error, but a click
        // does nothing.
        if (request_.onRetryPreparation)
            request_.onRetryPreparation();
    });
    layout->addWidget(retryPreparation_, 0, Qt::AlignLeft);
}

// The returned layout has no parent yet; the caller must add it to another layout, which then
// takes ownership. The buttons already belong to the section, so the layout only places them.
QHBoxLayout* DictationSettingsView::buildModelAndSetupButtons(QWidget* section) {
    auto* buttons = new QHBoxLayout;
    QPushButton* models = makeButton(section, QStringLiteral("chooseLocalModelButton"),
                                     QStringLiteral("Choose local model"));
    QPushButton* walkthrough = makeButton(section, QStringLiteral("permissionWalkthroughButton"),
                                          QStringLiteral("Permission walkthrough"));
    connect(models, &QPushButton::clicked, this, [this] {
        if (request_.onOpenModels)
            request_.onOpenModels();
    });
    connect(walkthrough, &QPushButton::clicked, this, [this] {
        if (request_.onShowSetup)
            request_.onShowSetup();
    });
    buttons->addWidget(models);
    buttons->addWidget(walkthrough);
    buttons->addStretch(1);
    return buttons;
}

// The trigger's segmented choice: Fn or a keyboard shortcut.
QWidget* DictationSettingsView::buildTriggerPicker(QWidget* section) {
    auto* picker = new QWidget(section);
    picker->setObjectName(QStringLiteral("dictationTriggerPicker"));
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    triggerGroup_ = new QButtonGroup(picker);
    // Exclusive checking makes the two checkable buttons act as one choice: checking one unchecks
    // the other, and a click cannot leave both unchecked.
    triggerGroup_->setExclusive(true);
    const std::pair<DictationTriggerMode, const char*> choices[] = {
        {DictationTriggerMode::fnKey, "Fn"},
        {DictationTriggerMode::keyboardShortcut, "Keyboard shortcut"}};
    for (const auto& [mode, text] : choices) {
        // The object name ends in the mode's raw value, so changing a raw value also changes the
        // name the button is found by. fromLatin1 gets only a pointer here and reads up to a zero
        // byte, so rawValue() must return zero-terminated text.
        QPushButton* segment = makeButton(picker,
                                          QStringLiteral("dictationTrigger_") +
                                              QString::fromLatin1(rawValue(mode).data()),
                                          QString::fromLatin1(text));
        segment->setCheckable(true);
        segment->setChecked(mode == dictationTriggerMode_);
        // The enum value doubles as the button id, and the click handler below casts it back. No
        // mode may have the value -1, because Qt takes that id as a request to assign one itself.
        triggerGroup_->addButton(segment, static_cast<int>(mode));
        pickerLayout->addWidget(segment);
    }
    pickerLayout->addStretch(1);
    // idClicked comes from user clicks and not from setChecked(), so the initial selection above
    // does not count as a change. It also comes when the selected segment is clicked again, which
    // setTriggerMode() filters out.
    connect(triggerGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setTriggerMode(static_cast<DictationTriggerMode>(id)); });
    return picker;
}

QWidget* DictationSettingsView::buildShortcutPart(QWidget* section) {
    shortcutPart_ = new QWidget(section);
    shortcutPart_->setObjectName(QStringLiteral("dictationShortcutPart"));
    auto* shortcutLayout = new QVBoxLayout(shortcutPart_);
    shortcutLayout->setContentsMargins(0, 0, 0, 0);
    shortcutLayout->setSpacing(4);
    auto* shortcutRow = new QFormLayout;
    shortcutRow->setContentsMargins(0, 0, 0, 0);
    // The recorder calls back at two points: validate sees a proposed shortcut and may return a
    // reason against it, and onChanged checks the shortcuts in the registry for a collision. Both
    // end in renderTrigger(), which needs the collision label created further down and the Fn
    // part, so they may run only once the section is built.
    recorder_ = new ShortcutRecorder(
        {.registry = request_.shortcuts,
         .name = GlobalShortcutName::dictate(),
         .validate =
             [this](const GlobalShortcut& proposed) { return validateDictationShortcut(proposed); },
         .onChanged = [this] { resolveShortcutCollisionIfNeeded(); }},
        shortcutPart_);
    auto* shortcutTitle = new QLabel(QStringLiteral("Dictation shortcut"), shortcutPart_);
    shortcutTitle->setObjectName(QStringLiteral("dictationShortcutLabel"));
    shortcutRow->addRow(shortcutTitle, recorder_);
    shortcutLayout->addLayout(shortcutRow);
    // The message sits inside the shortcut part, so it disappears with that part when Fn is the
    // trigger, even if a collision text is still stored.
    collisionLabel_ = makeCaption(shortcutPart_, QStringLiteral("dictationShortcutCollision"),
                                  QString(), Theme::errorText().color());
    shortcutLayout->addWidget(collisionLabel_);
    shortcutLayout->addWidget(makeCaption(
        shortcutPart_, QStringLiteral("dictationShortcutHint"),
        QStringLiteral("Hold the shortcut to dictate, then release to insert the text.")));
    return shortcutPart_;
}

// Holds fixed text only. Whether the Input Monitoring grant is missing or the listener failed is
// shown in the permissions section.
QWidget* DictationSettingsView::buildFnKeyPart(QWidget* section) {
    fnKeyPart_ = new QWidget(section);
    fnKeyPart_->setObjectName(QStringLiteral("dictationFnKeyPart"));
    auto* fnLayout = new QVBoxLayout(fnKeyPart_);
    fnLayout->setContentsMargins(0, 0, 0, 0);
    fnLayout->setSpacing(4);
    fnLayout->addWidget(makeText(fnKeyPart_, QStringLiteral("dictationFnKeyHint"),
                                 QStringLiteral("Use Fn as hold-to-dictate.")));
    fnLayout->addWidget(makeCaption(
        fnKeyPart_, QStringLiteral("dictationFnKeyCaption"),
        QStringLiteral("Requires Input Monitoring. May conflict with other dictation apps.")));
    return fnKeyPart_;
}

QWidget* DictationSettingsView::buildPerformanceSection() {
    QGroupBox* section =
        makeSection(this, QStringLiteral("performanceSection"), QStringLiteral("Performance"));
    auto* layout = static_cast<QVBoxLayout*>(section->layout());
    QCheckBox* warm =
        makeToggle(section, QStringLiteral("keepDictationModelWarmToggle"),
                   QStringLiteral("Keep the dictation model in memory for a faster response"),
                   keepDictationModelWarm_);
    // Updates the member and the store together so that they agree. No render follows, because
    // nothing else on the page depends on this setting; the same holds for the meeting toggle
    // below.
    connect(warm, &QCheckBox::toggled, this, [this](bool on) {
        keepDictationModelWarm_ = on;
        request_.store->setKeepDictationModelWarm(on);
    });
    layout->addWidget(warm);
    layout->addWidget(makeCaption(
        section, QStringLiteral("keepDictationModelWarmCaption"),
        QStringLiteral("Keeps the selected model loaded between uses. Turn this off to reduce "
                       "memory use; the next dictation will load the installed model again. This "
                       "is preparation, not another download. Actual memory use depends on the "
                       "model and your computer.")));
    QCheckBox* meeting = makeToggle(section, QStringLiteral("allowDictationDuringMeetingToggle"),
                                    QStringLiteral("Allow dictation while recording a meeting"),
                                    allowDictationDuringMeeting_);
    connect(meeting, &QCheckBox::toggled, this, [this](bool on) {
        allowDictationDuringMeeting_ = on;
        request_.store->setAllowDictationDuringMeeting(on);
    });
    layout->addWidget(meeting);
    layout->addWidget(makeCaption(
        section, QStringLiteral("allowDictationDuringMeetingCaption"),
        QStringLiteral("Off by default. When meetings block dictation, Sorvel releases its idle "
                       "dictation model. Enabling both can load two speech models at once and use "
                       "more memory. Leave this off on a computer with limited memory.")));
    return section;
}

QWidget* DictationSettingsView::buildHistorySection() {
    QGroupBox* section =
        makeSection(this, QStringLiteral("historySection"), QStringLiteral("History"));
    auto* layout = static_cast<QVBoxLayout*>(section->layout());

    // An unreadable mode is neither on nor off, so it gets a group of its own with two explicit
    // buttons instead of a toggle. renderHistory() shows either this group or the toggle group,
    // never both.
    historyInvalidGroup_ = new QWidget(section);
    historyInvalidGroup_->setObjectName(QStringLiteral("historyInvalidGroup"));
    auto* invalidLayout = new QVBoxLayout(historyInvalidGroup_);
    invalidLayout->setContentsMargins(0, 0, 0, 0);
    invalidLayout->setSpacing(8);
    invalidLayout->addWidget(
        makeSymbolLabel(historyInvalidGroup_, QStringLiteral("historyUnreadableWarning"),
                        QStringLiteral("exclamationmark.triangle.fill"),
                        QStringLiteral("History state unreadable \u2014 nothing is being saved."),
                        Theme::accentText().resolved(palette())));
    auto* invalidButtons = new QHBoxLayout;
    QPushButton* turnOn = makeButton(historyInvalidGroup_, QStringLiteral("turnHistoryOnButton"),
                                     QStringLiteral("Turn history on"));
    QPushButton* turnOff = makeButton(historyInvalidGroup_, QStringLiteral("turnHistoryOffButton"),
                                      QStringLiteral("Turn history off\u2026"));
    connect(turnOn, &QPushButton::clicked, this, [this] { turnHistoryOn(); });
    // The argument records which state the user starts from. True leads to
    // recoverFromInvalidModeByDisabling() after confirmation, while the toggle below passes false
    // and leads to requestDisable().
    connect(turnOff, &QPushButton::clicked, this, [this] { askToTurnHistoryOff(true); });
    invalidButtons->addWidget(turnOn);
    invalidButtons->addWidget(turnOff);
    invalidButtons->addStretch(1);
    invalidLayout->addLayout(invalidButtons);
    layout->addWidget(historyInvalidGroup_);

    historyToggleGroup_ = new QWidget(section);
    historyToggleGroup_->setObjectName(QStringLiteral("historyToggleGroup"));
    auto* toggleLayout = new QVBoxLayout(historyToggleGroup_);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    toggleLayout->setSpacing(8);
    historyToggle_ =
        makeToggle(historyToggleGroup_, QStringLiteral("saveDictationHistoryToggle"),
                   QStringLiteral("Save dictation history"), historyToggleIsOn(historyMode_));
    // clicked, not toggled: only the user's change runs an action; the toggle then shows the
    // stored mode again, whatever the action did.
    connect(historyToggle_, &QCheckBox::clicked, this, [this](bool on) {
        // Example: history is on and the user clicks, so the box unchecks and the handler gets
        // false. This line checks it again before the question opens, so Cancel has nothing to
        // undo. After a confirmed change, renderHistory() sets the box from the mode read back.
        // setChecked() does not emit clicked, so the handler does not call itself.
        historyToggle_->setChecked(historyToggleIsOn(historyMode_));
        if (on)
            turnHistoryOn();
        else
            askToTurnHistoryOff(false);
    });
    toggleLayout->addWidget(historyToggle_);
    toggleLayout->addWidget(makeCaption(
        historyToggleGroup_, QStringLiteral("historyExplanation"),
        QStringLiteral("Keeps your last 50 dictations for up to 7 days, as text on this computer, "
                       "so a dictation that misses its text field is never lost. Never sent "
                       "anywhere. Turning this off moves the stored history to the Trash \u2014 "
                       "without history, a dictation that misses its text field can only be "
                       "recovered from the clipboard.")));
    turningOffLabel_ =
        makeCaption(historyToggleGroup_, QStringLiteral("historyTurningOffCaption"), QString());
    toggleLayout->addWidget(turningOffLabel_);
    layout->addWidget(historyToggleGroup_);

    // Placed in the section and not in one of the two groups, so a failed action stays readable
    // whichever group is visible afterwards.
    historyErrorLabel_ = makeCaption(section, QStringLiteral("historyToggleError"), QString(),
                                     Theme::errorText().color());
    layout->addWidget(historyErrorLabel_);
    return section;
}

QWidget* DictationSettingsView::buildStatusSection() {
    QGroupBox* section =
        makeSection(this, QStringLiteral("statusSection"), QStringLiteral("Status"));
    // The whole section is kept, not just the label, because renderStatus() hides title, text and
    // button together when there is no issue to show.
    statusSection_ = section;
    auto* layout = static_cast<QVBoxLayout*>(section->layout());
    auto* row = new QFormLayout;
    row->setContentsMargins(0, 0, 0, 0);
    lastIssueLabel_ = makeCaption(section, QStringLiteral("lastDictationIssue"), QString(),
                                  Theme::errorText().color());
    auto* title = new QLabel(QStringLiteral("Last dictation issue"), section);
    title->setObjectName(QStringLiteral("lastDictationIssueLabel"));
    row->addRow(title, lastIssueLabel_);
    layout->addLayout(row);
    QPushButton* clear =
        makeButton(section, QStringLiteral("clearDictationIssueButton"), QStringLiteral("Clear"));
    // The handler does not redraw anything itself. The section changes when the presenter emits
    // changed, which the constructor connects to renderStatus().
    connect(clear, &QPushButton::clicked, this,
            [this] { request_.dictationFailurePresenter->clear(); });
    layout->addWidget(clear, 0, Qt::AlignLeft);
    return section;
}

QWidget* DictationSettingsView::buildPermissionsSection() {
    QGroupBox* section =
        makeSection(this, QStringLiteral("permissionsSection"), QStringLiteral("Permissions"));
    auto* layout = static_cast<QVBoxLayout*>(section->layout());
    const QColor accentText = Theme::accentText().resolved(palette());

    // This row and the two after it are alternatives: renderPermissions() shows at most one of
    // them, so their order here only matters for the place they share.
    inputMonitoringRequiredRow_ = new QWidget(section);
    inputMonitoringRequiredRow_->setObjectName(QStringLiteral("inputMonitoringRequiredRow"));
    auto* required = new QVBoxLayout(inputMonitoringRequiredRow_);
    required->setContentsMargins(0, 0, 0, 0);
    required->addWidget(makeSymbolLabel(inputMonitoringRequiredRow_,
                                        QStringLiteral("inputMonitoringRequired"),
                                        QStringLiteral("exclamationmark.circle.fill"),
                                        QStringLiteral("Input Monitoring required"), accentText));
    QPushButton* allow =
        makeSymbolButton(inputMonitoringRequiredRow_, QStringLiteral("allowInputMonitoringButton"),
                         QStringLiteral("lock.open"), QStringLiteral("Allow Input Monitoring"));
    connect(allow, &QPushButton::clicked, this,
            [this] { request_.inputMonitoringPreflight->requestAccessAndDeepLink(); });
    required->addWidget(allow, 0, Qt::AlignLeft);
    layout->addWidget(inputMonitoringRequiredRow_);

    fnListenerFailedRow_ = new QWidget(section);
    fnListenerFailedRow_->setObjectName(QStringLiteral("fnListenerFailedRow"));
    auto* failed = new QVBoxLayout(fnListenerFailedRow_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->addWidget(makeSymbolLabel(fnListenerFailedRow_, QStringLiteral("fnListenerFailed"),
                                      QStringLiteral("exclamationmark.triangle.fill"),
                                      QStringLiteral("The Fn listener could not start."),
                                      accentText));
    QPushButton* retry =
        makeSymbolButton(fnListenerFailedRow_, QStringLiteral("retryFnListenerButton"),
                         QStringLiteral("arrow.clockwise"), QStringLiteral("Retry Fn listener"));
    // Applying the trigger settings again starts the listener again.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (request_.onRetryFnListener)
            request_.onRetryFnListener();
    });
    failed->addWidget(retry, 0, Qt::AlignLeft);
    layout->addWidget(fnListenerFailedRow_);

    inputMonitoringEnabledRow_ = makeSymbolLabel(
        section, QStringLiteral("inputMonitoringEnabled"), QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("Input Monitoring enabled"), Theme::successText().color());
    layout->addWidget(inputMonitoringEnabledRow_);

    layout->addWidget(makeCaption(
        section, QStringLiteral("accessibilityCaption"),
        QStringLiteral("Sorvel Flow needs Accessibility access to type into other apps. You'll be "
                       "prompted the first time you use dictation.")));
    return section;
}

// The order matters: the member must hold the new value before the permission check, which reads
// it. The full render is needed because the retry button and the row for a failed Fn listener both
// depend on whether dictation is enabled.
void DictationSettingsView::setDictationEnabled(bool value) {
    dictationEnabled_ = value;
    request_.store->setDictationEnabled(value);
    requestInputMonitoringIfNeeded();
    render();
}

void DictationSettingsView::setTriggerMode(DictationTriggerMode mode) {
    // Clicking the segment that is already selected ends here, so it neither writes the store nor
    // asks for Input Monitoring again.
    if (mode == dictationTriggerMode_)
        return;
    dictationTriggerMode_ = mode;
    request_.store->setDictationTriggerMode(mode);
    requestInputMonitoringIfNeeded();
    render();
}

// Asks only when all three conditions hold, whichever comes last. Enabling dictation with a
// keyboard shortcut asks nothing, and neither does choosing Fn while dictation is off; switching
// to Fn with dictation already on asks if the grant is missing.
void DictationSettingsView::requestInputMonitoringIfNeeded() {
    if (dictationEnabled_ && dictationTriggerMode_ == DictationTriggerMode::fnKey &&
        request_.inputMonitoringPreflight->state() == InputMonitoringPreflightState::needsGrant)
        request_.inputMonitoringPreflight->requestAccessAndDeepLink();
}

// Checks the proposal against the current shortcut for toggling the recording. The result serves
// twice: it is returned to the recorder and kept for the label on this page. A proposal without an
// objection returns nullopt, which also clears the message left by an earlier one.
std::optional<QString>
DictationSettingsView::validateDictationShortcut(const std::optional<GlobalShortcut>& proposed) {
    shortcutCollisionMessage_ = DictationHotkey::dictationRebindRejectionReason(
        proposed, request_.shortcuts->shortcut(GlobalShortcutName::toggleRecording()));
    renderTrigger();
    return shortcutCollisionMessage_;
}

// Looks at the shortcuts held in the registry, not at a proposal, so it also catches a collision
// that was there before the page opened. It runs after a recorder change and each time the page is
// shown by the application. The reset message stays until a later call finds no collision or a new
// proposal is checked.
void DictationSettingsView::resolveShortcutCollisionIfNeeded() {
    DictationHotkey hotkey(*request_.shortcuts);
    if (hotkey.collidesWithMeetingHotkey()) {
        hotkey.resolvePersistedCollision();
        // The recorder follows the registry on its own.
        shortcutCollisionMessage_ = QString::fromLatin1(collisionResetText);
    } else {
        // Also removes a message left by validateDictationShortcut(), since the registry's
        // shortcuts no longer collide.
        shortcutCollisionMessage_.reset();
    }
    renderTrigger();
}

void DictationSettingsView::turnHistoryOn() {
    const bool written = request_.historyStore->enableHistory();
    if (written)
        historyToggleErrorMessage_.reset();
    else
        historyToggleErrorMessage_ = QString::fromUtf8(enableFailedText);
    // Runs after success and failure alike, so the page shows the mode the store really has and
    // not the one asked for. It must follow the assignment of the error message, because it also
    // draws that message.
    rereadHistoryMode();
}

void DictationSettingsView::askToTurnHistoryOff(bool recoveringFromInvalidMode) {
    // Set before the check for an open question, so a repeated request still updates the route
    // that confirmTurnHistoryOff() will take.
    isRecoveringFromInvalidMode_ = recoveringFromInvalidMode;
    // Keeps a second question from opening on top of the first. This relies on
    // historyOffConfirmation_ testing false again once the question is closed; otherwise it could
    // be asked only once.
    if (historyOffConfirmation_)
        return;
    historyOffConfirmation_ = ModalAlert::open(
        {.objectName = QStringLiteral("historyOffConfirmation"),
         .messageText = QStringLiteral("Turn off dictation history?"),
         .informativeText = QStringLiteral(
             "Stored entries move to the Trash. Without history, a dictation that misses "
             "its text field can only be recovered from the clipboard."),
         .buttons = {{.text = QStringLiteral("Turn history off"),
                      .objectName = QStringLiteral("confirmTurnHistoryOffButton"),
                      .role = QMessageBox::DestructiveRole},
                     {.text = QStringLiteral("Cancel"),
                      .objectName = QStringLiteral("cancelTurnHistoryOffButton"),
                      .role = QMessageBox::RejectRole}},
         .dismissedIndex = 1,
         .defaultIndex = 1,
         .title = QStringLiteral("Turn off dictation history?")},
        this, [this](int answer) {
            // The answer is an index into the buttons above: 0 turns history off, and 1 is Cancel,
            // which is also the default and the result of dismissing the question. Reordering the
            // buttons means changing this test and both indexes with them.
            if (answer == 0)
                confirmTurnHistoryOff();
        });
}

void DictationSettingsView::confirmTurnHistoryOff() {
    // The route comes from the request that opened the question and is not worked out again from
    // historyMode_, which may have been reread while the question was open.
    const bool written = isRecoveringFromInvalidMode_
                             ? request_.historyStore->recoverFromInvalidModeByDisabling()
                             : request_.historyStore->requestDisable();
    if (written)
        historyToggleErrorMessage_.reset();
    else
        historyToggleErrorMessage_ = QString::fromUtf8(disableFailedText);
    rereadHistoryMode();
}

// The only place that refreshes historyMode_ after construction. Calling renderHistory() alone
// would draw the old mode again, so code that changes the history mode should end here.
void DictationSettingsView::rereadHistoryMode() {
    historyMode_ = request_.historyStore->currentMode();
    renderHistory();
}

void DictationSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only shows made by the application, such as opening this page, refresh the state
    // below.
    if (event->spontaneous())
        return;
    // Refreshed before renderPermissions() at the end, so the rows are drawn from the new state
    // even if the refresh emits no signal.
    request_.inputMonitoringPreflight->refresh();
    resolveShortcutCollisionIfNeeded();
    rereadHistoryMode();
    renderPermissions();
}

// Redraws from the state at hand without writing to the store or rereading the history mode. The
// parts do not depend on each other's output, so a caller that knows what changed can run just one
// of them.
void DictationSettingsView::render() {
    renderPreparation();
    renderTrigger();
    renderHistory();
    renderStatus();
    renderPermissions();
}

void DictationSettingsView::renderPreparation() {
    const DictationModelPreparation& preparation = *request_.dictationModelPreparation;
    const std::optional<QString> status = preparation.statusText();
    // Both conditions are needed: a status text left after preparation has ended does not keep the
    // row visible, and a preparation without a text does not show a bare bar.
    preparationRow_->setVisible(preparation.isPreparing() && status.has_value());
    if (const auto progress = preparation.progress()) {
        preparationProgress_->setRange(0, 1000);
        // The fraction becomes thousandths and is cut off, not rounded: 0.25 gives 250 and 0.0625
        // gives 62. A fraction above 1 falls outside the range, and QProgressBar then keeps its
        // previous value.
        preparationProgress_->setValue(static_cast<int>(*progress * 1000.0));
    } else {
        preparationProgress_->setRange(0, 0); // indeterminate
    }
    preparationStatus_->setText(status.value_or(QString()));
    const std::optional<QString> error = preparation.errorMessage();
    preparationError_->setText(error.value_or(QString()));
    preparationError_->setVisible(error.has_value());
    retryPreparation_->setVisible(error.has_value());
    // With dictation off, the error and the button remain visible but the button cannot be
    // pressed. Turning dictation on enables it through the render in setDictationEnabled().
    retryPreparation_->setEnabled(dictationEnabled_);
}

// Chooses the visible trigger part and draws the current collision message. It never computes the
// message itself, so whoever changes shortcutCollisionMessage_ must call this afterwards.
void DictationSettingsView::renderTrigger() {
    const bool shortcutMode = dictationTriggerMode_ == DictationTriggerMode::keyboardShortcut;
    shortcutPart_->setVisible(shortcutMode);
    fnKeyPart_->setVisible(!shortcutMode);
    collisionLabel_->setText(shortcutCollisionMessage_.value_or(QString()));
    collisionLabel_->setVisible(shortcutCollisionMessage_.has_value());
}

void DictationSettingsView::renderHistory() {
    const bool invalid = historyMode_.kind == DictationHistoryMode::Kind::invalid;
    historyInvalidGroup_->setVisible(invalid);
    historyToggleGroup_->setVisible(!invalid);
    // Has no side effect on the store: the toggle's handler listens to clicked, which a
    // programmatic change does not emit.
    historyToggle_->setChecked(historyToggleIsOn(historyMode_));
    const bool turningOff = historyMode_.kind == DictationHistoryMode::Kind::turningOff;
    if (turningOff) {
        // The sweep can be absent even though the mode is turningOff; the caption then says 0
        // entries. The count is the one at the time of this call and does not move on until the
        // next render.
        const auto pending = request_.historyStore->pendingSweep();
        turningOffLabel_->setText(
            turningOffCaption(pending ? static_cast<int>(pending->remaining) : 0));
    }
    turningOffLabel_->setVisible(turningOff);
    historyErrorLabel_->setText(historyToggleErrorMessage_.value_or(QString()));
    historyErrorLabel_->setVisible(historyToggleErrorMessage_.has_value());
}

// The optional text alone decides: with a text the section appears, without one it is hidden as a
// whole. The label is still emptied then, so no old issue remains in it.
void DictationSettingsView::renderStatus() {
    const auto& text = request_.dictationFailurePresenter->lastErrorText();
    lastIssueLabel_->setText(text.value_or(QString()));
    statusSection_->setVisible(text.has_value());
}

// Picks one row by priority. With a keyboard shortcut all three are hidden. With Fn, a missing
// grant wins over a failed listener, since the user has to deal with it first; a failure shows
// only once the grant is no longer missing, and otherwise the enabled row appears. Every preflight
// state other than needsGrant is treated as granted.
void DictationSettingsView::renderPermissions() {
    const bool fnKey = dictationTriggerMode_ == DictationTriggerMode::fnKey;
    const bool needsGrant =
        request_.inputMonitoringPreflight->state() == InputMonitoringPreflightState::needsGrant;
    // A failed listener counts only while dictation is on. With dictation off and the grant
    // present, the enabled row is shown even if the monitor's state is failed.
    const bool listenerFailed =
        request_.fnKeyMonitor->state() == FnKeyMonitorState::failed && dictationEnabled_;
    inputMonitoringRequiredRow_->setVisible(fnKey && needsGrant);
    fnListenerFailedRow_->setVisible(fnKey && !needsGrant && listenerFailed);
    inputMonitoringEnabledRow_->setVisible(fnKey && !needsGrant && !listenerFailed);
}

} // namespace sorvel
