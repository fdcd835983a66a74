/*
 * Gathers what a home page shows about recorded notes: the newest history entries with a place for
 * each, a sentence about the week, and the states behind the status chips. A refresh reads the
 * caller's callbacks and the history afresh, settles each listed note's place, and announces the
 * results as Qt signals. When a quick look does not find a note, a coroutine searches on a worker,
 * and its result comes back through the event loop, is kept by entry id, and leads to a second
 * reload that starts no further searches. Opening or revealing a note first finds its present path
 * the same way. Coroutines hold the model through a QPointer and check it after each wait, since
 * the model may be destroyed meanwhile.
 */
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"

#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include <algorithm>
#include <climits>

namespace sorvel {

namespace {

// An unset callback reads as false, so optional ones can be left out of the request.
bool ask(const std::function<bool()>& callback) {
    return callback ? callback() : false;
}

// Whether `file` lies in `folder` or below it, by their names alone.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    // Works on the path text alone, so it also answers for a folder whose drive is unplugged;
    // symbolic links are not resolved. With folder /v, /v/sub/a.md gives sub/a.md and is inside,
    // while /w/a.md gives ../w/a.md and is not.
    const std::filesystem::path relative =
        file.lexically_normal().lexically_relative(folder.lexically_normal());
    // The whole first element is compared, so a file named "..a.md" still counts as inside. An
    // empty result means no relative path could be formed, as between an absolute and a relative
    // path. The folder itself gives "." and counts as inside.
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

// Only 1 takes the singular; 0 reads as "0 meetings".
QString counted(int count, const char* singular, const char* plural) {
    return QString::number(count) + QLatin1Char(' ') +
           QString::fromLatin1(count == 1 ? singular : plural);
}

} // namespace

// No callback is asked and no history is read here, so the lists stay empty and the chips off
// until the first refresh.
MainWindowViewModel::MainWindowViewModel(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)),
      workers_(std::make_shared<BackgroundWorkers>()) {}

// A search works on its own copies of the entry and its places, and the coroutines test their
// QPointer before they touch the model again, so a search may end after the model is gone.
MainWindowViewModel::~MainWindowViewModel() {
    // A search through the vault is not waited for.
    workers_->requestStop();
}

// An equal value returns early, so the signal means a real change.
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
    update(true);
}

// The order matters: placesOf reads outputFolderAway_ and knownNotes_, so both are set before the
// first findPlace, and recentPlaces_ is filled before recentNotesChanged lets listeners call
// placeOf.
void MainWindowViewModel::update(bool startSearches) {
    const NoteHistoryStore* store = request_.historyStore;
    const std::vector<std::filesystem::path> vaultFolders =
        request_.vaultFolders ? request_.vaultFolders() : std::vector<std::filesystem::path>{};
    const bool vaultConnected = ask(request_.vaultReachable);
    // The reason is asked only while the vault is not connected; otherwise it goes back to the
    // drive value, which is then of no meaning.
    const VaultReachabilityResult::Away away = !vaultConnected && request_.vaultAway
                                                   ? request_.vaultAway()
                                                   : VaultReachabilityResult::Away::drive;
    // Before the notes are announced: their place lines say it too.
    const bool outputAway = vaultConnected && ask(request_.outputFolderAway);
    // Stored before any place is worked out, because placesOf reads the member. It shares its
    // signal with vaultAway_, so a listener must read both values.
    if (outputFolderAway_ != outputAway) {
        outputFolderAway_ = outputAway;
        Q_EMIT vaultAwayChanged();
    }
    assignAndNotify(this, vaultAway_, away, &MainWindowViewModel::vaultAwayChanged);
    recentNotes_ = store != nullptr ? store->recent(recentLimit) : std::vector<NoteHistoryEntry>{};
    // Covers the whole history rather than the listed notes, since a record outside the list may
    // own the same digest. A multimap, because several records can carry one digest. It stays
    // empty when notes are not searched for.
    auto known = std::make_shared<std::multimap<std::string, std::uint64_t>>();
    if (store != nullptr && request_.searchNotes)
        for (const NoteHistoryEntry& entry : store->recent(INT_MAX))
            if (entry.sha256)
                known->emplace(*entry.sha256, entry.id);
    // A new map replaces the old one and neither is changed afterwards. A search still running on
    // a worker keeps the old map alive and reads it without a lock.
    knownNotes_ = std::move(known);
    // An entry that has dropped out of the list must not keep its old place; placeOf then answers
    // elsewhere for it.
    recentPlaces_.clear();
    for (const NoteHistoryEntry& entry : recentNotes_)
        recentPlaces_[entry.id] = findPlace(entry, vaultFolders, vaultConnected, startSearches);
    Q_EMIT recentNotesChanged();
    // "became N notes in your vault": a queued note or another vault's is not one of them.
    // While the vault is away its notes cannot be seen, but they were made all the same, and
    // so were those waiting for it.
    const auto madeThisWeek = [&](const NoteHistoryEntry& entry) {
        // The week can hold notes beyond the listed ones. A listed note reuses the place just
        // found; the others are looked up here, which may start searches for them too.
        const auto listed = recentPlaces_.find(entry.id);
        const NotePlace place = listed != recentPlaces_.end()
                                    ? listed->second
                                    : findPlace(entry, vaultFolders, vaultConnected, startSearches);
        // For a connected vault, a queued note or one still looked for is left out, so the count
        // can rise once a search ends. With the vault away, everything but elsewhere counts: one
        // note inVault, one queued and one elsewhere make 1 when connected and 2 when not.
        return place == NotePlace::inVault ||
               (outputAway && place == NotePlace::vaultNotConnected) ||
               (!vaultConnected && place != NotePlace::elsewhere);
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
    // The waiting callback is asked only when watching is on, so a watch folder that is switched
    // off never reads as waiting.
    assignAndNotify(this, watchChipWaiting_, watching && ask(request_.watchWaiting),
                    &MainWindowViewModel::watchChipWaitingChanged);
}

// Puts together all that glance and search need, so that a search on a worker can run from this
// value without reading the model.
NoteHistoryWhereabouts::Places
MainWindowViewModel::placesOf(const NoteHistoryEntry& entry,
                              const std::vector<std::filesystem::path>& vaultFolders,
                              bool vaultConnected) const {
    // Both the recorded and the last seen place go through this, so a vault folder that moved is
    // followed for either.
    const auto now = [this](const QUrl& url) {
        const std::filesystem::path file(url.toLocalFile().toStdString());
        return request_.notePathNow ? request_.notePathNow(file) : file;
    };
    const auto recordedNow = now(entry.noteURL);
    // A note in an output folder whose own drive or share is away cannot be told of either.
    const bool outputAway = outputFolderAway_ && vaultFolders.size() > 1 &&
                            isInside(recordedNow, vaultFolders.back()) &&
                            !isInside(vaultFolders.back(), vaultFolders.front());
    // The first folder is taken as the vault and the last as the output folder. With /v and /mnt/n
    // and the output folder away, vaultThere is false for /mnt/n/a.md but still follows
    // vaultConnected for /v/b.md. The queue is asked by the file name as recorded, not by the path
    // as it is now.
    NoteHistoryWhereabouts::Places places{
        .vault = vaultFolders.empty() ? std::nullopt : std::optional(vaultFolders.front()),
        .recordedNow = recordedNow,
        .vaultThere = vaultConnected && !outputAway,
        .queued = request_.isQueued &&
                  request_.isQueued(std::filesystem::path(entry.noteURL.toLocalFile().toStdString())
                                        .filename()
                                        .string()),
        .ledgerDirectory = request_.ledgerDirectory,
        .noteIndex = request_.noteIndex,
        .anothersNote =
            [known = knownNotes_, id = entry.id](const std::string& sha256) {
                // The map is captured by shared pointer, so the answer stays usable after a later
                // refresh replaces the member. Before the first refresh there is no map, and no
                // other record can claim the digest.
                if (!known)
                    return false;
                // An entry does not compete with itself. If records 3 and 7 hold the same digest,
                // asking for 3 gives true because of 7; if 3 alone holds it, the answer is false.
                const auto [from, to] = known->equal_range(sha256);
                return std::any_of(from, to,
                                   [&](const auto& record) { return record.second != id; });
            },
    };
    // Where the history last saw it (what this session found is kept there, and the record
    // follows a note Sorvel rewrote elsewhere), else where this session found it.
    if (entry.lastSeenURL)
        places.lastSeenNow = now(*entry.lastSeenURL);
    else if (const auto seen = seenNotes_.find(entry.id); seen != seenNotes_.end())
        places.lastSeenNow = seen->second;
    // With neither source, lastSeenNow stays empty and callers fall back to recordedNow.
    return places;
}

// Does nothing for a result without a path, so a failed search never overwrites a place known
// earlier.
void MainWindowViewModel::remember(const NoteHistoryEntry& entry,
                                   const NoteHistoryWhereabouts::Result& result) {
    if (!result.found.path)
        return;
    // Kept for the session as well, for an entry copy that carries no last seen place.
    seenNotes_[entry.id] = *result.found.path;
    const QUrl at = QUrl::fromLocalFile(QString::fromStdString(result.found.path->string()));
    // An entry without a last seen place is compared with where it was recorded: /v/a.md found at
    // /v/a.md is no news, but /v/b.md is. The history is written only for news, or when the result
    // brings an identity or a digest.
    const bool known = entry.lastSeenURL ? *entry.lastSeenURL == at : at == entry.noteURL;
    if (request_.historyStore != nullptr && (!known || result.identity || result.sha256))
        request_.historyStore->noteSeen(
            entry.id, {.at = at, .identity = result.identity, .sha256 = result.sha256});
}

// Takes its arguments by value, because the coroutine outlives the call that started it and
// references into the caller would dangle.
QCoro::Task<void> MainWindowViewModel::lookForNote(QPointer<MainWindowViewModel> self,
                                                   NoteHistoryEntry entry,
                                                   NoteHistoryWhereabouts::Places places) {
    // The stop token goes unread, so a search that has begun runs until it returns by itself.
    auto search = [entry, places](std::stop_token) {
        return NoteHistoryWhereabouts::search(entry, places);
    };
    QCoro::Task<NoteHistoryWhereabouts::Result> searching = self->workers_->run(std::move(search));
    // This value stands if the search throws. The note then stays undecided, and a later refresh
    // may search for it again.
    NoteHistoryWhereabouts::Result result{.found = {.where = NoteLocator::Where::notKnownYet}};
    try {
        result = co_await std::move(searching);
    } catch (const std::exception&) {
        // Not known, as far as anyone can tell.
    }
    // The model may have been destroyed during the wait, so the pointer is read again before any
    // use.
    MainWindowViewModel* model = self.data();
    if (model == nullptr)
        co_return;
    // From the event loop: a search that ended at once may end inside the refresh that
    // started it.
    QMetaObject::invokeMethod(
        model,
        [model, entry, result] {
            // All of this comes before the reload, since findPlace reads what these steps change.
            // Were the id left in lookingFor_, no later refresh could search for the entry again.
            model->lookingFor_.erase(entry.id);
            model->searched_[entry.id] = result.found.where;
            model->remember(entry, result);
            // Starts no searches; otherwise a note that cannot be found would set off search after
            // search without a refresh being asked for.
            model->update(false);
        },
        Qt::QueuedConnection);
}

// Decides from the cheapest answer to the dearest: the queue, then a quick look, then a search on
// a worker. It is not a pure query: it can write to the history through remember and start a
// search.
MainWindowViewModel::NotePlace
MainWindowViewModel::findPlace(const NoteHistoryEntry& entry,
                               const std::vector<std::filesystem::path>& vaultFolders,
                               bool vaultConnected, bool startSearches) {
    using Where = NoteLocator::Where;
    const auto places = placesOf(entry, vaultFolders, vaultConnected);
    if (places.queued)
        return NotePlace::queued;
    // Without a folder list there is nothing to check against, so the note counts as in the vault
    // even if its file is not there.
    if (!request_.vaultFolders)
        return NotePlace::inVault;
    // The vault and the output folder count alike, so a note in an output folder outside the vault
    // is still in it.
    const auto insideVault = [&](const std::filesystem::path& file) {
        bool inside = false;
        for (const std::filesystem::path& folder : vaultFolders)
            inside = inside || isInside(file, folder);
        return inside;
    };
    if (!request_.searchNotes) {
        // The error code overload keeps an unreadable path from throwing; it reads as no file. A
        // missing file at a vault path is vaultNotConnected while the vault is away, and elsewhere
        // once it is connected.
        std::error_code error;
        if (!std::filesystem::is_regular_file(places.recordedNow, error))
            return insideVault(places.recordedNow) && !vaultConnected ? NotePlace::vaultNotConnected
                                                                      : NotePlace::elsewhere;
        return insideVault(places.recordedNow) ? NotePlace::inVault : NotePlace::elsewhere;
    }
    const auto glance = NoteHistoryWhereabouts::glance(entry, places);
    switch (glance.found.where) {
    case Where::asWritten:
    case Where::moved:
    case Where::edited:
        // These three outcomes must come with a path, as it is read below without a check. A note
        // found outside the vault is remembered too, though its place is elsewhere.
        remember(entry, glance);
        return insideVault(*glance.found.path) ? NotePlace::inVault : NotePlace::elsewhere;
    case Where::queued:
        return NotePlace::queued;
    case Where::unknown: {
        // The vault cannot be told now; a note still at hand where it was seen counts as in it.
        std::error_code error;
        const auto& at = places.lastSeenNow ? *places.lastSeenNow : places.recordedNow;
        if (std::filesystem::is_regular_file(at, error))
            return insideVault(at) ? NotePlace::inVault : NotePlace::elsewhere;
        // With no file at hand the recorded path decides, not the last seen one: a note recorded
        // as /v/a.md is vaultNotConnected, and one recorded outside the vault folders is
        // elsewhere.
        return insideVault(places.recordedNow) ? NotePlace::vaultNotConnected
                                               : NotePlace::elsewhere;
    }
    // Both go on to the index and the search below.
    case Where::gone:
    case Where::notKnownYet:
        break;
    }
    // The index answers, and its owner asks Home again once it changes.
    if (places.noteIndex)
        return glance.found.where == Where::gone ? NotePlace::elsewhere : NotePlace::stillLooking;
    // Not where it was last seen, in a vault that is there: the user may have renamed, filed or
    // written into it.
    if (startSearches && !lookingFor_.contains(entry.id)) {
        // The id stays in the set until lookForNote's queued step removes it, so refreshes in
        // between do not start a second search for the same note. The returned task is dropped,
        // and the coroutine runs on without it.
        lookingFor_.insert(entry.id);
        lookForNote(QPointer<MainWindowViewModel>(this), entry, places);
    }
    // The last verdict holds while a new search runs. At first there is none and the note is
    // stillLooking; after a search ends with gone it is elsewhere, and it stays so during the
    // search the next refresh starts, instead of flickering back.
    const auto searched = searched_.find(entry.id);
    const bool knownGone = glance.found.where == Where::gone ||
                           (searched != searched_.end() && searched->second == Where::gone);
    return knownGone ? NotePlace::elsewhere : NotePlace::stillLooking;
}

// Answers from the last reload and looks at no file.
MainWindowViewModel::NotePlace MainWindowViewModel::placeOf(const NoteHistoryEntry& entry) const {
    const auto place = recentPlaces_.find(entry.id);
    return place != recentPlaces_.end() ? place->second : NotePlace::elsewhere;
}

// Runs on the caller's thread up to the first wait, so self must be valid at the call.
QCoro::Task<std::filesystem::path> MainWindowViewModel::placeNow(QPointer<MainWindowViewModel> self,
                                                                 NoteHistoryEntry entry) {
    const std::vector<std::filesystem::path> folders = self->request_.vaultFolders
                                                           ? self->request_.vaultFolders()
                                                           : std::vector<std::filesystem::path>{};
    // Reachability is asked anew here, while the state of the output folder is the one from the
    // last refresh.
    const auto places = self->placesOf(entry, folders, ask(self->request_.vaultReachable));
    // Without searching, the last seen or else the recorded place is returned, with no check that
    // a file is there.
    if (!self->request_.searchNotes)
        co_return places.lastSeenNow.value_or(places.recordedNow);
    auto result = NoteHistoryWhereabouts::glance(entry, places);
    // Asked to open it: the index catches up with what changed first (the user may have just
    // moved it), on a worker.
    if (!result.found.path && places.vaultThere) {
        // Reached only when the quick look gave no path and the vault is there to be searched. It
        // does not consult lookingFor_, so it can run beside a search that a refresh started.
        QCoro::Task<NoteHistoryWhereabouts::Result> searching =
            self->workers_->run([entry, places](std::stop_token) {
                return NoteHistoryWhereabouts::search(entry, places);
            });
        try {
            // If this throws, the result of the quick look stands.
            result = co_await std::move(searching);
        } catch (const std::exception&) {
        }
        // The model is gone, so nothing can be remembered. The caller still gets a path, and tests
        // its own pointer before using it.
        if (!self)
            co_return places.recordedNow;
    }
    // Kept even though no reload follows, so the next refresh starts from the place just found.
    self->remember(entry, result);
    co_return result.found.path.value_or(places.recordedNow);
}

// The lambda captures nothing and takes all it needs as parameters: the lambda object dies at the
// end of the statement, while parameters live on in the coroutine's frame across the wait. If the
// model is destroyed meanwhile, `done` is not called.
void MainWindowViewModel::openInObsidian(const NoteHistoryEntry& entry,
                                         std::function<void(bool opened)> done) {
    // Opened where it is now: the user may have renamed or filed it since the list was made.
    [](QPointer<MainWindowViewModel> self, NoteHistoryEntry listed,
       std::function<void(bool)> answer) -> QCoro::Task<void> {
        QCoro::Task<std::filesystem::path> finding = placeNow(self, listed);
        const std::filesystem::path note = co_await std::move(finding);
        if (self)
            self->open(listed, note, std::move(answer));
    }(QPointer<MainWindowViewModel>(this), entry, std::move(done));
}

void MainWindowViewModel::open(const NoteHistoryEntry& entry, const std::filesystem::path& note,
                               std::function<void(bool opened)> done) {
    // The link is formed from a copy that carries the present path, so it names the note where it
    // is now rather than where it was recorded.
    NoteHistoryEntry current = entry;
    current.noteURL = QUrl::fromLocalFile(QString::fromStdString(note.string()));
    if (const std::optional<QUrl> link = NoteHistoryStore::obsidianOpenURL(current)) {
        if (request_.openHandler) {
            request_.openHandler(*link);
            // Called before open returns; on the opener's path below, the answer arrives through
            // its callback.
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
    // The reveal gets no callback, because the answer given here is true whatever the file manager
    // reports.
    reveal(entry, note, {});
    if (done)
        done(true);
}

// Follows the same path as openInObsidian, captureless coroutine included, but here the answer is
// handed on to the reveal itself.
void MainWindowViewModel::revealInFolder(const NoteHistoryEntry& entry,
                                         std::function<void(bool shown)> done) {
    [](QPointer<MainWindowViewModel> self, NoteHistoryEntry listed,
       std::function<void(bool)> answer) -> QCoro::Task<void> {
        QCoro::Task<std::filesystem::path> finding = placeNow(self, listed);
        const std::filesystem::path note = co_await std::move(finding);
        if (self)
            self->reveal(listed, note, std::move(answer));
    }(QPointer<MainWindowViewModel>(this), entry, std::move(done));
}

void MainWindowViewModel::reveal(const NoteHistoryEntry& entry, const std::filesystem::path& note,
                                 std::function<void(bool shown)> done) {
    // Where it was recorded, as recorded, when it is still there.
    const QUrl now = note == std::filesystem::path(entry.noteURL.toLocalFile().toStdString())
                         ? entry.noteURL
                         : QUrl::fromLocalFile(QString::fromStdString(note.string()));
    // A handler replaces the opener completely, so none is made on this path.
    if (request_.revealHandler) {
        request_.revealHandler(now);
        if (done)
            done(true);
        return;
    }
    // The opener takes over `done` and reports whether the folder was shown.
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

// The total is the sum of both counts: 0 and 1 give "0 meetings and 1 voice note became 1 note".
// The reason for being away is ignored while the vault is connected.
QString MainWindowViewModel::weekLine(int meetings, int voiceNotes, bool vaultConnected,
                                      VaultReachabilityResult::Away away) {
    using Away = VaultReachabilityResult::Away;
    const QString made =
        QStringLiteral("This week: ") + counted(meetings, "meeting", "meetings") +
        QStringLiteral(" and ") + counted(voiceNotes, "voice note", "voice notes") +
        QStringLiteral(" became ") + counted(meetings + voiceNotes, "note", "notes");
    if (vaultConnected)
        return made + QStringLiteral(" in your vault");
    // There is no default case, so a compiler that checks enum switches can point out a new
    // reason. The drive case leaves the switch for the general sentence at the end.
    switch (away) {
    case Away::folder:
        return made + QStringLiteral(". Your vault folder is missing.");
    case Away::unwritable:
        return made + QStringLiteral(". Your vault folder can't be written to.");
    case Away::notChosen:
        return made + QStringLiteral(". No vault is chosen yet.");
    case Away::changed:
        return made + QStringLiteral(". Your vault path now leads to a different folder.");
    case Away::otherDriveMounted:
        return made + QStringLiteral(". Another drive or share covers your vault folder.");
    case Away::driveElsewhere:
        return made + QStringLiteral(". Your vault's drive is mounted at another folder.");
    case Away::drive:
        break;
    }
    return made + QStringLiteral(". Your vault isn't connected right now.");
}

// Must cover the same reasons as weekLine, so a new one needs a text in both.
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
    case Away::changed:
        return QStringLiteral("Vault folder changed");
    case Away::otherDriveMounted:
        // Taken from NotesDestination, so the wording is kept in one place.
        return QString::fromUtf8(NotesDestination::coveredVaultText);
    case Away::driveElsewhere:
        return QString::fromUtf8(NotesDestination::vaultElsewhereText);
    case Away::drive:
        break;
    }
    return QStringLiteral("Vault not connected");
}

// The two stages after recording count as busy; idle, recording and error do not.
bool MainWindowViewModel::isBusy(const RecordingState& state) {
    const RecordingState::Case c = state.stateCase();
    return c == RecordingState::Case::transcribing || c == RecordingState::Case::summarizing;
}

std::optional<QString> MainWindowViewModel::errorMessage(const RecordingState& state) {
    // The message is read only in the error state; in another state the caller gets no value
    // rather than an empty text.
    if (state.stateCase() != RecordingState::Case::error)
        return std::nullopt;
    return QString::fromStdString(state.message());
}

// Made at first use and kept in the request, so later calls share one opener and the reference
// holds as long as the model keeps it.
DesktopOpener& MainWindowViewModel::opener() {
    if (!request_.opener)
        request_.opener = std::make_shared<SystemDesktopOpener>();
    return *request_.opener;
}

} // namespace sorvel
