/*
 * Draws the saved dictations and their state notices from a model, and rebuilds all of that
 * content when something it shows has changed. Store and window revisions, showing the pane, and
 * the retry and clear buttons go through runAndRender, which calls the model, lets its change
 * signals set one flag and calls render if the flag is up. A new failure text and the Copy mark
 * call render directly. The widgets are thrown away in each render, so the expanded and copied
 * marks that must outlast them sit in a map that the new cards are built from.
 */
#include "SorvelApp/MainWindow/DictationPaneView.hpp"

#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

namespace sorvel {

namespace {

// The theme's roles this pane draws with, resolved for the palette's appearance.
struct PaneColors {
    QColor surface, textMain, textMuted, accentText, cyanText, divider;

    // The colors are fixed for light or dark at the moment of the call and end up inside style
    // sheets, so widgets keep them until the next render builds new ones.
    static PaneColors current(const QPalette& palette) {
        const bool dark = Theme::isDark(palette);
        return {Theme::surface().resolved(dark),   Theme::textMain().resolved(dark),
                Theme::textMuted().resolved(dark), Theme::accentText().resolved(dark),
                Theme::cyanText().resolved(dark),  Theme::divider().resolved(dark)};
    }
};

// HexArgb keeps the alpha channel, which the plain name() form would drop: black at alpha 128
// becomes #80000000, a form Qt style sheets accept.
QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// Works on a copy of the base font, so the family and other traits of the pane's font carry over
// and only size and weight differ.
QFont paneFont(const QFont& base, qreal points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// The label is returned without a parent; the layout it is added to gives it one. PlainText
// matters because messages and entries can hold characters that Qt would otherwise take for rich
// text markup.
QLabel* makeLabel(const QString& name, const QString& text, const QFont& font, const QColor& color,
                  bool wrap) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
    return label;
}

QPushButton* makePlainButton(const QString& name, const QString& title, const QFont& font,
                             const QColor& color) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0px; "
                                         "background: transparent; text-align: left; }")
                              .arg(css(color)));
    // Fixed in both directions keeps the button at the size of its title, so in a vertical layout
    // the empty space beside it does not react to clicks.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The entry text: four lines with the rest cut off, or all of it; a click toggles.
class EntryTextLabel final : public QLabel {
public:
    // Keeps the full text apart from what QLabel holds, because the label's own text may be the
    // shortened one. The callback is called without a check on each toggle, so it must not be
    // empty.
    EntryTextLabel(QString text, bool expanded, std::function<void(bool)> toggled)
        : fullText_(std::move(text)), expanded_(expanded), toggled_(std::move(toggled)) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        updateShownText();
    }

    bool isExpanded() const { return expanded_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return;
        expanded_ = !expanded_;
        updateShownText();
        toggled_(expanded_);
    }

    // Where lines break depends on the width, so a collapsed text has to be cut again after a
    // resize. For an expanded text the comparison in updateShownText makes this a no-op.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateShownText();
    }

private:
    static constexpr int collapsedLines = 4;

    void updateShownText() {
        // Widths under 200 pixels are measured as 200, so a label that has not been given its real
        // size yet is not cut down to a few letters. The resize that follows measures again.
        const QString shown = expanded_ ? fullText_ : firstLines(std::max(width(), 200));
        // Setting a text makes the layout recompute, which can lead to another resize and back
        // here; skipping an equal text ends that circle.
        if (shown != text())
            setText(shown);
    }

    // The first lines as the label will wrap them, the last one cut off with an ellipsis when
    // more follows. Paragraphs are laid out one by one: a line break always starts a new line.
    QString firstLines(int width) const {
        // Wraps without drawing anything. For "a\nb\nc\nd\ne" the first three paragraphs bring the
        // count to 3, "d" is the fourth line and gets an ellipsis because "e" follows, and the
        // outer loop then stops.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QStringList paragraphs = fullText_.split(QLatin1Char('\n'));
        QStringList shown;
        int lines = 0;
        for (qsizetype index = 0; index < paragraphs.size() && lines < collapsedLines; ++index) {
            const QString& paragraph = paragraphs[index];
            QTextLayout layout(paragraph, font());
            layout.setTextOption(option);
            layout.beginLayout();
            QString kept;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width must be set before textStart and textLength are used, since this call
                // is what decides how much text the line takes.
                line.setLineWidth(width);
                // Lines one to three are copied as they were wrapped and joined without a break,
                // so the label wraps them again by itself. An empty paragraph also uses up one
                // line.
                if (++lines < collapsedLines) {
                    kept += paragraph.mid(line.textStart(), line.textLength());
                    continue;
                }
                // Takes everything to the end of the paragraph, not just this line, so that
                // elidedText has enough text to fill the width before it cuts.
                const QString rest = paragraph.mid(line.textStart());
                // Text is left over in two cases: this paragraph goes on past the fourth line, or
                // another paragraph comes after it. Without either, the last line is shown whole
                // and has no ellipsis.
                const bool more = line.textStart() + line.textLength() < paragraph.size() ||
                                  index + 1 < paragraphs.size();
                // The ellipsis is added by hand for the second case: a short last line fits the
                // width, so elidedText returns it unchanged and would give no hint that more
                // follows. If it does not fit, elidedText cuts it and puts its own ellipsis at the
                // cut.
                kept += more ? fontMetrics().elidedText(rest + QStringLiteral("\u2026"),
                                                        Qt::ElideRight, width)
                             : rest;
                break;
            }
            layout.endLayout();
            shown << kept;
        }
        return shown.join(QLatin1Char('\n'));
    }

    QString fullText_;
    bool expanded_;
    std::function<void(bool)> toggled_;
};

} // namespace

// The order counts: the model is built before its signals are connected, so its first refresh is
// not noticed by the pane, and the render at the end draws that first state.
DictationPaneView::DictationPaneView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("dictationPane"));
    // The timer is tied to this pane, so a reset still waiting when the pane is destroyed is
    // dropped. A scheduler passed in has to keep its actions from running after that too, because
    // they capture the pane.
    if (!request_.schedule)
        request_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> action) {
            QTimer::singleShot(delay, this, std::move(action));
        };
    model_ = std::make_unique<DictationPaneViewModel>(
        DictationPaneViewModel::Request{.store = request_.store,
                                        .dictationEnabled = request_.dictationEnabled,
                                        .triggerBadgeLabel = request_.triggerBadgeLabel});
    // The handlers raise a flag instead of drawing. One refresh can change several properties, and
    // drawing from each signal would rebuild the pane several times, partly from values not yet
    // re-read.
    for (const auto signal :
         {&DictationPaneViewModel::dictationEnabledChanged,
          &DictationPaneViewModel::triggerBadgeLabelChanged, &DictationPaneViewModel::modeChanged,
          &DictationPaneViewModel::entriesChanged, &DictationPaneViewModel::pendingSweepChanged,
          &DictationPaneViewModel::showsPruneRetryLineChanged,
          &DictationPaneViewModel::clearErrorMessageChanged})
        connect(model_.get(), signal, this, [this] { modelChanged_ = true; });

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dictationScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("dictationContent"));
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(24, 24, 24, 24);
    contentLayout_->setSpacing(24);
    scroll->setWidget(content_);
    // The main window's ground shows through; setWidget turned filling on.
    scroll->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The pane is the context object of the connection, so a store that lives longer cannot call
    // into a destroyed pane.
    connect(request_.store, &DictationHistoryStore::revisionChanged, this,
            [this] { runAndRender([this] { model_->refresh(); }); });
    if (request_.refreshSignal)
        connect(request_.refreshSignal, &MainWindowRefreshSignal::revisionChanged, this,
                [this] { runAndRender([this] { model_->refresh(); }); });
    render();
}

DictationPaneView::~DictationPaneView() = default;

void DictationPaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. They are left out, so the retention pass and sweep retries in onAppear run when
    // the application itself shows the pane.
    if (!event->spontaneous())
        runAndRender([this] { model_->onAppear(); });
}

void DictationPaneView::setFailureText(std::optional<QString> text) {
    // An absent text and an empty one compare as different, so going from one to the other still
    // redraws; the same text again costs nothing.
    if (failureText_ == text)
        return;
    failureText_ = std::move(text);
    render();
}

// The model changes only inside these operations; redraw once after, and only on a change.
void DictationPaneView::runAndRender(const std::function<void()>& operation) {
    // Lowered first, so that a change signalled before this operation does not cause a redraw for
    // an operation that changed nothing.
    modelChanged_ = false;
    operation();
    if (modelChanged_)
        render();
}

// Rebuilds from top to bottom: header, banners, explainer for dictation being off, then the
// explainer for history being off, the list or the empty state. It reads the model without
// refreshing it, so callers bring the model up to date first.
void DictationPaneView::render() {
    modelChanged_ = false;
    // takeAt hands the layout item to the caller but not the widget inside it, which is why the
    // two are disposed of separately. The stretch at the end has no widget, so just its item is
    // deleted.
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once (lookups see only the new content); a button whose
            // click led here is still on the stack, so deletion waits for the event loop.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const auto colors = PaneColors::current(palette());
    const auto& vm = *model_;

    contentLayout_->addWidget(buildHeader());
    // An unreadable state does not hide entries: if the model still has some, the list appears
    // below this banner, with the clear button in the header disabled.
    if (vm.mode().kind == DictationHistoryMode::Kind::invalid)
        contentLayout_->addWidget(
            buildBanner(QStringLiteral("historyStateErrorBanner"),
                        QStringLiteral("History state unreadable \u2014 nothing is being saved."),
                        QStringLiteral("Fix in Settings"), [this] {
                            if (request_.openDictationSettings)
                                request_.openDictationSettings();
                        }));
    if (failureText_)
        contentLayout_->addWidget(buildBanner(QStringLiteral("failureBanner"), *failureText_,
                                              QStringLiteral("Clear"), [this] {
                                                  if (request_.clearFailure)
                                                      request_.clearFailure();
                                              }));
    // At most one of the next three notices is shown, the most pressing first: a failed clear
    // hides a pending sweep, and a pending sweep hides the line about pruning.
    if (vm.clearErrorMessage()) {
        contentLayout_->addWidget(buildBanner(
            QStringLiteral("clearErrorBanner"), *vm.clearErrorMessage(), QStringLiteral("Retry"),
            [this] { runAndRender([this] { model_->retryClear(); }); }));
    } else if (vm.pendingSweep()) {
        contentLayout_->addWidget(buildBanner(QStringLiteral("pendingCleanupBanner"),
                                              pendingBannerText(*vm.pendingSweep()),
                                              QStringLiteral("Retry now"), [this] {
                                                  // The retry comes before the refresh, so the banner
                                                  // is redrawn with the count that remains after it,
                                                  // or disappears if nothing is pending.
                                                  runAndRender([this] {
                                                      request_.store->retryPendingSweeps();
                                                      model_->refresh();
                                                  });
                                              }));
    } else if (vm.showsPruneRetryLine()) {
        contentLayout_->addWidget(makeLabel(
            QStringLiteral("pruneLine"),
            QStringLiteral("Some entries couldn't be moved to the Trash yet \u2014 Sorvel keeps "
                           "retrying."),
            paneFont(font(), 11), colors.textMuted, true));
    }

    // Stands apart from the branches below, so entries saved earlier stay visible and can be
    // copied while dictation is off.
    if (!vm.dictationEnabled())
        contentLayout_->addWidget(buildExplainer(QStringLiteral("disabledExplainer"),
                                                 QStringLiteral("Sorvel Flow is off.")));
    // Tested before the entries, so with history off the explainer takes the place of the list
    // even if the model still holds entries.
    if (vm.mode().kind == DictationHistoryMode::Kind::off) {
        contentLayout_->addWidget(
            buildExplainer(QStringLiteral("historyOffExplainer"),
                           QStringLiteral("Nothing is being stored right now.")));
    } else if (!vm.entries().empty()) {
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("entryList"));
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // Read once, so all cards in this pass measure their age from the same moment. The ages
        // are plain text and move on at the next render, not by themselves.
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Carries over the marks of entries still listed and drops the rest. With marks for 3, 4
        // and 5 and entries 4, 5 and 6, the new map holds 4 and 5 as they were and 6 with both
        // marks off. The old map is replaced after the loop because buildCard still reads from it.
        std::map<std::uint64_t, CardState> kept;
        for (const auto& entry : vm.entries()) {
            kept[entry.id] = cardStates_[entry.id];
            column->addWidget(buildCard(entry, now));
        }
        cardStates_ = std::move(kept);
        contentLayout_->addWidget(list);
    } else if (vm.dictationEnabled() && vm.mode().kind == DictationHistoryMode::Kind::on) {
        // Shown when dictation and history are both on and nothing is saved. With an unreadable
        // history state the banner stands alone, because the promise made in this text would not
        // hold.
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("emptyState"));
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(makeLabel(
            QStringLiteral("emptyStateText"),
            QStringLiteral("Every dictation is saved here as text for 7 days (last 50), so a "
                           "dictation that misses its text field is never lost. Text stays on "
                           "this computer and is never sent anywhere."),
            paneFont(font(), 12), colors.textMuted, true));
        auto* badgeRow = new QHBoxLayout;
        badgeRow->addWidget(buildBadge(QStringLiteral("emptyStateBadge")));
        badgeRow->addStretch(1);
        column->addLayout(badgeRow);
        contentLayout_->addWidget(empty);
    }
    // The pruning above happens in the list branch alone, so marks of entries that are gone would
    // otherwise stay once the list is empty.
    if (vm.entries().empty())
        cardStates_.clear();
    // Takes up the spare height, so a short list stays at the top and the cards are not stretched.
    contentLayout_->addStretch(1);
    // A layout shows widgets added to a visible parent only on a later turn of the event loop;
    // show them now so the pane never draws a frame without its content.
    for (int index = 0; index < contentLayout_->count(); ++index)
        if (QWidget* widget = contentLayout_->itemAt(index)->widget())
            widget->show();
}

QWidget* DictationPaneView::buildBadge(const QString& name) {
    const auto colors = PaneColors::current(palette());
    auto* badge = makeLabel(name, model_->triggerBadgeLabel(), paneFont(font(), 11, QFont::Medium),
                            colors.textMuted, false);
    // Replaces the style sheet set by makeLabel as a whole, which is why the text color is given
    // again.
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: 1px "
                                        "solid %2; border-radius: 9px; padding: 2px 7px; }")
                             .arg(css(colors.textMuted), css(colors.divider)));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QWidget* DictationPaneView::buildHeader() {
    const auto colors = PaneColors::current(palette());
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(makeLabel(QStringLiteral("dictationTitle"), QStringLiteral("Dictation"),
                             paneFont(font(), 20, QFont::DemiBold), colors.textMain, false));
    row->addWidget(buildBadge(QStringLiteral("triggerBadge")));
    row->addStretch(1);
    // Depends on the entries and not on the mode, so entries kept from before history was turned
    // off can still be cleared.
    if (showsClearButton(model_->entries().size())) {
        auto* clear =
            makePlainButton(QStringLiteral("clearHistoryButton"), QStringLiteral("Clear history"),
                            paneFont(font(), 12, QFont::DemiBold), colors.accentText);
        const bool disabled = clearButtonIsDisabled(model_->mode());
        clear->setEnabled(!disabled);
        // The button's style sheet names one color for all its states, so a disabled button would
        // look like an enabled one; the effect dims it to 0.4. The button takes ownership of the
        // effect.
        auto* opacity = new QGraphicsOpacityEffect(clear);
        opacity->setOpacity(disabled ? 0.4 : 1.0);
        clear->setGraphicsEffect(opacity);
        connect(clear, &QPushButton::clicked, this, &DictationPaneView::presentClearConfirmation);
        row->addWidget(clear);
    }
    return header;
}

QWidget* DictationPaneView::buildBanner(const QString& name, const QString& message,
                                        const QString& buttonTitle, std::function<void()> action) {
    const auto colors = PaneColors::current(palette());
    auto* banner = new QFrame;
    banner->setObjectName(name);
    // The rule names this one frame by its object name. QLabel derives from QFrame, so a rule for
    // plain QFrame would also give the message label a background and round corners.
    banner->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                              .arg(name, css(colors.surface)));
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    // The child names are built from the banner's name, as in failureBannerMessage and
    // failureBannerButton, so each can be looked up on its own.
    column->addWidget(makeLabel(name + QStringLiteral("Message"), message, paneFont(font(), 12),
                                colors.textMain, true));
    auto* button = makePlainButton(name + QStringLiteral("Button"), buttonTitle,
                                   paneFont(font(), 12, QFont::DemiBold), colors.accentText);
    // The action is called without a check, so callers must pass a real one. Callbacks from the
    // request that may be empty are tested inside the actions.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    column->addWidget(button);
    return banner;
}

QWidget* DictationPaneView::buildExplainer(const QString& name, const QString& text) {
    const auto colors = PaneColors::current(palette());
    auto* explainer = new QWidget;
    explainer->setObjectName(name);
    auto* column = new QVBoxLayout(explainer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeLabel(name + QStringLiteral("Text"), text, paneFont(font(), 12),
                                colors.textMuted, true));
    auto* button =
        makePlainButton(name + QStringLiteral("Button"), QStringLiteral("Turn it on in Settings"),
                        paneFont(font(), 12, QFont::DemiBold), colors.accentText);
    connect(button, &QPushButton::clicked, this, [this] {
        if (request_.openDictationSettings)
            request_.openDictationSettings();
    });
    column->addWidget(button);
    return explainer;
}

QWidget* DictationPaneView::buildCard(const DictationHistoryEntry& entry, double now) {
    const auto colors = PaneColors::current(palette());
    // The reference stays valid while other ids are inserted, as std::map does not move its
    // elements. Render has already created this entry's state before calling.
    const auto& state = cardStates_[entry.id];
    const QString name = QStringLiteral("entryCard-%1").arg(entry.id);
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                            .arg(name, css(colors.surface)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* time = makeLabel(QStringLiteral("entryTime"), relativeTimestamp(entry.capturedAt, now),
                           paneFont(font(), 11), colors.textMuted, false);
    // Seconds are turned into whole milliseconds by rounding, since a product such as 1000.9999
    // would lose a millisecond if cut off.
    const auto captured = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround(entry.capturedAt * 1000.0)));
    time->setToolTip(QLocale().toString(captured, QLocale::ShortFormat));
    row->addWidget(time);
    if (const auto tag = outcomeTag(entry.outcome))
        row->addWidget(makeLabel(QStringLiteral("entryOutcomeTag"), *tag,
                                 paneFont(font(), 10, QFont::Medium), colors.textMuted, false));
    row->addStretch(1);
    auto* copy = makePlainButton(QStringLiteral("copyButton"),
                                 state.copied ? QStringLiteral("Copied") : QStringLiteral("Copy"),
                                 paneFont(font(), 11, QFont::Medium),
                                 state.copied ? colors.cyanText : colors.textMuted);
    copy->setIcon(style()->standardIcon(state.copied ? QStyle::SP_DialogApplyButton
                                                     : QStyle::SP_FileDialogDetailedView));
    copy->setIconSize(QSize(12, 12));
    // Captures a copy of the entry, because a refresh may replace the model's list while this card
    // is still waiting to be deleted.
    connect(copy, &QPushButton::clicked, this, [this, entry] { copyEntry(entry); });
    row->addWidget(copy);
    column->addLayout(row);

    const auto id = entry.id;
    // The toggle is written to the map by id and needs no render: the label has already changed
    // its own text, and the next rebuild starts from the stored mark.
    auto* text =
        new EntryTextLabel(QString::fromStdString(entry.text), state.expanded,
                           [this, id](bool expanded) { cardStates_[id].expanded = expanded; });
    text->setObjectName(QStringLiteral("entryText"));
    text->setFont(paneFont(font(), 13));
    text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(css(colors.textMain)));
    column->addWidget(text);
    return card;
}

// The entry lives in the click handler of a button that render removes. Deferred deletion keeps
// that handler, and so this reference, alive until the function returns.
void DictationPaneView::copyEntry(const DictationHistoryEntry& entry) {
    // Replaces whatever the clipboard held; there is nothing to report if it fails.
    QApplication::clipboard()->setText(copyText(entry));
    // Set before the render, so the rebuilt card already has the "Copied" title, icon and color.
    cardStates_[entry.id].copied = true;
    render();
    // Each press has its own reset; an earlier one is not cancelled.
    const auto id = entry.id;
    // With presses at 0 and 1000 ms, the first reset clears the mark at 1500 ms, and the second
    // finds it cleared at 2500 ms and returns without drawing.
    request_.schedule(std::chrono::milliseconds(1500), [this, id] {
        // Looked up with find, since operator[] would create a state for an entry that has been
        // removed in the meantime.
        const auto found = cardStates_.find(id);
        if (found == cardStates_.end() || !found->second.copied)
            return;
        found->second.copied = false;
        render();
    });
}

void DictationPaneView::presentClearConfirmation() {
    // The pointer is set while a confirmation is open, so further clicks do not stack a second one
    // on top.
    if (clearConfirmation_)
        return;
    // An answer is a position in the button list: 0 is "Clear history", 1 is Cancel. The dismissed
    // and default positions are both 1, so clearing takes a deliberate choice.
    clearConfirmation_ =
        ModalAlert::open({.objectName = QStringLiteral("clearConfirmation"),
                          .messageText = QStringLiteral("Clear dictation history?"),
                          .informativeText = QStringLiteral("All entries are moved to the Trash."),
                          .buttons = {{.text = QStringLiteral("Clear history"),
                                       .objectName = QStringLiteral("clearConfirmationClear"),
                                       .role = QMessageBox::DestructiveRole},
                                      {.objectName = QStringLiteral("clearConfirmationCancel"),
                                       .standard = QMessageBox::Cancel}},
                          .dismissedIndex = 1,
                          .defaultIndex = 1,
                          .title = QStringLiteral("Clear dictation history?")},
                         this, [this](int answer) {
                             // Reset for either answer and before the clearing starts; otherwise
                             // the check above would block the next confirmation.
                             clearConfirmation_ = nullptr;
                             if (answer == 0)
                                 runAndRender([this] { model_->clearHistory(); });
                         });
}

// The Fn key wins over any shortcut passed along. The fallback chord stands in for an absent
// shortcut, while an empty one is returned as it is.
QString DictationPaneView::triggerBadgeLabel(DictationTriggerMode mode,
                                             const std::optional<QString>& shortcut) {
    if (mode == DictationTriggerMode::fnKey)
        return QStringLiteral("Hold Fn");
    return shortcut ? *shortcut : QStringLiteral("Ctrl+Alt+D");
}

// For a clear with one entry left this gives "Finishing 'Clear history' — 1 entry couldn't be
// moved to the Trash yet. Sorvel keeps retrying."; 0 and 2 take "entries".
QString DictationPaneView::pendingBannerText(const DictationHistoryPendingSweep& sweep) {
    const QString operation = sweep.goal == DictationHistoryPendingSweep::Goal::disable
                                  ? QStringLiteral("Finishing 'Turn history off' \u2014 ")
                                  : QStringLiteral("Finishing 'Clear history' \u2014 ");
    return operation + QString::number(sweep.remaining) + QLatin1Char(' ') +
           (sweep.remaining == 1 ? QStringLiteral("entry") : QStringLiteral("entries")) +
           QStringLiteral(" couldn't be moved to the Trash yet. Sorvel keeps retrying.");
}

// An entry captured 5400 seconds ago is past the 3600 step but not the 86400 one, so it counts in
// hours: 5400 / 3600 is 1.5, floored to 1, which English shows as "1 hour ago".
QString DictationPaneView::relativeTimestamp(double capturedAt, double now) {
    struct Unit {
        double seconds;
        UDateRelativeUnit unit;
    };
    // The largest unit of which at least one whole step lies between the two moments.
    static constexpr Unit units[] = {
        {365 * 86400.0, UDAT_RELATIVE_YEARS}, {30 * 86400.0, UDAT_RELATIVE_MONTHS},
        {7 * 86400.0, UDAT_RELATIVE_WEEKS},   {86400.0, UDAT_RELATIVE_DAYS},
        {3600.0, UDAT_RELATIVE_HOURS},        {60.0, UDAT_RELATIVE_MINUTES},
        {1.0, UDAT_RELATIVE_SECONDS}};
    const double difference = capturedAt - now;
    const double magnitude = std::fabs(difference);
    // Under one second no step matches, so seconds remain chosen and the count is 0.
    Unit chosen = units[std::size(units) - 1];
    // The table runs from the largest unit to the smallest, so the first match is the largest that
    // fits; another order would break this.
    for (const auto& unit : units)
        if (magnitude >= unit.seconds) {
            chosen = unit;
            break;
        }
    // Rounds down, so 119 seconds is still one minute and a unit is not counted before it is
    // complete.
    const double count = std::floor(magnitude / chosen.seconds);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    // An ICU failure gives an empty string, which leaves the time label blank; the exact date in
    // its tooltip does not depend on ICU.
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    // The count has no sign; past or future is told by the direction alone. Equal moments count as
    // future.
    formatter.format(count, difference < 0 ? UDAT_DIRECTION_LAST : UDAT_DIRECTION_NEXT, chosen.unit,
                     text, status);
    if (U_FAILURE(status))
        return {};
    // Both sides hold UTF-16, so the units can be taken over as they are. The length is passed
    // because the buffer need not end in a zero, and QString makes its own copy before the ICU
    // string goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Outcomes other than this one give no value, and buildCard then adds no tag to the row.
std::optional<QString> DictationPaneView::outcomeTag(DictationOutcome outcome) {
    if (outcome == DictationOutcome::clipboardNoEditableFocus)
        return QStringLiteral("Wasn't pasted (no text field focused)");
    return std::nullopt;
}

} // namespace sorvel
