/*
 * Turns the recording coordinator's state, the settings and a set of injected callbacks into the
 * texts, choices and actions of a recording panel. Coordinator signals come in through the
 * constructor's connections, update the stored notices and note paths, and go out again as this
 * object's own change signals; the getters then compute their values afresh. Two notes are
 * followed when they move, the newest one and the one whose outcome is on show, with slow searches
 * run through the background workers. Coroutines that need the model after a wait hold it by
 * QPointer and read that again, since the model may be gone by then. While a start is under way,
 * the getters hide the previous meeting's outcome and error.
 */
#include "SorvelApp/Panel/PanelViewModel.hpp"

#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/ElapsedTime.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/ObsidianLink.hpp"

#include <utility>

namespace sorvel {

using Case = RecordingState::Case;

namespace {

// Wraps a value that is already known in a task, so that a synchronous answer fits the awaitable
// type of the permission requester.
QCoro::Task<bool> answered(bool value) {
    co_return value;
}

} // namespace

// The coordinator and the settings are used without a null check, so both must be set. Of the
// callbacks, the ones given a default below may be called unconditionally afterwards; the others
// may stay empty and are tested where they are used.
PanelViewModel::PanelViewModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), coordinator_(collaborators.coordinator),
      settings_(std::move(collaborators.settings)),
      revealInFinderHandler_(std::move(collaborators.revealInFinderHandler)),
      openSettings_(std::move(collaborators.openSettings)),
      openURLHandler_(std::move(collaborators.openURLHandler)),
      availableAppsProvider_(std::move(collaborators.availableAppsProvider)),
      permissionRequester_(std::move(collaborators.permissionRequester)),
      apiKeyProvider_(std::move(collaborators.apiKeyProvider)),
      retryAction_(std::move(collaborators.retry)),
      canSummarizeCheck_(std::move(collaborators.canSummarize)),
      pendingScan_(std::move(collaborators.pendingScan)),
      notesBlockedProvider_(std::move(collaborators.notesBlockedProvider)),
      notesRetrySaveAction_(std::move(collaborators.notesRetrySaveAction)),
      notesCopyAction_(std::move(collaborators.notesCopyAction)),
      notesConfirmLossAction_(std::move(collaborators.notesConfirmLossAction)),
      requestNotesPaneAction_(std::move(collaborators.requestNotesPaneAction)),
      newestNote_(std::move(collaborators.newestNote)),
      isQueued_(std::move(collaborators.isQueued)),
      noteInVault_(std::move(collaborators.noteInVault)),
      lookUpNote_(std::move(collaborators.lookUpNote)),
      workers_(std::make_shared<BackgroundWorkers>()) {
    if (!revealInFinderHandler_)
        revealInFinderHandler_ = [this](const std::filesystem::path& url) {
            desktopOpener().revealFile(QString::fromStdString(url.string()));
        };
    // The error_code overload keeps this from throwing: a path that is missing or cannot be
    // examined simply counts as not there.
    if (!noteInVault_)
        noteInVault_ = [](const std::filesystem::path& note) {
            std::error_code error;
            return std::filesystem::is_regular_file(note, error);
        };
    if (!openURLHandler_)
        openURLHandler_ = [this](const QUrl& url) { desktopOpener().openUrl(url); };
    // The callback holds its own share of the workers instead of `this`, so a listing does not
    // depend on the model's lifetime.
    if (!availableAppsProvider_)
        availableAppsProvider_ = [workers = workers_] {
            return workers->run(
                [](std::stop_token) { return SystemAudioCapture::liveAvailableApplications(); });
        };
    if (!permissionRequester_) {
        settingsOpener_ = std::make_shared<SystemSettingsOpener>();
        permissionRequester_ = [opener = settingsOpener_] {
            // Nothing to ask on Linux: capture counts the microphone as authorized, so the
            // user is sent to the page where the sound devices are chosen.
            return answered(opener->open(SystemSettingsPlace::soundInput));
        };
    }

    // Every transition into done updates the last note, also after a stop made outside the
    // panel; otherwise the note row's actions would reach an earlier meeting's note.
    connect(coordinator_, &RecordingCoordinator::stateChanged, this, [this] {
        // A meeting moved on since the memo: its outcome is the newer one.
        voiceNote_.reset();
        captureNoteIfDone();
        // "Still summarizing" stops being true when that processing ends.
        if (refusedStartNotice_ && !coordinator_->startIsRefused()) {
            // Compared by text, so that another notice which has replaced the refusal in the
            // meantime is left standing.
            if (panelNotice_ == refusedStartNotice_)
                setPanelNotice(std::nullopt);
            refusedStartNotice_.reset();
        }
        Q_EMIT displayChanged();
    });
    connect(coordinator_, &RecordingCoordinator::startRefused, this, [this](const QString& text) {
        // Remembered so that the state handler above can recognise this notice later and take it
        // down when starts are no longer refused.
        refusedStartNotice_ = text;
        setPanelNotice(text);
    });
    connect(coordinator_, &RecordingCoordinator::writeFailureMessageChanged, this, [this] {
        const auto& message = coordinator_->writeFailureMessage();
        // A message is put on show at once. When the message goes away, the panel's notice is
        // cleared only if it still is that message, so an unrelated notice survives.
        if (message)
            setPanelNotice(*message);
        else if (panelNotice_ && panelNotice_ == writeFailureNotice_)
            setPanelNotice(std::nullopt); // a new recording started
        // Stored last, because the comparison above needs the previous message rather than the new
        // one.
        writeFailureNotice_ = message;
    });
    // The following values are not copied here: the coordinator's signals are forwarded, and the
    // getters read the coordinator when a listener asks.
    connect(coordinator_, &RecordingCoordinator::elapsedSecondsChanged, this,
            &PanelViewModel::displayChanged);
    connect(coordinator_, &RecordingCoordinator::isStartingRecordingChanged, this,
            &PanelViewModel::displayChanged);
    connect(coordinator_, &RecordingCoordinator::microphoneLostChanged, this,
            &PanelViewModel::displayChanged);
    connect(coordinator_, &RecordingCoordinator::lastSummaryOutcomeChanged, this,
            &PanelViewModel::displayChanged);
    connect(coordinator_, &RecordingCoordinator::titleChanged, this, &PanelViewModel::titleChanged);
    connect(coordinator_, &RecordingCoordinator::summaryFormatDraftChanged, this,
            &PanelViewModel::summaryFormatDraftChanged);
    connect(coordinator_, &RecordingCoordinator::currentLevelDBFSChanged, this,
            &PanelViewModel::currentLevelDBFSChanged);
    // The coordinator may already be in the done state when the model is created, and no signal
    // would tell of that. The newest note is then read from the history whatever the state is.
    captureNoteIfDone();
    refreshNewestNote();
}

PanelViewModel::~PanelViewModel() = default;

// --- Stored values ------------------------------------------------------------------------

void PanelViewModel::setRetrySheetPresented(bool presented) {
    assignAndNotify(this, isRetrySheetPresented_, presented,
                    &PanelViewModel::isRetrySheetPresentedChanged);
}

void PanelViewModel::setRetryFormat(SummaryFormat format) {
    assignAndNotify(this, retryFormat_, format, &PanelViewModel::retryFormatChanged);
}

void PanelViewModel::setRetryInstructions(const QString& instructions) {
    assignAndNotify(this, retryInstructions_, instructions,
                    &PanelViewModel::retryInstructionsChanged);
}

void PanelViewModel::setLastNoteURL(const std::filesystem::path& url) {
    // Read before the assignment, since both the new last note and the fresh look at the history
    // can change the newest note. readNewestNote compares against this value to decide whether to
    // signal.
    const auto before = newestNoteURL();
    notFound_.clear();
    assignAndNotify(this, lastNoteURL_, url, &PanelViewModel::lastNoteURLChanged);
    // The finished meeting is in the history by now.
    readNewestNote(before);
}

std::optional<std::filesystem::path> PanelViewModel::newestNoteURL() const {
    // The history's note wins; the last finished note serves only when the history gives none. The
    // path stored is the one first recorded, and placeNow turns it into the present one.
    const auto& note = newestHistoryNote_ ? newestHistoryNote_ : lastNoteURL_;
    if (!note)
        return std::nullopt;
    return placeNow(*note);
}

std::filesystem::path PanelViewModel::placeNow(const std::filesystem::path& note) const {
    // places_ is keyed by the path a note was recorded under and holds an entry only for a note
    // known to be elsewhere. With /v/a.md mapped to /v/old/a.md, asking for /v/a.md gives
    // /v/old/a.md; a note without an entry is returned unchanged.
    const auto known = places_.find(note);
    return known == places_.end() ? note : known->second;
}

std::vector<std::filesystem::path> PanelViewModel::namedNotes() const {
    // Holds at most two paths, the newest note and the one on show, without a duplicate when they
    // are the same. These are the recorded paths and not the present ones, because places_,
    // notFound_ and walkedSinceEvent_ are keyed by them.
    std::vector<std::filesystem::path> notes;
    if (const auto& newest = newestHistoryNote_ ? newestHistoryNote_ : lastNoteURL_)
        notes.push_back(*newest);
    const RecordingState outcome = shownOutcome();
    if (outcome.stateCase() == Case::done && (notes.empty() || notes.front() != outcome.noteURL()))
        notes.push_back(outcome.noteURL());
    return notes;
}

bool PanelViewModel::keepPlace(const std::filesystem::path& note,
                               const std::filesystem::path& now) {
    // Returns whether the present path of the note really changed, which callers use to decide on
    // signalling. If a.md is known to be at b.md, learning b.md again gives false, while learning
    // a.md gives true.
    if (placeNow(note) == now)
        return false;
    // A note back at its recorded path needs no entry; dropping it keeps the rule that places_
    // lists only notes that are elsewhere.
    if (now == note)
        places_.erase(note);
    else
        places_[note] = now;
    return true;
}

bool PanelViewModel::learnWhereabouts(bool again) {
    if (!lookUpNote_)
        return false;
    // With `again`, notes that a search failed to find get another chance. Without it they stay
    // excluded, so a mere showing of the panel does not repeat a fruitless walk.
    if (again)
        notFound_.clear();
    walkedSinceEvent_.clear();
    // A walk already running may have passed the place that just changed. The flag tells
    // searchEnded not to count that walk as covering this event.
    if (searching_)
        eventDuringSearch_ = true;
    return learn();
}

// Asks for the whereabouts of each named note. An answer in `now` is taken over at once; an answer
// in `search` is a slow walk, of which the first eligible one is kept and started. Returns whether
// a present path changed through the immediate answers; the walk reports later through
// searchEnded.
bool PanelViewModel::learn() {
    bool moved = false;
    std::optional<std::filesystem::path> toWalk;
    std::function<std::function<std::optional<std::filesystem::path>()>()> walk;
    for (const auto& note : namedNotes()) {
        auto lookup = lookUpNote_(note);
        // keepPlace stands on the left of the `||` so that it still runs for the second note when
        // the first has already moved.
        if (lookup.now)
            moved = keepPlace(note, *lookup.now) || moved;
        else if (lookup.search && !toWalk && !notFound_.contains(note) &&
                 !walkedSinceEvent_.contains(note)) {
            toWalk = note;
            walk = std::move(lookup.search);
        }
    }
    // One walk at a time: the one running starts the next when it ends.
    if (toWalk && !searching_) {
        // Set before the call because a QCoro task starts running at once, not when it is awaited.
        // The returned task is dropped on purpose of the design here: the coroutine goes on by
        // itself and ends in searchEnded.
        searching_ = true;
        runSearch(QPointer<PanelViewModel>(this), workers_, *toWalk, std::move(walk));
    }
    return moved;
}

// Everything the walk needs is passed by value, so the coroutine frame keeps it alive even if the
// model is destroyed meanwhile. The walk itself yields a second function, `finish`, which is not
// called in the worker's job but later by searchEnded.
QCoro::Task<void> PanelViewModel::runSearch(
    QPointer<PanelViewModel> self, std::shared_ptr<BackgroundWorkers> workers,
    std::filesystem::path note,
    std::function<std::function<std::optional<std::filesystem::path>()>()> walk) {
    std::function<std::optional<std::filesystem::path>()> finish;
    try {
        QCoro::Task<std::function<std::optional<std::filesystem::path>()>> searching =
            workers->run([walk = std::move(walk)](std::stop_token) { return walk(); });
        finish = co_await std::move(searching);
    } catch (const std::exception&) {
        // Not found, as far as anyone can tell.
    }
    // Reached after an exception too, with `finish` still empty. Skipping the call then would
    // leave searching_ set, and no further walk could ever start.
    if (PanelViewModel* model = self.data())
        model->searchEnded(note, finish);
}

void PanelViewModel::searchEnded(
    const std::filesystem::path& note,
    const std::function<std::optional<std::filesystem::path>()>& finish) {
    // Must be cleared before learn() is called below, which starts a new walk only when none is
    // running.
    searching_ = false;
    // Marking the note as walked stops learn() from searching for it again and again when the
    // lookup keeps offering a search. After an event during the walk the mark is left out, so a
    // note that was found may be searched for once more.
    if (!eventDuringSearch_)
        walkedSinceEvent_.insert(note);
    eventDuringSearch_ = false;
    // An empty `finish`, left by a walk that threw, counts the same as a walk that found nothing.
    const auto found = finish ? finish() : std::nullopt;
    bool moved = false;
    // A result equal to the place already known yields false here, and then no signal is sent for
    // it.
    if (found)
        moved = keepPlace(note, *found);
    else
        notFound_.insert(note);
    // The other named note, or this one again after an event, may need a walk of its own.
    moved = learn() || moved;
    if (moved) {
        Q_EMIT newestNoteURLChanged();
        Q_EMIT displayChanged();
    }
}

void PanelViewModel::refreshNewestNote() {
    // The argument in the next line is evaluated before the history is read again, so it is the
    // newest note as it was until now.
    notFound_.clear();
    readNewestNote(newestNoteURL());
}

void PanelViewModel::voiceNoteProduced(const std::filesystem::path& note) {
    // Set before the whereabouts are learned, because namedNotes() finds the memo's note through
    // shownOutcome(), which reads this field.
    voiceNote_ = note;
    if (learnWhereabouts(true))
        Q_EMIT newestNoteURLChanged();
    // Sent even if no note moved, since the outcome on show may have changed from the meeting's to
    // the memo's.
    Q_EMIT displayChanged();
}

void PanelViewModel::noteWhereaboutsChanged() {
    // The display signal below is sent without condition: a note can appear or vanish at its known
    // path, which changes offersNoteActions() although no path has changed.
    if (learnWhereabouts(true))
        Q_EMIT newestNoteURLChanged();
    Q_EMIT displayChanged();
}

void PanelViewModel::panelShown() {
    // A showing asks again where the notes are but does not retry notes that an earlier search
    // failed to find. It signals only if something moved.
    if (learnWhereabouts(false)) {
        Q_EMIT newestNoteURLChanged();
        Q_EMIT displayChanged();
    }
}

void PanelViewModel::readNewestNote(const std::optional<std::filesystem::path>& before) {
    // Without a history callback this is empty, and the newest note falls back to the last
    // finished one.
    newestHistoryNote_ = newestNote_ ? newestNote_() : std::nullopt;
    const bool moved = learnWhereabouts(true);
    // Two separate questions: the newest note may change because the history has a new entry, with
    // nothing moved, and a move may concern just the note on show.
    if (newestNoteURL() != before)
        Q_EMIT newestNoteURLChanged();
    if (moved)
        Q_EMIT displayChanged();
}

void PanelViewModel::setRetryTargetURL(const std::optional<std::filesystem::path>& url) {
    assignAndNotify(this, retryTargetURL_, url, &PanelViewModel::retryTargetURLChanged);
}

void PanelViewModel::setRetryStatus(const std::optional<QString>& status) {
    assignAndNotify(this, retryStatus_, status, &PanelViewModel::retryStatusChanged);
}

void PanelViewModel::setRetryRunning(bool running) {
    assignAndNotify(this, isRetryRunning_, running, &PanelViewModel::isRetryRunningChanged);
}

void PanelViewModel::setPendingCount(int count) {
    assignAndNotify(this, pendingCount_, count, &PanelViewModel::pendingCountChanged);
}

void PanelViewModel::setBackfillProgress(const std::optional<QString>& progress) {
    assignAndNotify(this, backfillProgress_, progress, &PanelViewModel::backfillProgressChanged);
}

void PanelViewModel::setQueuedNoteWait(QueuedNoteWait wait) {
    if (queuedNoteWait_ == wait)
        return;
    queuedNoteWait_ = wait;
    // The reason for waiting has no signal of its own; it is visible only through statusText(),
    // which listeners read again on this one.
    Q_EMIT displayChanged();
}

void PanelViewModel::setPanelNotice(const std::optional<QString>& notice) {
    assignAndNotify(this, panelNotice_, notice, &PanelViewModel::panelNoticeChanged);
}

// --- Pass-through values ------------------------------------------------------------------

QString PanelViewModel::title() const {
    return coordinator_->title();
}

void PanelViewModel::setTitle(const QString& title) {
    coordinator_->setTitle(title);
}

SummaryFormat PanelViewModel::summaryFormatDraft() const {
    return coordinator_->summaryFormatDraft();
}

void PanelViewModel::setSummaryFormatDraft(SummaryFormat format) {
    coordinator_->setSummaryFormatDraft(format);
}

float PanelViewModel::currentLevelDBFS() const {
    return coordinator_->currentLevelDBFS();
}

CaptureScope PanelViewModel::captureScope() const {
    return settings_->captureScope();
}

void PanelViewModel::setCaptureScope(const CaptureScope& scope) {
    if (settings_->captureScope() == scope)
        return;
    settings_->setCaptureScope(scope);
    Q_EMIT captureScopeChanged();
}

std::optional<std::string> PanelViewModel::micDeviceUID() const {
    return settings_->micDeviceUID();
}

void PanelViewModel::setMicDeviceUID(const std::optional<std::string>& uid) {
    // Compared before the write, as the stored value is the new one afterwards. The settings are
    // written even for an unchanged choice; just the signal is held back.
    const bool changed = settings_->micDeviceUID() != uid;
    settings_->setMicDeviceUID(uid);
    if (changed)
        Q_EMIT micDeviceUIDChanged();
}

// --- Derived values -----------------------------------------------------------------------

std::optional<QString> PanelViewModel::statusTextFor(const RecordingState& state,
                                                     QueuedNoteWait wait) {
    // The waiting reason matters in the queued state alone. Idle and recording have no text, which
    // is told by the empty optional.
    switch (state.stateCase()) {
    case Case::done:
        return QStringLiteral("Note created");
    case Case::queued:
        // With the vault there, "when it's reachable again" would send the user after the
        // wrong folder; the banner above names the output folder's problem.
        switch (wait) {
        case QueuedNoteWait::outputFolder:
            return QString::fromUtf8(queuedForOutputFolderText);
        case QueuedNoteWait::writableVault:
            return QString::fromUtf8(queuedForWritableVaultText);
        case QueuedNoteWait::chosenVault:
            return QString::fromUtf8(queuedForChosenVaultText);
        case QueuedNoteWait::changedVault:
            return QString::fromUtf8(queuedForChangedVaultText);
        case QueuedNoteWait::coveredVault:
            return QString::fromUtf8(queuedForCoveredVaultText);
        case QueuedNoteWait::vaultElsewhere:
            return QString::fromUtf8(queuedForVaultElsewhereText);
        case QueuedNoteWait::vault:
            // The plain reason leaves the inner switch and takes the general vault text below it.
            break;
        }
        return QString::fromUtf8(queuedForVaultText);
    case Case::error:
        return QString::fromStdString(state.message());
    case Case::transcribing:
        return QStringLiteral("Transcribing locally…");
    case Case::summarizing:
        return QString::fromUtf8(summarizingText);
    case Case::idle:
    case Case::recording:
        break;
    }
    return std::nullopt;
}

PanelViewModel::QueuedNoteWait
PanelViewModel::queuedNoteWaitFor(const VaultReachabilityResult& vault) {
    using Kind = VaultReachabilityResult::Kind;
    using Away = VaultReachabilityResult::Away;
    // Trouble with the output folder is settled first. The `away` detail is consulted only for an
    // unreachable vault, so an unreachable vault with Away::unwritable gives writableVault, and
    // statusTextFor then picks the text for a writable vault. Combinations not named here end as
    // the plain vault wait.
    if (vault.kind == Kind::outputFolderUnusable || vault.kind == Kind::outputFolderAway)
        return QueuedNoteWait::outputFolder;
    if (vault.kind == Kind::unreachable && vault.away == Away::changed)
        return QueuedNoteWait::changedVault;
    if (vault.kind == Kind::unreachable && vault.away == Away::otherDriveMounted)
        return QueuedNoteWait::coveredVault;
    if (vault.kind == Kind::unreachable && vault.away == Away::driveElsewhere)
        return QueuedNoteWait::vaultElsewhere;
    if (vault.kind == Kind::unreachable && vault.away == Away::unwritable)
        return QueuedNoteWait::writableVault;
    if (vault.kind == Kind::unreachable && vault.away == Away::notChosen)
        return QueuedNoteWait::chosenVault;
    return QueuedNoteWait::vault;
}

QString PanelViewModel::badgeTextFor(const RecordingState& state, long long elapsedSeconds) {
    // Only a running recording shows the time. Transcribing, summarizing and the error state read
    // "Ready" as well.
    if (state.stateCase() != Case::recording)
        return QStringLiteral("Ready");
    return QStringLiteral("● ") + QString::fromStdString(ElapsedTime::string(elapsedSeconds));
}

QString PanelViewModel::buttonTitleFor(const RecordingState& state) {
    return state.stateCase() == Case::recording ? QStringLiteral("Stop recording")
                                                : QStringLiteral("Start recording");
}

std::optional<QString> PanelViewModel::errorActionTitleFor(const RecordingState& state) {
    if (state.stateCase() != Case::error)
        return std::nullopt;
    const auto title = state.actionTitle();
    // An error without a title of its own gets "OK", which suits the dismissal that errorActionFor
    // gives to an error without an action.
    if (!title)
        return QStringLiteral("OK");
    return QString::fromStdString(*title);
}

std::optional<PanelViewModel::ErrorAction>
PanelViewModel::errorActionFor(const RecordingState& state) {
    // The empty optional means that there is no error at all. An error always maps to some action,
    // and dismissal is the fallback.
    if (state.stateCase() != Case::error)
        return std::nullopt;
    if (!state.errorAction())
        return ErrorAction::dismiss;
    switch (*state.errorAction()) {
    case RecordingErrorAction::chooseVault:
        return ErrorAction::openVaultSettings;
    case RecordingErrorAction::grantAccess:
        return ErrorAction::openSystemPrivacySettings;
    case RecordingErrorAction::openNotes:
        return ErrorAction::openNotes;
    case RecordingErrorAction::tryAgain:
        return ErrorAction::tryAgain;
    case RecordingErrorAction::chooseMicrophone:
        return ErrorAction::chooseMicrophone;
    case RecordingErrorAction::openSorvel:
        break;
    }
    return ErrorAction::dismiss;
}

PanelViewModel::SummaryHint PanelViewModel::summaryHintFor(const RecordingState& state,
                                                           SummaryOutcome outcome) {
    // A hint belongs to a finished note only. A missing key leads to the settings and a failed
    // summary to a retry, while the remaining outcomes need nothing from the user.
    if (state.stateCase() != Case::done)
        return SummaryHint::none;
    switch (outcome) {
    case SummaryOutcome::skippedNoAPIKey:
        return SummaryHint::addAPIKey;
    case SummaryOutcome::failed:
        return SummaryHint::retry;
    case SummaryOutcome::summarized:
    case SummaryOutcome::skippedNoSummarizer:
        break;
    }
    return SummaryHint::none;
}

std::optional<QString> PanelViewModel::statusText() const {
    // The last meeting's outcome or error would read as this start's.
    if (isStarting())
        return QString::fromUtf8(startingText);
    return statusTextFor(shownOutcome(), queuedNoteWait_);
}

bool PanelViewModel::showsVoiceNote() const {
    // A memo's note takes the place of the meeting's outcome only while the coordinator is idle,
    // done or queued. An error or a meeting in progress keeps the display, and the next state
    // change drops the memo altogether.
    if (!voiceNote_ || isStarting())
        return false;
    switch (coordinator_->state().stateCase()) {
    case Case::idle:
    case Case::done:
    case Case::queued:
        return true;
    case Case::error:
    case Case::recording:
    case Case::transcribing:
    case Case::summarizing:
        break;
    }
    return false;
}

RecordingState PanelViewModel::shownOutcome() const {
    if (!showsVoiceNote())
        return coordinator_->state();
    // The memo is dressed as a RecordingState so that the same text and note functions serve both.
    // If memo.md is still listed as queued, the result is the queued state with that name and
    // offers no note; otherwise it is done with the memo's path.
    const std::string name = voiceNote_->filename().string();
    if (isQueued_ && isQueued_(name))
        return RecordingState::queued(name);
    return RecordingState::done(*voiceNote_);
}

std::optional<std::filesystem::path> PanelViewModel::shownNoteURL() const {
    if (isStarting())
        return std::nullopt;
    // Only a done outcome names a note. The path handed out is the present one, so actions reach a
    // note that has been moved.
    const RecordingState outcome = shownOutcome();
    if (outcome.stateCase() != Case::done)
        return std::nullopt;
    return placeNow(outcome.noteURL());
}

bool PanelViewModel::offersNoteActions() const {
    const auto note = shownNoteURL();
    // Asked on every call instead of being remembered, so the actions disappear once the note
    // does. The constructor guarantees that the callback is set.
    return note && noteInVault_(*note);
}

QString PanelViewModel::badgeText() const {
    if (isStarting())
        return QStringLiteral("Starting…"); // not yet ready for another start, nor recording
    // Reads the coordinator directly: a memo's note changes the status text but not the badge.
    return badgeTextFor(coordinator_->state(), coordinator_->elapsedSeconds());
}

QString PanelViewModel::buttonTitle() const {
    return buttonTitleFor(coordinator_->state());
}

bool PanelViewModel::isDone() const {
    return shownOutcome().stateCase() == Case::done;
}

QString PanelViewModel::noticeText() const {
    return coordinator_->microphoneLost()
               ? QStringLiteral("Microphone lost - recording system audio only")
               : QStringLiteral("Everything you hear is being recorded");
}

bool PanelViewModel::isRecording() const {
    return coordinator_->state().stateCase() == Case::recording;
}

bool PanelViewModel::isTranscribing() const {
    return coordinator_->state().stateCase() == Case::transcribing;
}

bool PanelViewModel::isSummarizing() const {
    return coordinator_->state().stateCase() == Case::summarizing;
}

bool PanelViewModel::startBlocked() const {
    return coordinator_->startIsRefused();
}

bool PanelViewModel::isStarting() const {
    // The recording state overrides the starting flag. If the flag is still up when recording has
    // begun, the badge shows the running time and not "Starting…".
    return coordinator_->isStartingRecording() && !isRecording();
}

std::optional<QString> PanelViewModel::errorMessage() const {
    const auto& state = coordinator_->state();
    if (state.stateCase() != Case::error || isStarting())
        return std::nullopt;
    return QString::fromStdString(state.message());
}

std::optional<QString> PanelViewModel::errorActionTitle() const {
    if (isStarting())
        return std::nullopt;
    return errorActionTitleFor(coordinator_->state());
}

std::optional<PanelViewModel::ErrorAction> PanelViewModel::errorAction() const {
    if (isStarting())
        return std::nullopt;
    return errorActionFor(coordinator_->state());
}

PanelViewModel::SummaryHint PanelViewModel::summaryHint() const {
    // The meeting's summary outcome says nothing of a memo's note.
    if (showsVoiceNote())
        return SummaryHint::none;
    const auto& state = coordinator_->state();
    // The coordinator's summary outcome stays "failed" after a later retry succeeds, so the
    // retried note is remembered here and its hint suppressed. Both paths are normalised by text
    // alone: /v/x/../n.md matches /v/n.md, but links are not resolved.
    if (state.stateCase() == Case::done && resummarizedNoteURL_ &&
        resummarizedNoteURL_->lexically_normal() == state.noteURL().lexically_normal())
        return SummaryHint::none;
    return summaryHintFor(state, coordinator_->lastSummaryOutcome());
}

PanelViewModel::QuitConfirmationKind PanelViewModel::quitConfirmationKind() const {
    // Unsaved notes come before a running recording, so when both apply the question about the
    // notes is the one asked.
    if (notesBlocked())
        return QuitConfirmationKind::notesUnsaved;
    if (isRecording())
        return QuitConfirmationKind::recording;
    return QuitConfirmationKind::none;
}

bool PanelViewModel::notesBlocked() const {
    return notesBlockedProvider_ && notesBlockedProvider_();
}

std::optional<QString> PanelViewModel::lastNoteTitle() const {
    const auto note = newestNoteURL();
    if (!note)
        return std::nullopt;
    // Drops only the last extension: "Plan.v2.md" is shown as "Plan.v2". The name comes from the
    // note's present path, so a renamed note shows its new name.
    return QString::fromStdString(note->stem().string());
}

// --- Operations ---------------------------------------------------------------------------

void PanelViewModel::captureNoteIfDone() {
    const auto& state = coordinator_->state();
    // In other states nothing is touched, so the last note keeps pointing to the latest finished
    // meeting.
    if (state.stateCase() == Case::done)
        setLastNoteURL(state.noteURL());
}

void PanelViewModel::toggle() {
    // Cleared before the coordinator acts, so that a refusal it signals during the call stays
    // visible.
    setPanelNotice(std::nullopt);
    coordinator_->toggle();
    pendingUpdate_.emplace(followToggle(QPointer<PanelViewModel>(this)));
}

QCoro::Task<void> PanelViewModel::followToggle(QPointer<PanelViewModel> self) {
    PanelViewModel* model = self.data();
    if (model == nullptr)
        co_return;
    QPointer<RecordingCoordinator> coordinator = model->coordinator_;
    // Waits until the toggle has run its course and then takes over the note if it led to a
    // finished meeting. Both the model and the coordinator are checked again afterwards, as either
    // may be gone.
    QCoro::Task<void> toggling = model->coordinator_->waitForInFlightToggle();
    co_await std::move(toggling);
    model = self.data();
    if (model != nullptr && coordinator)
        model->captureNoteIfDone();
}

void PanelViewModel::noteWasResummarized(const std::filesystem::path& noteURL) {
    // Only the latest note is remembered, which is enough for summaryHint() to compare with the
    // note on show.
    if (resummarizedNoteURL_ == noteURL)
        return;
    resummarizedNoteURL_ = noteURL;
    Q_EMIT displayChanged();
}

std::vector<std::filesystem::path> PanelViewModel::scanPending() const {
    if (!pendingScan_)
        return {};
    return pendingScan_();
}

void PanelViewModel::refreshPendingCount() {
    setPendingCount(static_cast<int>(scanPending().size()));
}

QCoro::Task<std::vector<PanelViewModel::AvailableApplication>> PanelViewModel::loadAvailableApps() {
    try {
        // The provider is called inside the try block, so a failure to begin the listing is caught
        // as well as one during it.
        QCoro::Task<std::vector<AvailableApplication>> listing = availableAppsProvider_();
        co_return co_await std::move(listing);
    } catch (...) {
        // A sound server that cannot be asked lists nothing; the picker stays usable.
    }
    co_return std::vector<AvailableApplication>{};
}

QCoro::Task<void> PanelViewModel::summarizePending() {
    setPanelNotice(std::nullopt);
    // The wait below uses this local object, which lives in the coroutine frame, and not the
    // member, which another call may replace meanwhile.
    const Completion<void> task(runBackfill(QPointer<PanelViewModel>(this)));
    backfillTask_ = task;
    co_await task.wait();
}

QCoro::Task<void> PanelViewModel::runBackfill(QPointer<PanelViewModel> self) {
    PanelViewModel* model = self.data();
    if (model == nullptr)
        co_return;
    const std::string key = model->apiKeyProvider_ ? model->apiKeyProvider_().value_or("") : "";
    if (key.empty()) {
        // Every note would fail the same way; say so once and send nothing.
        model->setPanelNotice(QString::fromUtf8(missingKeyText));
        model->refreshPendingCount();
        co_return;
    }
    // The list, the format, the instructions and the key are read once before the first request.
    // Settings changed during the run therefore take effect only at the next one.
    const auto notes = model->scanPending();
    const SummaryFormat format = model->settings_->summaryFormat();
    const std::string storedInstructions = model->settings_->customInstructions();
    const std::optional<std::string> instructions =
        storedInstructions.empty() ? std::nullopt : std::optional(storedInstructions);
    // One failing note does not stop the others. Just the first message is kept and shown at the
    // end, when the progress line is gone.
    std::optional<QString> firstFailure;
    const auto total = QString::number(notes.size());
    for (std::size_t index = 0; index < notes.size(); ++index) {
        // Counts from one for the reader: with three notes, index 0 gives "Summarizing 1 of 3…".
        // An empty list skips the loop and goes straight to the closing steps.
        model->setBackfillProgress(
            QStringLiteral("Summarizing %1 of %2…").arg(QString::number(index + 1), total));
        // Leaves the loop rather than the function, so the progress line set just before is still
        // cleared below.
        if (!model->retryAction_)
            break;
        QCoro::Task<RetryUIResult> retrying =
            model->retryAction_(notes[index], format, instructions, key);
        const RetryUIResult result = co_await std::move(retrying);
        // Read again after each request, since the model can be destroyed during the wait. The
        // notes and the other inputs live in the coroutine frame and stay valid.
        model = self.data();
        if (model == nullptr)
            co_return;
        if (result.isSuccess())
            model->noteWasResummarized(notes[index]);
        else if (!firstFailure)
            firstFailure = result.message();
    }
    model->setBackfillProgress(std::nullopt);
    if (firstFailure)
        model->setPanelNotice(firstFailure);
    model->refreshPendingCount();
}

void PanelViewModel::beginRetry() {
    setPanelNotice(std::nullopt);
    // No target means the last finished note, which confirmRetry() falls back to.
    setRetryTargetURL(std::nullopt);
    setRetryFormat(settings_->summaryFormat());
    setRetryInstructions(QString::fromStdString(settings_->customInstructions()));
    setRetryStatus(std::nullopt);
    // Comes last, so that the sheet opens with its format, instructions and status already reset.
    setRetrySheetPresented(true);
}

void PanelViewModel::summarizeExistingNote(const std::filesystem::path& noteURL) {
    if (canSummarizeCheck_ && canSummarizeCheck_(noteURL)) {
        // Must come before the target is set, because it clears the target. Without a check
        // callback a note counts as one that cannot be summarized.
        beginRetry();
        setRetryTargetURL(noteURL);
        return;
    }
    // The sheet stays closed, so its status line alone would never be seen.
    setRetryStatus(QString::fromUtf8(noSummarySectionText));
    setPanelNotice(QString::fromUtf8(noSummarySectionText));
}

QCoro::Task<void> PanelViewModel::confirmRetry() {
    // A second press would pay for a second request and write the note twice.
    if (isRetryRunning_)
        co_return;
    // A note chosen explicitly goes first; otherwise the last finished one is used. If a check
    // from here on fails, the reason goes to the status line and no request is made.
    const auto target = retryTargetURL_ ? retryTargetURL_ : lastNoteURL_;
    if (!target) {
        setRetryStatus(QString::fromUtf8(noNoteText));
        co_return;
    }
    const auto key = apiKeyProvider_ ? apiKeyProvider_() : std::nullopt;
    if (!key || key->empty()) {
        setRetryStatus(QString::fromUtf8(missingKeyText));
        co_return;
    }
    const std::optional<std::string> instructions =
        retryInstructions_.isEmpty() ? std::nullopt
                                     : std::optional(retryInstructions_.toStdString());
    // The inputs are passed by value, so edits in the sheet do not reach a request already under
    // way. The task starts at this call and raises the running flag before its first wait, which
    // is what blocks a second press.
    QCoro::Task<void> running =
        runRetry(QPointer<PanelViewModel>(this), *target, retryFormat_, instructions, *key);
    co_await std::move(running);
}

QCoro::Task<void> PanelViewModel::runRetry(QPointer<PanelViewModel> self,
                                           std::filesystem::path target, SummaryFormat format,
                                           std::optional<std::string> instructions,
                                           std::string key) {
    PanelViewModel* model = self.data();
    // A missing retry callback is caught before the running flag is raised, so the flag cannot be
    // left up by this exit.
    if (model == nullptr || !model->retryAction_)
        co_return;
    model->setRetryRunning(true);
    QCoro::Task<RetryUIResult> retrying = model->retryAction_(target, format, instructions, key);
    const RetryUIResult result = co_await std::move(retrying);
    model = self.data();
    if (model == nullptr)
        co_return;
    // Lowered before the result is shown, so that a failed attempt can be repeated at once. On
    // failure the sheet stays open with the message; on success it closes.
    model->setRetryRunning(false);
    if (result.isSuccess()) {
        model->setRetryStatus(QString::fromUtf8(summaryUpdatedText));
        model->setRetrySheetPresented(false);
        model->noteWasResummarized(target);
        // The note left the pending list; the row must not wait for the next opening.
        model->refreshPendingCount();
    } else {
        model->setRetryStatus(result.message());
    }
}

void PanelViewModel::performErrorAction() {
    const auto action = errorAction();
    if (!action && isStarting())
        return; // no error is shown while a start runs
    // Without an error on show this falls back to dismissal as well, and the coordinator is then
    // told to dismiss.
    switch (action.value_or(ErrorAction::dismiss)) {
    case ErrorAction::openVaultSettings:
        if (openSettings_)
            openSettings_(SettingsTab::vault);
        return;
    case ErrorAction::openSystemPrivacySettings:
        // Kept in the same slot as the task that follows a toggle, so a newer one takes the place
        // of the older.
        pendingUpdate_.emplace(requestPermissions(QPointer<PanelViewModel>(this)));
        return;
    case ErrorAction::openNotes:
        if (requestNotesPaneAction_)
            requestNotesPaneAction_();
        return;
    case ErrorAction::dismiss:
        coordinator_->dismissError();
        return;
    case ErrorAction::tryAgain:
        // Goes through the panel's own toggle, so the old notice is cleared and the new start is
        // followed like one made with the button.
        toggle();
        return;
    case ErrorAction::chooseMicrophone:
        Q_EMIT microphoneChoiceRequested();
        return;
    }
}

QCoro::Task<void> PanelViewModel::requestPermissions(QPointer<PanelViewModel> self) {
    PanelViewModel* model = self.data();
    if (model == nullptr)
        co_return;
    // The requester itself leads to the system settings' page; there is no second page to
    // open afterwards.
    QCoro::Task<bool> requesting = model->permissionRequester_();
    const bool opened = co_await std::move(requesting);
    // A notice appears only when the requester reports failure, and only if the model still
    // exists; success needs no message.
    if (!opened && self)
        self->setPanelNotice(QString::fromUtf8(soundSettingsUnavailableText));
}

void PanelViewModel::addAPIKey() {
    if (openSettings_)
        openSettings_(SettingsTab::summarization);
}

void PanelViewModel::revealInFinder(const std::filesystem::path& noteURL) {
    revealInFinderHandler_(noteURL);
}

std::optional<QUrl> PanelViewModel::openInObsidianURL(const std::filesystem::path& noteURL) const {
    return ObsidianLink::openURL(noteURL.string());
}

QCoro::Task<void> PanelViewModel::retryUnsavedNotesSave() {
    if (!notesRetrySaveAction_)
        co_return;
    // Both pointers are taken before the wait, because afterwards `this` may no longer be valid.
    // The coordinator is told to go on only after a successful save; otherwise the notes stay
    // unresolved.
    QPointer<PanelViewModel> self(this);
    QPointer<RecordingCoordinator> coordinator = coordinator_;
    QCoro::Task<bool> saving = notesRetrySaveAction_();
    const bool saved = co_await std::move(saving);
    if (saved && self && coordinator)
        coordinator->resumeAfterNotesResolved();
}

void PanelViewModel::copyUnsavedNotes() {
    if (notesCopyAction_)
        notesCopyAction_();
}

void PanelViewModel::confirmUnsavedNotesLossForQuit() {
    if (notesConfirmLossAction_)
        notesConfirmLossAction_();
}

DesktopOpener& PanelViewModel::desktopOpener() {
    // Created at first use and then kept, so a model whose callbacks were all supplied never makes
    // one.
    if (!desktopOpener_)
        desktopOpener_ = std::make_shared<SystemDesktopOpener>();
    return *desktopOpener_;
}

} // namespace sorvel
