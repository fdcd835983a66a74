/*
 * Builds the window from a banner, a sidebar and one detail widget. After construction a section
 * changes through setSection(), whether the sidebar, finished onboarding or a caller asks for it;
 * it drops the old detail and takes a new one from makeDetail(), wired to the shared context. The
 * preview goes round through the context: loadNote() only stores text there, the change signal
 * runs showOrHidePreview(), and that opens, refreshes or closes the sheet. Dismissing the sheet
 * clears the stored text again, so context and sheet stay in step.
 */
#include "SorvelApp/Review/ReviewWindowView.hpp"

#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistView.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceView.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Review/ReviewContext.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QUrl>

namespace sorvel {

namespace {

// A font sized in pixels reports a point size of -1, so it falls back to 9 points. A 10-point base
// gives 8.5.
QFont captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return font;
}

// The palette alone paints nothing on a plain child widget; auto-fill makes it draw its Window
// colour.
void paintBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// The scroll area takes ownership of the content, and being resizable it lets the content follow
// the width of the viewport.
QScrollArea* scrolling(QWidget* content, const QString& objectName) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    return scroll;
}

// The stretch takes up the spare height, which keeps the content at the top. The host becomes the
// content's parent.
QWidget* padded(QWidget* content, int padding) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    layout->addStretch();
    return host;
}

} // namespace

ReviewWindowView::ReviewWindowView(Request request, QWidget* parent)
    : QWidget(parent), context_(request.context), desktopOpener_(request.desktopOpener),
      section_(request.section) {
    setObjectName("reviewWindowView");
    // Set on the view itself, so the child widgets inherit the accent colour for their selections.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Theme::accentText().resolved(palette()));
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBanner());

    auto* split = new QHBoxLayout;
    split->setSpacing(0);
    sidebar_ = new QListWidget(this);
    sidebar_->setObjectName("reviewSidebar");
    sidebar_->setAccessibleName("Review sections");
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are added in the order of allCases, which is also the order of the enum. The casts from
    // section to row and the lookup from row to section both rely on that, so the two orders must
    // stay equal.
    for (const ReviewSection section : ReviewSections::allCases)
        sidebar_->addItem(ReviewSections::title(section));
    // Done before currentRowChanged is connected; otherwise this first selection could run
    // setSection() while detailLayout_ is still null.
    sidebar_->setCurrentRow(static_cast<int>(section_));
    split->addWidget(sidebar_);

    auto* detailHost = new QWidget(this);
    detailHost->setObjectName("reviewDetailHost");
    paintBackground(*detailHost, Theme::ground().resolved(palette()));
    detailLayout_ = new QVBoxLayout(detailHost);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(detailHost, 1);
    layout->addLayout(split, 1);

    detail_ = makeDetail(section_);
    detailLayout_->addWidget(detail_);

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item, so it is checked before it is used as
        // an index.
        if (row >= 0 && row < static_cast<int>(ReviewSections::allCases.size()))
            setSection(ReviewSections::allCases[static_cast<std::size_t>(row)]);
    });
    // Only a change to complete moves on; the value found at opening moves nothing.
    connect(&context_.onboarding(), &OnboardingFlow::isCompleteChanged, this, [this] {
        if (context_.onboarding().isComplete())
            setSection(ReviewSection::checklist);
    });
    // The store that sent the notice is ignored. The value is read from the context's own
    // settings, so another store's value is not taken over here.
    connect(&AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
            [this](const AppSettingsStore*) {
                context_.setIncludePersonalNotes(
                    context_.settings()->includePersonalNotesInSummary());
            });
    connect(&context_, &ReviewContext::notePreviewChanged, this,
            &ReviewWindowView::showOrHidePreview);
}

// The sheet is a child of this view, so QWidget's destructor would delete it only after this
// class's own members are gone. Deleting it here comes before that. The QPointer is null if the
// sheet has already been closed and deleted.
ReviewWindowView::~ReviewWindowView() {
    if (sheet_)
        delete sheet_.data();
}

void ReviewWindowView::setSection(ReviewSection section) {
    // Asking for the section already shown keeps its widget, with whatever state that widget
    // holds.
    if (section == section_ && detail_)
        return;
    section_ = section;
    {
        // Keeps the list from calling setSection() again when the change came from somewhere other
        // than the sidebar.
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(section));
    }
    if (detail_) {
        detailLayout_->removeWidget(detail_);
        // Deletion waits for the event loop, because the change may have been set off by a handler
        // still running inside the old detail, such as a step of the setup view that completes
        // onboarding.
        detail_->deleteLater();
        // Out of the layout it is still a child of the host, and without this it would stay on
        // screen until it is deleted.
        detail_->hide();
    }
    detail_ = makeDetail(section);
    detailLayout_->addWidget(detail_);
}

QWidget* ReviewWindowView::makeBanner() {
    auto* banner = new QWidget(this);
    banner->setObjectName("reviewBanner");
    QColor orange(255, 149, 0);
    orange.setAlphaF(0.14);
    // Blended by hand: a translucent window colour would show whatever lies below the window.
    const QColor base = palette().color(QPalette::Window);
    // Each channel is 0.86 of the base plus 0.14 of the orange. On a white base, red stays at 1.0,
    // green becomes about 0.94 and blue 0.86.
    const QColor blended =
        QColor::fromRgbF(base.redF() * (1 - orange.alphaF()) + orange.redF() * orange.alphaF(),
                         base.greenF() * (1 - orange.alphaF()) + orange.greenF() * orange.alphaF(),
                         base.blueF() * (1 - orange.alphaF()) + orange.blueF() * orange.alphaF());
    paintBackground(*banner, blended);

    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* icon = new QLabel(banner);
    icon->setObjectName("reviewBannerIcon");
    const QFont caption = captionFont(font());
    // The icon takes the height of the caption font, so it matches the text beside it.
    SymbolPainter::apply(*icon, "testtube.2", QFontMetrics(caption).height(),
                         palette().color(QPalette::WindowText));
    layout->addWidget(icon);
    auto* title = new QLabel(QString::fromUtf8(bannerTitle), banner);
    title->setObjectName("reviewBannerTitle");
    QFont bold = caption;
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* text = new QLabel(QString::fromUtf8(bannerText), banner);
    text->setObjectName("reviewBannerText");
    text->setFont(caption);
    layout->addWidget(text);
    layout->addStretch();
    return banner;
}

// The widget returned has no parent until the caller adds it to detailLayout_. Signal connections
// that refresh a part of the detail name that part as the receiver, so they end when the detail is
// deleted and cannot reach a dead widget.
QWidget* ReviewWindowView::makeDetail(ReviewSection section) {
    switch (section) {
    case ReviewSection::setup: {
        auto* view = new OnboardingRootView(
            {.flow = context_.onboarding(), .desktopOpener = desktopOpener_});
        view->setObjectName("reviewSetup");
        return view;
    }
    case ReviewSection::permissions: {
        auto* guidance = new PermissionGuidanceView(context_.permissions(), true, true);
        return scrolling(padded(guidance, 24), "reviewPermissions");
    }
    case ReviewSection::models: {
        auto* host = new QWidget;
        host->setObjectName("reviewModels");
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* toggle = new QCheckBox("Simulate preparation failure", host);
        toggle->setObjectName("simulateFailureToggle");
        // Set before toggled is connected, so showing the current value does not write it back to
        // the context.
        toggle->setChecked(context_.failModelPreparation());
        connect(toggle, &QCheckBox::toggled, &context_, &ReviewContext::setFailModelPreparation);
        // The checkbox and the context update each other. This settles instead of looping, since
        // setChecked() emits toggled only when the state really changes.
        connect(&context_, &ReviewContext::failModelPreparationChanged, toggle,
                [this, toggle] { toggle->setChecked(context_.failModelPreparation()); });
        auto* toggleRow = new QHBoxLayout;
        toggleRow->setContentsMargins(8, 8, 8, 8);
        toggleRow->addWidget(toggle);
        toggleRow->addStretch();
        layout->addLayout(toggleRow);
        layout->addWidget(new ModelCenterView(context_.models(), host), 1);
        return host;
    }
    case ReviewSection::notes: {
        auto* host = new QWidget;
        host->setObjectName("reviewNotes");
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(makeSampleControls());
        layout->addWidget(makeNotesPane(), 1);
        return host;
    }
    case ReviewSection::privacy: {
        auto* view = new LegalDocumentsView({
            .store = &context_.legal(),
            .includePersonalNotes = context_.includePersonalNotes(),
            .writeIncludePersonalNotes =
                [this](bool value) { context_.setIncludePersonalNotes(value); },
        });
        view->setObjectName("reviewPrivacy");
        // The view is given the value once when it is built. This keeps it current when the
        // setting changes elsewhere, for example through the notesPrivacyDidChange handler in the
        // constructor.
        connect(&context_, &ReviewContext::includePersonalNotesChanged, view,
                [this, view] { view->setIncludePersonalNotes(context_.includePersonalNotes()); });
        return view;
    }
    case ReviewSection::checklist: {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(makeSampleControls());
        layout->addWidget(makeChecklistCard());
        layout->addStretch();
        return scrolling(content, "reviewChecklist");
    }
    }
    // Reached only by a value outside the enum; the caller still gets a widget it can add to the
    // layout.
    return new QWidget;
}

QWidget* ReviewWindowView::makeSampleControls() {
    auto* bar = new QWidget;
    bar->setObjectName("sampleControls");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* caption = new QLabel("Sample recording only", bar);
    caption->setObjectName("sampleCaption");
    caption->setFont(captionFont(font()));
    caption->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(caption);
    layout->addStretch();
    auto* button = new QPushButton(bar);
    button->setObjectName("sampleButton");
    layout->addWidget(button);

    RecordingCoordinator& coordinator = context_.coordinator();
    // Holds the coordinator by reference, which is sound because the context outlives the view.
    // The button is the receiver of the connection below, so the function is not run after the
    // button is gone.
    const auto update = [button, &coordinator] {
        const bool recording = coordinator.state().stateCase() == RecordingState::Case::recording;
        button->setText(recording ? "Finish sample" : "Start sample");
        button->setEnabled(!MainWindowViewModel::isBusy(coordinator.state()));
    };
    // Run once by hand, since the signal reports only later changes and the button has no text
    // yet.
    update();
    connect(&coordinator, &RecordingCoordinator::stateChanged, button, update);
    // A QCoro task starts at once and runs on after its handle is dropped, so the result can be
    // ignored.
    connect(button, &QPushButton::clicked, this, [this] { (void)toggleSample(); });
    return bar;
}

QWidget* ReviewWindowView::makeChecklistCard() {
    RecordingCoordinator* coordinator = &context_.coordinator();
    // Reads the state, level and elapsed time anew at each call. The card is built from one such
    // reading, and follow() gets the same function, so both use the same mapping from coordinator
    // to card.
    const auto current = [this, coordinator] {
        return FirstRecordingChecklistView::Inputs{
            .recordingState = coordinator->state(),
            .levelDBFS = coordinator->currentLevelDBFS(),
            .elapsedSeconds = coordinator->elapsedSeconds(),
            .toggleRecording = [this] { (void)toggleSample(); },
            .openNote = [this](const std::filesystem::path& note) { return loadNote(note); },
        };
    };
    auto* card = new FirstRecordingChecklistView(context_.checklist(), current());
    card->follow(*coordinator, current);
    return card;
}

QWidget* ReviewWindowView::makeNotesPane() {
    RecordingCoordinator* coordinator = &context_.coordinator();
    std::optional<QString> sessionID;
    if (coordinator->activeSessionDir())
        sessionID =
            QUrl::fromLocalFile(QString::fromStdString(coordinator->activeSessionDir()->string()))
                .toString();
    auto* pane = new NotesPaneView({
        .controller = &context_.notes(),
        .title = [coordinator] { return coordinator->title(); },
        .setTitle = [coordinator](const QString& value) { coordinator->setTitle(value); },
        .displayedTitle = [coordinator] { return coordinator->displayedMeetingTitle(); },
        .titleSaveState = [coordinator] { return coordinator->titleSaveState(); },
        .sessionID = sessionID,
        .resumeAfterNotesResolved = [coordinator] { coordinator->resumeAfterNotesResolved(); },
    });
    pane->setObjectName("reviewNotesPane");
    return pane;
}

bool ReviewWindowView::loadNote(const std::filesystem::path& file) {
    // Stays empty when opening, reading or decoding fails. The empty value is stored as well, so a
    // failed load removes the preview of an earlier note instead of leaving it up.
    std::optional<QString> text;
    QFile note(QString::fromStdString(file.string()));
    if (note.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = note.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString decoded = decoder.decode(bytes);
        // readAll() cannot report a failure itself and may return only part of the file, so the
        // file's error is checked along with the decoder's.
        if (!decoder.hasError() && note.error() == QFileDevice::NoError)
            text = std::move(decoded);
    }
    context_.setNotePreview(text);
    return context_.notePreview().has_value();
}

QCoro::Task<void> ReviewWindowView::toggleSample() {
    RecordingCoordinator& coordinator = context_.coordinator();
    if (coordinator.state().stateCase() == RecordingState::Case::recording) {
        // The wait that follows makes the returned task end after the coordinator's in-flight
        // toggle, not straight after the request.
        coordinator.toggle();
        QCoro::Task<void> stopping = coordinator.waitForInFlightToggle();
        co_await std::move(stopping);
        co_return;
    }
    // Every state other than recording leads here.
    QCoro::Task<void> starting = context_.startSample();
    co_await std::move(starting);
}

void ReviewWindowView::showOrHidePreview() {
    const auto& preview = context_.notePreview();
    // Closing the sheet also runs the finished handler below, which then clears a preview that is
    // already empty.
    if (!preview) {
        if (sheet_)
            sheet_->close();
        return;
    }
    // A note loaded while the sheet is open replaces the text in place, so there is never a second
    // sheet. The text field is found by its object name, which must match the one set below.
    if (sheet_) {
        if (auto* text = sheet_->findChild<QPlainTextEdit*>("notePreviewText"))
            text->setPlainText(*preview);
        return;
    }
    auto* sheet = new QDialog(this);
    sheet->setObjectName("notePreviewSheet");
    sheet->setWindowTitle(QString::fromUtf8(previewTitle));
    sheet->setWindowModality(Qt::WindowModal);
    // Closing deletes the dialog, which sets the QPointer sheet_ to null; the next preview then
    // builds a new sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedSize(660, 540);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QString::fromUtf8(previewTitle), sheet);
    title->setObjectName("notePreviewTitle");
    QFont titleFont = font();
    titleFont.setPointSizeF(font().pointSizeF() * 1.35);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto* text = new QPlainTextEdit(sheet);
    text->setObjectName("notePreviewText");
    text->setAccessibleName("Saved sample note text");
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setPlainText(*preview);
    layout->addWidget(text, 1);
    auto* done = new QPushButton("Done", sheet);
    done->setObjectName("notePreviewDone");
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    layout->addWidget(done, 0, Qt::AlignLeft);
    // Every way out (Done, Escape, the window manager) clears the preview.
    connect(sheet, &QDialog::finished, this, [this] { context_.setNotePreview(std::nullopt); });
    sheet_ = sheet;
    // Returns at once, unlike exec(), so loadNote() can report its result while the sheet is
    // showing.
    sheet->open();
}

} // namespace sorvel
