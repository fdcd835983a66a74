#include "SorvelApp/Settings/VaultSettingsView.hpp"

#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Settings/PathFieldCommitter.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/ProcMountInfoMonitor.hpp"
#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelApp/Support/VaultStandInQuestion.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

std::optional<std::string> optionalText(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}

QString templateTitle(NoteTemplate value) {
    QString raw = QString::fromLatin1(rawValue(value).data(), rawValue(value).size());
    return raw.left(1).toUpper() + raw.mid(1);
}

QString withoutTrailingSeparators(const QString& path) {
    return QString::fromStdString(sorvel::withoutTrailingSeparators(path.toStdString()));
}

// A refusal's promise to add the waiting notes once the vault is back, kept only while notes
// wait for it: "Mount it." says all there is to do otherwise.
QString withoutWaitingNotesPromise(QString reason) {
    reason.replace(QStringLiteral(" and Sorvel adds the waiting notes."), QStringLiteral("."));
    return reason;
}

QPushButton* button(const QString& objectName, const QString& title,
                    const QString& accessibleName = {}) {
    auto* result = new QPushButton(title);
    result->setObjectName(objectName);
    if (!accessibleName.isEmpty())
        result->setAccessibleName(accessibleName);
    return result;
}

} // namespace

std::optional<QString>
VaultSettingsView::defaultWatchFolderPath(const std::optional<QString>& vaultPath) {
    if (!vaultPath || vaultPath->isEmpty())
        return std::nullopt;
    const QString base = withoutTrailingSeparators(*vaultPath);
    return (base == QLatin1String("/") ? QString() : base) + QStringLiteral("/_inbox/audio");
}

std::optional<QString>
VaultSettingsView::rederivedWatchFolderPath(const std::optional<QString>& oldVaultPath,
                                            const std::optional<QString>& newVaultPath,
                                            const QString& currentWatchPath) {
    if (!currentWatchPath.isEmpty()) {
        const auto oldDefault = defaultWatchFolderPath(oldVaultPath);
        if (!oldDefault || currentWatchPath != *oldDefault)
            return std::nullopt; // the user's own path stays
    }
    return defaultWatchFolderPath(newVaultPath).value_or(QString());
}

QString VaultSettingsView::nearestExistingParent(const QString& path,
                                                 const ExistsPredicate& exists) {
    if (path.isEmpty())
        return QStringLiteral("/");
    const ExistsPredicate test =
        exists ? exists : [](const QString& candidate) { return QFileInfo::exists(candidate); };
    QString current = withoutTrailingSeparators(
        QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    while (true) {
        if (test(current))
            return current;
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash <= 0 ? QStringLiteral("/") : current.left(slash);
        if (parent == current)
            return current;
        current = parent;
    }
}

QString VaultSettingsView::dialogStartFolder(const QString& current) {
    const QString trimmed = current.trimmed();
    if (trimmed.isEmpty() || !QDir::isAbsolutePath(trimmed))
        return QDir::homePath();
    const QString existing = nearestExistingParent(trimmed);
    return QFileInfo(existing).isDir() ? existing : QDir::homePath();
}

std::optional<QString> VaultSettingsView::runFolderDialog(QWidget* parent,
                                                          const FolderChoice& choice) {
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("folderChooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, choice.acceptLabel);
    dialog.setDirectory(dialogStartFolder(choice.startFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

VaultSettingsView::VaultSettingsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("vaultSettings"));
    if (!request_.chooseFolder)
        request_.chooseFolder = [this](const FolderChoice& choice) {
            return runFolderDialog(this, choice);
        };
    if (!request_.ask)
        request_.ask = &ModalAlert::run;
    AppSettingsStore& store = *request_.store;
    const auto storedVault = store.vaultPath();
    vaultPath_ = QString::fromStdString(storedVault.value_or(std::string()));
    if (const auto storedWatch = store.watchFolderPath())
        watchFolderPath_ = QString::fromStdString(*storedWatch);
    else
        watchFolderPath_ =
            defaultWatchFolderPath(storedVault ? std::optional(QString::fromStdString(*storedVault))
                                               : std::nullopt)
                .value_or(QString());

    auto* form = new SettingsForm(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);

    QFormLayout* vault = form->addSection(QStringLiteral("vaultSection"), tr("Vault"));
    vaultField_ = new QLineEdit(vaultPath_);
    vaultField_->setObjectName(QStringLiteral("vaultPathField"));
    vaultField_->setPlaceholderText(tr("Vault path"));
    vault->addRow(tr("Vault path"), vaultField_);
    // Both lines share one row of the form. As rows of their own, the checking line, once shown
    // and hidden again, kept its old place in the form's height-for-width sums and wrote its
    // hidden height (none) there: the refusal shown in that place as it went got no room.
    vaultLines_ = new QWidget;
    vaultLines_->setObjectName(QStringLiteral("vaultPathLines"));
    auto* lines = new QVBoxLayout(vaultLines_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    vaultProblem_ = SettingsForm::caption(QStringLiteral("vaultPathProblem"), tr(missingVaultText),
                                          SettingsForm::CaptionTone::error);
    vaultProblem_->setVisible(false);
    lines->addWidget(vaultProblem_);
    vaultChecking_ =
        SettingsForm::caption(QStringLiteral("vaultPathChecking"), tr(checkingVaultText));
    vaultChecking_->setVisible(false);
    lines->addWidget(vaultChecking_);
    vaultLines_->setVisible(false);
    vault->addRow(vaultLines_);
    auto* chooseVault =
        button(QStringLiteral("chooseVaultButton"), tr("Choose…"), tr("Choose vault folder"));
    auto* vaultButtons = new QHBoxLayout;
    vaultButtons->setSpacing(8);
    vaultButtons->addStretch(1);
    vaultButtons->addWidget(chooseVault);
    vault->addRow(vaultButtons);
    outputFolder_ = QString::fromStdString(store.outputFolder().value_or(""));
    outputField_ = new QLineEdit(outputFolder_);
    outputField_->setObjectName(QStringLiteral("outputFolderField"));
    vault->addRow(tr("Output folder"), outputField_);
    // In a row of its own widget, as the vault's lines are.
    outputLines_ = new QWidget;
    outputLines_->setObjectName(QStringLiteral("outputFolderLines"));
    auto* outputLines = new QVBoxLayout(outputLines_);
    outputLines->setContentsMargins(0, 0, 0, 0);
    outputProblem_ = SettingsForm::caption(QStringLiteral("outputFolderProblem"), QString(),
                                           SettingsForm::CaptionTone::error);
    outputLines->addWidget(outputProblem_);
    outputLines_->setVisible(false);
    vault->addRow(outputLines_);
    templatePicker_ = new QComboBox;
    templatePicker_->setObjectName(QStringLiteral("templatePicker"));
    for (const NoteTemplate value : allNoteTemplates)
        templatePicker_->addItem(templateTitle(value), static_cast<int>(value));
    templatePicker_->setCurrentIndex(
        templatePicker_->findData(static_cast<int>(store.noteTemplate())));
    vault->addRow(tr("Note template"), templatePicker_);

    QFormLayout* watch = form->addSection(QStringLiteral("watchFolderSection"), tr("Watch Folder"));
    auto* intro = new QLabel(tr("Drop an audio file here -- a phone voice note synced into your "
                                "vault, say -- and Sorvel turns it into a note automatically."));
    intro->setObjectName(QStringLiteral("watchFolderIntro"));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    watch->addRow(intro);
    watchToggle_ = new QCheckBox(tr("Watch this folder for audio files"));
    watchToggle_->setObjectName(QStringLiteral("watchFolderToggle"));
    watchToggle_->setChecked(store.watchFolderEnabled());
    watch->addRow(watchToggle_);
    watchField_ = new QLineEdit(watchFolderPath_);
    watchField_->setObjectName(QStringLiteral("watchFolderPathField"));
    watchField_->setPlaceholderText(tr("Watch folder path"));
    watch->addRow(tr("Watch folder path"), watchField_);
    auto* chooseWatch =
        button(QStringLiteral("chooseWatchFolderButton"), tr("Choose…"), tr("Choose watch folder"));
    auto* reveal = button(QStringLiteral("showWatchFolderButton"), tr("Show in Folder"));
    auto* watchButtons = new QHBoxLayout;
    watchButtons->setSpacing(8);
    watchButtons->addStretch(1);
    watchButtons->addWidget(chooseWatch);
    watchButtons->addWidget(reveal);
    watch->addRow(watchButtons);
    defaultLocation_ = SettingsForm::caption(QStringLiteral("defaultWatchLocation"), QString());
    defaultLocation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    watch->addRow(defaultLocation_);
    watch->addRow(SettingsForm::caption(
        QStringLiteral("watchFolderExplanation"),
        tr("Turns on automatic processing: any audio file dropped here is transcribed, "
           "summarized, and moved to Trash. Point this folder OUTSIDE your synced vault to keep "
           "the audio on this computer only.")));
    showDefaultLocation(vaultPath_);
    // A vault refused now is told as soon as it is judged, not only once the path is typed
    // again.
    if (!vaultPath_.isEmpty())
        tellStoredVault();
    tellOutputFolder();

    // Seeded above; from here on every change is the user's.
    vaultCommitter_ = std::make_unique<PathFieldCommitter>(PathFieldCommitter::Request{
        .field = vaultField_,
        .chooser = chooseVault,
        .commit = [this](const QString& text) { commitVaultPath(text); },
    });
    outputCommitter_ = std::make_unique<PathFieldCommitter>(PathFieldCommitter::Request{
        .field = outputField_,
        .commit = [this](const QString& text) { commitOutputFolder(text); },
    });
    connect(templatePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            request_.store->setNoteTemplate(
                static_cast<NoteTemplate>(templatePicker_->itemData(index).toInt()));
    });
    connect(watchToggle_, &QCheckBox::toggled, this,
            [this](bool on) { request_.store->setWatchFolderEnabled(on); });
    watchCommitter_ = std::make_unique<PathFieldCommitter>(PathFieldCommitter::Request{
        .field = watchField_,
        .chooser = chooseWatch,
        .commit = [this](const QString& text) { commitWatchPath(text); },
    });
    if (!request_.mountChanges)
        request_.mountChanges = std::make_unique<ProcMountInfoMonitor>();
    request_.mountChanges->start([this] { mountsChanged(); });
    connect(chooseVault, &QPushButton::clicked, this, [this] { chooseVaultFolder(); });
    connect(chooseWatch, &QPushButton::clicked, this, [this] { chooseWatchFolder(); });
    connect(reveal, &QPushButton::clicked, this, [this] { revealWatchFolder(); });
}

VaultSettingsView::~VaultSettingsView() {
    destroying_ = true;
    request_.mountChanges->stop();
    // A tab destroyed while shown (its window deleted without closing) is never hidden first.
    vaultCommitter_->commit();
    outputCommitter_->commit();
    watchCommitter_->commit();
}

void VaultSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first showing with a vault stores the default watch path it derived.
    if (!request_.store->watchFolderPath() && !watchFolderPath_.isEmpty()) {
        storeWatchPath();
    }
}

QString VaultSettingsView::refusal(const QString& path,
                                   const std::optional<VaultPlace::Judgement>& judged) {
    if (path.isEmpty())
        return {};
    if (!judged)
        return tr(missingVaultText);
    // The question the vault probe asks: a bare folder left where an unmounted vault was is
    // not the vault, and the line says so.
    if (judged->isVault())
        return {};
    if (judged->verdict == VaultPlace::Verdict::standIn)
        return QString::fromStdString(judged->reason) + tr(chooseAgainHere);
    if (!judged->reason.empty()) // below a drive that is away
        return QString::fromStdString(judged->reason);
    return tr(missingVaultText);
}

void VaultSettingsView::showProblem(const QString& path, QString problem) {
    const bool notesWait =
        path == vaultPath_ && request_.waitingNotes && request_.waitingNotes() > 0;
    if (!notesWait)
        problem = withoutWaitingNotesPromise(std::move(problem));
    refusedTyped_ = !problem.isEmpty() && path != vaultPath_ ? std::optional(path) : std::nullopt;
    // A path other than the stored vault that is not taken says where notes go meanwhile.
    if (!problem.isEmpty() && path != vaultPath_) {
        if (!problem.endsWith(QLatin1Char('.')))
            problem += QLatin1Char('.');
        problem += vaultPath_.isEmpty()
                       ? tr(" Not taken: there is no vault, so notes wait in Sorvel.")
                       : tr(" Not taken: notes still go to %1.").arg(vaultPath_);
    }
    vaultProblem_->setText(problem);
    vaultProblem_->setVisible(!problem.isEmpty());
    showVaultLines();
}

void VaultSettingsView::mountsChanged() {
    // An answer on its way is told when it comes; a tab on its way out judges nothing.
    if (destroying_)
        return;
    tellOutputFolder();
    if (pendingVault_)
        return;
    const QString shown = vaultField_->text();
    if (refusedTyped_ && shown == *refusedTyped_) {
        // Committed by the user, refused only for what was mounted then.
        const QString path = *refusedTyped_;
        refusedTyped_.reset();
        commitVaultPath(path);
        return;
    }
    if (shown == vaultPath_)
        tellStoredVault();
}

void VaultSettingsView::showVaultLines() {
    vaultLines_->setVisible(!vaultProblem_->isHidden() || !vaultChecking_->isHidden());
}

QCoro::Task<> VaultSettingsView::tellStoredVault() {
    QPointer<VaultSettingsView> self(this);
    const QString path = vaultPath_;
    const auto folder = UserFolderPath::resolve(path.toStdString());
    if (path.isEmpty() || !folder) {
        showProblem(path, refusal(path, std::nullopt));
        co_return;
    }
    // The work and its task are named locals: GCC 12 mishandles temporaries that live across a
    // co_await.
    auto work = [place = request_.store->sharedVaultPlace(), folder = *folder](std::stop_token) {
        return place->judge(folder);
    };
    auto judging = workers_.run(std::move(work));
    const VaultPlace::Judgement judged = co_await judging;
    if (!self || self->vaultPath_ != path || self->vaultField_->text() != path)
        co_return; // the user moved on meanwhile, and was told then
    self->showProblem(path, refusal(path, judged));
}

void VaultSettingsView::showStoredVault() {
    stopJudging();
    if (vaultField_->text() != vaultPath_)
        vaultField_->setText(vaultPath_);
    // The line of what was typed goes; the stored vault's own is told once it is judged.
    showProblem(vaultPath_, QString());
    if (!destroying_)
        tellStoredVault();
}

std::uint64_t VaultSettingsView::startJudging(const QString& path) {
    pendingVault_ = path;
    vaultProblem_->setVisible(false);
    vaultChecking_->setVisible(true);
    showVaultLines();
    return ++*latestAsk_;
}

void VaultSettingsView::stopJudging() {
    ++*latestAsk_;
    pendingVault_.reset();
    vaultChecking_->setVisible(false);
    showVaultLines();
}

void VaultSettingsView::takeJudgedVault(const QString& path,
                                        const std::optional<VaultPlace::Judgement>& judged) {
    stopJudging();
    const QString problem = refusal(path, judged);
    showProblem(path, problem);
    if (!problem.isEmpty())
        return;
    if (path == vaultPath_) {
        // Chosen again: stored again, so its followers look at it anew.
        request_.store->setVaultPath(optionalText(path));
        return;
    }
    const QString old = vaultPath_;
    vaultPath_ = path;
    vaultPathChanged(old, path);
}

void VaultSettingsView::commitVaultPath(const QString& path) {
    if (pendingVault_ == path)
        return; // handed over again while it is judged
    if (path == vaultPath_) {
        stopJudging();
        // Nothing to take; the stored vault's line is judged again while the tab is shown.
        if (isVisible() && !destroying_) {
            showProblem(path, QString());
            tellStoredVault();
        }
        return;
    }
    const auto folder = UserFolderPath::resolve(path.toStdString());
    if (path.isEmpty() || !folder) {
        // Nothing on disk to ask: no vault, or a path that names no folder.
        takeJudgedVault(path, std::nullopt);
        return;
    }
    startJudging(path);
    judgeCommittedVault(QPointer<VaultSettingsView>(this), request_.store,
                        request_.store->sharedVaultPlace(), latestAsk_, &workers_, path, *folder,
                        vaultPath_);
}

QCoro::Task<> VaultSettingsView::judgeCommittedVault(QPointer<VaultSettingsView> self,
                                                     AppSettingsStore* store,
                                                     std::shared_ptr<VaultPlace> place,
                                                     std::shared_ptr<std::uint64_t> latestAsk,
                                                     BackgroundWorkers* workers, QString path,
                                                     std::filesystem::path folder, QString old) {
    const std::uint64_t ask = *latestAsk;
    // The work and its task are named locals: GCC 12 mishandles temporaries that live across a
    // co_await.
    auto work = [place, folder](std::stop_token) { return place->judge(folder); };
    auto judging = workers->run(std::move(work));
    const VaultPlace::Judgement judged = co_await judging;
    if (*latestAsk != ask)
        co_return; // the user moved on meanwhile: the answer teaches nothing
    if (judged.isVault()) {
        // Typed to the end, the path is the user's choice as much as one made with Choose…: what
        // it lies on now is the vault's from now on, even while it holds nothing. The tab and its
        // workers may be gone by now: the learning runs through a runner of this call's own.
        BackgroundWorkers learning;
        auto choosing = learning.run([place, folder](std::stop_token) { place->choose(folder); });
        co_await choosing;
        if (*latestAsk != ask)
            co_return;
    }
    if (self) {
        self->takeJudgedVault(path, judged);
        co_return;
    }
    // The tab closed while its last path was judged: that path was committed all the same.
    if (!judged.isVault() || store->vaultPath().value_or(std::string()) != old.toStdString())
        co_return;
    const QString watch = QString::fromStdString(store->watchFolderPath().value_or(
        defaultWatchFolderPath(old).value_or(QString()).toStdString()));
    store->setVaultPath(optionalText(path));
    if (const auto rederived = rederivedWatchFolderPath(old, path, watch);
        rederived && *rederived != watch)
        store->setWatchFolderPath(optionalText(*rederived));
}

void VaultSettingsView::vaultPathChanged(const QString& old, const QString& path) {
    request_.store->setVaultPath(optionalText(path));
    showDefaultLocation(path);
    tellOutputFolder();
    vaultPathDidChange(old, path);
}

void VaultSettingsView::vaultPathDidChange(const QString& from, const QString& to) {
    const auto rederived = rederivedWatchFolderPath(from, to, watchFolderPath_);
    if (!rederived || *rederived == watchFolderPath_)
        return;
    watchFolderPath_ = *rederived;
    showWatchPath();
    storeWatchPath();
}

void VaultSettingsView::commitWatchPath(const QString& path) {
    if (path == watchFolderPath_)
        return;
    watchFolderPath_ = path;
    watchPathChanged();
}

void VaultSettingsView::commitOutputFolder(const QString& folder) {
    if (folder == outputFolder_)
        return;
    outputFolder_ = folder;
    request_.store->setOutputFolder(optionalText(folder));
    if (!destroying_)
        tellOutputFolder();
}

QCoro::Task<> VaultSettingsView::tellOutputFolder() {
    QPointer<VaultSettingsView> self(this);
    const std::uint64_t ask = ++*latestOutputAsk_;
    // Off the GUI thread, as the vault's line: a share that does not answer must not hold the
    // window. The work may outlive this tab and its store, so it holds what it reads.
    auto work = [destination = NotesDestination::resolve(*request_.store),
                 vaultFolder = NotesDestination::vault(*request_.store),
                 place = request_.store->sharedVaultPlace()](std::stop_token) {
        return NotesDestination::outputFolderAwayReason(destination, vaultFolder, *place);
    };
    auto judging = workers_.run(std::move(work));
    const std::optional<std::string> reason = co_await judging;
    if (!self || *self->latestOutputAsk_ != ask)
        co_return;
    self->outputProblem_->setText(reason ? QString::fromStdString(*reason) : QString());
    self->outputLines_->setVisible(reason.has_value());
}

void VaultSettingsView::watchPathChanged() {
    storeWatchPath();
}

void VaultSettingsView::chooseVaultFolder() {
    runVaultChooser();
}

QCoro::Task<> VaultSettingsView::runVaultChooser() {
    QPointer<VaultSettingsView> self(this);
    auto place = request_.store->sharedVaultPlace();
    // Never inside a folder standing in for the vault: the dialog's first offer would be it.
    QString start = vaultPath_;
    std::uint64_t ask = startJudging(vaultPath_);
    if (const auto folder = UserFolderPath::resolve(vaultPath_.toStdString())) {
        auto work = [place, folder = *folder](std::stop_token) {
            return place->dialogStart(folder);
        };
        auto starting = workers_.run(std::move(work));
        const std::filesystem::path where = co_await starting;
        if (!self || *self->latestAsk_ != ask)
            co_return;
        start = QString::fromStdString(where.string());
    }
    const auto chosen =
        self->request_.chooseFolder({.acceptLabel = tr("Choose Vault"), .startFolder = start});
    if (!self || *self->latestAsk_ != ask)
        co_return;
    // Whatever was typed before is dropped with the dialog: closing the tab must not take it.
    if (!chosen || chosen->isEmpty()) {
        self->showStoredVault();
        co_return;
    }
    const auto folder = UserFolderPath::resolve(chosen->toStdString());
    self->vaultField_->setText(*chosen);
    if (!folder) {
        self->takeJudgedVault(*chosen, std::nullopt);
        co_return;
    }
    ask = self->startJudging(*chosen);
    // A folder standing in for a vault (a drive's bare folder, another drive) is taken only when
    // the user says so; the default keeps waiting with nothing changed.
    auto considering = self->workers_.run(
        [place, folder = *folder](std::stop_token) { return place->consider(folder); });
    const VaultPlace::Choice choice = co_await considering;
    if (!self || *self->latestAsk_ != ask)
        co_return;
    if (choice.needsQuestion) {
        const bool taken = VaultStandInQuestion::takesFolder(self->request_.ask(
            VaultStandInQuestion::request(QString::fromStdString(choice.warning))));
        if (!self || *self->latestAsk_ != ask)
            co_return;
        if (!taken) {
            self->showStoredVault();
            co_return;
        }
    }
    // The user's word: what the folder lies on now is the vault from now on.
    auto taking = self->workers_.run([place, folder = *folder](std::stop_token) {
        place->choose(folder);
        return place->judge(folder);
    });
    const VaultPlace::Judgement judged = co_await taking;
    if (!self || *self->latestAsk_ != ask)
        co_return;
    self->takeJudgedVault(*chosen, judged);
}

void VaultSettingsView::chooseWatchFolder() {
    const auto chosen = request_.chooseFolder(
        {.acceptLabel = tr("Choose Watch Folder"), .startFolder = watchFolderPath_});
    if (!chosen || chosen->isEmpty()) {
        showWatchPath();
        return;
    }
    watchFolderPath_ = *chosen;
    showWatchPath();
    storeWatchPath();
}

void VaultSettingsView::revealWatchFolder() {
    // Never creates the folder: the nearest part of it that exists is shown instead.
    request_.opener->revealFile(nearestExistingParent(watchFolderPath_));
}

void VaultSettingsView::storeWatchPath() {
    request_.store->setWatchFolderPath(optionalText(watchFolderPath_));
}

void VaultSettingsView::showWatchPath() {
    if (watchField_->text() != watchFolderPath_)
        watchField_->setText(watchFolderPath_);
}

void VaultSettingsView::showDefaultLocation(const QString& vaultPath) {
    const auto location = defaultWatchFolderPath(vaultPath);
    defaultLocation_->setText(location ? tr("Default location inside your vault: ") + *location
                                       : QString());
    defaultLocation_->setVisible(location.has_value());
}

} // namespace sorvel
