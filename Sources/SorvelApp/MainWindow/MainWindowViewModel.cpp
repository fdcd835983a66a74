#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"

#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"

namespace sorvel {

namespace {

bool ask(const std::function<bool()>& callback) {
    return callback ? callback() : false;
}

// Whether `file` lies in `folder` or below it, by their names alone.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const std::filesystem::path relative =
        file.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

QString counted(int count, const char* singular, const char* plural) {
    return QString::number(count) + QLatin1Char(' ') +
           QString::fromLatin1(count == 1 ? singular : plural);
}

} // namespace

MainWindowViewModel::MainWindowViewModel(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)),
      workers_(std::make_shared<BackgroundWorkers>()) {}

MainWindowViewModel::~MainWindowViewModel() {
    // A search through the vault is not waited for.
    workers_->requestStop();
}

void MainWindowViewModel::setDictateTrigger(const DictateTrigger& trigger) {
    if (trigger == request_.dictateTrigger)
        return;
    request_.dictateTrigger = trigger;
    Q_EMIT dictateTriggerChanged();
}

void MainWindowViewModel::setRecordShortcutLabel(const QString& label) {
    if (label == request_.recordShortcutLabel)
        return;
    request_.recordShortcutLabel = label;
    Q_EMIT recordShortcutLabelChanged();
}

void MainWindowViewModel::refresh() {
    const NoteHistoryStore* store = request_.historyStore;
    const std::vector<std::filesystem::path> vaultFolders =
        request_.vaultFolders ? request_.vaultFolders() : std::vector<std::filesystem::path>{};
    const bool vaultConnected = ask(request_.vaultReachable);
    const VaultReachabilityResult::Away away = !vaultConnected && request_.vaultAway
                                                   ? request_.vaultAway()
                                                   : VaultReachabilityResult::Away::drive;
    // Before the notes are announced: their place lines say it too.
    const bool outputAway = vaultConnected && ask(request_.outputFolderAway);
    if (outputFolderAway_ != outputAway) {
        outputFolderAway_ = outputAway;
        Q_EMIT vaultAwayChanged();
    }
    assignAndNotify(this, vaultAway_, away, &MainWindowViewModel::vaultAwayChanged);
    recentNotes_ = store != nullptr ? store->recent(recentLimit) : std::vector<NoteHistoryEntry>{};
    recentPlaces_.clear();
    for (const NoteHistoryEntry& entry : recentNotes_) {
        const NotePlace place = findPlace(entry, vaultFolders, vaultConnected);
        recentPlaces_[entry.id] = place;
        // Missing from a vault that is there: the user may have renamed or moved it.
        if (place == NotePlace::elsewhere && vaultConnected && request_.findMovedNote &&
            !vaultFolders.empty() && !lookingFor_.contains(entry.id)) {
            lookingFor_.insert(entry.id);
            lookForMovedNote(QPointer<MainWindowViewModel>(this), entry, vaultFolders);
        }
    }
    Q_EMIT recentNotesChanged();
    // "became N notes in your vault": a queued note or another vault's is not one of them.
    // While the vault is away its notes cannot be seen, but they were made all the same, and
    // so were those waiting for it.
    const auto madeThisWeek = [&](const NoteHistoryEntry& entry) {
        const NotePlace place = findPlace(entry, vaultFolders, vaultConnected);
        return place == NotePlace::inVault || (!vaultConnected && place != NotePlace::elsewhere);
    };
    const NoteHistoryStore::WeekCounts counts =
        store != nullptr ? store->countThisWeek(madeThisWeek) : NoteHistoryStore::WeekCounts{};
    assignAndNotify(this, weekLine_,
                    weekLine(counts.meetings, counts.voiceNotes, vaultConnected, away),
                    &MainWindowViewModel::weekLineChanged);
    assignAndNotify(this, vaultChipReady_, vaultConnected,
                    &MainWindowViewModel::vaultChipReadyChanged);
    assignAndNotify(this, modelChipReady_, ask(request_.modelReady),
                    &MainWindowViewModel::modelChipReadyChanged);
    const bool watching = ask(request_.watchEnabled);
    assignAndNotify(this, watchChipEnabled_, watching,
                    &MainWindowViewModel::watchChipEnabledChanged);
    assignAndNotify(this, watchChipWaiting_, watching && ask(request_.watchWaiting),
                    &MainWindowViewModel::watchChipWaitingChanged);
}

QCoro::Task<void>
MainWindowViewModel::lookForMovedNote(QPointer<MainWindowViewModel> self, NoteHistoryEntry entry,
                                      std::vector<std::filesystem::path> folders) {
    const std::filesystem::path recorded(entry.noteURL.toLocalFile().toStdString());
    auto search = [find = self->request_.findMovedNote, recorded, folders = std::move(folders)](
                      std::stop_token) { return find(recorded, folders); };
    QCoro::Task<std::optional<std::filesystem::path>> searching =
        self->workers_->run(std::move(search));
    std::optional<std::filesystem::path> found;
    try {
        found = co_await std::move(searching);
    } catch (const std::exception&) {
        // Not found, as far as anyone can tell.
    }
    if (!self)
        co_return;
    self->lookingFor_.erase(entry.id);
    if (!found)
        co_return;
    self->movedNotes_[entry.id] = *found;
    self->refresh();
}

std::filesystem::path MainWindowViewModel::pathNow(const NoteHistoryEntry& entry) const {
    const auto moved = movedNotes_.find(entry.id);
    std::error_code error;
    if (moved != movedNotes_.end() && std::filesystem::is_regular_file(moved->second, error))
        return moved->second;
    std::filesystem::path file(entry.noteURL.toLocalFile().toStdString());
    return request_.notePathNow ? request_.notePathNow(file) : file;
}

MainWindowViewModel::NotePlace
MainWindowViewModel::findPlace(const NoteHistoryEntry& entry,
                               const std::vector<std::filesystem::path>& vaultFolders,
                               bool vaultConnected) const {
    const std::filesystem::path recorded(entry.noteURL.toLocalFile().toStdString());
    if (request_.isQueued && request_.isQueued(recorded.filename().string()))
        return NotePlace::queued;
    const std::filesystem::path file = pathNow(entry);
    if (!request_.vaultFolders)
        return NotePlace::inVault;
    bool insideVault = false;
    for (const std::filesystem::path& folder : vaultFolders)
        insideVault = insideVault || isInside(file, folder);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return insideVault && !vaultConnected ? NotePlace::vaultNotConnected : NotePlace::elsewhere;
    return insideVault ? NotePlace::inVault : NotePlace::elsewhere;
}

MainWindowViewModel::NotePlace MainWindowViewModel::placeOf(const NoteHistoryEntry& entry) const {
    const auto place = recentPlaces_.find(entry.id);
    return place != recentPlaces_.end() ? place->second : NotePlace::elsewhere;
}

void MainWindowViewModel::openInObsidian(const NoteHistoryEntry& entry,
                                         std::function<void(bool opened)> done) {
    // A note of a vault folder that moved, or that the user moved, opens where it is now.
    NoteHistoryEntry current = entry;
    current.noteURL = QUrl::fromLocalFile(QString::fromStdString(pathNow(entry).string()));
    if (const std::optional<QUrl> link = NoteHistoryStore::obsidianOpenURL(current)) {
        if (request_.openHandler) {
            request_.openHandler(*link);
            if (done)
                done(true);
            return;
        }
        // No application for obsidian:// is not an error of ours, but the user must hear of it.
        opener().openApplicationLink(*link, [done = std::move(done)](bool opened) {
            if (done)
                done(opened);
        });
        return;
    }
    revealInFolder(entry);
    if (done)
        done(true);
}

void MainWindowViewModel::revealInFolder(const NoteHistoryEntry& entry,
                                         std::function<void(bool shown)> done) {
    // A note the user moved shows where it lies now.
    const auto moved = movedNotes_.find(entry.id);
    const QUrl now = moved != movedNotes_.end()
                         ? QUrl::fromLocalFile(QString::fromStdString(pathNow(entry).string()))
                         : entry.noteURL;
    if (request_.revealHandler) {
        request_.revealHandler(now);
        if (done)
            done(true);
        return;
    }
    opener().revealFileAndReport(now.toLocalFile(), std::move(done));
}

bool MainWindowViewModel::isRecording() const {
    return ask(request_.isRecording);
}

void MainWindowViewModel::toggleRecording() {
    if (request_.toggleRecording)
        request_.toggleRecording();
}

RecordingState MainWindowViewModel::recordingState() const {
    return request_.recordingState ? request_.recordingState() : RecordingState::idle();
}

QString MainWindowViewModel::weekLine(int meetings, int voiceNotes, bool vaultConnected,
                                      VaultReachabilityResult::Away away) {
    using Away = VaultReachabilityResult::Away;
    const QString made =
        QStringLiteral("This week: ") + counted(meetings, "meeting", "meetings") +
        QStringLiteral(" and ") + counted(voiceNotes, "voice note", "voice notes") +
        QStringLiteral(" became ") + counted(meetings + voiceNotes, "note", "notes");
    if (vaultConnected)
        return made + QStringLiteral(" in your vault");
    switch (away) {
    case Away::folder:
        return made + QStringLiteral(". Your vault folder is missing.");
    case Away::unwritable:
        return made + QStringLiteral(". Your vault folder can't be written to.");
    case Away::notChosen:
        return made + QStringLiteral(". No vault is chosen yet.");
    case Away::drive:
        break;
    }
    return made + QStringLiteral(". Your vault isn't connected right now.");
}

QString MainWindowViewModel::vaultStateText(bool vaultConnected,
                                            VaultReachabilityResult::Away away) {
    using Away = VaultReachabilityResult::Away;
    if (vaultConnected)
        return QStringLiteral("Vault connected");
    switch (away) {
    case Away::folder:
        return QStringLiteral("Vault folder missing");
    case Away::unwritable:
        return QStringLiteral("Vault folder not writable");
    case Away::notChosen:
        return QStringLiteral("No vault chosen");
    case Away::drive:
        break;
    }
    return QStringLiteral("Vault not connected");
}

bool MainWindowViewModel::isBusy(const RecordingState& state) {
    const RecordingState::Case c = state.stateCase();
    return c == RecordingState::Case::transcribing || c == RecordingState::Case::summarizing;
}

std::optional<QString> MainWindowViewModel::errorMessage(const RecordingState& state) {
    if (state.stateCase() != RecordingState::Case::error)
        return std::nullopt;
    return QString::fromStdString(state.message());
}

DesktopOpener& MainWindowViewModel::opener() {
    if (!request_.opener)
        request_.opener = std::make_shared<SystemDesktopOpener>();
    return *request_.opener;
}

} // namespace sorvel
