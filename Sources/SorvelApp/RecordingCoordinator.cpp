/*
 * Takes one meeting at a time from the start press to the finished note, as a state machine driven
 * from the GUI thread. toggle() launches runStart or, through beginStop, runStop, which passes the
 * stopped session to runProcessing; inFlightToggle_ keeps the newest of these sequences. Engine
 * calls run on the executor of an EngineLane and other blocking work on the shared workers, while
 * engine callbacks come back through queuedOn. The sequences hold a QPointer and test it before
 * they touch a member again after a wait, because the coordinator may be gone by then. Outcomes,
 * failures included, end in setState, which also drops the microphone watch and refreshes the
 * displayed title.
 */
#include "SorvelApp/RecordingCoordinator.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/QueuedCall.hpp"
#include "SorvelApp/Support/SerialExecutorCall.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Platform/SystemIdleSleepPreventer.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace sorvel {

// Ties one engine to the queue that its handler setters, start and stop go through. Each start
// makes a new lane, so the lane pointer also tells one capture from another: the stop, microphone
// and write handlers compare it with captureEngine_.
struct RecordingCoordinator::EngineLane {
    explicit EngineLane(std::shared_ptr<CaptureEngineDriving> engine) : engine(std::move(engine)) {}

    // Declared last, so destroyed first: it runs what is still queued and joins before the
    // engine goes.
    std::shared_ptr<CaptureEngineDriving> engine;
    SerialExecutor executor{"com.sorvel.recording.engine"};
};

namespace {

// A full disk is told by the recordings folder the user knows, not by the new session folder
// inside it that could not be filled.
std::exception_ptr namingRecordingsFolder(std::exception_ptr error,
                                          const std::filesystem::path& recordings) {
    // Rethrowing is the way to see the type behind an exception_ptr, and the pointer must not be
    // null. The caller passes current_exception() from inside a catch block, which meets that.
    try {
        std::rethrow_exception(error);
    } catch (const CaptureStorageFailure& failure) {
        // With recordings at /rec, a full disk met in /rec/s1 is told again as one in /rec.
        // Message, step and error number are carried over, so errorState still finds a full disk
        // and picks the same wording.
        if (failure.isOutOfSpace() && !recordings.empty() && failure.folder() != recordings)
            return std::make_exception_ptr(CaptureStorageFailure(
                failure.message(), recordings, failure.step(), failure.errorNumber()));
    } catch (...) {
    }
    // Anything else, other storage failures included, goes on as the same exception with its type
    // intact.
    return error;
}

// A start that failed in the capture's own words is told as a failed start in those words, not
// as a matter of access.
std::exception_ptr asStartFailure(std::exception_ptr error) {
    // The two empty handlers stand before the SorvelError one so that these types pass through
    // unchanged, even where they derive from it.
    try {
        std::rethrow_exception(error);
    } catch (const CaptureStorageFailure&) {
    } catch (const CaptureStartFailure&) {
    } catch (const SorvelError& failure) {
        // Left as captureFailed, the error would usually reach needsAccessMessage in errorState.
        // As Kind::other it becomes startFailedPrefix plus its own message, with a retry offered.
        if (failure.errorCase() == SorvelError::Case::captureFailed)
            return std::make_exception_ptr(
                CaptureStartFailure(failure.message(), CaptureStartFailure::Kind::other));
    } catch (...) {
    }
    return error;
}

// An exception of another type answers false instead of escaping, so this can be asked about
// whatever a start threw.
bool isStartFailureOfKind(const std::exception_ptr& error, CaptureStartFailure::Kind kind) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureStartFailure& failure) {
        return failure.kind() == kind;
    } catch (...) {
        return false;
    }
}

bool isCase(const std::exception_ptr& error, SorvelError::Case errorCase) {
    try {
        std::rethrow_exception(error);
    } catch (const SorvelError& failure) {
        return failure.errorCase() == errorCase;
    } catch (...) {
        return false;
    }
}

} // namespace

// The collaborators are moved out one by one, with persistTitle left for the body. Clock,
// microphoneConnected and persistTitle have defaults, but process, makeTranscriber and
// settingsProvider are called later without a check and must be given.
RecordingCoordinator::RecordingCoordinator(Collaborators collaborators, QObject* parent)
    : QObject(parent), makeCaptureEngine_(std::move(collaborators.makeCaptureEngine)),
      process_(std::move(collaborators.process)),
      makeTranscriber_(std::move(collaborators.makeTranscriber)),
      clock_(collaborators.clock ? std::move(collaborators.clock)
                                 : std::make_shared<const SystemClock>()),
      settingsProvider_(std::move(collaborators.settingsProvider)),
      sessionStore_(std::move(collaborators.sessionStore)),
      onRecordingStarted_(std::move(collaborators.onRecordingStarted)),
      onSessionStarted_(std::move(collaborators.onSessionStarted)),
      finalizeNotes_(std::move(collaborators.finalizeNotes)),
      canStartRecording_(std::move(collaborators.canStartRecording)),
      beforeCaptureStart_(std::move(collaborators.beforeCaptureStart)),
      onMicrophoneLost_(std::move(collaborators.onMicrophoneLost)),
      onStartRefused_(std::move(collaborators.onStartRefused)),
      onRecordingWriteFailed_(std::move(collaborators.onRecordingWriteFailed)),
      microphoneConnected_(collaborators.microphoneConnected
                               ? std::move(collaborators.microphoneConnected)
                               : [](const std::string& uid) {
                                     // The list is fetched anew for each question, so a microphone
                                     // plugged in since the last one is found. checkMicrophone
                                     // asks on a worker, so a replacement for this function must
                                     // also be fit to run off the GUI thread.
                                     const auto devices = MicrophoneCapture::availableInputDevices();
                                     return std::ranges::any_of(devices, [&](const auto& device) {
                                         return device.uid == uid;
                                     });
                                 }),
      log_("RecordingCoordinator", std::move(collaborators.log)),
      workers_(std::make_shared<BackgroundWorkers>()) {
    auto persist = std::move(collaborators.persistTitle);
    if (!persist) {
        // The manifest write blocks on the store's queue: keep it off the GUI thread.
        persist = [store = sessionStore_, workers = workers_](std::filesystem::path dir,
                                                              std::optional<std::string> title) {
            // The job holds the store, the folder and the title, and nothing of the coordinator,
            // so a write already handed over does not depend on this object.
            return workers->run([store, dir = std::move(dir), title = std::move(title)](
                                    std::stop_token) { store.updateMeetingTitle(dir, title); });
        };
    }
    // Owned through its QObject parent, so the raw pointer is valid for as long as the coordinator
    // is.
    titleChain_ = new MeetingTitleChain(std::move(persist), this);
    connect(titleChain_, &MeetingTitleChain::saveStateChanged, this,
            &RecordingCoordinator::titleSaveStateChanged);
    // Single shot, because checkMicrophone arms the next round itself once an answer is in. A
    // repeating timer would pile up questions behind a slow device list.
    microphoneCheck_.setSingleShot(true);
    microphoneCheck_.setInterval(collaborators.microphoneCheckInterval);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and the QPointer tells it when the coordinator has gone.
    connect(&microphoneCheck_, &QTimer::timeout, this,
            [this] { checkMicrophone(QPointer<RecordingCoordinator>(this)); });
    // The tick only prompts a fresh calculation from the clock in updateElapsed, so late or missed
    // ticks do not make the shown time drift.
    elapsedTimer_.setInterval(1000);
    connect(&elapsedTimer_, &QTimer::timeout, this, &RecordingCoordinator::updateElapsed);
}

RecordingCoordinator::~RecordingCoordinator() {
    // Quitting never waits for long work: running workers see their stop token.
    workers_->requestStop();
}

// MARK: toggling

void RecordingCoordinator::toggle() {
    // One button starts and stops. The four resting cases, error among them, fall through to the
    // start below, so an error need not be dismissed before a new attempt.
    switch (state_.stateCase()) {
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
        refuseStartWhileProcessing();
        return;
    case RecordingState::Case::recording:
        beginStop();
        return;
    case RecordingState::Case::idle:
    case RecordingState::Case::done:
    case RecordingState::Case::queued:
    case RecordingState::Case::error:
        break;
    }
    // state_ keeps its resting value until completeStart, so this flag, not the state, keeps a
    // second press from launching a second engine.
    if (isStarting_)
        return; // one start at a time
    // Asked before anything is set up, so a refusal leaves no half-made start to undo. Without
    // this hook, starting is allowed.
    if (canStartRecording_ && !canStartRecording_()) {
        setState(
            RecordingState::error(unsavedEarlierNotesMessage, RecordingErrorAction::openNotes));
        return;
    }
    // Must come before runStart, which runs inside this call up to its first real wait. If it
    // failed that early, its setStarting(false) would come first and the flag would then stay true
    // for good.
    setStarting(true);
    inFlightToggle_.emplace(runStart(QPointer<RecordingCoordinator>(this)));
}

QCoro::Task<void> RecordingCoordinator::waitForInFlightToggle() {
    if (!inFlightToggle_)
        co_return;
    // A copy, because a further press can replace inFlightToggle_ during the wait. After the wait
    // no member is touched, so the coordinator may be gone by then.
    const Completion<void> newest = *inFlightToggle_;
    try {
        QCoro::Task<void> ended = newest.wait();
        co_await std::move(ended);
    } catch (...) {
        // The sequences turn every failure into a state; nothing is left to report here.
    }
}

void RecordingCoordinator::handleExternalSystemStreamStop() {
    switch (state_.stateCase()) {
    case RecordingState::Case::recording:
        beginStop();
        return;
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
        return;
    case RecordingState::Case::idle:
    case RecordingState::Case::done:
    case RecordingState::Case::queued:
    case RecordingState::Case::error:
        // During a start there is no recording to stop yet, so the stop is noted and completeStart
        // carries it out. With no start under way it belongs to nothing and is dropped.
        if (isStarting_)
            pendingExternalStop_ = true;
        return;
    }
}

// Names the same two cases in which toggle() calls refuseStartWhileProcessing, so the two must be
// changed together. A start already under way does not count as refused here.
bool RecordingCoordinator::startIsRefused() const {
    const auto current = state_.stateCase();
    return current == RecordingState::Case::transcribing ||
           current == RecordingState::Case::summarizing;
}

void RecordingCoordinator::refuseStartWhileProcessing() {
    // One meeting is processed at a time; a press that starts nothing must still say so, or
    // the next press starts a recording the user thinks they are stopping.
    const bool summarizing = state_.stateCase() == RecordingState::Case::summarizing;
    const QString message = QString::fromUtf8(summarizing ? refusedWhileSummarizingMessage
                                                          : refusedWhileTranscribingMessage);
    log_(std::string("Start refused: the last meeting is still being ") +
         (summarizing ? "summarized" : "transcribed"));
    // The state is left alone, so the display keeps showing the processing that goes on. The
    // refusal travels by this signal and the hook instead.
    Q_EMIT startRefused(message);
    if (onStartRefused_)
        onStartRefused_(message);
}

void RecordingCoordinator::handleWriteFailure(int errorNumber) {
    if (writeFailureMessage_)
        return; // told once per recording
    const bool recording = state_.stateCase() == RecordingState::Case::recording;
    // Kept for completeStart. Told now, the failure would find no recording to end, and the
    // recording would then begin over audio that cannot be written.
    if (!recording && isStarting_) {
        pendingWriteFailure_ = errorNumber;
        return;
    }
    const QString message = writeFailureMessageFor(errorNumber);
    log_("Recording ended: its audio could not be written (" +
         (errorNumber != 0 ? std::generic_category().message(errorNumber)
                           : std::string("no system error")) +
         ")");
    // Set before the stop begins, for two reasons: it blocks a second report, and runStop shows it
    // in place of the stop's own error if the stop fails too.
    setWriteFailureMessage(message);
    if (onRecordingWriteFailed_)
        onRecordingWriteFailed_(message);
    // Nothing more can be recorded: end it now rather than show a running clock over lost
    // audio. A stop already under way goes on as it is.
    if (recording)
        beginStop();
}

void RecordingCoordinator::setWriteFailureMessage(const std::optional<QString>& message) {
    assignAndNotify(this, writeFailureMessage_, message,
                    &RecordingCoordinator::writeFailureMessageChanged);
}

// The recording goes on and the state stays as it is; only the flag and the hook tell. The flag is
// cleared by the next runStart, so repeated reports within one recording are told once.
void RecordingCoordinator::handleMicrophoneLost() {
    if (microphoneLost_)
        return;
    setMicrophoneLost(true);
    if (onMicrophoneLost_)
        onMicrophoneLost_();
}

void RecordingCoordinator::setMicrophoneLost(bool lost) {
    if (microphoneLost_ == lost)
        return;
    microphoneLost_ = lost;
    Q_EMIT microphoneLostChanged();
}

void RecordingCoordinator::beginStop() {
    // The state changes before runStop runs, so another press or a stop callback arriving in
    // between finds transcribing and does not launch a second stop.
    setState(RecordingState::transcribing());
    inFlightToggle_.emplace(runStop(QPointer<RecordingCoordinator>(this)));
}

void RecordingCoordinator::watchForMicrophone() {
    if (missingMicrophone_)
        microphoneCheck_.start();
}

QCoro::Task<void> RecordingCoordinator::checkMicrophone(QPointer<RecordingCoordinator> self) {
    if (!self || !self->missingMicrophone_)
        co_return;
    const std::optional<std::string> chosen = self->settingsProvider_().micDeviceUID;
    const std::string missing = *self->missingMicrophone_;
    // An empty optional differs from any uid. With "mic-a" missing and no microphone chosen now,
    // or "mic-b" chosen, the answer is true without asking the devices, because the error no
    // longer fits the settings.
    bool back = chosen != missing;
    if (!back) {
        // The worker gets copies of the function and the uid, so it does not reach into the
        // coordinator, which may be destroyed while the question runs.
        auto question = [connected = self->microphoneConnected_, missing](std::stop_token) {
            return connected(missing);
        };
        QCoro::Task<bool> asked = self->workers_->run(std::move(question));
        try {
            back = co_await std::move(asked);
        } catch (const std::exception&) {
            // A question that failed counts as "still missing", so the watch goes on and asks
            // again after the next interval.
            back = false;
        }
        if (!self)
            co_return;
    }
    // The error may have been replaced meanwhile; then there is nothing left to clear.
    if (self->missingMicrophone_ != missing)
        co_return;
    if (back) {
        self->setState(RecordingState::idle());
        co_return;
    }
    // Armed after the answer, so the interval runs from the end of one question to the start of
    // the next.
    self->microphoneCheck_.start();
}

void RecordingCoordinator::dismissError() {
    // Tested so that a late dismissal cannot wipe a recording or a finished note. A session held
    // back for its notes is not given up here: idle is one of the states resumeAfterNotesResolved
    // accepts.
    if (state_.stateCase() == RecordingState::Case::error)
        setState(RecordingState::idle());
}

void RecordingCoordinator::queuedNoteWasWritten(const std::string& filename,
                                                const std::filesystem::path& noteURL) {
    // The filename must match as well: a note left in the queue by an earlier meeting may be
    // written while a newer one waits, and must not mark the newer one as done.
    if (state_.stateCase() == RecordingState::Case::queued && state_.noteFilename() == filename)
        setState(RecordingState::done(noteURL));
}

void RecordingCoordinator::markSummarizing() {
    // Accepted from transcribing alone, so a call that arrives after the processing has ended
    // cannot replace its result.
    if (state_.stateCase() == RecordingState::Case::transcribing)
        setState(RecordingState::summarizing());
}

void RecordingCoordinator::resumeAfterNotesResolved() {
    if (!blockedStopSessionDir_)
        return;
    // A held session is released only between meetings, never over a live recording.
    const auto idleCase = state_.stateCase();
    const bool between =
        idleCase == RecordingState::Case::idle || idleCase == RecordingState::Case::done ||
        idleCase == RecordingState::Case::queued || idleCase == RecordingState::Case::error;
    if (isStarting_ || !between)
        return;
    // The held session is taken out of the members before anything is done with it, so a second
    // call finds nothing and cannot process the same folder twice.
    const auto sessionDir = *std::exchange(blockedStopSessionDir_, std::nullopt);
    auto sessionLock = std::exchange(blockedStopSessionLock_, nullptr);
    // After a failed stop there was no StoppedSession, so the lock is null and nothing can be
    // processed. The error that the unsaved-notes message had covered is shown now, with a write
    // failure taking precedence as in runStop.
    if (auto stopError = std::exchange(blockedStopCaptureError_, nullptr)) {
        releaseStartAssignedTitle();
        setState(writeFailureMessage_ ? RecordingState::error(writeFailureMessage_->toStdString())
                                      : errorState(stopError));
        return;
    }
    setState(RecordingState::transcribing());
    inFlightToggle_.emplace(
        runProcessing(QPointer<RecordingCoordinator>(this), sessionDir, std::move(sessionLock)));
}

// MARK: start

QCoro::Task<void> RecordingCoordinator::runStart(QPointer<RecordingCoordinator> self) {
    // g++ 12 may destroy a temporary of a co_await expression twice: every awaited task is
    // made in a statement of its own first.
    std::optional<std::string> askedMicrophone;
    // The whole sequence shares this try, so whichever step fails, the catch below drops the
    // engine, takes back the default title, shows an error and ends the start.
    try {
        QCoro::Task<void> prepared = self->prepareCapture();
        co_await std::move(prepared);
        if (!self)
            co_return;
        // Read after the preparation, so a setting changed during that wait still counts. This one
        // copy then serves the whole start.
        const RecordingSettings settings = self->settingsProvider_();
        // Kept outside the try because the catch needs the microphone this start asked for, which
        // may differ from what the settings say by then.
        askedMicrophone = settings.micDeviceUID;
        // A blank title is replaced by a dated default, and startAssignedTitle_ remembers that
        // nobody typed it. releaseStartAssignedTitle and hasUnsavedTypedTitle rely on that to tell
        // the two kinds apart.
        if (self->title_.trimmed().isEmpty()) {
            self->startAssignedTitle_ = defaultTitle(self->now());
            self->setTitle(self->startAssignedTitle_);
        } else {
            self->startAssignedTitle_.clear();
        }
        self->setSummaryFormatDraft(settings.summaryFormat);
        const auto lane = self->makeEngineLane();
        // Stored before the handlers are installed, since they ignore calls from a lane that is
        // not captureEngine_.
        self->captureEngine_ = lane;

        QCoro::Task<void> levelInstalled = self->installLevelHandler(lane);
        co_await std::move(levelInstalled);
        if (!self)
            co_return;
        // What the last capture left is cleared before the new handlers go in. Cleared any later,
        // an early stop or write failure of this capture could be wiped along with it.
        self->pendingExternalStop_ = false;
        self->pendingWriteFailure_.reset();
        self->setMicrophoneLost(false);
        self->setWriteFailureMessage(std::nullopt);
        QCoro::Task<void> stopInstalled = self->installStreamStopHandler(lane);
        co_await std::move(stopInstalled);
        if (!self)
            co_return;
        QCoro::Task<std::filesystem::path> started = startEngine(lane, settings);
        const std::filesystem::path sessionDir = co_await std::move(started);
        if (!self)
            co_return;
        self->completeStart(sessionDir);
    } catch (...) {
        if (!self)
            co_return;
        // The log gets the error as it was thrown, before the two helpers below change its folder
        // or wording for the user.
        self->log_("Recording could not start: " + errorTextForm(std::current_exception()));
        // Dropped before the error is shown, so callbacks still queued from this engine no longer
        // match captureEngine_ and are ignored.
        self->captureEngine_.reset();
        self->releaseStartAssignedTitle();
        const std::exception_ptr failure = asStartFailure(
            namingRecordingsFolder(std::current_exception(), self->sessionStore_.baseDirectory()));
        self->setState(errorState(failure));
        // With no particular microphone asked for there is no uid to wait for, so no watch is
        // started.
        if (askedMicrophone &&
            isStartFailureOfKind(failure, CaptureStartFailure::Kind::deviceNotFound)) {
            // Must follow setState, which clears missingMicrophone_ and stops the timer whenever
            // the state changes.
            self->missingMicrophone_ = askedMicrophone;
            self->watchForMicrophone();
        }
        // Comes last, so whoever hears that the start has ended already finds the error in place.
        self->setStarting(false);
    }
}

QCoro::Task<void> RecordingCoordinator::prepareCapture() {
    if (beforeCaptureStart_)
        return beforeCaptureStart_();
    // Gives runStart a finished task to await when there is no hook. The lambda captures nothing,
    // so it does not matter that the closure itself is gone before the task is awaited.
    return []() -> QCoro::Task<void> { co_return; }();
}

std::shared_ptr<RecordingCoordinator::EngineLane> RecordingCoordinator::makeEngineLane() const {
    // The default engine gets a SystemClock of its own. A clock passed in as a collaborator
    // governs the titles and the elapsed time here, not the engine.
    auto engine =
        makeCaptureEngine_
            ? makeCaptureEngine_()
            : std::make_shared<CaptureEngine>(sessionStore_, std::make_shared<const SystemClock>(),
                                              std::make_shared<const SystemIDGenerator>(),
                                              std::make_shared<SystemIdleSleepPreventer>());
    // Checked here so that an empty result becomes an ordinary failed start in runStart's catch
    // instead of a null call on the executor.
    if (!engine)
        throw std::logic_error("the capture engine factory gave no engine");
    return std::make_shared<EngineLane>(std::move(engine));
}

QCoro::Task<void>
RecordingCoordinator::installLevelHandler(const std::shared_ptr<EngineLane>& lane) {
    auto onLevel = queuedOn<float>(this, [this](float decibels) { setLevel(decibels); });
    // The job takes the engine, not the lane. If it held the last reference to the lane, the
    // executor would be destroyed on its own thread and would have to join itself.
    return callOnExecutor(lane->executor, [engine = lane->engine, onLevel = std::move(onLevel)] {
        engine->setOnLevel(onLevel);
    });
}

QCoro::Task<void>
RecordingCoordinator::installStreamStopHandler(const std::shared_ptr<EngineLane>& lane) {
    // Only the engine of the running capture may stop it: a late call from an engine that was
    // already dropped is ignored.
    auto onStreamStopped = queuedOn<>(this, [this, weakLane = std::weak_ptr<EngineLane>(lane)] {
        // Held weakly because the engine keeps the handler and the lane owns the engine: a shared
        // pointer here would let them keep each other alive.
        const auto current = weakLane.lock();
        if (current && current == captureEngine_)
            handleExternalSystemStreamStop();
    });
    // The same for a lost microphone: only the running capture's counts.
    auto onMicrophoneLost = queuedOn<>(this, [this, weakLane = std::weak_ptr<EngineLane>(lane)] {
        const auto current = weakLane.lock();
        if (current && current == captureEngine_)
            handleMicrophoneLost();
    });
    // And for audio that could not be written.
    auto onWriteFailed =
        queuedOn<int>(this, [this, weakLane = std::weak_ptr<EngineLane>(lane)](int errorNumber) {
            const auto current = weakLane.lock();
            if (current && current == captureEngine_)
                handleWriteFailure(errorNumber);
        });
    return callOnExecutor(lane->executor,
                          [engine = lane->engine, onStreamStopped = std::move(onStreamStopped),
                           onMicrophoneLost = std::move(onMicrophoneLost),
                           onWriteFailed = std::move(onWriteFailed)] {
                              // All three are set in one job that runStart awaits before it calls
                              // startEngine, so the capture does not begin with a handler missing.
                              engine->setOnSystemStreamStopped(onStreamStopped);
                              engine->setOnMicrophoneLost(onMicrophoneLost);
                              engine->setOnWriteFailed(onWriteFailed);
                          });
}

QCoro::Task<std::filesystem::path>
RecordingCoordinator::startEngine(const std::shared_ptr<EngineLane>& lane,
                                  const RecordingSettings& settings) {
    // Scope and microphone are copied into the job, so it needs neither the caller's settings nor
    // the coordinator while the start runs.
    return callOnExecutor(lane->executor, [engine = lane->engine, scope = settings.scope,
                                           microphone = settings.micDeviceUID] {
        return engine->start(scope, microphone);
    });
}

QCoro::Task<CaptureEngineDriving::StoppedSession>
RecordingCoordinator::stopEngine(const std::shared_ptr<EngineLane>& lane) {
    // Not a coroutine, so this throws at the call itself. runStop makes the call inside its try,
    // and the throw becomes an ordinary failed stop.
    if (!lane)
        throw std::logic_error("no capture engine is running");
    return callOnExecutor(lane->executor, [engine = lane->engine] { return engine->stop(true); });
}

// Needs finalizeNotes_ to be set, which runStop checks first.
QCoro::Task<bool> RecordingCoordinator::finalizeNotesFor(const std::filesystem::path& sessionDir) {
    return finalizeNotes_(sessionDir);
}

void RecordingCoordinator::completeStart(const std::filesystem::path& sessionDir) {
    setActiveSessionDir(sessionDir);
    // The chain has to know its folder before queueTitleWrite below, which reads it unchecked. The
    // start time is set before that call too, because effectiveTitle falls back on it.
    titleChain_->open(sessionDir);
    setRememberedMeetingTitle(title_);
    recordingStartedAt_ = now();
    // Written explicitly, because runStart assigned the title before the state was recording, when
    // setTitle queues nothing.
    queueTitleWrite();
    setElapsedSeconds(0);
    setState(RecordingState::recording());
    elapsedTimer_.start();
    if (onSessionStarted_)
        onSessionStarted_(sessionDir);
    if (onRecordingStarted_)
        onRecordingStarted_();
    // A failed write first: it stops the recording itself, and says why.
    if (const auto failure = std::exchange(pendingWriteFailure_, std::nullopt))
        handleWriteFailure(*failure);
    // If the write failure has already begun the stop, the state is transcribing and this call
    // does nothing. isStarting_ is still true during both replays, but the recording state is
    // looked at first, so neither is put off again.
    if (std::exchange(pendingExternalStop_, false))
        handleExternalSystemStreamStop();
    setStarting(false);
}

// MARK: stop and processing

QCoro::Task<void> RecordingCoordinator::runStop(QPointer<RecordingCoordinator> self) {
    self->elapsedTimer_.stop();
    // This copy keeps the engine alive through the wait, whatever happens to captureEngine_
    // meanwhile. It may be null, which stopEngine reports as a failure.
    const auto lane = self->captureEngine_;
    std::optional<CaptureEngineDriving::StoppedSession> stopped;
    std::exception_ptr stopError;
    try {
        QCoro::Task<CaptureEngineDriving::StoppedSession> stopping = stopEngine(lane);
        stopped = co_await std::move(stopping);
    } catch (...) {
        // A catch block may not contain co_await, so the failure is kept here and dealt with after
        // the notes have been settled.
        stopError = std::current_exception();
    }
    if (!self)
        co_return;

    // After a failed stop the engine has left the session for launch recovery; only the notes
    // are settled here.
    const std::optional<std::filesystem::path> notesDir =
        stopped ? std::optional<std::filesystem::path>(stopped->dir) : self->activeSessionDir_;
    // After a good stop the lane stays in place until the processing ends, so a write failure
    // reported late still counts as this recording's.
    if (!stopped)
        self->captureEngine_.reset();
    // Without a finalizer, or without a known folder, there are no notes to wait for, and that
    // counts as saved.
    bool notesSaved = true;
    if (self->finalizeNotes_ && notesDir) {
        try {
            QCoro::Task<bool> finalizing = self->finalizeNotesFor(*notesDir);
            notesSaved = co_await std::move(finalizing);
        } catch (...) {
            notesSaved = false; // a notes side that failed has not saved them
        }
        if (!self)
            co_return;
    }
    if (!notesSaved) {
        self->captureEngine_.reset();
        // notesDir is set here: notesSaved can turn false only inside the branch that checked it.
        // The lock goes along with the folder, or null when the stop failed.
        self->holdBackSession(*notesDir, stopError, stopped ? std::move(stopped->lock) : nullptr);
        co_return;
    }
    if (stopError) {
        self->releaseStartAssignedTitle();
        // After a failed write the stop's own failure (a manifest the full disk refused, say)
        // is a consequence: the user is told what happened first.
        if (self->writeFailureMessage_)
            self->setState(RecordingState::error(self->writeFailureMessage_->toStdString()));
        else
            self->setState(errorState(stopError));
        co_return;
    }
    QCoro::Task<void> processing = runProcessing(self, stopped->dir, std::move(stopped->lock));
    co_await std::move(processing);
}

void RecordingCoordinator::holdBackSession(const std::filesystem::path& sessionDir,
                                           std::exception_ptr stopError,
                                           std::shared_ptr<FolderLock> sessionLock) {
    // Folder, stop error and lock belong together and are taken out together by
    // resumeAfterNotesResolved, which then either shows the error or processes the session.
    blockedStopSessionDir_ = sessionDir;
    blockedStopCaptureError_ = std::move(stopError);
    blockedStopSessionLock_ = std::move(sessionLock);
    setState(RecordingState::error(unsavedNotesMessage, RecordingErrorAction::openNotes));
}

QCoro::Task<void> RecordingCoordinator::runProcessing(QPointer<RecordingCoordinator> self,
                                                      std::filesystem::path sessionDir,
                                                      std::shared_ptr<FolderLock> sessionLock) {
    std::exception_ptr failure;
    std::optional<PipelineRunResult> result;
    try {
        // Moved on, so this frame does not keep the lock after the run lets it go.
        QCoro::Task<PipelineRunResult> processing =
            self->startProcessing(sessionDir, std::move(sessionLock));
        result = co_await std::move(processing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The capture is over for good: from here late callbacks of its engine are ignored.
    self->captureEngine_.reset();
    if (result) {
        // Set before the state, so an observer that reads the outcome when the state changes finds
        // this meeting's and not the last one's.
        assignAndNotify(self.data(), self->lastSummaryOutcome_, result->summaryOutcome,
                        &RecordingCoordinator::lastSummaryOutcomeChanged);
        if (result->queuedNoteFilename)
            self->setState(RecordingState::queued(*result->queuedNoteFilename));
        else
            self->setState(RecordingState::done(result->noteURL));
        // Emptied after the state has changed. While it is still transcribing or summarizing, an
        // empty title_ would make the displayed title jump to the dated default; afterwards the
        // remembered title is shown.
        self->startAssignedTitle_.clear();
        self->setTitle(QString());
        co_return;
    }
    // The note exists after a failed tidy-up: the session must not be offered again.
    if (!isCase(failure, SorvelError::Case::cleanupCheckpointFailed)) {
        // The manifest is dealt with before the error is shown, so a user who reacts to the error
        // at once does not overtake that write.
        QCoro::Task<void> marking = self->markAfterFailure(failure, sessionDir);
        co_await std::move(marking);
        if (!self)
            co_return;
    }
    self->releaseStartAssignedTitle();
    // With no vault chosen the note could only wait in the queue; when the queue could not keep
    // it either, no vault was unreachable: that and the queue's own cause are told.
    if (isCase(failure, SorvelError::Case::vaultUnwritable) &&
        !self->settingsProvider_().vaultFolder) {
        self->setState(notKeptWithoutVaultState(failure));
        co_return;
    }
    self->setState(errorState(failure));
}

RecordingState RecordingCoordinator::notKeptWithoutVaultState(const std::exception_ptr& failure) {
    std::string cause;
    try {
        std::rethrow_exception(failure);
    } catch (const SorvelError& error) {
        const std::string& message = error.message();
        // The cause is whatever follows the last notQueuedText. If "disk full" follows it, the
        // message ends in ": disk full."; without that text, or with another type of error, it
        // ends in a plain full stop.
        if (const auto at = message.rfind(PipelineRunner::notQueuedText); at != std::string::npos)
            cause = message.substr(at + std::string(PipelineRunner::notQueuedText).size());
    } catch (...) {
    }
    return RecordingState::error(std::string(noVaultNotKeptText) +
                                     (cause.empty() ? std::string(".") : ": " + cause + "."),
                                 RecordingErrorAction::chooseVault);
}

QCoro::Task<PipelineRunResult>
RecordingCoordinator::startProcessing(const std::filesystem::path& sessionDir,
                                      std::shared_ptr<FolderLock> sessionLock) {
    // Read when the processing begins, so labels, template, model or vault changed during the
    // recording apply to this note.
    const RecordingSettings settings = settingsProvider_();
    auto transcriber = makeTranscriber_();
    // Not empty even for a blank title, since effectiveTitle falls back on the dated default.
    const QString title = effectiveTitle();
    // Without a vault the meeting is still made into a note: the note writer refuses it, so it
    // waits in the queue until a vault is chosen, as a note for a vault that is away does.
    return process_(RecordedSessionProcessor::Request{
        .sessionDir = sessionDir,
        .sessionStore = sessionStore_,
        .transcriber = std::move(transcriber),
        .vaultFolder = settings.vaultFolder.value_or(std::filesystem::path()),
        .title = title.toStdString(),
        .labels = settings.labels,
        .noteTemplate = settings.noteTemplate,
        .whisperModel = std::string(settings.model.rawValue()),
        .languageHint = settings.languageHint,
        .heldLock = std::move(sessionLock),
    });
}

QCoro::Task<void> RecordingCoordinator::markAfterFailure(std::exception_ptr error,
                                                         std::filesystem::path sessionDir) {
    // The manifest write blocks on the store's queue: keep it off the GUI thread.
    return workers_->run([store = sessionStore_, error, sessionDir](std::stop_token) {
        try {
            // Rethrown on the worker to reach the concrete exception. The marking function takes a
            // std::exception, so anything else is wrapped in a runtime_error that carries its
            // text.
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            RecordedSessionProcessor::markSessionAfterProcessingFailure(failure, sessionDir, store);
        } catch (...) {
            RecordedSessionProcessor::markSessionAfterProcessingFailure(
                std::runtime_error(errorTextForm(error)), sessionDir, store);
        }
    });
}

// MARK: title

void RecordingCoordinator::setTitle(const QString& title) {
    if (title_ != title) {
        title_ = title;
        Q_EMIT titleChanged();
        refreshDisplayedTitle();
    }
    // Every assignment, equal or not, is written while recording.
    if (state_.stateCase() == RecordingState::Case::recording && titleChain_->writesOpen() &&
        titleChain_->sessionDir())
        queueTitleWrite();
}

void RecordingCoordinator::queueTitleWrite() {
    // The chain must already have a folder: completeStart opens it first and setTitle checks. A
    // title box emptied during the recording is written as the dated default, not as an empty
    // title.
    titleChain_->enqueue(effectiveTitle(), *titleChain_->sessionDir());
}

void RecordingCoordinator::releaseStartAssignedTitle() {
    // A title the user typed stays for the next meeting; the start's own one named this
    // recording's minute only.
    if (!startAssignedTitle_.isEmpty() && title_ == startAssignedTitle_)
        setTitle(QString());
    // Cleared in either case, or a title typed later that happened to be equal would be taken for
    // the start's own.
    startAssignedTitle_.clear();
}

QString RecordingCoordinator::effectiveTitle() const {
    const QString trimmed = title_.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    // The time the recording began is used where there is one, so the default does not change from
    // minute to minute while the meeting runs.
    return defaultTitle(recordingStartedAt_.value_or(now()));
}

QCoro::Task<void> RecordingCoordinator::flushTitle(std::filesystem::path sessionDir) {
    // The coroutine is a separate function that takes a QPointer, because a member coroutine would
    // keep a bare this across its wait.
    return runFlush(QPointer<RecordingCoordinator>(this), std::move(sessionDir));
}

QCoro::Task<void> RecordingCoordinator::runFlush(QPointer<RecordingCoordinator> self,
                                                 std::filesystem::path sessionDir) {
    MeetingTitleChain* chain = self->titleChain_;
    // Guards against writing this title into another meeting's folder. The throw happens inside
    // the coroutine, so the caller meets it on awaiting the task.
    if (!chain->sessionDir() || *chain->sessionDir() != sessionDir)
        throw SorvelError::captureFailed(titleOfOtherRecordingText);
    // The title as it stands now is queued once more and waited for, so an edit made just before
    // the flush is covered by the check below.
    const Completion<void> write = chain->enqueue(self->effectiveTitle(), sessionDir);
    QCoro::Task<void> written = write.wait();
    co_await std::move(written);
    if (!self)
        co_return;
    if (const auto error = chain->writeError()) {
        // Holding the meeting back would only guard a title nobody typed (a full disk refuses
        // the start's own default, say): the recording goes on without it.
        if (self->hasUnsavedTypedTitle())
            std::rethrow_exception(error);
        self->log_("The meeting title could not be saved (" + errorTextForm(error) +
                   "); no typed title is lost, so the recording goes on without it.");
        chain->close();
        co_return;
    }
    // Both ways of going on close the chain, while the rethrow above leaves it open because a
    // typed title is still unsaved.
    chain->close();
    self->setRememberedMeetingTitle(self->effectiveTitle());
}

bool RecordingCoordinator::hasUnsavedTypedTitle() const {
    // A title that never reached the manifest has no saved value and so cannot be equal here. If
    // it was typed it then counts as unsaved; a blank title or the start's own default does not.
    if (titleChain_->lastSavedTitle() == effectiveTitle())
        return false;
    return !title_.trimmed().isEmpty() && title_ != startAssignedTitle_;
}

void RecordingCoordinator::discardUnsavedTitle() {
    // Closed first, so the setTitle below does not queue a write of the title it goes back to.
    titleChain_->close();
    // Decides whether the title gone back to counts as typed. With "Budget" saved over a dated
    // default, startAssignedTitle_ is cleared and "Budget" survives a later
    // releaseStartAssignedTitle; if the default itself was saved, it stays marked and is released.
    const std::optional<QString>& confirmed = titleChain_->lastSavedTitle();
    // The fallback is the coordinator's own title for this recording, not one the user typed.
    if (!confirmed)
        startAssignedTitle_ = QString::fromUtf8(recoveredTitle);
    else if (*confirmed != startAssignedTitle_)
        startAssignedTitle_.clear();
    setTitle(confirmed.value_or(QString::fromUtf8(recoveredTitle)));
    setRememberedMeetingTitle(title_);
    titleChain_->discard();
}

QString RecordingCoordinator::displayedMeetingTitle() const {
    // From recording until the processing ends, and in an error, the live title counts. In the
    // other cases title_ already belongs to the next meeting, so the remembered one is preferred.
    // With no default label, the compiler can warn when a new case is missing here.
    switch (state_.stateCase()) {
    case RecordingState::Case::recording:
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
    case RecordingState::Case::error:
        return effectiveTitle();
    case RecordingState::Case::idle:
    case RecordingState::Case::done:
    case RecordingState::Case::queued:
        break;
    }
    return rememberedMeetingTitle_.isEmpty() ? title_ : rememberedMeetingTitle_;
}

void RecordingCoordinator::setRememberedMeetingTitle(const QString& title) {
    rememberedMeetingTitle_ = title;
    refreshDisplayedTitle();
}

void RecordingCoordinator::refreshDisplayedTitle() {
    // The displayed title is derived from the state, title_ and the remembered title, so code that
    // changes one of these has to call this afterwards.
    assignAndNotify(this, displayedTitle_, displayedMeetingTitle(),
                    &RecordingCoordinator::displayedMeetingTitleChanged);
}

// MARK: observable state

void RecordingCoordinator::setState(RecordingState state) {
    // An equal state is dropped whole: no signal, no hook, and a running microphone watch goes on.
    if (state_ == state)
        return;
    state_ = std::move(state);
    // The watch belongs to the error it may clear.
    missingMicrophone_.reset();
    microphoneCheck_.stop();
    // State and watch are settled before anyone is told, because a slot may call straight back
    // into this class. The signal goes out before the hook.
    Q_EMIT stateChanged();
    refreshDisplayedTitle();
    if (onStateChange_)
        onStateChange_(state_);
}

void RecordingCoordinator::setStarting(bool starting) {
    if (isStarting_ == starting)
        return;
    isStarting_ = starting;
    Q_EMIT isStartingRecordingChanged();
    if (onStartStateChange_)
        onStartStateChange_(starting);
}

void RecordingCoordinator::setOnStateChange(std::function<void(const RecordingState&)> hook) {
    // There is room for one hook: a new one replaces the last, and an empty function removes it.
    onStateChange_ = std::move(hook);
}

void RecordingCoordinator::setOnStartStateChange(std::function<void(bool)> hook) {
    onStartStateChange_ = std::move(hook);
}

void RecordingCoordinator::setSummaryFormatDraft(SummaryFormat format) {
    assignAndNotify(this, summaryFormatDraft_, format,
                    &RecordingCoordinator::summaryFormatDraftChanged);
}

void RecordingCoordinator::setElapsedSeconds(int seconds) {
    assignAndNotify(this, elapsedSeconds_, seconds, &RecordingCoordinator::elapsedSecondsChanged);
}

void RecordingCoordinator::setLevel(float decibels) {
    assignAndNotify(this, currentLevelDBFS_, decibels,
                    &RecordingCoordinator::currentLevelDBFSChanged);
}

void RecordingCoordinator::setActiveSessionDir(const std::filesystem::path& sessionDir) {
    // runStop falls back on this folder for the notes when the engine's stop failed and returned
    // none.
    assignAndNotify(this, activeSessionDir_, std::optional<std::filesystem::path>(sessionDir),
                    &RecordingCoordinator::activeSessionDirChanged);
}

void RecordingCoordinator::updateElapsed() {
    // The timer stops itself once the recording is over, so a tick that arrives after the state
    // has changed does no harm to the last shown time.
    if (!recordingStartedAt_ || state_.stateCase() != RecordingState::Case::recording) {
        elapsedTimer_.stop();
        return;
    }
    // Whole seconds, cut off and not rounded: 12.9 shows as 12. If the clock was set back during
    // the recording the difference is negative and 0 is shown.
    const double seconds = std::trunc(now() - *recordingStartedAt_);
    setElapsedSeconds(seconds > 0 ? static_cast<int>(seconds) : 0);
}

double RecordingCoordinator::now() const {
    return clock_->now();
}

// MARK: static helpers

RecordingState RecordingCoordinator::errorState(const std::exception_ptr& error) {
    constexpr auto openSorvel = RecordingErrorAction::openSorvel;
    // The handlers run from the special to the general. The two capture types must stay ahead of
    // SorvelError, or a shared base would catch them and their own wording would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const CaptureStorageFailure& failure) {
        // The recording's files could not be stored: say which folder and why, not a device
        // problem, and offer no permission to grant.
        const std::string folder = failure.folder().string();
        // Zero means that no system error is known, and the brackets are left out. EACCES, for
        // one, gives " (Permission denied)".
        const std::string reason =
            failure.errorNumber() != 0
                ? " (" + std::generic_category().message(failure.errorNumber()) + ")"
                : std::string();
        // Tested before the step, so a full disk is named as such whether it was the folder or a
        // file that failed.
        if (failure.isOutOfSpace())
            return RecordingState::error("Could not start recording: the disk holding your "
                                         "recordings is full (" +
                                         folder + ").");
        if (failure.step() == CaptureStorageFailure::Step::creatingFolder)
            return RecordingState::error(
                "Could not start recording: Sorvel couldn't create the folder " + folder + reason +
                ".");
        return RecordingState::error("Could not start recording: Sorvel couldn't write to the "
                                     "folder " +
                                     folder + reason + ".");
    } catch (const CaptureStartFailure& failure) {
        return startFailureState(failure);
    } catch (const SorvelError& failure) {
        switch (failure.errorCase()) {
        case SorvelError::Case::vaultUnwritable:
            return RecordingState::error("Your Obsidian vault folder isn't reachable right now.",
                                         RecordingErrorAction::chooseVault);
        case SorvelError::Case::captureFailed:
            // One error case covers two situations, and the message prefix tells them apart: audio
            // that broke off during a recording, with nothing to grant, and a capture that needs
            // access.
            if (failure.message().starts_with(CaptureEngine::unusableAudioFailurePrefix))
                return RecordingState::error("Recording was interrupted before it could finish "
                                             "-- the audio captured so far is kept safe.");
            return RecordingState::error(needsAccessMessage, RecordingErrorAction::grantAccess);
        case SorvelError::Case::modelUnavailable:
            return RecordingState::error("The transcription model isn't ready yet.", openSorvel);
        case SorvelError::Case::cleanupCheckpointFailed:
            return RecordingState::error("Your note was saved, but Sorvel couldn't finish "
                                         "tidying up afterward: " +
                                             failure.message(),
                                         openSorvel);
        case SorvelError::Case::audioPreservationFailed:
            // The session stays unfinished with its audio where it was recorded: the next start
            // offers it again. The core's text is for the log, not the panel.
            if (failure.isOutOfSpace())
                return RecordingState::error(
                    "No speech was detected, and the disk holding your recordings is full, so "
                    "Sorvel couldn't set the audio aside. It stays where it was recorded; free "
                    "some space and Sorvel offers it again at its next start.");
            return RecordingState::error(
                "No speech was detected, and Sorvel couldn't set the audio aside. It stays where "
                "it was recorded, and Sorvel offers it again at its next start.");
        case SorvelError::Case::noTranscript:
            return RecordingState::error("No speech was detected -- your audio is kept safe.");
        // These have no wording of their own and fall through to the general text below, which
        // carries the error's own description.
        case SorvelError::Case::noteAlreadyExists:
        case SorvelError::Case::recoveryFailed:
            break;
        }
        return RecordingState::error("Something went wrong: " + failure.textForm(), openSorvel);
    } catch (...) {
        return RecordingState::error("Something went wrong: " + errorTextForm(error), openSorvel);
    }
}

RecordingState RecordingCoordinator::startFailureState(const CaptureStartFailure& failure) {
    using Kind = CaptureStartFailure::Kind;
    switch (failure.kind()) {
    case Kind::connectionTimedOut:
    case Kind::streamTimedOut:
        // A stalled server may answer again in a moment; there is no access to grant.
        return RecordingState::error(soundServerNotAnsweringMessage,
                                     RecordingErrorAction::tryAgain);
    case Kind::connectionFailed:
        return RecordingState::error(soundServerUnreachableMessage, RecordingErrorAction::tryAgain);
    // The error that runStart may follow with the microphone watch, so it can clear itself once
    // the device is back or another is chosen.
    case Kind::deviceNotFound:
        return RecordingState::error(microphoneNotConnectedMessage,
                                     RecordingErrorAction::chooseMicrophone);
    case Kind::accessRefused:
        return RecordingState::error(needsAccessMessage, RecordingErrorAction::grantAccess);
    case Kind::other:
        break;
    }
    // The cause is closed with one full stop: "device busy" becomes "device busy.", "Device busy."
    // stays as it is, and an empty cause leaves the prefix alone.
    std::string cause = failure.message();
    if (!cause.empty() && cause.back() != '.')
        cause += '.';
    return RecordingState::error(startFailedPrefix + cause, RecordingErrorAction::tryAgain);
}

QString RecordingCoordinator::writeFailureMessageFor(int errorNumber) {
    // EDQUOT is the user's quota running out and not the whole disk, but it is told in the same
    // words because it too means no more room.
    if (errorNumber == ENOSPC || errorNumber == EDQUOT)
        return QStringLiteral("Recording stopped: the disk holding your recordings is full. The "
                              "audio recorded until then is kept.");
    // As in errorState, zero leaves the brackets out. EIO would give " (Input/output error)".
    const QString reason = errorNumber != 0 ? QStringLiteral(" (%1)").arg(QString::fromStdString(
                                                  std::generic_category().message(errorNumber)))
                                            : QString();
    return QStringLiteral("Recording stopped: Sorvel couldn't write the audio%1. The audio "
                          "recorded until then is kept.")
        .arg(reason);
}

QString RecordingCoordinator::defaultTitle(double secondsSince1970) {
    // floor rounds down on both sides of 1970, where a plain cast would round -0.5 up to 0. The
    // time is then shown in the user's own time zone.
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    localtime_r(&seconds, &local);
    // The format gives 16 characters for a four-digit year, so it fits with its terminator.
    // strftime writes digits and punctuation only here, which Latin-1 covers.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return QStringLiteral("Meeting ") + QString::fromLatin1(text);
}

std::filesystem::path RecordingCoordinator::resolveRecordingsBaseDirectory(
    const std::map<std::string, std::string>& environment) {
    // Takes the environment as a map, so the result follows from the argument alone, apart from
    // the working directory used for a relative value. The folder need not exist yet.
    const auto found = environment.find(recordingsDirectoryVariable);
    if (found == environment.end())
        return SessionStore::defaultBaseDirectory();
    // A relative value names a folder below the working directory, as a file URL would.
    return std::filesystem::absolute(found->second);
}

} // namespace sorvel
