/*
 * Wires the app's view models together over simulated models, permissions and recordings. The
 * constructor builds from the bottom up: vault folder, settings, models, permissions, onboarding,
 * the recording path and finally the checklist that listens to the coordinator. The notes
 * controller and the coordinator need each other, so the notes side reaches the coordinator
 * through a shared box that is filled once both exist. startSample then drives the finished graph:
 * it toggles the coordinator, waits for the outcome and seeds the title and notes.
 */
#include "SorvelApp/Review/ReviewContext.hpp"

#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Review/ReviewCapture.hpp"
#include "SorvelApp/Review/ReviewDefaults.hpp"
#include "SorvelApp/Review/ReviewModelState.hpp"
#include "SorvelApp/Review/ReviewPermissions.hpp"
#include "SorvelApp/Review/ReviewRecordingBox.hpp"
#include "SorvelApp/Review/ReviewSampleNote.hpp"
#include "SorvelApp/Review/SimulatedModelPreparation.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelCore/Transcriber/StubTranscriber.hpp"

#include <system_error>

namespace sorvel {

namespace {

// A fixed amount, so the model center is told the same memory size on every machine.
constexpr std::uint64_t reviewPhysicalMemory = 17179869184ULL; // 16 GiB

// Shared by the four authorization callbacks of the onboarding flow, which therefore answer false
// without asking the system.
QCoro::Task<bool> refuse() {
    co_return false;
}

// A box without a coordinator counts as idle. That covers the time when buildRecordingPath has
// made the notes controller but not yet the coordinator.
MeetingActivity activityOf(const ReviewRecordingBox& box) {
    const RecordingCoordinator* coordinator = box.coordinator.data();
    return coordinator == nullptr ? MeetingActivity::idle : meetingActivity(coordinator->state());
}

// Box and folder come by value: a coroutine keeps its parameters in its own frame, while
// references could dangle once it suspends.
QCoro::Task<> flushTitleThroughBox(std::shared_ptr<ReviewRecordingBox> box,
                                   std::filesystem::path sessionDir) {
    if (!box->coordinator)
        co_return;
    QCoro::Task<void> flush = box->coordinator->flushTitle(std::move(sessionDir));
    co_await std::move(flush);
}

} // namespace

const QString& ReviewContext::sampleNotes() {
    // Built on the first call and then kept, so the returned reference stays valid for later
    // callers.
    static const QString text =
        QStringLiteral("## Decisions\n"
                       "\n"
                       "- Start with the Small model on the Mac mini\n"
                       "- Check microphone and system audio\n"
                       "\n"
                       "## Next steps\n"
                       "\n"
                       "- [ ] Test a ten-minute meeting\n"
                       "- [ ] Review the note in Obsidian\n"
                       "\n"
                       "**Success means:** a reliable note, without extra setup.");
    return text;
}

ReviewContext::ReviewContext(Request request, QObject* parent)
    : QObject(parent), root_(std::move(request.root)),
      defaults_(std::make_shared<ReviewDefaults>()),
      settings_(std::make_shared<AppSettingsStore>(defaults_)) {
    std::error_code error;
    // An existing vault is no error. The error_code overload keeps create_directories from
    // throwing its own exception type for a system failure, and the code is thrown as a plain
    // system_error instead.
    std::filesystem::create_directories(vaultFolder(), error);
    if (error)
        throw std::system_error(error);

    settings_->setVaultPath(vaultFolder().string());
    settings_->setWhisperModel(WhisperModel::production);

    modelState_ = std::make_shared<ReviewModelState>();
    // The callbacks hold shared pointers to the settings and the model state, so neither can go
    // away before them. Preparation and the installed check get the same modelState_, which is
    // also where setFailModelPreparation switches failures on.
    models_ = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [settings = settings_] { return settings->whisperModel(); },
        .dictationModel = [settings = settings_] { return settings->dictationWhisperModel(); },
        .isPipelineBusy = [] { return false; },
        .activate =
            [settings = settings_](WhisperModel model, ModelUse use) {
                // Dictation and meetings keep separate model settings; any use other than
                // dictation changes the meeting model.
                if (use == ModelUse::dictation)
                    settings->setDictationWhisperModel(model);
                else
                    settings->setWhisperModel(model);
            },
        .prepare = SimulatedModelPreparation({
            .modelState = modelState_,
            .root = root_,
            .clock = std::move(request.preparationClock),
        }),
        .isInstalled = [state =
                            modelState_](WhisperModel model) { return state->isInstalled(model); },
        .physicalMemory = reviewPhysicalMemory,
    });

    grantedPermissions_ = std::make_unique<ReviewPermissions>();
    // A plain pointer is enough for the callbacks: grantedPermissions_ is declared before
    // permissions_ and so is destroyed after it.
    ReviewPermissions* granted = grantedPermissions_.get();
    permissions_ = std::make_unique<PermissionGuidanceModel>(
        PermissionGuidanceModel::Operations{
            .query = [granted](PermissionKind kind) { return granted->query(kind); },
            .request = [granted](PermissionKind kind) { return granted->request(kind); },
            .openSettings = [](PermissionKind) { return true; },
            .revealApp = [](const QUrl&) {},
        },
        PermissionAppIdentity::current(request.bundleInformation));

    legal_ = std::make_unique<LegalNoticeStore>(defaults_);

    // models_ is declared before onboarding_, so this pointer outlives the flow that captures it.
    ModelCenterViewModel* models = models_.get();
    onboarding_ = std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
        .settings = settings_,
        .apiKeyStore = nullptr,
        .ensureModel = {},
        .permissionStatusProvider = [] { return OnboardingFlow::PermissionStatus{}; },
        .notificationAuthorizationQuery = &refuse,
        .notificationAuthorizationRequest = &refuse,
        .microphoneAuthorizationRequest = &refuse,
        .screenRecordingAuthorizationRequest = &refuse,
        .prepareModel =
            [models](WhisperModel model, ModelStateCallback onState) {
                // Goes through the model center, so onboarding prepares models with the same
                // simulation and the same state.
                return models->prepareModel(model, std::move(onState));
            },
        // Review mode keeps no key anywhere.
        .saveAPIKey = [](const std::string&) {},
        .permissionGuidance = permissions_.get(),
        .legalNoticeStore = legal_.get(),
    });

    // Must come before the observer below is set, because this call creates coordinator_.
    buildRecordingPath();

    checklist_ = std::make_unique<FirstRecordingChecklistModel>(*defaults_);
    FirstRecordingChecklistModel* checklist = checklist_.get();
    coordinator_->setOnStateChange(
        [checklist](const RecordingState& state) { checklist->observe(state); });
}

ReviewContext::~ReviewContext() {
    // The coordinator outlives the checklist in member order; it must not call into it.
    if (coordinator_)
        coordinator_->setOnStateChange({});
}

void ReviewContext::buildRecordingPath() {
    // Filled before the coordinator is built, because its settingsProvider captures a copy; a
    // later change to this member would not reach the coordinator.
    recordingSettings_ = RecordingSettings{
        .scope = CaptureScope::allSystemAudio(),
        .micDeviceUID = std::nullopt,
        .labels = {.me = "Me", .participants = "Participants"},
        .noteTemplate = NoteTemplate::varnistel,
        .model = AppSettingsStore::meetingModelDefault(),
        .languageHint = std::nullopt,
        .vaultFolder = vaultFolder(),
        .summaryFormat = SummaryFormat::meeting,
    };

    // The box stays without a coordinator until the last line of this method. The notes callbacks
    // capture the box and look inside it on each call, since there is no coordinator to capture
    // yet.
    box_ = std::make_shared<ReviewRecordingBox>();
    notes_ = std::make_unique<PersonalNotesController>(PersonalNotesController::Inputs{
        .settings = settings_,
        .recordingState = [box = box_] { return activityOf(*box); },
        .elapsedSeconds = [box = box_]() -> long long {
            const RecordingCoordinator* coordinator = box->coordinator.data();
            return coordinator != nullptr ? coordinator->elapsedSeconds() : 0;
        },
        .flushMetadata =
            [box = box_](std::filesystem::path dir) {
                return flushTitleThroughBox(box, std::move(dir));
            },
        .discardUnsavedMetadata =
            [box = box_] {
                if (box->coordinator)
                    box->coordinator->discardUnsavedTitle();
            },
    });

    // The coordinator and each capture engine get copies of this store, so they work below the
    // same Sessions folder.
    const SessionStore store(root_ / "Sessions");
    // The coordinator's callbacks use this plain pointer. notes_ is declared before coordinator_,
    // so it is destroyed after it.
    PersonalNotesController* notes = notes_.get();
    const std::filesystem::path vault = vaultFolder();
    coordinator_ = std::make_unique<RecordingCoordinator>(RecordingCoordinator::Collaborators{
        .makeCaptureEngine = [store] { return std::make_shared<ReviewCapture>(store); },
        .process =
            [this, vault](RecordedSessionProcessor::Request request) {
                // An empty title counts as no title: "" becomes nullopt, while "Plan" is passed on
                // as it is.
                std::optional<std::string> title = request.title;
                if (title && title->empty())
                    title.reset();
                // this is captured only to reach workers_. The job itself gets copies of the
                // folder, the vault and the title, so it touches no member of the context from the
                // worker thread.
                return workers_.run([dir = request.sessionDir, vault, title](std::stop_token) {
                    return ReviewSampleNote::write(dir, vault, title);
                });
            },
        .makeTranscriber =
            [] {
                // A fixed result without segments; the process callback above writes its note
                // without asking for a transcriber.
                return std::make_shared<StubTranscriber>(TrackTranscript{
                    .segments = {}, .detectedLanguage = "en", .filteredSegments = {}});
            },
        .settingsProvider = [settings = recordingSettings_] { return settings; },
        .sessionStore = store,
        .onSessionStarted = [notes](const std::filesystem::path& dir) { notes->beginSession(dir); },
        .finalizeNotes =
            [notes](std::filesystem::path dir) { return notes->finalize(std::move(dir)); },
        .canStartRecording = [notes] { return !notes->blockedSessionDir().has_value(); },
    });
    // Closes the circle: from here on the notes callbacks find the coordinator.
    box_->coordinator = coordinator_.get();
}

RecordingSettings ReviewContext::recordingSettings() const {
    return recordingSettings_;
}

void ReviewContext::setFailModelPreparation(bool value) {
    const bool changed = value != failModelPreparation_;
    failModelPreparation_ = value;
    // Written before the signal, so a slot that reads the flag or the model state finds the new
    // value in both.
    modelState_->setShouldFail(value);
    if (changed)
        Q_EMIT failModelPreparationChanged();
}

void ReviewContext::setIncludePersonalNotes(bool value) {
    const bool changed = value != includePersonalNotes_;
    includePersonalNotes_ = value;
    // The store is updated before the signal here too, so observers never see the flag ahead of
    // the setting.
    settings_->setIncludePersonalNotesInSummary(value);
    if (changed)
        Q_EMIT includePersonalNotesChanged();
}

void ReviewContext::setNotePreview(std::optional<QString> value) {
    // No preview and an empty preview are different values: going from nullopt to an empty string
    // still signals, while nullopt to nullopt does not.
    if (value == notePreview_)
        return;
    notePreview_ = std::move(value);
    Q_EMIT notePreviewChanged();
}

QCoro::Task<void> ReviewContext::startSample() {
    // Turns null if the context is destroyed while the coroutine is suspended; this itself would
    // give no sign of that.
    QPointer<ReviewContext> self(this);
    coordinator_->toggle();
    // toggle can return before the start has finished, so the state is worth reading only after
    // this wait.
    QCoro::Task<void> inFlight = coordinator_->waitForInFlightToggle();
    co_await std::move(inFlight);
    // self is tested first, because coordinator_ belongs to the object that may be gone.
    if (!self || coordinator_->state().stateCase() != RecordingState::Case::recording)
        co_return;
    coordinator_->setTitle(QString::fromUtf8(sampleTitle));
    notes_->setText(sampleNotes());
}

} // namespace sorvel
