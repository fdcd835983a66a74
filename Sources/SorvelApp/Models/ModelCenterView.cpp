/*
 * Builds the speech-model page once and then keeps it current from the view model. The constructor
 * creates the sections and one card per selectable model, then connects the view model's change
 * signals to render(), which rewrites texts, icons, visibility and enabled states without creating
 * widgets. Clicks go straight to the view model, and their effects return through those same
 * signals, so the widgets are never the source of any state. The build functions have to run
 * before the first render(), which uses the widget pointers they store.
 */
#include "SorvelApp/Models/ModelCenterView.hpp"

#include "SorvelApp/Models/ModelDownloadSize.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sorvel {

namespace {

// Used both for the pixmaps and for the fixed size of their labels, so the two have to stay equal.
constexpr int iconSize = 16;

// Writes the colour in style sheet form, with opacity from 0 to 1 scaled to an alpha of 0 to 255:
// 0.08 gives 20.4 and so 20, 0.6 gives 153. The colour's own alpha is ignored.
QString rgba(QColor color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(static_cast<int>(std::lround(opacity * 255)));
}

// Taken from the palette instead of a fixed value, so the accent matches the desktop theme;
// secondaryColor() does the same for muted text.
QColor accentColor(const QWidget* widget) {
    return widget->palette().color(QPalette::Highlight);
}

QColor secondaryColor(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

QLabel* textLabel(const QString& objectName, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text stops QLabel from guessing the format: a status message containing something like
    // <b> is shown as written and not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// WindowText is the role a QLabel draws its text with. Changing the palette rather than setting a
// style sheet leaves the label's font and other colours as they were.
void useSecondaryColour(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(label));
    label->setPalette(palette);
}

// Scales the font the widget has now, so a second call would scale the scaled size again: 10 pt at
// 0.85 is 8.5 pt. The font must be sized in points, as pointSizeF() is -1 for one sized in pixels.
// Leaving out bold switches bold off.
void scaleFont(QWidget* widget, double factor, bool bold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

// The parent must not be null here, because the standard icon is taken from its style.
QLabel* iconLabel(const QString& objectName, QStyle::StandardPixmap symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setPixmap(parent->style()->standardIcon(symbol).pixmap(iconSize, iconSize));
    label->setFixedSize(iconSize, iconSize);
    return label;
}

QFrame* roundedBox(const QString& objectName, const QString& fill, const QString& border,
                   int radius, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    // The rule is bound to the object name because QLabel is a QFrame too: a plain QFrame selector
    // would draw the fill and border around every label in the box. The three strings are replaced
    // in a single arg() call and the radius then fills the remaining %4.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3; border-radius: "
                                        "%4px; }")
                             .arg(objectName, fill, border)
                             .arg(radius));
    return frame;
}

} // namespace

// The view model is held by reference and must outlive the view.
ModelCenterView::ModelCenterView(ModelCenterViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("modelCenterView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("modelCenterScroll"));
    // The content follows the viewport's width, so the wrapped labels reflow when the window is
    // resized; with the horizontal scroll bar off, the page scrolls only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("modelCenterContent"));
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("modelCenterColumn"));
    // The column takes nearly all the width, 100 parts against 1 on each side, until it reaches
    // this maximum; the two stretches then share the rest equally. In a viewport 1000 pixels wide
    // the column is 720 with 140 on either side.
    column->setMaximumWidth(720);
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);

    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(24, 24, 24, 24);
    sections->setSpacing(18);
    sections->addWidget(buildHeader());
    sections->addWidget(statusBox_ = buildStatusBox());
    sections->addWidget(busyNotice_ = buildBusyNotice());
    for (const WhisperModel card : ModelCenterViewModel::selectableModels()) {
        // Keyed by the model's case, from which render() can build the WhisperModel again when it
        // walks the map.
        cards_[card.modelCase()] = buildCard(card);
        sections->addWidget(cards_[card.modelCase()].frame);
    }
    sections->addWidget(legacyCard_ = buildLegacyCard());
    auto* footer = textLabel(
        QStringLiteral("footer"),
        QStringLiteral("Download sizes are approximate and are not RAM requirements. Installed "
                       "files are reused. Preparation checks the tokenizer and optimizes for this "
                       "computer; it can take longer after a system update. No model is "
                       "automatically deleted when you switch."),
        column);
    scaleFont(footer, 0.85);
    useSecondaryColour(footer);
    sections->addWidget(footer);
    // Takes up the spare height, so that on a tall window the sections stay together at the top
    // instead of spreading out.
    sections->addStretch(1);
    scroll->setWidget(content);
    // The host's ground shows through (the main window paints it); setWidget turned filling on.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    // All of these lead to the same full render(), so it doesn't matter in which order the view
    // model announces related changes; the last one leaves the page right. They can share one list
    // because the signals have the same signature.
    for (auto signal :
         {&ModelCenterViewModel::isPreparingChanged, &ModelCenterViewModel::isCancellingChanged,
          &ModelCenterViewModel::preparingModelChanged,
          &ModelCenterViewModel::preparationStateChanged,
          &ModelCenterViewModel::errorMessageChanged, &ModelCenterViewModel::installedModelsChanged,
          &ModelCenterViewModel::revisionChanged})
        connect(&model_, signal, this, &ModelCenterView::render);
    // Fills in what the build functions left blank, such as the recommendation, and hides the
    // sections that don't apply yet.
    render();
}

// Apart from the recommendation the header is fixed text, so recommendation_ is the one widget
// here that is kept for render().
QWidget* ModelCenterView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("modelCenterHeader"));
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(
        iconLabel(QStringLiteral("speechModelsSymbol"), QStyle::SP_MediaVolume, header));
    auto* titleLabel =
        textLabel(QStringLiteral("speechModelsTitle"), QStringLiteral("Speech models"), header);
    scaleFont(titleLabel, 1.4, true);
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);

    auto* headline =
        textLabel(QStringLiteral("speechModelsHeadline"),
                  QStringLiteral("Choose the balance that suits your computer."), header);
    scaleFont(headline, 1.0, true);
    layout->addWidget(headline);

    auto* explanation =
        textLabel(QStringLiteral("speechModelsExplanation"),
                  QStringLiteral("Meeting and dictation audio is transcribed on this computer. "
                                 "These models are separate from optional Claude text summaries."),
                  header);
    useSecondaryColour(explanation);
    layout->addWidget(explanation);

    auto* box = roundedBox(QStringLiteral("recommendationBox"), rgba(accentColor(this), 0.08),
                           QStringLiteral("none"), 10, header);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    recommendation_ = textLabel(QStringLiteral("recommendation"), QString(), box);
    boxLayout->addWidget(recommendation_);
    layout->addWidget(box);
    return header;
}

// Holds two progress displays: a bar with a percentage for downloads, and an indeterminate bar for
// phases without a known fraction. render() shows at most one of them, and the whole box only when
// there is a status text.
QFrame* ModelCenterView::buildStatusBox() {
    auto* box = roundedBox(QStringLiteral("statusBox"), rgba(secondaryColor(this), 0.08),
                           QStringLiteral("none"), 10, this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* textRow = new QHBoxLayout;
    statusIcon_ = new QLabel(box);
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    statusIcon_->setFixedSize(iconSize, iconSize);
    textRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusText_ = textLabel(QStringLiteral("statusText"), QString(), box);
    textRow->addWidget(statusText_, 1);
    layout->addLayout(textRow);

    downloadProgress_ = new QProgressBar(box);
    downloadProgress_->setObjectName(QStringLiteral("downloadProgress"));
    // A thousand steps let the bar move in tenths of a percent, finer than the whole percentages
    // in the label: 0.4567 is step 457.
    downloadProgress_->setRange(0, 1000);
    downloadProgress_->setTextVisible(false);
    layout->addWidget(downloadProgress_);
    downloadPercent_ = new QLabel(box);
    downloadPercent_->setObjectName(QStringLiteral("downloadPercent"));
    QFont digits = downloadPercent_->font();
    // Digits of equal width keep the text from shifting sideways as the percentage counts up. The
    // style hint guides the choice of a substitute if the named family isn't found.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    digits.setPointSizeF(digits.pointSizeF() * 0.85);
    downloadPercent_->setFont(digits);
    layout->addWidget(downloadPercent_);

    spinner_ = new QProgressBar(box);
    spinner_->setObjectName(QStringLiteral("preparationSpinner"));
    // An empty range of 0 to 0 is how QProgressBar is told to show a busy animation instead of a
    // value.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(80, 8);
    layout->addWidget(spinner_);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel preparation"), box);
    cancelButton_->setObjectName(QStringLiteral("cancelPreparationButton"));
    // Only asks for the cancellation. The button stays until the view model reports that the
    // preparation has ended.
    connect(cancelButton_, &QPushButton::clicked, &model_,
            &ModelCenterViewModel::cancelPreparation);
    layout->addWidget(cancelButton_, 0, Qt::AlignLeft);

    // The text never changes; render() shows it only after a preparation ended with an error.
    retryHint_ = textLabel(QStringLiteral("retryHint"),
                           QStringLiteral("Choose a model below to retry. Your previous selection "
                                          "stays active until preparation succeeds."),
                           box);
    scaleFont(retryHint_, 0.85);
    useSecondaryColour(retryHint_);
    layout->addWidget(retryHint_);
    return box;
}

// Tells the user why the cards' buttons are disabled while other work occupies the pipeline.
QWidget* ModelCenterView::buildBusyNotice() {
    auto* notice = new QWidget(this);
    notice->setObjectName(QStringLiteral("busyNotice"));
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iconLabel(QStringLiteral("busyNoticeSymbol"), QStyle::SP_MediaPause, notice),
                      0, Qt::AlignTop);
    auto* text = textLabel(QStringLiteral("busyNoticeText"),
                           QStringLiteral("Model changes are available when recording and "
                                          "processing have finished."),
                           notice);
    useSecondaryColour(text);
    layout->addWidget(text, 1);
    return notice;
}

// Creates the widgets of one model. Title, detail and size are fixed here, while the install mark,
// button texts and border depend on the current state, are set by renderCard() and are therefore
// kept in the Card.
ModelCenterView::Card ModelCenterView::buildCard(WhisperModel model) {
    // Appended to the object names below to make them unique per model. renderCard() depends on
    // that, as it uses the frame's name as the style sheet selector.
    const QString id =
        QString::fromUtf8(model.rawValue().data(), static_cast<qsizetype>(model.rawValue().size()));
    Card card;
    card.frame = new QFrame(this);
    card.frame->setObjectName(QStringLiteral("modelCard_") + id);
    auto* layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    auto* titleLabel =
        textLabel(QStringLiteral("modelTitle_") + id, ModelCenterView::title(model), card.frame);
    scaleFont(titleLabel, 1.0, true);
    titleRow->addWidget(titleLabel, 1, Qt::AlignTop);
    card.installIcon = new QLabel(card.frame);
    card.installIcon->setObjectName(QStringLiteral("installIcon_") + id);
    card.installIcon->setFixedSize(iconSize, iconSize);
    titleRow->addWidget(card.installIcon, 0, Qt::AlignTop);
    card.installText = new QLabel(card.frame);
    card.installText->setObjectName(QStringLiteral("installMark_") + id);
    scaleFont(card.installText, 0.85);
    useSecondaryColour(card.installText);
    titleRow->addWidget(card.installText, 0, Qt::AlignTop);
    layout->addLayout(titleRow);

    auto* detailLabel =
        textLabel(QStringLiteral("modelDetail_") + id, ModelCenterView::detail(model), card.frame);
    useSecondaryColour(detailLabel);
    layout->addWidget(detailLabel);
    auto* sizeLabel =
        textLabel(QStringLiteral("modelSize_") + id, ModelCenterView::sizeText(model), card.frame);
    scaleFont(sizeLabel, 0.85);
    useSecondaryColour(sizeLabel);
    layout->addWidget(sizeLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    card.meetings = new QPushButton(card.frame);
    card.meetings->setObjectName(QStringLiteral("meetingsButton_") + id);
    card.dictation = new QPushButton(card.frame);
    card.dictation->setObjectName(QStringLiteral("dictationButton_") + id);
    // Both buttons run the same handler and differ only in the use passed on. The init-capture use
    // = use copies the value, since C++17 doesn't allow a structured binding to be captured by its
    // plain name.
    for (auto [button, use] : {std::pair{card.meetings, ModelUse::meetings},
                               std::pair{card.dictation, ModelUse::dictation}}) {
        // The task runs on by itself; its outcome arrives through the view model.
        connect(button, &QPushButton::clicked, this,
                [this, model, use = use] { (void)model_.prepareAndActivate(model, use); });
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Keeps both buttons at their natural width on the left.
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

// Explains a dictation choice that is still turbo. The content is fixed; render() only switches
// the card's visibility.
QFrame* ModelCenterView::buildLegacyCard() {
    auto* card = roundedBox(QStringLiteral("legacyDictationCard"), rgba(secondaryColor(this), 0.06),
                            QStringLiteral("none"), 12, this);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(
        iconLabel(QStringLiteral("legacyDictationSymbol"), QStyle::SP_DialogApplyButton, card));
    auto* titleLabel = textLabel(QStringLiteral("legacyDictationTitle"),
                                 QStringLiteral("Legacy dictation model"), card);
    scaleFont(titleLabel, 1.0, true);
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);
    auto* text = textLabel(
        QStringLiteral("legacyDictationText"),
        QStringLiteral("Your existing turbo variant remains selected for dictation. It uses the "
                       "same OpenAI checkpoint family as Production, with a different compression "
                       "variant. Choose a model above when you want to change it."),
        card);
    useSecondaryColour(text);
    layout->addWidget(text);
    auto* sizeLabel = textLabel(QStringLiteral("legacyDictationSize"),
                                ModelCenterView::sizeText(WhisperModel::turbo) +
                                    QStringLiteral(". Existing files are kept."),
                                card);
    scaleFont(sizeLabel, 0.85);
    layout->addWidget(sizeLabel);
    return card;
}

// Asks for fresh data at every showing rather than once at construction; what has changed comes
// back through the signals connected to render().
void ModelCenterView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refresh();
}

// Recomputes the whole page from the view model and keeps nothing between calls, so it may run as
// often as needed. A new piece of state has to be read here, and its change signal connected in
// the constructor.
void ModelCenterView::render() {
    const bool preparing = model_.isPreparing();
    const bool busy = model_.pipelineIsBusy();
    recommendation_->setText(model_.recommendation());

    const auto status = model_.statusText();
    statusBox_->setVisible(status.has_value());
    if (status) {
        statusText_->setText(*status);
        // An error message picks the warning icon, otherwise the status is plain information. The
        // accessible name follows the same test, as a screen reader can't read the pixmap.
        const auto symbol =
            model_.errorMessage() ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
        statusIcon_->setPixmap(style()->standardIcon(symbol).pixmap(iconSize, iconSize));
        statusIcon_->setAccessibleName(model_.errorMessage() ? QStringLiteral("Warning")
                                                             : QStringLiteral("Information"));
    }
    // Has a value only during a download with a usable fraction. While preparing, that decides
    // between the bar with its percentage and the spinner, so exactly one of them is shown.
    const auto fraction = progressValue(model_.preparationState());
    downloadProgress_->setVisible(preparing && fraction.has_value());
    downloadPercent_->setVisible(preparing && fraction.has_value());
    if (fraction) {
        // For a fraction of 0.4567 the bar is set to 457 and the label reads "46% downloaded".
        downloadProgress_->setValue(static_cast<int>(std::lround(*fraction * 1000)));
        downloadPercent_->setText(percentText(*fraction));
    }
    spinner_->setVisible(preparing && !fraction.has_value());
    cancelButton_->setVisible(preparing);
    // Stays visible but disabled once cancelling has begun, so the same preparation can't be
    // cancelled twice from here.
    cancelButton_->setEnabled(!model_.isCancelling());
    retryHint_->setVisible(!preparing && model_.errorMessage().has_value());

    // Held back during a preparation, which already has its own progress display and Cancel button
    // on the page.
    busyNotice_->setVisible(busy && !preparing);
    for (auto& [modelCase, card] : cards_)
        renderCard(WhisperModel(modelCase), card, preparing, busy);
    // Depends on the dictation choice alone; a turbo selection for meetings doesn't bring the card
    // up.
    legacyCard_->setVisible(model_.selectedDictationModel() == WhisperModel::turbo);
}

// One model can be selected for both uses, for one or for neither. The card is highlighted if
// either applies, while each button reflects only its own use.
void ModelCenterView::renderCard(WhisperModel model, Card& card, bool preparing, bool busy) {
    const bool forMeetings = model_.selectedMeetingModel() == model;
    const bool forDictation = model_.selectedDictationModel() == model;
    const bool installed = model_.installedModels().contains(model);
    card.installText->setText(installed ? QStringLiteral("Installed")
                                        : QStringLiteral("Download needed"));
    card.installIcon->setPixmap(
        style()
            ->standardIcon(installed ? QStyle::SP_DriveHDIcon : QStyle::SP_ArrowDown)
            .pixmap(iconSize, iconSize));
    const QString border = forMeetings || forDictation ? rgba(accentColor(this), 0.6)
                                                       : rgba(secondaryColor(this), 0.22);
    // The complete rule is set again each time, because setStyleSheet() replaces the previous one;
    // this also picks up the palette's current colours.
    card.frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
            .arg(card.frame->objectName(), palette().color(QPalette::Window).name(), border));
    // Records the highlight as a readable property. The style sheet above doesn't select on it;
    // the visible difference is the border colour.
    card.frame->setProperty("active", forMeetings || forDictation);
    renderButton(card.meetings, model, ModelUse::meetings, forMeetings);
    renderButton(card.dictation, model, ModelUse::dictation, forDictation);
    // The button of the model already in use stays enabled as well, so that it can be prepared
    // again.
    card.meetings->setEnabled(!preparing && !busy);
    card.dictation->setEnabled(!preparing && !busy);
}

void ModelCenterView::renderButton(QPushButton* button, WhisperModel model, ModelUse use,
                                   bool active) {
    button->setText(buttonText(use, active));
    button->setIcon(
        style()->standardIcon(active ? QStyle::SP_DialogApplyButton : QStyle::SP_ArrowDown));
    // The visible text is the same on each card, so the accessible name adds the model's title to
    // tell the buttons apart.
    button->setAccessibleName(accessibleName(model, use, active));
}

// The switch has no default, which lets the compiler warn when a new case is added without a
// title; the return after it covers a value outside the enumeration.
QString ModelCenterView::title(WhisperModel model) {
    switch (model.modelCase()) {
    case WhisperModel::Case::production:
        return QStringLiteral("Production · Accuracy");
    case WhisperModel::Case::tiny:
        return QStringLiteral("Tiny");
    case WhisperModel::Case::base:
        return QStringLiteral("Base · Lightest");
    case WhisperModel::Case::small:
        return QStringLiteral("Small · Balanced");
    case WhisperModel::Case::turbo:
        return QStringLiteral("Legacy dictation");
    }
    return {};
}

// Tiny and turbo share one general sentence, while the other three have a description of their
// own.
QString ModelCenterView::detail(WhisperModel model) {
    switch (model.modelCase()) {
    case WhisperModel::Case::production:
        return QStringLiteral("The strongest recognition option in this catalog, especially for "
                              "difficult speech. Uses more resources than Base or Small.");
    case WhisperModel::Case::base:
        return QStringLiteral("Lower resource use. A useful option for short, clear speech when "
                              "memory is limited; review names and difficult audio carefully.");
    case WhisperModel::Case::small:
        return QStringLiteral("A middle ground between resource use and recognition quality. A "
                              "sensible starting point on a computer with less memory.");
    case WhisperModel::Case::tiny:
    case WhisperModel::Case::turbo:
        return QStringLiteral("Multilingual local transcription.");
    }
    return {};
}

// Used by both the model cards and the legacy card, so the wording of sizes is the same throughout
// the page.
QString ModelCenterView::sizeText(WhisperModel model) {
    return QStringLiteral("Approximate download: ") + ModelDownloadSize::text(model);
}

// Returns nullopt for any state other than a download with a finite fraction, which render() takes
// as "show the spinner". The finite check has to come before the clamp: NaN would pass through
// std::clamp unchanged and has no meaningful whole-number value. Finite values outside the range
// are pulled in, so 1.2 becomes 1 and -0.1 becomes 0.
std::optional<double>
ModelCenterView::progressValue(const std::optional<ModelPreparationState>& state) {
    if (!state || state->kind != ModelPreparationState::Kind::downloading ||
        !std::isfinite(state->fraction))
        return std::nullopt;
    return std::clamp(state->fraction, 0.0, 1.0);
}

// Expects a fraction already limited by progressValue(): negative values are raised to 0 here, but
// nothing caps the top. 0.125 is 12.5 percent and shows as "13% downloaded".
QString ModelCenterView::percentText(double clampedFraction) {
    // std::round rounds halves away from zero.
    const auto percent = static_cast<long>(std::round(std::max(0.0, clampedFraction) * 100));
    return QString::number(percent) + QStringLiteral("% downloaded");
}

// The raw value of the use becomes part of the label, so changing it changes what the user reads.
// An active model offers "Prepare for" because it is already selected and can only be prepared
// again.
QString ModelCenterView::buttonText(ModelUse use, bool active) {
    return (active ? QStringLiteral("Prepare for ") : QStringLiteral("Use for ")) + rawValue(use);
}

// Puts the title between the verb and the use, so an inactive Base card's button begins "Use Base
// · Lightest model for".
QString ModelCenterView::accessibleName(WhisperModel model, ModelUse use, bool active) {
    return (active ? QStringLiteral("Prepare current") : QStringLiteral("Use")) +
           QStringLiteral(" ") + title(model) + QStringLiteral(" model for ") + rawValue(use);
}

} // namespace sorvel
