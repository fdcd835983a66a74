/*
 * Builds the wizard page where the user picks the meeting speech model and has it prepared, and
 * keeps its widgets in step with the flow. Choices and button clicks go out to the flow as calls;
 * results come back through its change signals, each of which redraws the page from the flow's
 * current values. The page's own state is the selected model, which decides the picker's rows and
 * which model a click prepares. Redrawing leaves that selection and the rows alone.
 */
#include "SorvelApp/Onboarding/OnboardingModelStepView.hpp"

#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace sorvel {

// The flow is held by reference, so it must outlive the page. Labels whose text depends on the
// flow start empty here and get their content from the render call that ends the constructor.
OnboardingModelStepView::OnboardingModelStepView(OnboardingFlow& flow, QWidget* parent)
    : QWidget(parent), flow_(flow),
      // While preparing, the picker shows the model being prepared (it is locked meanwhile).
      selected_(flow.isPreparingModel() && flow.attemptedModel() ? *flow.attemptedModel()
                                                                 : flow.selectedModel()) {
    setObjectName(QStringLiteral("onboardingModelStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const QFont base = font();

    layout->addWidget(ThemeStyle::label(QStringLiteral("Choose a local speech model"),
                                        QStringLiteral("modelTitle"), Theme::wizardText().color(),
                                        ThemeStyle::title2(base), this));
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Start with a smaller model if your computer is short "
                       "on memory. You can prepare and change meeting and "
                       "dictation models later in Models."),
        QStringLiteral("modelIntro"), Theme::wizardTextMuted().color(), base, this));

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel =
        ThemeStyle::label(QStringLiteral("Meeting model"), QStringLiteral("modelPickerLabel"),
                          Theme::wizardText().color(), base, this);
    pickerLabel->setWordWrap(false);
    pickerRow->addWidget(pickerLabel);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("meetingModelPicker"));
    // The buddy link ties the label to the combo box, so assistive tools can name the picker by
    // it.
    pickerLabel->setBuddy(picker_);
    pickerRow->addWidget(picker_, 1);
    layout->addLayout(pickerRow);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("modelProgress"));
    progress_->setTextVisible(false);
    layout->addWidget(progress_);

    auto* captionRow = new QHBoxLayout;
    captionSymbol_ = new QLabel(this);
    captionSymbol_->setObjectName(QStringLiteral("modelCaptionSymbol"));
    captionRow->addWidget(captionSymbol_);
    caption_ = ThemeStyle::label(QString(), QStringLiteral("modelCaption"),
                                 Theme::wizardText().color(), ThemeStyle::headline(base), this);
    captionRow->addWidget(caption_, 1);
    layout->addLayout(captionRow);

    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Preparation checks the model and tokenizer and loads them once. It can "
                       "take a while and may need a download. Download size is not the amount of "
                       "RAM used. Complete cached files are reused on later launches."),
        QStringLiteral("modelExplanation"), Theme::wizardTextMuted().color(),
        ThemeStyle::callout(base), this));

    error_ = ThemeStyle::label(QString(), QStringLiteral("modelError"),
                               Theme::wizardError().color(), ThemeStyle::callout(base), this);
    layout->addWidget(error_);

    auto* buttonRow = new QHBoxLayout;
    prepareButton_ = new QPushButton(this);
    prepareButton_->setObjectName(QStringLiteral("prepareModelButton"));
    ThemeStyle::makeProminent(*prepareButton_);
    buttonRow->addWidget(prepareButton_);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch(1);

    // Needs picker_ and selected_ to be set already; render only enables or disables the picker
    // and never fills it.
    rebuildPicker();
    // activated() is the user's choice only, never a change made by the page itself.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // Each row carries the model's raw value as its item data, so the choice is read from
        // there and not from the title or the row number. A value that names no model gives
        // nothing and is ignored, as is choosing the current model again.
        const auto chosen =
            WhisperModel::fromRawValue(picker_->itemData(index).toString().toStdString());
        if (!chosen || *chosen == selected_)
            return;
        selected_ = *chosen;
        // Rebuilding with the new selection drops the tiny or turbo row once the user has moved
        // away from it.
        rebuildPicker();
        flow_.selectModelDraft(selected_);
    });
    connect(prepareButton_, &QPushButton::clicked, this, &OnboardingModelStepView::prepare);
    // These signals share one member-pointer type, which lets a single list hold them. Download
    // progress needs no connection of its own, because render takes the fraction from the
    // preparation state.
    for (auto signal :
         {&OnboardingFlow::isPreparingModelChanged, &OnboardingFlow::modelPreparationStateChanged,
          &OnboardingFlow::modelDownloadErrorChanged, &OnboardingFlow::attemptedModelChanged,
          &OnboardingFlow::readyModelChanged})
        connect(&flow_, signal, this, &OnboardingModelStepView::render);
    // The flow signals changes only, so the state it already has, such as a preparation still
    // running, must be drawn once here.
    render();
}

// Tiny and turbo are listed only while selected, so the current model has a row to show without
// being offered otherwise. With tiny selected there are four rows; after a switch to base there
// are three, and tiny can no longer be picked.
std::vector<std::pair<QString, WhisperModel>> OnboardingModelStepView::rows(WhisperModel selected) {
    std::vector<std::pair<QString, WhisperModel>> result = {
        {QStringLiteral("Production · accuracy first"), WhisperModel::production},
        {QStringLiteral("Small · a lighter balance"), WhisperModel::small},
        {QStringLiteral("Base · the lightest option"), WhisperModel::base},
    };
    if (selected == WhisperModel::tiny)
        result.emplace_back(QStringLiteral("Tiny · test model"), WhisperModel::tiny);
    if (selected == WhisperModel::turbo)
        result.emplace_back(QStringLiteral("Legacy turbo"), WhisperModel::turbo);
    return result;
}

void OnboardingModelStepView::rebuildPicker() {
    // Clearing and refilling moves the current index several times; the blocker keeps those steps
    // from being signalled as changes.
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    for (const auto& [title, model] : rows(selected_)) {
        // The length is passed along with the data, so the conversion does not rely on a
        // terminating zero.
        picker_->addItem(title, QString::fromUtf8(model.rawValue().data(),
                                                  static_cast<qsizetype>(model.rawValue().size())));
        // The row just added is the last one, hence count minus one.
        if (model == selected_)
            picker_->setCurrentIndex(picker_->count() - 1);
    }
}

// Sets every changing property on each call, in both directions, so it can run after any signal
// and in any order without leftovers from an earlier state.
void OnboardingModelStepView::render() {
    const bool preparing = flow_.isPreparingModel();
    picker_->setEnabled(!preparing);
    progress_->setVisible(preparing);
    const auto state = flow_.modelPreparationState();
    // Only a download has a fraction to show. It is scaled to thousandths: 0.4567 becomes 457,
    // while 1.3 is clamped to 1 and fills the bar at 1000.
    if (state && state->kind == ModelPreparationState::Kind::downloading) {
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(
            std::lround(OnboardingFlow::clampedProgress(state->fraction) * 1000.0)));
        // Lifts the 120-pixel limit that the busy form may have left from an earlier call.
        progress_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        // A busy indicator, kept small.
        progress_->setRange(0, 0);
        progress_->setMaximumWidth(120);
    }
    const bool ready = flow_.modelReady();
    SymbolPainter::apply(*captionSymbol_,
                         ready ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("cpu"),
                         18, ready ? Theme::accent().color() : Theme::wizardText().color());
    caption_->setText(flow_.modelPreparationCaption());
    const auto error = flow_.modelDownloadError();
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
    prepareButton_->setEnabled(!preparing);
    // A running preparation takes precedence over an error, so "Try again" appears only once
    // nothing is running.
    if (preparing)
        prepareButton_->setText(QStringLiteral("Preparing…"));
    else if (error)
        prepareButton_->setText(QStringLiteral("Try again"));
    else
        prepareButton_->setText(QStringLiteral("Prepare model"));
}

// Prepares the page's own selection. The coroutine starts at once and runs on after its task is
// discarded; no stop token is passed, so this page cannot cancel it.
void OnboardingModelStepView::prepare() {
    // Untracked: the flow ignores a second start and outlives this page.
    flow_.startModelDownload(selected_);
}

} // namespace sorvel
