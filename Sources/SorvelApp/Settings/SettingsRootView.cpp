/*
 * Builds the settings window once, a page per tab, and opens the help sheets over it. Pages come
 * from the request's factories or, for Dictation and Models, are made here; those that need to
 * change the window call back into select() and showHelpSheet(). The tab widget's current index is
 * the one record of the selection, so route requests, callbacks and the user's clicks all meet
 * there. The personal-notes value lives in the store; a member mirrors it, seeds each new privacy
 * sheet and is refreshed when the notifier fires.
 */
#include "SorvelApp/Settings/SettingsRootView.hpp"

#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceView.hpp"
#include "SorvelApp/Settings/DictationSettingsView.hpp"
#include "SorvelApp/Settings/SettingsSheet.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace sorvel {

namespace {

constexpr int tabIconSize = 16;
constexpr double glassTintOpacity = 0.9;

} // namespace

QString SettingsRootView::tabLabel(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::recording:
        return QStringLiteral("Recording");
    case SettingsTab::vault:
        return QStringLiteral("Vault");
    case SettingsTab::summarization:
        return QStringLiteral("Summarization");
    case SettingsTab::dictation:
        return QStringLiteral("Dictation");
    case SettingsTab::models:
        return QStringLiteral("Models");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can report a newly added tab that has no case.
    return {};
}

QString SettingsRootView::tabSymbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape");
    case SettingsTab::recording:
        return QStringLiteral("mic");
    case SettingsTab::vault:
        return QStringLiteral("folder");
    case SettingsTab::summarization:
        return QStringLiteral("sparkles");
    case SettingsTab::dictation:
        return QStringLiteral("waveform");
    case SettingsTab::models:
        return QStringLiteral("cpu");
    }
    return {};
}

QString SettingsRootView::tabObjectName(SettingsTab tab) {
    // The name is derived from the visible label, so rewording a label renames its page too:
    // "General" becomes "general", then "generalTab". The label must not be empty, because its
    // first character is written.
    QString label = tabLabel(tab);
    label[0] = label[0].toLower();
    return label + QStringLiteral("Tab");
}

// request_ is declared before includesPersonalNotes_, so it is already filled when the store is
// read through it; the parameter has been moved from by then.
SettingsRootView::SettingsRootView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)),
      includesPersonalNotes_(request_.store->includePersonalNotesInSummary()) {
    setObjectName(QStringLiteral("settingsRootView"));
    setWindowTitle(QString::fromUtf8(windowTitleText));
    setFixedSize(contentWidth, contentHeight);

    // The window gets its tint before a page exists. The loop below gives the accent to the first
    // five pages and leaves the Models page with what it has from the window.
    QPalette windowPalette = palette();
    ThemeStyle::applyTint(windowPalette, Theme::accentText().resolved(windowPalette));
    setPalette(windowPalette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setIconSize(QSize(tabIconSize, tabIconSize));
    // Pages are added in allTabs order, which matches the enumerators, so a tab's number is also
    // its index: vault is 2 in both. select() and selection() convert between them by a plain cast
    // and lookup, so the two orders must change together.
    for (const SettingsTab tab : allTabs) {
        QWidget* page = buildPage(tab);
        page->setObjectName(tabObjectName(tab));
        // Keeps the page from filling its own background, so the tint drawn by paintEvent() shows
        // behind it.
        page->setAutoFillBackground(false);
        if (tab != SettingsTab::models) {
            QPalette tinted = page->palette();
            ThemeStyle::applyTint(tinted, Theme::accent().color());
            page->setPalette(tinted);
        }
        const QColor iconColor = palette().color(QPalette::WindowText);
        tabs_->addTab(
            page,
            SymbolPainter::icon(tabSymbol(tab), SymbolPainter::Set::line, iconColor, tabIconSize),
            tabLabel(tab));
    }
    tabs_->tabBar()->setObjectName(QStringLiteral("settingsTabBar"));
    layout->addWidget(tabs_);
    // Set directly, because setRouteRequest() would see the request already stored and return
    // without selecting anything.
    tabs_->setCurrentIndex(static_cast<int>(request_.routeRequest.tab));

    // Passing this as the context ends the connection with the window, since the shared notifier
    // can go on emitting after it.
    connect(&AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
            [this] { followNotesPrivacy(); });
}

SettingsRootView::~SettingsRootView() = default;

// The callbacks capture the window and are meant for use after construction. If a page called
// openModels while being built, index 5 would not exist yet and Qt would leave the current tab
// alone.
SettingsPageContext SettingsRootView::pageContext() {
    return {
        .store = request_.store,
        .keychain = request_.keychain,
        .showSetup = [this] { showHelpSheet(HelpSheet::permissions); },
        .showPrivacy = [this] { showHelpSheet(HelpSheet::privacy); },
        .openModels = [this] { select(SettingsTab::models); },
    };
}

QWidget* SettingsRootView::buildPage(SettingsTab tab) {
    // Points into request_, so no std::function is copied. It stays null only for a value outside
    // the enumerators, as the last two tabs return from inside the switch.
    const SettingsTabPages::Factory* factory = nullptr;
    switch (tab) {
    case SettingsTab::general:
        factory = &request_.pages.general;
        break;
    case SettingsTab::recording:
        factory = &request_.pages.recording;
        break;
    case SettingsTab::vault:
        factory = &request_.pages.vault;
        break;
    case SettingsTab::summarization:
        factory = &request_.pages.summarization;
        break;
    case SettingsTab::dictation:
        return new DictationSettingsView(
            {.store = request_.store,
             .inputMonitoringPreflight = request_.inputMonitoringPreflight,
             .fnKeyMonitor = request_.fnKeyMonitor,
             .dictationFailurePresenter = request_.dictationFailurePresenter,
             .dictationModelPreparation = request_.dictationModelPreparation,
             .historyStore = request_.dictationHistoryStore,
             .shortcuts = request_.shortcuts,
             .onRetryFnListener = request_.onRetryFnListener,
             .onRetryPreparation = request_.onRetryDictationPreparation,
             .onOpenModels = [this] { select(SettingsTab::models); },
             .onShowSetup = [this] { showHelpSheet(HelpSheet::permissions); }},
            tabs_);
    case SettingsTab::models:
        // Dereferenced at once, so the request must carry a model center.
        return new ModelCenterView(*request_.modelCenter, tabs_);
    }
    QWidget* page = nullptr;
    // Calling an empty std::function would throw, so an unset builder is passed over here.
    if (factory != nullptr && *factory)
        page = (*factory)(pageContext(), tabs_);
    return page != nullptr ? page : new QWidget(tabs_);
}

void SettingsRootView::setRouteRequest(const SettingsRouteRequest& request) {
    // Equality covers the identifier as well. If the user has moved from General to Vault, a fresh
    // request for General brings General back, while the same request delivered twice is dropped
    // and leaves the user on Vault.
    if (request == request_.routeRequest)
        return;
    request_.routeRequest = request;
    select(request.tab);
}

SettingsTab SettingsRootView::selection() const {
    // With no tabs Qt reports index -1, which as a size_t would make at() throw. The constructor
    // adds a page for each entry, so this holds once it has finished.
    return allTabs.at(static_cast<std::size_t>(tabs_->currentIndex()));
}

void SettingsRootView::select(SettingsTab tab) {
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

void SettingsRootView::showHelpSheet(HelpSheet sheet) {
    // The old sheet goes first because dismiss() emits finished before it returns, and that
    // handler clears helpSheet_. Were the new value stored earlier, it would be wiped here.
    if (sheet_)
        sheet_->dismiss();
    helpSheet_ = sheet;
    auto* dialog = new SettingsSheet(this);
    if (sheet == HelpSheet::permissions)
        buildPermissionsSheet(*dialog);
    else
        buildPrivacySheet(*dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // A closed dialog is deleted later, from the event loop, so it can still exist after its
        // successor has been stored. The comparison keeps its end from clearing the successor's
        // record.
        if (sheet_ == dialog)
            helpSheet_.reset();
    });
    sheet_ = dialog;
    // open() returns at once instead of waiting for the sheet to close, which is why the clean-up
    // hangs on finished.
    dialog->open();
}

SettingsSheet* SettingsRootView::sheet() const {
    return sheet_.data();
}

void SettingsRootView::closeHelpSheet() {
    // Cleared before the dismissal, so code reacting to the close already finds no sheet recorded.
    // The reset in the finished handler then changes nothing.
    helpSheet_.reset();
    if (sheet_)
        sheet_->dismiss();
}

void SettingsRootView::buildPermissionsSheet(SettingsSheet& sheet) {
    sheet.setObjectName(QStringLiteral("permissionsSheet"));
    sheet.setWindowTitle(QStringLiteral("Set up permissions"));
    sheet.setFixedSize(640, 660);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(QStringLiteral("Set up permissions"), &sheet);
    title->setObjectName(QStringLiteral("permissionsSheetTitle"));
    QFont titleFont = title->font();
    // Scales the platform's own size instead of fixing one: 10 pt becomes 14 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* done = new QPushButton(QStringLiteral("Done"), &sheet);
    done->setObjectName(QStringLiteral("permissionsSheetDoneButton"));
    connect(done, &QPushButton::clicked, this, [this] { closeHelpSheet(); });
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(done);
    column->addLayout(header);

    auto* scroll = new QScrollArea(&sheet);
    scroll->setObjectName(QStringLiteral("permissionsSheetScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* holder = new QWidget(scroll);
    holder->setObjectName(QStringLiteral("permissionsSheetContent"));
    auto* holderLayout = new QVBoxLayout(holder);
    // No top margin, because the header's 16 pixels below the title already make the gap and the
    // column adds no spacing.
    holderLayout->setContentsMargins(16, 0, 16, 16);
    // The Fn trigger is read once, as the sheet is built.
    const bool usesFnKey = request_.store->dictationTriggerMode() == DictationTriggerMode::fnKey;
    holderLayout->addWidget(
        new PermissionGuidanceView(*request_.permissionGuidance, true, usesFnKey, holder));
    // The holder's layout has to be in place before this call, or Qt would not show the content.
    // The scroll area takes ownership of the holder.
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}

void SettingsRootView::buildPrivacySheet(SettingsSheet& sheet) {
    sheet.setObjectName(QStringLiteral("privacySheet"));
    sheet.setWindowTitle(QString::fromUtf8("Privacy & Terms"));
    sheet.setFixedSize(680, 680);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(0, 0, 0, 0);
    // Starts from the mirrored value. The guarded pointer lets followNotesPrivacy() reach the view
    // while it exists and turns null when the sheet deletes it.
    legalView_ = new LegalDocumentsView(
        {.store = request_.legalNoticeStore,
         .includePersonalNotes = includesPersonalNotes_,
         .writeIncludePersonalNotes = [this](bool value) { writeIncludesPersonalNotes(value); },
         .onDone = [this] { closeHelpSheet(); },
         .textSource = request_.legalTextSource},
        &sheet);
    column->addWidget(legalView_);
}

void SettingsRootView::writeIncludesPersonalNotes(bool value) {
    // The mirror is updated before the store, so if the store's announcement leads back into
    // followNotesPrivacy(), that reads the same value again and the exchange settles.
    includesPersonalNotes_ = value;
    // The store writes and announces only a real change.
    request_.store->setIncludePersonalNotesInSummary(value);
}

void SettingsRootView::followNotesPrivacy() {
    // The store is read again even with no privacy sheet open, so that the next one starts from
    // the current value.
    includesPersonalNotes_ = request_.store->includePersonalNotesInSummary();
    if (legalView_)
        legalView_->setIncludePersonalNotes(includesPersonalNotes_);
}

void SettingsRootView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // No translucent material on X11: the tint is painted over the plain window colour.
    QPainter painter(this);
    // The base has to go down first, since the tint lets a tenth of it through: a channel of 100
    // under a tint of 200 comes out as 0.9 × 200 + 0.1 × 100 = 190. Both colours are resolved at
    // each paint, so a palette change shows at the next one.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor tint = Theme::settingsGlassTint().resolved(palette());
    tint.setAlphaF(glassTintOpacity);
    painter.fillRect(rect(), tint);
}

} // namespace sorvel
