// The functions the recording coordinator is built with: settings snapshots, the transcriber
// of a run, the start gate, the typed-notes hooks and the processing of a stopped meeting with
// its summarizer, queue and history follow-ups. Each reads the settings and the key when it
// runs, so a change in Settings applies to the next run.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

#include <cstdlib>
#include <stdexcept>

namespace sorvel {

namespace {

// What one processing run needs besides its request; copied into the run, so it outlives the
// coordinator's call.
struct ProcessingContext {
    // The environment may be destroyed while a run is still going, so the run keeps this holder
    // rather than a pointer and asks it anew after each wait.
    std::shared_ptr<EnvironmentHolder> holder;
    std::shared_ptr<AppSettingsStore> settings;
    std::shared_ptr<APIKeyStoring> keychain;
    AnthropicEndpoint anthropic;
    std::shared_ptr<BackgroundWorkers> workers;
    // May be empty. The queue handler built from it then throws instead of dropping the note
    // silently.
    std::function<void(const std::string&, const std::string&)> enqueueNote;
    LogSink log;
};

// Fills in what the environment adds to the coordinator's request: the summarizer and its
// configuration of this moment, the queue handler and the progress callback. Kept out of the
// coroutine so the request is built in one ordinary frame and then shared read-only.
std::shared_ptr<const RecordedSessionProcessor::Request>
completeRequest(const ProcessingContext& context, RecordedSessionProcessor::Request request,
                SummaryFormat format) {
    // Runs once the preparation wait is over and before a worker gets the job, so the format
    // passed in and the summarizer stay the same for the whole run.
    request.summarizer = context.anthropic.makeSummarizer();
    request.summarization = ProcessingRunnerFactory::summarization(
        *context.settings, *context.keychain, context.log, format);
    // Returns normally only after the enqueue call has returned. If there is no queue, or
    // enqueueing throws, the exception goes to the processor and the environment is not told that
    // a note waits.
    request.onVaultUnwritable = [enqueue = context.enqueueNote, holder = context.holder](
                                    const std::string& noteText, const std::string& filename) {
        if (!enqueue)
            throw std::runtime_error("no offline note queue is available");
        enqueue(noteText, filename);
        // The name is captured by value because the call runs later, when the processor's string
        // may no longer exist.
        EnvironmentHolder::performLater(holder, [filename](AppEnvironment& environment) {
            environment.noteWasQueuedForMeeting(filename);
        });
    };
    request.onSummarizing = [holder = context.holder] {
        EnvironmentHolder::performLater(holder, [](AppEnvironment& environment) {
            RecordingCoordinator& coordinator = environment.recordingCoordinator();
            // The call arrives late, so the coordinator may have moved on meanwhile. Only a state
            // that is still transcribing advances to summarizing; a run that has already ended
            // keeps its final state.
            if (coordinator.state().stateCase() == RecordingState::Case::transcribing)
                coordinator.markSummarizing();
        });
    };
    request.log = context.log;
    return std::make_shared<const RecordedSessionProcessor::Request>(std::move(request));
}

// The shared request is const and lacks a stop token, which exists only once the worker starts the
// job. A private copy takes the token, and the prepared request stays unchanged.
PipelineRunResult runProcessor(const RecordedSessionProcessor::Request& prepared,
                               std::stop_token stop) {
    RecordedSessionProcessor::Request request = prepared;
    request.stop = std::move(stop);
    return RecordedSessionProcessor().process(request);
}

// Both parameters are taken by value: they then live in the coroutine's frame and survive its
// suspensions, while a reference could dangle after the first one.
QCoro::Task<PipelineRunResult> processMeeting(ProcessingContext context,
                                              RecordedSessionProcessor::Request request) {
    // This pointer is good only up to the wait. The code below asks the holder again instead of
    // reusing it.
    if (AppEnvironment* environment = context.holder->environment()) {
        QCoro::Task<void> settling = environment->prepareExclusiveProcessing();
        co_await std::move(settling);
    }
    // The stored setting is only the fallback. While the environment exists, the coordinator's
    // draft wins, and it is read after the wait so that a choice made during it still counts.
    SummaryFormat format = context.settings->summaryFormat();
    if (AppEnvironment* environment = context.holder->environment())
        format = environment->recordingCoordinator().summaryFormatDraft();
    const auto prepared = completeRequest(context, std::move(request), format);
    // Named, not a temporary inside co_await (g++ 12 destroys such temporaries twice).
    auto work = [prepared](std::stop_token stop) {
        return runProcessor(*prepared, std::move(stop));
    };
    QCoro::Task<PipelineRunResult> running = context.workers->run(std::move(work));
    // If the worker's job throws, the exception leaves here and no history record is made.
    PipelineRunResult result = co_await std::move(running);
    // A queued note was already handed to the history by noteWasQueuedForMeeting, under the path
    // it will have in the vault. Recording it here too would report the same note twice.
    if (!result.queuedNoteFilename) {
        EnvironmentHolder::performLater(context.holder,
                                        [noteURL = result.noteURL](AppEnvironment& environment) {
                                            environment.recordMeetingNoteInHistory(noteURL);
                                        });
    }
    co_return result;
}

// True means nothing stands in the way: the notes were saved, or there is no environment or hook
// to save them. False comes only from the hook, and then the notes pane is requested as well.
QCoro::Task<bool> finalizeSessionNotes(std::shared_ptr<EnvironmentHolder> holder,
                                       std::filesystem::path sessionDir) {
    AppEnvironment* environment = holder->environment();
    if (environment == nullptr || !environment->meetingServices().finalizeNotes)
        co_return true;
    const bool saved = co_await environment->meetingServices().finalizeNotes(sessionDir);
    // Goes through the holder because the pointer fetched before the wait may be stale by now.
    if (!saved)
        holder->perform([](AppEnvironment& current) { current.requestNotesPane(); });
    co_return saved;
}

QCoro::Task<void> prepareCapture(std::shared_ptr<EnvironmentHolder> holder) {
    if (AppEnvironment* environment = holder->environment()) {
        QCoro::Task<void> settling = environment->prepareForMeetingCapture();
        co_await std::move(settling);
    }
}

} // namespace

// Passes on just the one variable. When it is unset the map stays empty; when it is set to an
// empty string, that empty value is passed on.
std::filesystem::path AppEnvironment::recordingsBaseDirectoryFromProcess() {
    std::map<std::string, std::string> values;
    const char* name = RecordingCoordinator::recordingsDirectoryVariable;
    if (const char* value = std::getenv(name))
        values.emplace(name, value);
    return RecordingCoordinator::resolveRecordingsBaseDirectory(values);
}

AppEnvironment::StartGateDecision AppEnvironment::startGateDecision(bool blocked) {
    return blocked ? StartGateDecision{.allowed = false, .surfacesNotesPane = true}
                   : StartGateDecision{.allowed = true, .surfacesNotesPane = false};
}

// With destination /vault/Notes and filename a.md the result is /vault/Notes/a.md. Without a
// destination the name is made absolute against the working directory, since the history store
// refuses relative paths.
std::filesystem::path
AppEnvironment::historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                                    const std::string& filename) {
    if (destination)
        return *destination / filename;
    return std::filesystem::absolute(std::filesystem::path(filename));
}

RecordingSettings AppEnvironment::recordingSettingsSnapshot(const AppSettingsStore& settings) {
    return RecordingSettings{
        .scope = settings.captureScope(),
        .micDeviceUID = settings.micDeviceUID(),
        .labels = settings.speakerLabels(),
        .noteTemplate = settings.noteTemplate(),
        .model = settings.whisperModel(),
        .languageHint = std::nullopt,
        .vaultFolder = resolveNotesDestination(settings),
        .summaryFormat = settings.summaryFormat(),
    };
}

QCoro::Task<void> AppEnvironment::prepareForMeetingCapture() {
    // A local copy keeps the hook's captures alive while its task is suspended, even if the member
    // is replaced or destroyed meanwhile.
    const std::function<QCoro::Task<void>()> prepare = meetingServices_.prepareForMeetingCapture;
    if (!prepare)
        co_return;
    QCoro::Task<void> settling = prepare();
    co_await std::move(settling);
}

QCoro::Task<void> AppEnvironment::prepareExclusiveProcessing() {
    // Copied for the same reason as in prepareForMeetingCapture. Without a hook the task finishes
    // at once and processing goes ahead.
    const std::function<QCoro::Task<void>()> prepare = meetingServices_.prepareExclusiveProcessing;
    if (!prepare)
        co_return;
    QCoro::Task<void> settling = prepare();
    co_await std::move(settling);
}

void AppEnvironment::requestStopOfWork() {
    workers_->requestStop();
}

void AppEnvironment::recordMeetingNoteInHistory(const std::filesystem::path& url) {
    // The history comes first, so the callback below already finds the new record. That callback
    // runs even when no history hook is set.
    if (meetingServices_.recordMeetingHistory)
        meetingServices_.recordMeetingHistory(url);
    if (onChipSettingsChanged)
        onChipSettingsChanged();
}

void AppEnvironment::noteWasQueuedForMeeting(const std::string& filename) {
    if (meetingServices_.noteWasQueued)
        meetingServices_.noteWasQueued();
    // The destination is resolved now, not when the run began, so the record names the folder that
    // is set at this moment.
    recordMeetingNoteInHistory(historyURLForQueued(resolveNotesDestination(*settings_), filename));
}

// Hooks are bound in two ways. Those for enqueueing, the recording start and a lost microphone are
// copied here, so they must be filled before this call. The notes hooks, the preparations and the
// history are looked up through the holder when needed, so they may be set later.
RecordingCoordinator::Collaborators
AppEnvironment::meetingCollaborators(Dependencies& dependencies) {
    ProcessingContext context{
        .holder = holder_,
        .settings = settings_,
        .keychain = keychain_,
        .anthropic = anthropic_,
        .workers = workers_,
        .enqueueNote = meetingServices_.enqueueNote,
        .log = log_,
    };
    return RecordingCoordinator::Collaborators{
        .makeCaptureEngine = std::move(dependencies.makeCaptureEngine),
        .process =
            [context](RecordedSessionProcessor::Request request) {
                // Passes a fresh copy of the context, so successive runs share no frame state.
                return processMeeting(context, std::move(request));
            },
        .makeTranscriber = [settings = settings_]() -> std::shared_ptr<Transcribing> {
            return std::make_shared<WhisperTranscriber>(settings->whisperModel());
        },
        .clock = nullptr,
        .settingsProvider = [settings = settings_] { return recordingSettingsSnapshot(*settings); },
        .sessionStore = SessionStore(recordingsBaseDirectoryFromProcess()),
        .onRecordingStarted =
            [post = meetingServices_.postRecordingStarted] {
                if (post)
                    post();
            },
        .onSessionStarted =
            [holder = holder_](const std::filesystem::path& sessionDir) {
                // The path is captured by reference, which holds only because perform is expected
                // to run the function before it returns. Deferring it with performLater would need
                // a copy.
                holder->perform([&sessionDir](AppEnvironment& environment) {
                    if (environment.meetingServices_.beginNotesSession)
                        environment.meetingServices_.beginNotesSession(sessionDir);
                });
            },
        .finalizeNotes =
            [holder = holder_](std::filesystem::path sessionDir) {
                return finalizeSessionNotes(holder, std::move(sessionDir));
            },
        .canStartRecording =
            [holder = holder_] {
                // A missing hook counts as not blocked, so recording can start without the notes
                // feature.
                const bool blocked = holder->ask(false, [](AppEnvironment& environment) {
                    return environment.meetingServices_.notesBlocked &&
                           environment.meetingServices_.notesBlocked();
                });
                // For example, blocked true gives allowed false: the pane is requested and the
                // start is refused. Blocked false gives allowed true, and the pane is left alone.
                const StartGateDecision decision = startGateDecision(blocked);
                if (decision.surfacesNotesPane)
                    holder->perform(
                        [](AppEnvironment& environment) { environment.requestNotesPane(); });
                return decision.allowed;
            },
        .persistTitle = {},
        .beforeCaptureStart = [holder = holder_] { return prepareCapture(holder); },
        .onMicrophoneLost =
            [post = meetingServices_.postMicrophoneLost] {
                if (post)
                    post();
            },
    };
}

// Call this after the settings, key store, workers, holder and log are set, because they are
// copied into the coordinator's functions. It also moves the capture engine factory out of the
// dependencies, so the same object cannot serve a second build.
void AppEnvironment::buildRecordingCoordinator(Dependencies& dependencies) {
    recordingCoordinator_ =
        std::make_unique<RecordingCoordinator>(meetingCollaborators(dependencies));
}

} // namespace sorvel
