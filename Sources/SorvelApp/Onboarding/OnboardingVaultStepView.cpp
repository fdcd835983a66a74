/*
 * Edits the flow's vault draft through a path field, an output folder field and a row of template
 * buttons. The widgets are seeded from the draft once; after that each edit sends all three values
 * back to the flow together. The Choose button runs a coroutine that asks for a start folder,
 * opens the chooser, has the flow check the result and may put a question to the user. Its outcome
 * is written into the path field, so it reaches the draft the same way as typing.
 */
#include "SorvelApp/Onboarding/OnboardingVaultStepView.hpp"

#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Settings/VaultSettingsView.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"
#include "SorvelApp/Support/VaultStandInQuestion.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {
namespace {

// Lets the flow tell an unset value from a given one. Only a truly empty string counts as unset;
// text made of spaces is passed on as it is.
std::optional<QString> unlessEmpty(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Turns the template's raw value into a button title by raising its first letter, so "abc" would
// read "Abc". The emptiness test is needed because raw[0] must not be touched on an empty string.
QString templateTitle(NoteTemplate value) {
    QString raw =
        QString::fromUtf8(rawValue(value).data(), static_cast<qsizetype>(rawValue(value).size()));
    if (!raw.isEmpty())
        raw[0] = raw[0].toUpper();
    return raw;
}

} // namespace

OnboardingVaultStepView::OnboardingVaultStepView(OnboardingFlow& flow, FolderChooser chooseFolder,
                                                 QWidget* parent, ModalAlert::Runner ask)
    : QWidget(parent), flow_(flow), chooseFolder_(std::move(chooseFolder)), ask_(std::move(ask)) {
    // Empty callables are replaced here, so chooseVaultFolder can call both without testing them.
    if (!chooseFolder_)
        chooseFolder_ = &defaultFolderChooser;
    if (!ask_)
        ask_ = &ModalAlert::run;
    setObjectName(QStringLiteral("onboardingVaultStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const QFont base = font();

    layout->addWidget(ThemeStyle::label(QStringLiteral("Your Obsidian vault"),
                                        QStringLiteral("vaultTitle"), Theme::wizardText().color(),
                                        ThemeStyle::title2(base), this));
    layout->addWidget(ThemeStyle::label(
        QStringLiteral("Choose where Sorvel writes its meeting notes."),
        QStringLiteral("vaultIntro"), Theme::wizardTextMuted().color(), base, this));
    // These calls create the fields, the checking label and the button group that the code below
    // uses, so they must come before the seeding. Their order is also the order on the page.
    QPushButton* choose = buildVaultFolderSection(*layout);
    buildOutputFolderSection(*layout);
    buildTemplateSection(*layout);
    layout->addStretch(1);

    // Seeded once from the draft, whose folder is already the effective one.
    const OnboardingFlow::VaultDraft draft = flow_.vaultDraft();
    pathField_->setText(draft.path.value_or(QString()));
    outputField_->setText(draft.outputFolder.value_or(QString()));
    // Button ids are the template's enum values. button() returns null for an unknown id, so the
    // draft's template has to be one of allNoteTemplates.
    templates_->button(static_cast<int>(draft.noteTemplate))->setChecked(true);

    // Connected only after the seeding. Otherwise setting the path would push a draft at once,
    // with the output folder still empty and no template checked.
    connect(pathField_, &QLineEdit::textChanged, this, &OnboardingVaultStepView::pushDraft);
    connect(outputField_, &QLineEdit::textChanged, this, &OnboardingVaultStepView::pushDraft);
    // A switch in an exclusive group toggles two buttons, the old one off and the new one on. Only
    // the second is acted on, so each switch is handled once.
    connect(templates_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            templateChanged(static_cast<NoteTemplate>(id));
    });
    // The returned task is dropped on purpose-neutral terms: a QCoro task starts at once and runs
    // on without its handle, which is why the coroutine guards against the page's deletion itself.
    connect(choose, &QPushButton::clicked, this, [this] { chooseVaultFolder(); });
    checking_->setVisible(flow_.isCheckingVault());
    connect(&flow_, &OnboardingFlow::isCheckingVaultChanged, this,
            [this] { checking_->setVisible(flow_.isCheckingVault()); });
}

// Returns the box as the parent for the group's controls and the column as the place to lay them
// out beneath the caption.
std::pair<QWidget*, QVBoxLayout*> OnboardingVaultStepView::addGroup(QVBoxLayout& layout,
                                                                    const QString& caption,
                                                                    const QString& name) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(ThemeStyle::label(caption, name, Theme::wizardTextMuted().color(),
                                        ThemeStyle::caption(font()), box));
    layout.addWidget(box);
    return {box, column};
}

// Hands the Choose button back because no member keeps it; the constructor connects it once the
// fields are seeded.
QPushButton* OnboardingVaultStepView::buildVaultFolderSection(QVBoxLayout& layout) {
    auto [vaultBox, vaultColumn] =
        addGroup(layout, QStringLiteral("Vault folder"), QStringLiteral("vaultFolderCaption"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    pathField_ = new QLineEdit(vaultBox);
    pathField_->setObjectName(QStringLiteral("vaultPathField"));
    pathField_->setPlaceholderText(QStringLiteral("/path/to/YourVault"));
    row->addWidget(pathField_, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), vaultBox);
    choose->setObjectName(QStringLiteral("chooseVaultButton"));
    choose->setAutoDefault(false);
    row->addWidget(choose);
    vaultColumn->addLayout(row);
    checking_ =
        ThemeStyle::label(QString::fromUtf8(VaultSettingsView::checkingVaultText),
                          QStringLiteral("vaultPathChecking"), Theme::wizardTextMuted().color(),
                          ThemeStyle::caption(font()), vaultBox);
    vaultColumn->addWidget(checking_);
    return choose;
}

void OnboardingVaultStepView::buildOutputFolderSection(QVBoxLayout& layout) {
    auto [outputBox, outputColumn] =
        addGroup(layout, QStringLiteral("Output folder inside the vault"),
                 QStringLiteral("outputFolderCaption"));
    outputField_ = new QLineEdit(outputBox);
    outputField_->setObjectName(QStringLiteral("outputFolderField"));
    outputField_->setPlaceholderText(QStringLiteral("Meetings"));
    outputColumn->addWidget(outputField_);
}

void OnboardingVaultStepView::buildTemplateSection(QVBoxLayout& layout) {
    auto [templateBox, templateColumn] =
        addGroup(layout, QStringLiteral("Note template"), QStringLiteral("noteTemplateCaption"));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    templates_ = new QButtonGroup(templateBox);
    templates_->setExclusive(true);
    for (NoteTemplate value : allNoteTemplates) {
        auto* segment = new QPushButton(templateTitle(value), templateBox);
        segment->setObjectName(QStringLiteral("template.") +
                               QString::fromUtf8(rawValue(value).data(),
                                                 static_cast<qsizetype>(rawValue(value).size())));
        ThemeStyle::makeSegment(*segment);
        segment->setAccessibleName(QStringLiteral("Template"));
        // The enum value serves as the id, so chosenTemplate can cast checkedId() straight back.
        templates_->addButton(segment, static_cast<int>(value));
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    templateColumn->addLayout(segments);
}

std::optional<QString> OnboardingVaultStepView::defaultFolderChooser(QWidget* parent,
                                                                     const QString& typedPath) {
    return VaultSettingsView::runFolderDialog(
        parent, {.acceptLabel = QStringLiteral("Choose Vault"), .startFolder = typedPath});
}

// The constructor pushes nothing, so showing the page is what hands the seeded values to the flow,
// even if the user edits nothing.
void OnboardingVaultStepView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    pushDraft();
}

// Relies on a checked button, which the constructor ensures before anything can call this;
// checkedId() is -1 when there is none.
NoteTemplate OnboardingVaultStepView::chosenTemplate() const {
    return static_cast<NoteTemplate>(templates_->checkedId());
}

void OnboardingVaultStepView::pushDraft() {
    flow_.setVault(unlessEmpty(pathField_->text()), unlessEmpty(outputField_->text()),
                   chosenTemplate());
}

void OnboardingVaultStepView::templateChanged(NoteTemplate chosen) {
    // The push comes first so that the draft read back below already reflects the new template. A
    // folder the user has typed is left alone, and the field stays empty if the flow has none to
    // offer.
    pushDraft();
    if (outputField_->text().isEmpty() && chosen == NoteTemplate::varnistel) {
        // Filling the field is an edit of its own, pushed like any other.
        if (const auto folder = flow_.vaultDraft().outputFolder)
            outputField_->setText(*folder);
    }
}

// The page may be deleted whenever this is suspended or a modal dialog runs its event loop, for
// instance by a step change. Therefore self is tested after each await and each dialog, before any
// member is used again. An early return leaves the path field as it was.
QCoro::Task<> OnboardingVaultStepView::chooseVaultFolder() {
    QPointer<OnboardingVaultStepView> self(this);
    // Asked on a worker, like the folder chosen: a share that does not answer must not hold the
    // window. A newer choice (typing, Choose… again) drops an answer still awaited.
    auto starting = flow_.vaultDialogStart(pathField_->text());
    const std::optional<QString> start = co_await starting;
    if (!self || !start)
        co_return;
    const auto chosen = chooseFolder_(this, *start);
    if (!self || !chosen)
        co_return;
    auto checking = flow_.checkVaultChoice(*chosen);
    const OnboardingFlow::VaultChoiceCheck check = co_await checking;
    // A superseded check belongs to a choice that a newer one has replaced, so its result must not
    // overwrite the field.
    if (!self || check.superseded)
        co_return;
    if (check.warning) {
        const bool taken =
            VaultStandInQuestion::takesFolder(ask_(VaultStandInQuestion::request(*check.warning)));
        if (!self)
            co_return;
        // "Keep Waiting" keeps the path all the same, as the vault Sorvel waits for: nothing is
        // learned from the bare folder, and the drive is the vault once it is mounted there.
        flow_.answerVaultQuestion(*chosen, taken);
    }
    // Setting the text emits textChanged, which pushes the draft, so any answer given above is
    // recorded before the path arrives as an edit. If the field already holds this path, no signal
    // is emitted and nothing is pushed.
    pathField_->setText(*chosen);
}

} // namespace sorvel
