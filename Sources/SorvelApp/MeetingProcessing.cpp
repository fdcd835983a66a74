// Each function reads the settings and the key when it runs, so a change in Settings applies
// to the next run. Callbacks hold the processing object weakly: once it is gone (the
// application is quitting) they answer as when a service is absent.
#include "SorvelApp/MeetingProcessing.hpp"

#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>

namespace sorvel {

namespace {

// What one processing run needs besides its request; copied into the run, so it outlives the
// coordinator's call.
struct ProcessingContext {
    // Becomes null when the processing object is destroyed. The members below are copies or shared
    // owners, so a run can go on without that object.
    QPointer<MeetingProcessing> processing;
    std::shared_ptr<AppSettingsStore> settings;
    std::shared_ptr<APIKeyStoring> keychain;
    AnthropicEndpoint anthropic;
    std::shared_ptr<BackgroundWorkers> workers;
    // Taken from the services when collaborators() builds the context. Empty means that no note
    // can be queued, and the handler in completeRequest then throws.
    std::function<void(const std::string&, const std::string&)> enqueueNote;
    std::shared_ptr<NoteDating> noteDates;
    LogSink log;
};

// Why the queue could not keep a note, in the user's words.
std::string queueFailureWords() {
    // Rethrows the exception being handled so that it can be sorted by type. Call it only from
    // inside a catch block: with no exception in flight, a bare throw ends the program.
    try {
        throw;
    } catch (const std::system_error& failure) {
        const int error = failure.code().value();
        // The number is compared with errno constants only in these two categories; in another
        // category the same number may mean something else.
        if (failure.code().category() == std::generic_category() ||
            failure.code().category() == std::system_category()) {
            // A used-up quota reads to the user like a full disk, so both codes share one text.
            if (error == ENOSPC || error == EDQUOT)
                return "the disk holding Sorvel's waiting notes is full";
            if (error == EROFS)
                return "the disk holding Sorvel's waiting notes is read-only";
            if (error == EACCES || error == EPERM)
                return "Sorvel may not write to its folder for waiting notes";
        }
        // Takes the codes not matched above and every other category, with the system's own
        // description in brackets.
        return "Sorvel couldn't write to its folder for waiting notes (" +
               failure.code().message() + ")";
    } catch (const std::exception&) {
        // Standard exceptions without an error code end here. Anything not derived from
        // std::exception passes through this function unchanged.
        return "Sorvel couldn't write to its folder for waiting notes";
    }
}

// Runs body(processing) later on the GUI thread, from any thread, unless the processing object
// is gone by then.
void performLater(QPointer<MeetingProcessing> processing,
                  std::function<void(MeetingProcessing&)> body) {
    // The application object is the receiver, so the body runs on its thread even when a worker
    // posts it. The queued connection defers it even for a caller already on the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [processing = std::move(processing), body = std::move(body)] {
            // The pointer is tested here and not when posting, because the object may be destroyed
            // while the call waits in the event queue.
            if (MeetingProcessing* current = processing.data())
                body(*current);
        },
        Qt::QueuedConnection);
}

// Fills in what the application adds to the coordinator's request: the summarizer and its
// configuration of this moment, the queue handler and the progress callback. Kept out of the
// coroutine so the request is built in one ordinary frame and then shared read-only.
std::shared_ptr<const RecordedSessionProcessor::Request>
completeRequest(const ProcessingContext& context, RecordedSessionProcessor::Request request,
                SummaryFormat format, QPointer<RecordingCoordinator> coordinator) {
    request.summarizer = context.anthropic.makeSummarizer();
    // The format comes from the caller and not from the settings, since a meeting may carry its
    // own choice.
    request.summarization = ProcessingRunnerFactory::summarization(
        *context.settings, *context.keychain, context.log, format);
    // Runs in the middle of processing, on the worker. The order matters: the follow-up is posted
    // only after enqueue returned, so a note that could not be queued never reaches the history.
    request.onVaultUnwritable = [enqueue = context.enqueueNote, processing = context.processing](
                                    const std::string& noteText, const std::string& filename) {
        if (!enqueue)
            throw std::runtime_error("Sorvel has no folder for waiting notes");
        try {
            enqueue(noteText, filename);
        } catch (...) {
            // Replaces the original exception with one whose text suits the user; a full disk, for
            // example, arrives as ENOSPC and leaves as the "is full" sentence.
            throw std::runtime_error(queueFailureWords());
        }
        performLater(processing, [filename](MeetingProcessing& current) {
            current.noteWasQueuedForMeeting(filename);
        });
    };
    // Called from the worker, so it only posts. The coordinator pointer is carried along and first
    // looked at on the GUI thread.
    request.onSummarizing = [processing = context.processing, coordinator] {
        performLater(processing, [coordinator](MeetingProcessing&) {
            RecordingCoordinator* current = coordinator.data();
            // The post may arrive after the coordinator has moved on. Only a transcribing
            // coordinator is advanced, so a late call cannot pull another state to summarizing.
            if (current != nullptr &&
                current->state().stateCase() == RecordingState::Case::transcribing)
                current->markSummarizing();
        });
    };
    request.log = context.log;
    request.vaultWriter = NotesDestination::writer(context.settings);
    request.dates = context.noteDates;
    // From here on the request is const, so the coroutine and the worker can share it without a
    // lock.
    return std::make_shared<const RecordedSessionProcessor::Request>(std::move(request));
}

// Runs on a worker thread and blocks it until the processor has finished.
PipelineRunResult runProcessor(const RecordedSessionProcessor::Request& prepared,
                               std::stop_token stop) {
    // Copied because the shared request is const, while the stop token exists only once the worker
    // starts the job.
    RecordedSessionProcessor::Request request = prepared;
    request.stop = std::move(stop);
    return RecordedSessionProcessor().process(request);
}

// Settles dictation, fixes the format, completes the request, runs it on a worker and then posts
// the history entry. The parameters are taken by value so that they live in the coroutine frame
// across the waits; references could dangle.
QCoro::Task<PipelineRunResult> processMeeting(ProcessingContext context,
                                              QPointer<RecordingCoordinator> coordinator,
                                              RecordedSessionProcessor::Request request) {
    // With the processing object gone there is nothing to settle, and the run goes straight on.
    if (MeetingProcessing* processing = context.processing.data()) {
        QCoro::Task<void> settling = processing->prepareExclusiveProcessing();
        co_await std::move(settling);
    }
    // Read after the settling wait, so a format changed during that wait still counts. The
    // coordinator's draft wins over the settings as long as both objects exist.
    SummaryFormat format = context.settings->summaryFormat();
    if (const RecordingCoordinator* current = coordinator.data(); current && context.processing)
        format = current->summaryFormatDraft();
    const auto prepared = completeRequest(context, std::move(request), format, coordinator);
    // Named, not a temporary inside co_await (g++ 12 destroys such temporaries twice).
    auto work = [prepared](std::stop_token stop) {
        // The captured shared pointer keeps the request alive for as long as the work exists.
        return runProcessor(*prepared, std::move(stop));
    };
    QCoro::Task<PipelineRunResult> running = context.workers->run(std::move(work));
    PipelineRunResult result = co_await std::move(running);
    // A queued note already got its history entry through onVaultUnwritable and
    // noteWasQueuedForMeeting; recording it here too would enter it twice.
    if (!result.queuedNoteFilename) {
        // Posted, not called, so the result is returned without waiting for the history.
        performLater(context.processing, [noteURL = result.noteURL](MeetingProcessing& current) {
            current.recordMeetingNoteInHistory(noteURL);
        });
    }
    co_return result;
}

QCoro::Task<bool> finalizeSessionNotes(QPointer<MeetingProcessing> processing,
                                       std::filesystem::path sessionDir) {
    MeetingProcessing* current = processing.data();
    // With nobody to save notes, the answer is true, so the meeting is not reported as having
    // unsaved notes.
    if (current == nullptr || !current->services().finalizeNotes)
        co_return true;
    const bool saved = co_await current->services().finalizeNotes(sessionDir);
    // The pointer is read again because the object may have been destroyed during the wait. The
    // signal needs a living object; the false result is returned either way.
    if (MeetingProcessing* after = processing.data(); !saved && after != nullptr)
        Q_EMIT after->notesPaneRequested();
    co_return saved;
}

// A free coroutine with its pointer by value, so callers can return its task from a plain lambda.
// Were the lambda itself the coroutine, its captures would be lost once the lambda was destroyed.
QCoro::Task<void> prepareExclusive(QPointer<MeetingProcessing> processing) {
    if (MeetingProcessing* current = processing.data()) {
        QCoro::Task<void> settling = current->prepareExclusiveProcessing();
        co_await std::move(settling);
    }
}

// The counterpart of prepareExclusive for the start of a capture, built the same way for the same
// reason.
QCoro::Task<void> prepareCapture(QPointer<MeetingProcessing> processing) {
    if (MeetingProcessing* current = processing.data()) {
        QCoro::Task<void> settling = current->prepareForMeetingCapture();
        co_await std::move(settling);
    }
}

// The recordings folder of the process environment (SORVEL_RECORDINGS_DIR), read now.
std::filesystem::path recordingsBaseDirectoryFromProcess() {
    std::map<std::string, std::string> values;
    const char* name = RecordingCoordinator::recordingsDirectoryVariable;
    // An unset variable leaves the map empty, while one set to an empty text is passed on as such;
    // resolveRecordingsBaseDirectory decides on both.
    if (const char* value = std::getenv(name))
        values.emplace(name, value);
    return RecordingCoordinator::resolveRecordingsBaseDirectory(values);
}

// A preparation the root may leave out; the copy outlives this object's services.
QCoro::Task<void> runPreparation(std::function<QCoro::Task<void>()> prepare) {
    // Calling an empty std::function would throw, so a missing service ends the task here.
    if (!prepare)
        co_return;
    QCoro::Task<void> settling = prepare();
    co_await std::move(settling);
}

} // namespace

// coordinator_ stays null until attachCoordinator, because the coordinator is itself built from
// this object's collaborators.
MeetingProcessing::MeetingProcessing(Dependencies dependencies, QObject* parent)
    : QObject(parent), settings_(std::move(dependencies.settings)),
      keychain_(std::move(dependencies.keychain)), anthropic_(std::move(dependencies.anthropic)),
      workers_(std::move(dependencies.workers)), services_(std::move(dependencies.services)),
      log_(std::move(dependencies.log)) {}

MeetingProcessing::StartGateDecision MeetingProcessing::startGateDecision(bool blocked) {
    // The two flags are opposites: blocked gives allowed = false with the pane shown, not blocked
    // gives allowed = true without it.
    return blocked ? StartGateDecision{.allowed = false, .surfacesNotesPane = true}
                   : StartGateDecision{.allowed = true, .surfacesNotesPane = false};
}

RecordingSettings MeetingProcessing::recordingSettingsSnapshot(const AppSettingsStore& settings) {
    // All values are read in one go, so a later change in Settings does not alter a snapshot
    // already handed out.
    return RecordingSettings{
        .scope = settings.captureScope(),
        .micDeviceUID = settings.micDeviceUID(),
        .labels = settings.speakerLabels(),
        .noteTemplate = settings.noteTemplate(),
        .model = settings.whisperModel(),
        .languageHint = std::nullopt,
        .vaultFolder = NotesDestination::prepareForWriting(settings),
        .summaryFormat = settings.summaryFormat(),
    };
}

QString MeetingProcessing::retryFailureMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the type behind the pointer. The pointer must not be
        // null. The specific types are caught before std::exception, which could otherwise take
        // them first and lose their wording.
        std::rethrow_exception(error);
    } catch (const SummaryRetrier::RetryError& failure) {
        using Case = SummaryRetrier::RetryError::Case;
        switch (failure.errorCase()) {
        case Case::invalidNoteStructure:
            // The one retry case that shows the error's own message.
            return QString::fromStdString(failure.message());
        case Case::noTranscriptBlock:
            return QStringLiteral("This note has no transcript to summarize.");
        case Case::missingAPIKey:
            return QStringLiteral("Add your Anthropic API key in Settings first.");
        case Case::notUpdateable:
            return QStringLiteral("This note has no Sorvel summary section to update.");
        }
    } catch (const SummarizerError& failure) {
        using Case = SummarizerError::Case;
        switch (failure.errorCase()) {
        case Case::rateLimited:
        case Case::overloaded:
            return QStringLiteral("Claude is temporarily overloaded -- try again in a moment.");
        case Case::timedOut:
            return QStringLiteral("The request took too long -- try again.");
        case Case::authenticationFailed:
            return QStringLiteral("Your Anthropic API key was rejected -- check it in Settings.");
        case Case::billing:
            return QStringLiteral("Your Anthropic account has a billing issue.");
        case Case::network:
        case Case::invalidRequest:
        case Case::refused:
        case Case::invalidResponse:
        case Case::missingAPIKey:
            // These cases have no wording of their own and get the general sentence below with the
            // error's text form.
            break;
        }
        return QStringLiteral("Couldn't regenerate the summary: ") +
               QString::fromStdString(failure.textForm());
    } catch (const std::exception& failure) {
        return QStringLiteral("Couldn't regenerate the summary: ") +
               QString::fromUtf8(failure.what());
    } catch (...) {
    }
    // Reached by exceptions outside std::exception and by a retry case that matches no label
    // above.
    return QStringLiteral("Couldn't regenerate the summary: unknown error");
}

QCoro::Task<void> MeetingProcessing::prepareForMeetingCapture() {
    // The function is copied into the coroutine, so the wait does not reach back into services_.
    return runPreparation(services_.prepareForMeetingCapture);
}

QCoro::Task<void> MeetingProcessing::prepareExclusiveProcessing() {
    return runPreparation(services_.prepareExclusiveProcessing);
}

std::function<QCoro::Task<void>()> MeetingProcessing::exclusiveProcessingPreparation() {
    return [weak = QPointer<MeetingProcessing>(this)] { return prepareExclusive(weak); };
}

void MeetingProcessing::recordMeetingNoteInHistory(const std::filesystem::path& url) {
    // The signal below is sent even without a history service, so listeners hear of each note.
    if (services_.recordMeetingHistory)
        services_.recordMeetingHistory(url);
    Q_EMIT meetingNoteRecorded();
}

void MeetingProcessing::noteWasQueuedForMeeting(const std::string& filename) {
    // The re-probe is asked for first, then the entry is made under the note's future place in the
    // vault, worked out from the destination set at this moment.
    if (services_.noteWasQueued)
        services_.noteWasQueued();
    recordMeetingNoteInHistory(
        NotesDestination::historyURLForQueued(NotesDestination::resolve(*settings_), filename));
}

std::function<void(const std::string&, const std::string&)>
MeetingProcessing::queueHandOff(std::shared_ptr<NoteQueue> queue) {
    return [handOff = replacingQueueHandOff(std::move(queue))](const std::string& contents,
                                                               const std::string& filename) {
        // std::nullopt says that the note takes the place of no earlier one.
        handOff(contents, filename, std::nullopt);
    };
}

MeetingProcessing::ReplacingQueueHandOff
MeetingProcessing::replacingQueueHandOff(std::shared_ptr<NoteQueue> queue) {
    // The returned function shares ownership of the queue but holds this object weakly, so
    // queueing still works after this object is gone and only the re-probe is dropped.
    return [queue = std::move(queue), processing = QPointer<MeetingProcessing>(this)](
               const std::string& contents, const std::string& filename,
               const std::optional<NoteQueue::EarlierNote>& replaces) {
        // A null queue is accepted when the function is made and fails each call instead.
        if (!queue)
            throw std::runtime_error("no offline note queue is available");
        // Runs on the caller's thread. An exception goes to the caller as it is, and the re-probe
        // is then not posted.
        queue->enqueue(contents, filename, replaces);
        performLater(processing, [](MeetingProcessing& current) {
            if (current.services().noteWasQueued)
                current.services().noteWasQueued();
        });
    };
}

void MeetingProcessing::attachCoordinator(RecordingCoordinator& coordinator) {
    coordinator_ = &coordinator;
}

RecordingCoordinator::Collaborators
MeetingProcessing::collaborators(RecordingCoordinator::EngineFactory makeCaptureEngine) {
    // Callbacks capturing this pointer look up their service at each call. The post functions,
    // enqueueNote and noteDates are copied now, so those services must be filled in before this
    // call to take effect.
    const QPointer<MeetingProcessing> weak(this);
    ProcessingContext context{
        .processing = weak,
        .settings = settings_,
        .keychain = keychain_,
        .anthropic = anthropic_,
        .workers = workers_,
        .enqueueNote = services_.enqueueNote,
        .noteDates = services_.noteDates,
        .log = log_,
    };
    return RecordingCoordinator::Collaborators{
        .makeCaptureEngine = std::move(makeCaptureEngine),
        .process =
            [context](RecordedSessionProcessor::Request request) {
                QPointer<RecordingCoordinator> coordinator;
                // Looked up at each run, since attachCoordinator can only follow this call.
                // Without a coordinator the run uses the format of the settings and marks no
                // summary step.
                if (const MeetingProcessing* current = context.processing.data())
                    coordinator = current->coordinator_;
                return processMeeting(context, coordinator, std::move(request));
            },
        .makeTranscriber = [settings = settings_]() -> std::shared_ptr<Transcribing> {
            // A new transcriber on each call, with the model chosen at that moment.
            return std::make_shared<WhisperTranscriber>(settings->whisperModel());
        },
        .clock = nullptr,
        .settingsProvider = [settings = settings_] { return recordingSettingsSnapshot(*settings); },
        .sessionStore = SessionStore(recordingsBaseDirectoryFromProcess()),
        .onRecordingStarted =
            [post = services_.postRecordingStarted] {
                if (post)
                    post();
            },
        .onSessionStarted =
            [weak](const std::filesystem::path& sessionDir) {
                // Looked up at each start, so a service filled in after collaborators() is still
                // found.
                MeetingProcessing* current = weak.data();
                if (current != nullptr && current->services_.beginNotesSession)
                    current->services_.beginNotesSession(sessionDir);
            },
        .finalizeNotes =
            [weak](std::filesystem::path sessionDir) {
                return finalizeSessionNotes(weak, std::move(sessionDir));
            },
        .canStartRecording =
            [weak] {
                MeetingProcessing* current = weak.data();
                // With the object gone nothing counts as blocked, so the start is allowed and no
                // pane is asked for.
                const bool blocked = current != nullptr && current->notesBlocked();
                const StartGateDecision decision = startGateDecision(blocked);
                if (decision.surfacesNotesPane && current != nullptr)
                    Q_EMIT current->notesPaneRequested();
                return decision.allowed;
            },
        .persistTitle = {},
        .beforeCaptureStart = [weak] { return prepareCapture(weak); },
        .onMicrophoneLost =
            [post = services_.postMicrophoneLost] {
                if (post)
                    post();
            },
        // Told at once, whatever started the press: the start-failure notification.
        .onStartRefused =
            [post = services_.postStartFailure](const QString& message) {
                // The returned task is dropped, so whether the notification was delivered is not
                // looked at. std::nullopt means that it offers no action.
                if (post)
                    post(message, std::nullopt); // started, not awaited
            },
        .onRecordingWriteFailed =
            [post = services_.postRecordingStopped](const QString& message) {
                if (post)
                    post(message);
            },
        .log = log_,
    };
}

} // namespace sorvel
