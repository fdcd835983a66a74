/*
 * Builds a window with a sidebar beside one pane and keeps both in step with the chosen section,
 * the palette and the recording and dictation state. The constructor turns the request into
 * closures for the view model, then builds the sidebar and the first pane, and colours them last
 * because colouring touches the finished widgets. After that, selectSection() replaces the pane
 * and redraws the rows, while restyle() redoes the colours. A waiting Notes request is taken
 * either when the window is shown or by a queued slot. The environment and the shortcut registry
 * may each be null, and fallback values are then used.
 */
#include "SorvelApp/MainWindow/MainWindowView.hpp"

#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/MainWindowEnvironment.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/MainWindow/VocabularyTeaserView.hpp"
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// The symbol is centred in a frame 2 wider than itself. The fixed frame makes every row title
// start at the same x: 12 margin + 18 frame + 10 spacing = 40 from the row's left edge.
constexpr int symbolSize = 16;
constexpr int symbolFrameWidth = 18;

// Takes the font by value, so the caller's font keeps its own size and weight.
QFont sized(QFont font, qreal points, QFont::Weight weight) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// The row label: symbol in an 18-point frame, 10 points, the title, flexible space; inset 12
// points left and right and 8 above and below.
QHBoxLayout* rowLabelLayout(QWidget* row, QLabel*& icon, QLabel*& title, const QString& text) {
    // The layout belongs to the row, and the labels are the row's children, so they go with it.
    // The two out-parameters let the caller recolour them later.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    icon = new QLabel(row);
    // The child names derive from the row's name, so the caller must name the row before calling:
    // "sidebarHome" gives "sidebarHomeIcon" and "sidebarHomeTitle".
    icon->setObjectName(row->objectName() + QStringLiteral("Icon"));
    icon->setFixedWidth(symbolFrameWidth);
    icon->setAlignment(Qt::AlignCenter);
    // The labels lie over a button in most rows. Letting mouse events through means that a click
    // on the symbol or the title still presses the button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    title = new QLabel(text, row);
    title->setObjectName(row->objectName() + QStringLiteral("Title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(sized(row->font(), 13, QFont::Medium));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title);
    // Whatever the caller adds after this stretch lands at the right edge, as the Vocabulary badge
    // does.
    layout->addStretch(1);
    return layout;
}

// With no environment the state is idle, so the recording check built on it answers false.
RecordingState recordingState(const MainWindowEnvironment* environment) {
    return environment != nullptr ? environment->recordingState() : RecordingState::idle();
}

QString colorValue(const ThemedColor& color, bool dark) {
    return Theme::styleSheetValue(color.resolved(dark));
}

} // namespace

// Both defaults must be in place before the view model is made, because it receives copies of
// them. The pane comes after the model and detail_, which it needs, and restyle() comes last.
MainWindowView::MainWindowView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Sorvel"));
    // Filled in once here, so openNote() can use the opener without a null check.
    if (!request_.opener)
        request_.opener = std::make_shared<SystemDesktopOpener>();
    if (!request_.isModelReady)
        request_.isModelReady = [](WhisperModel model) { return ModelManager::isReady(model); };

    // Every callback reads the settings, the monitor and the coordinator anew. The environment
    // outlives the window.
    MainWindowEnvironment* environment = request_.environment;
    // The closures capture the environment pointer by value and not the window, so they stay valid
    // however the request is later changed.
    model_ = std::make_unique<MainWindowViewModel>(MainWindowViewModel::Request{
        .historyStore = request_.historyStore,
        .vaultReachable =
            [environment] { return environment != nullptr && environment->vaultReachable(); },
        .vaultAway =
            [environment] {
                // Without an environment vaultReachable answers false, yet a reason must still be
                // returned; drive is the one given.
                return environment != nullptr ? environment->vaultAway()
                                              : VaultReachabilityResult::Away::drive;
            },
        .outputFolderAway =
            [environment] { return environment != nullptr && environment->outputFolderAway(); },
        .modelReady =
            [environment, ready = request_.isModelReady] {
                // The meeting model is asked for at each call, so a change of model in the
                // settings is seen without rebuilding the window.
                return environment != nullptr && ready(environment->meetingModel());
            },
        .watchEnabled =
            [environment] { return environment != nullptr && environment->watchFolderOn(); },
        .watchWaiting =
            [environment] {
                return environment != nullptr && environment->watchFolderWaitingForVault();
            },
        // Without an environment there is no vault to check notes against.
        .vaultFolders = environment != nullptr
                            ? std::function<std::vector<std::filesystem::path>()>(
                                  [environment] { return environment->vaultFolders(); })
                            : nullptr,
        .notePathNow =
            [environment](const std::filesystem::path& note) {
                // Without an environment the path comes back unchanged, as nothing can tell
                // whether the note has moved.
                return environment != nullptr ? environment->notePathNow(note) : note;
            },
        .isQueued =
            [environment](const std::string& filename) {
                return environment != nullptr && environment->isNoteQueued(filename);
            },
        .ledgerDirectory =
            environment != nullptr ? environment->watchFolderLedgerDirectory() : std::nullopt,
        // Without an environment there is no vault to look for notes in.
        .searchNotes = environment != nullptr,
        .noteIndex = environment != nullptr ? environment->noteIndex() : nullptr,
        .recordShortcutLabel = shortcutLabel(request_.shortcuts, true),
        .dictateTrigger = dictateTrigger(request_.shortcuts, request_.environment,
                                         chordText(request_.shortcuts, false)),
        .isRecording =
            [environment] {
                return recordingState(environment).stateCase() == RecordingState::Case::recording;
            },
        .toggleRecording =
            [environment] {
                if (environment != nullptr)
                    environment->toggleRecording();
            },
        .recordingState = [environment] { return recordingState(environment); },
        .openHandler = {},
        .revealHandler = {},
        .opener = request_.opener,
    });

    auto* layout = new QHBoxLayout(this);
    // No margins, so the splitter reaches the window's edges and the columns painted in
    // paintEvent() meet them.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("mainSplit"));
    // Keeps a drag of the handle from shrinking a column below its minimum to nothing: the sidebar
    // stays at 200 or more and the detail at 420 or more.
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->addWidget(buildSidebar());
    detail_ = new QWidget(split);
    detail_->setObjectName(QStringLiteral("mainDetail"));
    detail_->setMinimumSize(detailMinimumSize, detailMinimumSize);
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(detail_);
    // Factors 0 and 1 give the extra width of a growing window to the detail column, while the
    // sidebar keeps its width.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // Starts at 220 for the sidebar and 960 - 220 = 740 for the detail. The splitter fits these to
    // the room it has, less the handle.
    split->setSizes({sidebarIdealWidth, defaultWidth - sidebarIdealWidth});
    layout->addWidget(split);
    resize(defaultWidth, defaultHeight);

    if (request_.environment != nullptr) {
        // Queued: requestNotesPane() sets the flag after the counter, and it is the flag this
        // handler clears.
        connect(request_.environment, &MainWindowEnvironment::notesPaneRequested, this,
                &MainWindowView::notesPaneRequested, Qt::QueuedConnection);
        // home_ is null while another section is shown, so the change is then skipped; a Home pane
        // built later reads the current state through the model.
        connect(request_.environment, &MainWindowEnvironment::recordingStateChanged, this, [this] {
            if (home_)
                home_->renderRecordCard();
        });
    }

    if (GlobalShortcutRegistry* shortcuts = request_.shortcuts) {
        // The chord stays the one in force when the window was built; whether it works here
        // follows the X server, which may refuse it at start and grant it once another
        // application lets it go.
        const GlobalShortcutName name = GlobalShortcutName::toggleRecording();
        // The chord text is captured by value here, which is what keeps it fixed. An empty label
        // tells the model that the chord does not work.
        connect(shortcuts, &GlobalShortcutRegistry::refusalChanged, this,
                [this, name, chord = chordText(shortcuts, true)](const QString& changed) {
                    // The signal carries the name of whichever shortcut changed, so a change to
                    // the dictation chord must not touch the recording label.
                    if (changed == name.name)
                        model_->setRecordShortcutLabel(
                            request_.shortcuts->isRefused(name) ? QString() : chord);
                });
    }

    // How dictation starts follows the settings, the Fn listener and the X server while the
    // window is open; the chord stays the one in force when the window was built.
    const auto followDictateTrigger = [this, chord = chordText(request_.shortcuts, false)] {
        // Rebuilds the whole trigger (mode, Fn key and chord state) from its sources instead of
        // patching one part, so both connections below can share this handler.
        model_->setDictateTrigger(dictateTrigger(request_.shortcuts, request_.environment, chord));
    };
    if (GlobalShortcutRegistry* shortcuts = request_.shortcuts)
        connect(shortcuts, &GlobalShortcutRegistry::refusalChanged, this,
                [followDictateTrigger](const QString& changed) {
                    if (changed == GlobalShortcutName::dictate().name)
                        followDictateTrigger();
                });
    if (request_.environment != nullptr)
        connect(request_.environment, &MainWindowEnvironment::dictationTriggerChanged, this,
                followDictateTrigger);

    // section_ is still Home here. The pane is built directly because selectSection() would also
    // draw the sidebar, before restyle() has worked out dark_.
    pane_ = buildPane(section_);
    detailLayout_->addWidget(pane_);
    // Needs the sidebar's widgets to exist, and ends by drawing the rows, which marks Home as
    // selected.
    restyle();
}

// Defined here because the header only forward-declares the view model, and unique_ptr needs the
// full type to delete it. model_ is destroyed before the child widgets, which QWidget's own
// destructor deletes afterwards.
MainWindowView::~MainWindowView() = default;

// Stacks the sections at the top and the divider, Settings, version and update button at the
// bottom. It sets the member pointers that restyle() later uses unchecked, so a widget removed
// here must be removed there too.
QWidget* MainWindowView::buildSidebar() {
    // Created without a parent; the splitter takes ownership when the constructor adds it.
    sidebar_ = new QWidget();
    sidebar_->setObjectName(QStringLiteral("mainSidebar"));
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    auto* layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(2);

    // Rows are inset a further 8 points, so their selection fill stands clear of the edges.
    auto* rows = new QVBoxLayout();
    rows->setContentsMargins(8, 0, 8, 0);
    rows->setSpacing(2);
    rows->addWidget(buildSectionRow(Section::home, QStringLiteral("sidebarHome"),
                                    QStringLiteral("Home"), QStringLiteral("house.fill")));
    rows->addWidget(buildSectionRow(Section::notes, QStringLiteral("sidebarNotes"),
                                    QStringLiteral("Notes"), QStringLiteral("note.text")));
    rows->addWidget(buildSectionRow(Section::dictation, QStringLiteral("sidebarDictation"),
                                    QStringLiteral("Dictation"), QStringLiteral("mic.fill")));
    rows->addWidget(buildSectionRow(Section::models, QStringLiteral("sidebarModels"),
                                    QStringLiteral("Models"), QStringLiteral("cpu")));
    rows->addWidget(buildVocabularyRow());
    layout->addLayout(rows);

    // The fixed 12 remains as the smallest gap when a low window squeezes the stretch below it to
    // nothing.
    layout->addSpacing(12);
    layout->addStretch(1);

    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(12, 0, 12, 8);
    divider_ = new QFrame(sidebar_);
    divider_->setObjectName(QStringLiteral("sidebarDivider"));
    divider_->setFixedHeight(1);
    dividerRow->addWidget(divider_);
    layout->addLayout(dividerRow);

    layout->addLayout(buildSettingsRow());

    // The version is read once, so it must be set on the application before the window is built.
    auto* version = new QLabel(versionLine(QCoreApplication::applicationVersion()), sidebar_);
    version_ = version;
    version->setObjectName(QStringLiteral("sidebarVersion"));
    version->setFont(sized(font(), 11, QFont::Normal));
    // The left inset of 20 is the rows' 8 plus the 12 inside each row label, which lines this text
    // up with the row symbols. The update button below uses the same 20.
    version->setContentsMargins(20, 6, 20, 0);
    layout->addWidget(version);

    layout->addLayout(buildUpdatesRow());
    return sidebar_;
}

// The Settings row, shaped like the section rows but opening the settings window.
QLayout* MainWindowView::buildSettingsRow() {
    auto* settingsRow = new QVBoxLayout();
    settingsRow->setContentsMargins(8, 0, 8, 0);
    auto* settings = new QPushButton(sidebar_);
    settings->setObjectName(QStringLiteral("sidebarSettings"));
    settings->setFlat(true);
    settings->setCursor(Qt::PointingHandCursor);
    rowLabelLayout(settings, settingsRow_.icon, settingsRow_.title, QStringLiteral("Settings"));
    // Kept in settingsRow_ and not in rows_, so it takes part in the colouring but has no section
    // that could mark it as selected.
    settingsRow_.button = settings;
    settingsRow_.symbol = QStringLiteral("gearshape");
    // A QPushButton computes its size hint from its own text and icon, not from a layout set on
    // it. Without this minimum, the symbol and title could be cut off.
    settings->setMinimumHeight(settings->layout()->sizeHint().height());
    connect(settings, &QPushButton::clicked, this, [this] {
        if (request_.environment != nullptr)
            request_.environment->openGeneralSettings();
    });
    settingsRow->addWidget(settings);
    return settingsRow;
}

QLayout* MainWindowView::buildUpdatesRow() {
    auto* updates = new QPushButton(QStringLiteral("Check for updates"), sidebar_);
    checkForUpdates_ = updates;
    updates->setObjectName(QStringLiteral("sidebarCheckForUpdates"));
    updates->setFont(sized(font(), 12, QFont::Normal));
    updates->setFlat(true);
    updates->setCursor(Qt::PointingHandCursor);
    // Keeps the button as wide as its text, so a click in the empty space to its right does
    // nothing; the stretch fills that space.
    updates->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(updates, &QPushButton::clicked, this, [this] {
        if (request_.onCheckForUpdates)
            request_.onCheckForUpdates();
    });
    auto* updatesRow = new QHBoxLayout();
    updatesRow->setContentsMargins(20, 2, 20, 16);
    updatesRow->addWidget(updates);
    updatesRow->addStretch(1);
    return updatesRow;
}

// Makes one clickable row and records it in rows_, which renderSidebar() walks to colour it. A row
// that is not recorded would get neither symbol nor highlight.
QPushButton* MainWindowView::buildSectionRow(Section section, const QString& name,
                                             const QString& title, const QString& symbol) {
    auto* button = new QPushButton(sidebar_);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("sectionRow", true);
    SectionRow row;
    row.section = section;
    row.button = button;
    row.symbol = symbol;
    rowLabelLayout(button, row.icon, row.title, title);
    button->setMinimumHeight(button->layout()->sizeHint().height());
    // Captures the section by value and not the row, because rows_ may move its elements as it
    // grows.
    connect(button, &QPushButton::clicked, this, [this, section] { selectSection(section); });
    rows_.push_back(row);
    return button;
}

// A plain widget instead of a button, and left out of rows_, so it has no click handler and is
// never highlighted. restyle() sets its colours directly.
QWidget* MainWindowView::buildVocabularyRow() {
    vocabularyRow_ = new QWidget(sidebar_);
    vocabularyRow_->setObjectName(QStringLiteral("sidebarVocabulary"));
    QHBoxLayout* layout = rowLabelLayout(vocabularyRow_, vocabularyIcon_, vocabularyTitle_,
                                         QStringLiteral("Vocabulary"));
    auto* badge = new CapsuleLabel(QStringLiteral("Soon"), vocabularyRow_);
    vocabularyBadge_ = badge;
    badge->setObjectName(QStringLiteral("sidebarVocabularyBadge"));
    badge->setFont(sized(font(), 10, QFont::DemiBold));
    badge->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(badge);
    // An announcement, not a section: nothing in it reacts to the pointer.
    vocabularyRow_->setEnabled(false);
    return vocabularyRow_;
}

// Makes a new pane as a child of detail_ and leaves adding it to the layout to the caller. A case
// that cannot supply a pane breaks out of the switch to the empty widget at the end, so the result
// is never null.
QWidget* MainWindowView::buildPane(Section section) {
    // A replaced Home pane lives on until the event loop deletes it, so the QPointer would not
    // clear itself yet. Resetting it here stops recording changes from redrawing the outgoing
    // pane.
    home_ = nullptr;
    switch (section) {
    case Section::home: {
        MainWindowEnvironment* environment = request_.environment;
        auto* home = new HomePaneView(
            HomePaneView::Request{
                .model = model_.get(),
                .refreshSignal = request_.refreshSignal,
                .modelCenter = request_.modelCenter,
                .dictationPreparation = request_.dictationPreparation,
                .hiddenNotes = request_.hiddenNotes,
                .checklistCard = request_.checklistCard,
                .recordingLevel =
                    [environment] {
                        // -160 dBFS is an amplitude of 0.00000001 of full scale, in effect
                        // silence.
                        return environment != nullptr ? environment->recordingLevelDBFS() : -160.0f;
                    },
                .elapsedSeconds =
                    [environment] {
                        return environment != nullptr ? environment->recordingElapsedSeconds() : 0;
                    },
                .openNote = [this](const QUrl& url) { return openNote(url); },
                .onRetryPreparation = request_.retryDictationPreparation,
                .onOpenModels = [this] { selectSection(Section::models); },
                .now = {},
            },
            detail_);
        home_ = home;
        return home;
    }
    // An empty factory and a factory that returns null end alike, in the empty pane.
    case Section::notes:
        if (request_.notesPane)
            if (QWidget* pane = request_.notesPane(detail_))
                return pane;
        break;
    case Section::dictation:
        if (request_.dictationPane)
            if (QWidget* pane = request_.dictationPane(detail_))
                return pane;
        break;
    // No sidebar row leads here, since the Vocabulary entry is inert; a direct selectSection()
    // call does, and then no row is highlighted.
    case Section::vocabulary:
        return new VocabularyTeaserView(detail_);
    case Section::models:
        if (request_.modelCenter != nullptr)
            return new ModelCenterView(*request_.modelCenter, detail_);
        break;
    }
    // A section whose service this build does not have yet.
    auto* empty = new QWidget(detail_);
    empty->setObjectName(QStringLiteral("unavailablePane"));
    return empty;
}

void MainWindowView::selectSection(Section section) {
    // The check on pane_ matters: if the pane was destroyed from elsewhere, the QPointer is null
    // and selecting the same section builds it again.
    if (section == section_ && pane_)
        return;
    section_ = section;
    if (pane_) {
        // Deferred: the request may come from a control of the pane being replaced.
        detailLayout_->removeWidget(pane_);
        // Hidden and detached at once, so the old pane is off the window before its deletion,
        // which waits for the event loop.
        pane_->hide();
        pane_->setParent(nullptr);
        pane_->deleteLater();
    }
    pane_ = buildPane(section);
    detailLayout_->addWidget(pane_);
    // Qt does not show a child along with its parent when the parent is already visible, so the
    // new pane is shown explicitly. In a hidden window it appears when the window does.
    if (isVisible())
        pane_->show();
    renderSidebar();
}

// A waiting route both selects Notes and counts as consumed; without one, showing the window
// leaves the current section alone.
MainWindowView::NotesRouteDecision
MainWindowView::notesRouteOnAppearDecision(bool pendingNotesPaneRoute) {
    return {.selectsNotes = pendingNotesPaneRoute, .consumedPendingRoute = pendingNotesPaneRoute};
}

QString MainWindowView::versionLine(const QString& version) {
    return QStringLiteral("v") + (version.isEmpty() ? QStringLiteral("0.0.0") : version);
}

// A null registry skips both checks and yields the fallback text, whereas a registry that cannot
// grab the chord yields an empty string.
QString MainWindowView::shortcutLabel(const GlobalShortcutRegistry* registry, bool recording) {
    const GlobalShortcutName name =
        recording ? GlobalShortcutName::toggleRecording() : GlobalShortcutName::dictate();
    // A chord another application holds does nothing here either.
    if (registry != nullptr && (!registry->isAvailable() || registry->isRefused(name)))
        return QString();
    return chordText(registry, recording);
}

DictateTrigger MainWindowView::dictateTrigger(const GlobalShortcutRegistry* registry,
                                              const MainWindowEnvironment* environment,
                                              const QString& chord) {
    using ChordState = DictateTrigger::ChordState;
    const GlobalShortcutName name = GlobalShortcutName::dictate();
    // A null registry leaves this at works. Unavailable is tested before a refusal, so it wins
    // when both hold.
    ChordState state = ChordState::works;
    if (registry != nullptr && !registry->isAvailable())
        state = ChordState::unavailable;
    else if (registry != nullptr && registry->isRefused(name))
        state = ChordState::heldElsewhere;
    return {
        .mode = environment != nullptr ? environment->dictationTriggerMode()
                                       : DictationTriggerMode::keyboardShortcut,
        .fnReadable = environment != nullptr && environment->fnKeyReadable(),
        .chord = chord,
        .chordState = state,
    };
}

QString MainWindowView::chordText(const GlobalShortcutRegistry* registry, bool recording) {
    const GlobalShortcutName name =
        recording ? GlobalShortcutName::toggleRecording() : GlobalShortcutName::dictate();
    // A registry without text for this name falls through to the fixed labels below, just as a
    // null registry does.
    if (registry != nullptr)
        if (std::optional<QString> text = registry->displayText(name))
            return *text;
    return recording ? QStringLiteral("Ctrl+Alt+R") : QStringLiteral("Ctrl+Alt+D");
}

// Runs at every showing, not just the first, so a request made while the window was hidden is
// picked up the next time it appears.
void MainWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyPendingNotesRouteIfNeeded();
}

void MainWindowView::applyPendingNotesRouteIfNeeded() {
    MainWindowEnvironment* environment = request_.environment;
    if (environment == nullptr)
        return;
    const NotesRouteDecision decision =
        notesRouteOnAppearDecision(environment->pendingNotesPaneRoute());
    if (decision.selectsNotes)
        selectSection(Section::notes);
    // Without clearing the flag, each later showing would jump back to Notes and override the
    // section the user had chosen.
    if (decision.consumedPendingRoute)
        environment->setPendingNotesPaneRoute(false);
}

// Covers the window that is already on screen, where no show event follows a request. If a showing
// has already selected Notes, selectSection() returns early and the pane is kept.
void MainWindowView::notesPaneRequested() {
    // While the window is not on screen, showing it takes the waiting route.
    if (!isVisible() || request_.environment == nullptr)
        return;
    selectSection(Section::notes);
    request_.environment->setPendingNotesPaneRoute(false);
}

// Passes the opener's result back to the Home pane, which calls this through its openNote
// callback.
bool MainWindowView::openNote(const QUrl& url) {
    return request_.opener->openUrl(url);
}

void MainWindowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Setting style sheets can itself raise palette changes. The flag keeps one that arrives
    // during restyle() from starting it again.
    if (event->type() == QEvent::PaletteChange && !restyling_)
        restyle();
}

void MainWindowView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The columns are drawn here rather than by style sheets: a style sheet on an ancestor
    // would fix the palette the panes inherit, and they could no longer follow the appearance.
    QPainter painter(this);
    // Both columns are children of the splitter, so their positions must be mapped into the
    // window's coordinates before painting.
    const QRect sidebar(sidebar_->mapTo(this, QPoint(0, 0)), sidebar_->size());
    const QRect detail(detail_->mapTo(this, QPoint(0, 0)), detail_->size());
    // The order matters: the ground covers the whole window, then the sidebar and the divider go
    // over it, and the detail column keeps the ground.
    painter.fillRect(rect(), Theme::ground().resolved(dark_));
    painter.fillRect(sidebar, Theme::sidebar().resolved(dark_));
    // Fills the gap left by the splitter handle. QRect::right() is the last pixel inside, so a
    // sidebar 220 wide at x 0 ends at 219; with the detail at 221, the strip starts at 220 and is
    // 221 - 219 - 1 = 1 wide.
    painter.fillRect(QRect(sidebar.right() + 1, 0, detail.left() - sidebar.right() - 1, height()),
                     Theme::divider().resolved(dark_));
}

// Recomputes every colour the window sets itself, at the end of construction and after a palette
// change.
void MainWindowView::restyle() {
    restyling_ = true;
    // Must come before the colours below: the helper, renderSidebar() and paintEvent() all resolve
    // themed colours through dark_.
    dark_ = Theme::isDark(palette());
    const auto sheet = [this](const ThemedColor& color) {
        // The transparent background lets the sidebar colour painted by the window show through
        // behind the text.
        return QStringLiteral("color: %1; background: transparent;").arg(colorValue(color, dark_));
    };
    divider_->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(colorValue(Theme::divider(), dark_)));
    vocabularyTitle_->setStyleSheet(sheet(Theme::textMuted()));
    version_->setStyleSheet(sheet(Theme::textMuted()));
    checkForUpdates_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                       " padding: 0px; text-align: left; }")
            .arg(colorValue(Theme::textMuted(), dark_)));
    vocabularyBadge_->setStyleSheet(sheet(Theme::cyanText()));
    vocabularyBadge_->setCapsuleColors(std::nullopt, Theme::cyanText().resolved(dark_));
    // The tint is baked into the pixmap, so a new appearance needs a newly drawn one; the device
    // pixel ratio is passed along for the screen in use.
    vocabularyIcon_->setPixmap(
        SymbolPainter::pixmap(QStringLiteral("textformat.abc"), SymbolPainter::Set::sidebar,
                              Theme::textMuted().resolved(dark_), symbolSize, devicePixelRatioF()));
    restyling_ = false;
    renderSidebar();
    // The columns are painted by the window itself, so new style sheets on the children would not
    // repaint them.
    update();
}

// Redraws each row from section_ and dark_, so it can be called after either changes. It reads
// both and alters neither.
void MainWindowView::renderSidebar() {
    const qreal ratio = devicePixelRatioF();
    QColor selectedFill = Theme::accent().resolved(dark_);
    // Scales the accent's own alpha instead of replacing it: an opaque accent becomes 0.15, and
    // one at 0.8 would become 0.12.
    selectedFill.setAlphaF(selectedFill.alphaF() * 0.15f);
    const auto paint = [&](SectionRow& row, bool selected) {
        const QColor tint = (selected ? Theme::accentText() : Theme::textMain()).resolved(dark_);
        row.icon->setPixmap(SymbolPainter::pixmap(row.symbol, SymbolPainter::Set::sidebar, tint,
                                                  symbolSize, ratio));
        // A pixmap does not tell which symbol it shows, so the name is stored beside it on the
        // label.
        row.icon->setProperty(SymbolPainter::nameProperty, row.symbol);
        row.title->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                     .arg(Theme::styleSheetValue(tint)));
        row.button->setProperty("selected", selected);
        // The sheet is written for unselected rows too, because that is what removes the fill from
        // the row selected before.
        row.button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 0px;"
                           " background: %1; }")
                .arg(selected ? Theme::styleSheetValue(selectedFill)
                              : QStringLiteral("transparent")));
    };
    for (SectionRow& row : rows_)
        paint(row, row.section == section_);
    // Settings opens a window of its own and is no section, so it is drawn as unselected whatever
    // section_ holds.
    paint(settingsRow_, false);
}

} // namespace sorvel
