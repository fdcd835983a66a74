/*
 * Drives the setup wizard: it holds the current step, the drafts the pages edit and the results of
 * the slow work they start. next(), skip() and back() move along allSteps, and moving past the
 * last step finishes setup and records that in the settings. Folder checks and model preparation
 * are coroutines that wait for other work and then resume, so after a wait they make sure that the
 * flow still exists and that the answer is still wanted. Vault checks use a running number for
 * this, and model reports carry the identity of their preparation. The vault draft reaches the
 * settings only when its step is left forwards, and the model only after a successful preparation.
 */
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"

#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/ErrorDescription.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/QueuedCall.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"
#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelCore/Platform/SoundServerAccess.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace sorvel {

// The guidance the flow builds for itself when none is given, with what it needs.
struct OnboardingFlow::OwnGuidance {
    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The operations are built from the openers and the model from the operations, so
    // each has to follow what it uses.
    SystemSettingsOpener settingsOpener;
    SystemDesktopOpener desktopOpener;
    PermissionLiveOperations operations{{
        .settingsOpener = settingsOpener,
        .desktopOpener = desktopOpener,
        .notificationCenter = DesktopNotificationCenter::current(),
    }};
    PermissionGuidanceModel model{operations.operations(), PermissionAppIdentity::current({})};
};

namespace {

// Keeps "not set" apart from "set but empty": no value stays no value, and an empty string stays
// an empty string. toSetting() is the way back.
std::optional<QString> fromSetting(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

std::optional<std::string> toSetting(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

// No value, an empty text and a text of white space all count as blank.
bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

// Nothing on this platform prompts for the sound server: asking re-checks it on a worker.
QCoro::Task<bool> probeSoundServer(bool microphone) {
    // The worker pool lives in the coroutine's frame, so it exists until the awaited check has
    // answered.
    BackgroundWorkers workers;
    const SoundServerAccess access =
        co_await workers.run([](std::stop_token) { return SoundServerAccess::check(); });
    // One check of the sound server covers both questions, and the flag picks the one to read from
    // it. Any answer other than authorized becomes false.
    const PermissionAuthorization answer =
        microphone ? PermissionLiveOperations::decideMicrophone(access)
                   : PermissionLiveOperations::decideSystemAudio(access);
    co_return answer == PermissionAuthorization(PermissionAuthorization::Case::authorized);
}

} // namespace

OnboardingFlow::OnboardingFlow(Dependencies dependencies, QObject* parent)
    : QObject(parent), settings_(std::move(dependencies.settings)),
      apiKeyStore_(std::move(dependencies.apiKeyStore)),
      canActivateModel_(std::move(dependencies.canActivateModel)),
      permissionStatusProvider_(std::move(dependencies.permissionStatusProvider)),
      notificationAuthorizationQuery_(std::move(dependencies.notificationAuthorizationQuery)),
      notificationAuthorizationRequest_(std::move(dependencies.notificationAuthorizationRequest)),
      microphoneAuthorizationRequest_(std::move(dependencies.microphoneAuthorizationRequest)),
      screenRecordingAuthorizationRequest_(
          std::move(dependencies.screenRecordingAuthorizationRequest)),
      legalNoticeStore_(dependencies.legalNoticeStore) {
    // A complete prepareModel wins over the simpler ensureModel; with neither, the model manager
    // does the work.
    if (dependencies.prepareModel) {
        prepareModel_ = std::move(dependencies.prepareModel);
    } else if (dependencies.ensureModel) {
        // Adapts a source that knows only a fraction to the callback that expects states: a report
        // of 0.4 is passed on as downloading(0.4). The checking and ready states do not depend on
        // it, because startModelDownload() sets them itself.
        prepareModel_ = [ensure = std::move(dependencies.ensureModel)](
                            WhisperModel model,
                            ModelStateCallback onState) -> QCoro::Task<std::filesystem::path> {
            ProgressCallback progress = [onState](double fraction) {
                if (onState)
                    onState(ModelPreparationState::downloading(fraction));
            };
            co_await ensure(model, std::move(progress));
            // The folder is not used by the flow; this source has none to give.
            co_return std::filesystem::path("/injected-model");
        };
    } else {
        prepareModel_ = [this](WhisperModel model,
                               ModelStateCallback onState) -> QCoro::Task<std::filesystem::path> {
            // The model manager runs on a worker thread and reports from there. That is why
            // startModelDownload() hands in a callback that queues each report instead of touching
            // the flow directly.
            return workers_.run([model, onState](std::stop_token stop) {
                return ModelManager::prepareModel(model, onState, std::move(stop));
            });
        };
    }
    if (dependencies.saveAPIKey) {
        saveKey_ = std::move(dependencies.saveAPIKey);
    } else {
        // Holds its own handle to the store instead of the flow. An exception from save() is left
        // to travel up to saveAPIKey(), which turns it into a message.
        saveKey_ = [store = apiKeyStore_](const std::string& key) {
            store->save(key, apiKeyAccount);
        };
    }
    // From here on each operation that was not supplied gets its live default, so the rest of the
    // class can call them without testing for empty functions. Without a gate, activating a model
    // is allowed at any time.
    if (!canActivateModel_)
        canActivateModel_ = [] { return true; };
    if (!permissionStatusProvider_)
        permissionStatusProvider_ = &OnboardingFlow::livePermissionStatus;
    if (!notificationAuthorizationQuery_)
        notificationAuthorizationQuery_ = [] { return RecordingNotifier::isAuthorized(); };
    if (!notificationAuthorizationRequest_)
        notificationAuthorizationRequest_ = [] {
            return RecordingNotifier::requestAuthorizationIfNeeded();
        };
    if (!microphoneAuthorizationRequest_)
        microphoneAuthorizationRequest_ = [] { return probeSoundServer(true); };
    if (!screenRecordingAuthorizationRequest_)
        screenRecordingAuthorizationRequest_ = [] { return probeSoundServer(false); };
    // Guidance that was passed in is only borrowed and must outlive the flow; guidance built here
    // belongs to the flow.
    if (dependencies.permissionGuidance != nullptr) {
        permissionGuidance_ = dependencies.permissionGuidance;
    } else {
        ownGuidance_ = std::make_unique<OwnGuidance>();
        permissionGuidance_ = &ownGuidance_->model;
    }

    // Read once: later changes made elsewhere do not reach the draft or the completion flag.
    includePersonalNotesInSummary_ = settings_->includePersonalNotesInSummary();
    pendingVaultPath_ = fromSetting(settings_->vaultPath());
    pendingOutputFolder_ = fromSetting(settings_->outputFolder());
    pendingTemplate_ = settings_->noteTemplate();
    isComplete_ = settings_->hasCompletedOnboarding();
}

OnboardingFlow::~OnboardingFlow() {
    // A preparation of the model manager still running ends as cancelled; its result is dropped.
    workers_.requestStop();
}

// --- Derived members -------------------------------------------------------------------------

WhisperModel OnboardingFlow::selectedModel() const {
    return settings_->whisperModel();
}

// Reports the folder that would be saved, not the one typed: with the varnistel template and a
// blank folder the draft already says "library".
OnboardingFlow::VaultDraft OnboardingFlow::vaultDraft() const {
    return {.path = pendingVaultPath_,
            .outputFolder = effectiveOutputFolder(pendingTemplate_, pendingOutputFolder_),
            .noteTemplate = pendingTemplate_};
}

bool OnboardingFlow::modelReady() const {
    // The picked model must be the one that was prepared. With A ready, picking B makes this
    // false, and picking A again makes it true without another preparation.
    return attemptedModel_.has_value() && attemptedModel_ == readyModel_ && !isPreparingModel_ &&
           !modelDownloadError_.has_value();
}

bool OnboardingFlow::canAdvance() const {
    // The vault step is held only while a folder check runs, and the model step until its model is
    // ready. No other step holds the user back.
    if (step_ == Step::vault)
        return !isCheckingVault_;
    return step_ != Step::model || modelReady();
}

QString OnboardingFlow::modelPreparationCaption() const {
    return captionFor(modelPreparationState_);
}

QString OnboardingFlow::captionFor(const std::optional<ModelPreparationState>& state) {
    if (!state)
        return QStringLiteral("Prepare the model before continuing.");
    switch (state->kind) {
    case ModelPreparationState::Kind::checking:
        return QStringLiteral("Checking installed files…");
    case ModelPreparationState::Kind::preparing:
        return QStringLiteral("Preparing model and tokenizer…");
    case ModelPreparationState::Kind::ready:
        return QStringLiteral("Model ready");
    case ModelPreparationState::Kind::downloading:
        break;
    }
    // std::round rounds halves away from zero: 0.005 gives 1, 0.125 gives 13.
    const auto percent = static_cast<long>(std::round(clampedProgress(state->fraction) * 100.0));
    return QStringLiteral("Downloading model… %1%").arg(percent);
}

OnboardingFlow::PermissionStatus OnboardingFlow::permissionStatus() const {
    // Asks the provider anew on each call; the flow keeps no copy of the answer.
    return permissionStatusProvider_();
}

// --- Navigation ------------------------------------------------------------------------------

void OnboardingFlow::next() {
    // Tested here as well as by whoever shows the button, so a call that comes too early changes
    // nothing.
    if (!canAdvance())
        return;
    if (step_ == Step::vault) {
        // The coroutine goes on by itself after this call returns and calls advance() once the
        // folder has been dealt with. Until then the step stays where it is.
        takeVaultDraft();
        return;
    }
    advance();
}

void OnboardingFlow::advance() {
    const auto position = std::find(allSteps.begin(), allSteps.end(), step_);
    // There is nothing after the last step, so going on from it means finishing.
    if (position + 1 == allSteps.end()) {
        finish();
        return;
    }
    const Step following = *(position + 1);
    // The setting may have been changed elsewhere since the constructor read it, so it is read
    // again before the consent page shows it.
    if (following == Step::consent)
        refreshPrivacyPreference();
    setStep(following);
}

void OnboardingFlow::skip() {
    // Only the permissions and API key steps can be skipped; on any other step the call does
    // nothing.
    if (step_ == Step::permissions) {
        setPermissionsSkipped(true);
        advance();
    } else if (step_ == Step::apiKey) {
        // The key saved earlier stays stored; only the wizard's record of it is dropped.
        setApiKeyWasSet(false);
        advance();
    }
}

void OnboardingFlow::back() {
    const auto position = std::find(allSteps.begin(), allSteps.end(), step_);
    // The first step has no predecessor. Going back does not depend on canAdvance(), so it also
    // works while a folder is being checked; setStep() then discards that check.
    if (position == allSteps.begin())
        return;
    setStep(*(position - 1));
}

void OnboardingFlow::finish() {
    settings_->setHasCompletedOnboarding(true);
    if (legalNoticeStore_ != nullptr)
        legalNoticeStore_->acknowledge();
    // Set last, so whoever reacts to the completion finds the setting and the acknowledgement
    // already written.
    setIsComplete(true);
}

// --- Vault draft -----------------------------------------------------------------------------

void OnboardingFlow::setVault(const std::optional<QString>& path,
                              const std::optional<QString>& folder, NoteTemplate noteTemplate) {
    // Taken before the assignments below, to compare the draft with its later self.
    const VaultDraft before = vaultDraft();
    const bool changed = pendingVaultPath_ != path || pendingOutputFolder_ != folder ||
                         pendingTemplate_ != noteTemplate;
    // A running check concerns the path alone, so only a new path makes it obsolete. Edits of the
    // folder or the template let it continue.
    if (pendingVaultPath_ != path && isCheckingVault_)
        dropVaultCheck(); // the newer path wins
    pendingVaultPath_ = path;
    pendingOutputFolder_ = folder;
    pendingTemplate_ = noteTemplate;
    if (changed || before != vaultDraft())
        Q_EMIT vaultDraftChanged();
}

std::optional<QString> OnboardingFlow::effectiveOutputFolder(NoteTemplate noteTemplate,
                                                             const std::optional<QString>& draft) {
    // Text that is not blank is returned exactly as typed, outer spaces included. A blank draft
    // gives "library" for the varnistel template and no value for any other.
    if (!isBlank(draft))
        return draft;
    if (noteTemplate == NoteTemplate::varnistel)
        return QStringLiteral("library");
    return std::nullopt;
}

QCoro::Task<OnboardingFlow::VaultChoiceCheck> OnboardingFlow::checkVaultChoice(QString path) {
    const auto folder = UserFolderPath::resolve(path.toStdString());
    // Begun even when the path cannot be resolved, because taking a new number is what makes an
    // older check that is still running obsolete.
    const std::uint64_t ask = beginVaultCheck();
    if (!folder) {
        endVaultCheck(ask);
        co_return VaultChoiceCheck{};
    }
    // The flow can be destroyed while the coroutine waits. This pointer then turns null and has to
    // be tested before any member is used again.
    QPointer<OnboardingFlow> self(this);
    // The worker gets the place and the folder by value and never touches the flow, which belongs
    // to the GUI thread.
    auto considering = workers_.run([place = settings_->sharedVaultPlace(), folder = *folder](
                                        std::stop_token) { return place->consider(folder); });
    const VaultPlace::Choice choice = co_await considering;
    // A later check or a changed path has replaced this one, so its answer must not be shown; the
    // caller is told so through superseded.
    if (!self || !self->endVaultCheck(ask))
        co_return VaultChoiceCheck{.superseded = true, .warning = std::nullopt};
    if (!choice.needsQuestion)
        co_return VaultChoiceCheck{};
    co_return VaultChoiceCheck{.superseded = false,
                               .warning = QString::fromStdString(choice.warning)};
}

void OnboardingFlow::answerVaultQuestion(const QString& path, bool taken) {
    // One answer replaces the other, so a path is never both confirmed and awaited.
    // takeVaultDraft() compares the remembered path with the draft, so an answer given for one
    // folder does not count for another.
    confirmedVaultPath_ = taken ? std::optional(path) : std::nullopt;
    awaitedVaultPath_ = taken ? std::nullopt : std::optional(path);
}

QCoro::Task<std::optional<QString>> OnboardingFlow::vaultDialogStart(QString typedPath) {
    const auto folder = UserFolderPath::resolve(typedPath.toStdString());
    const std::uint64_t ask = beginVaultCheck();
    if (!folder) {
        // Text that does not resolve to a folder goes back unchanged. No value is returned only
        // when the request was overtaken or the flow is gone.
        endVaultCheck(ask);
        co_return typedPath;
    }
    QPointer<OnboardingFlow> self(this);
    auto starting = workers_.run([place = settings_->sharedVaultPlace(), folder = *folder](
                                     std::stop_token) { return place->dialogStart(folder); });
    const std::filesystem::path start = co_await starting;
    if (!self || !self->endVaultCheck(ask))
        co_return std::nullopt;
    co_return QString::fromStdString(start.string());
}

QCoro::Task<> OnboardingFlow::takeVaultDraft() {
    // A copy, because the coroutine has to compare the answers with the path it started from.
    const std::optional<QString> draft = pendingVaultPath_;
    const auto path = toSetting(draft);
    const auto folder = path && !path->empty() ? UserFolderPath::resolve(*path) : std::nullopt;
    if (!folder) {
        // Nothing on disk to ask about.
        persistVaultDraft();
        advance();
        co_return;
    }
    QPointer<OnboardingFlow> self(this);
    // Shows the page as busy and numbers this run. A new path, another check or a change of step
    // makes the number outdated, and the run then ends without saving or advancing.
    const std::uint64_t ask = beginVaultCheck();
    auto place = settings_->sharedVaultPlace();
    // A path the user has already confirmed skips the question below and goes straight to
    // choose().
    const bool confirmed = confirmedVaultPath_ && confirmedVaultPath_ == draft;
    // The user chose this vault: what it lies on now is the vault from now on, whatever it holds
    // (a new empty drive too), unless it stands in for a vault on a drive that is away; that
    // one was asked about when chosen, and a bare folder must not be learned. The question is
    // answered before anything is learned, so an answer the user moved on from teaches nothing.
    if (!confirmed) {
        auto considering = workers_.run(
            [place, folder = *folder](std::stop_token) { return place->consider(folder); });
        const VaultPlace::Choice choice = co_await considering;
        // Only compares the number and does not end the check: more waiting may follow, and the
        // page must stay busy until then.
        if (!self || *self->latestVaultAsk_ != ask)
            co_return;
        if (choice.needsQuestion) {
            // The user said to wait here for the drive: what is mounted there then is the vault.
            if (self->awaitedVaultPath_ && self->awaitedVaultPath_ == draft) {
                auto awaiting = self->workers_.run(
                    [place, folder = *folder](std::stop_token) { place->await(folder); });
                co_await awaiting;
                if (!self || *self->latestVaultAsk_ != ask)
                    co_return;
            }
            // The draft is saved without choose(), so the place is not told to take what lies in
            // this folder now as the vault. The user still moves on to the next step.
            self->endVaultCheck(ask);
            self->persistVaultDraft();
            self->advance();
            co_return;
        }
    }
    // Reached when the user confirmed the path or when no question was needed. The step changes
    // only after choose() has finished.
    auto choosing =
        self->workers_.run([place, folder = *folder](std::stop_token) { place->choose(folder); });
    co_await choosing;
    if (!self || !self->endVaultCheck(ask))
        co_return;
    // The path is still the one checked, since a new one would have outdated the number. The
    // folder and template are saved as they stand now, with edits made during the check.
    self->persistVaultDraft();
    self->advance();
}

std::uint64_t OnboardingFlow::beginVaultCheck() {
    setIsCheckingVault(true);
    // The number tells overlapping checks apart. If one runs as 7 and another begins as 8, the
    // answer to 7 is refused by endVaultCheck() and the busy flag stays set until 8 ends.
    return ++*latestVaultAsk_;
}

bool OnboardingFlow::endVaultCheck(std::uint64_t ask) {
    // Only the newest check may clear the busy flag; an older one reports false and leaves it
    // alone.
    if (*latestVaultAsk_ != ask)
        return false;
    setIsCheckingVault(false);
    return true;
}

void OnboardingFlow::dropVaultCheck() {
    // Moves the number on without starting a check, so no running check matches it any longer. The
    // work on the worker is not stopped; its answer is ignored.
    ++*latestVaultAsk_;
    setIsCheckingVault(false);
}

void OnboardingFlow::persistVaultDraft() {
    settings_->setVaultPath(toSetting(pendingVaultPath_));
    // Stores the effective folder, so the default of the template is written out and not left
    // blank.
    settings_->setOutputFolder(
        toSetting(effectiveOutputFolder(pendingTemplate_, pendingOutputFolder_)));
    settings_->setNoteTemplate(pendingTemplate_);
}

// --- Model -----------------------------------------------------------------------------------

void OnboardingFlow::selectModelDraft(WhisperModel model) {
    // During a preparation attemptedModel_ names the model being prepared and must not be changed
    // under it.
    if (isPreparingModel_)
        return;
    setAttemptedModel(model);
    setModelDownloadError(std::nullopt);
    // The state shown so far belongs to a different model, so it is cleared.
    if (readyModel_ != model)
        setModelPreparationState(std::nullopt);
}

double OnboardingFlow::clampedProgress(double value) {
    // NaN and both infinities give 0. Finite values are cut to the range: -0.2 becomes 0 and 1.7
    // becomes 1.
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

QCoro::Task<> OnboardingFlow::startModelDownload(WhisperModel model, std::stop_token cancel) {
    // One preparation at a time; a second request is dropped without a message.
    if (isPreparingModel_)
        co_return;
    // The gate is asked here and again after the preparation, because it can close while the work
    // is running.
    if (!canActivateModel_()) {
        setModelDownloadError(QString::fromUtf8(gateClosedBeforeText));
        co_return;
    }
    // A fresh identity every time, so it always changes.
    const QUuid preparation = QUuid::createUuid();
    preparationID_ = preparation;
    Q_EMIT preparationIDChanged();
    // Must be set before the work starts, since applyReport() discards reports while no
    // preparation is running.
    setIsPreparingModel(true);
    setModelProgress(0);
    setModelPreparationState(ModelPreparationState::checking());
    setModelDownloadError(std::nullopt);
    setAttemptedModel(model);
    // A model that was ready before no longer counts, so if this preparation fails the step stays
    // closed until another one succeeds.
    setReadyModel(std::nullopt);

    // Each report becomes its own queued call that holds the flow weakly and carries this
    // preparation's identity.
    const ModelStateCallback report = queuedOn<const ModelPreparationState&>(
        this,
        [self = QPointer<OnboardingFlow>(this), preparation](const ModelPreparationState& state) {
            if (OnboardingFlow* flow = self.data())
                flow->applyReport(preparation, state);
        });
    QPointer<OnboardingFlow> self(this);
    std::exception_ptr failure;
    // Covers both the call and the wait. The exception is only kept here, so that the check for a
    // destroyed flow comes before any handling that uses members.
    try {
        auto running = prepareModel_(model, report);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The token is looked at only once the preparation has ended: a success that arrives after a
    // stop request is treated as cancelled, while a real failure keeps its own message.
    if (!failure && cancel.stop_requested())
        failure = std::make_exception_ptr(CancellationError());
    if (failure) {
        bool cancelled = false;
        // The type of a stored exception can be learned only by throwing it again. Cancellation
        // gets a fixed text, anything else its own description.
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        failPreparation(cancelled ? QString::fromUtf8(cancelledText) : errorDescription(failure));
        co_return;
    }
    if (!canActivateModel_()) {
        setModelDownloadError(QString::fromUtf8(gateClosedAfterText));
        // No "Model ready" beside the message: the model was not switched.
        setModelPreparationState(std::nullopt);
    } else {
        // modelReady() still answers false here and turns true when isPreparingModel_ is cleared
        // below. By then the settings already hold the new model.
        setReadyModel(model);
        setModelProgress(1.0);
        setModelPreparationState(ModelPreparationState::ready());
        settings_->setWhisperModel(model);
    }
    setIsPreparingModel(false);
}

void OnboardingFlow::applyReport(const QUuid& preparation, const ModelPreparationState& state) {
    // Reports are queued, so one can arrive after its preparation has ended or after another has
    // begun. Without this test a late "downloading" could replace "Model ready".
    if (preparation != preparationID_ || !isPreparingModel_)
        return;
    setModelPreparationState(state);
    if (state.kind == ModelPreparationState::Kind::downloading)
        setModelProgress(clampedProgress(state.fraction));
}

void OnboardingFlow::failPreparation(const QString& message) {
    setModelPreparationState(std::nullopt);
    setModelDownloadError(message);
    // Cleared after the message is set, so whoever reacts to the end of the preparation can
    // already read the reason.
    setIsPreparingModel(false);
}

// --- API key and consent ---------------------------------------------------------------------

void OnboardingFlow::saveAPIKey(const QString& key) {
    // Clears the message of the previous attempt, so a success leaves none behind.
    setApiKeySaveError(std::nullopt);
    // QString::trimmed drops white space and line breaks at both ends.
    const QString trimmed = key.trimmed();
    // A key of spaces is empty after trimming; it never reaches the store and gets its own
    // message.
    if (trimmed.isEmpty()) {
        setApiKeyWasSet(false);
        setApiKeySaveError(QString::fromUtf8(emptyKeyText));
        return;
    }
    try {
        saveKey_(trimmed.toStdString());
        setApiKeyWasSet(true);
    } catch (...) {
        // Whatever the store threw, the page shows one fixed text and no detail of the exception.
        setApiKeyWasSet(false);
        setApiKeySaveError(QString::fromUtf8(keySaveFailedText));
    }
}

void OnboardingFlow::setIncludePersonalNotesInSummary(bool value) {
    assignAndNotify(this, includePersonalNotesInSummary_, value,
                    &OnboardingFlow::includePersonalNotesInSummaryChanged);
    // Written through every time; the store itself announces only a real change.
    settings_->setIncludePersonalNotesInSummary(value);
}

void OnboardingFlow::refreshPrivacyPreference() {
    // Takes the stored value through the ordinary setter, so the pages are notified as they are
    // for a change made in the wizard.
    setIncludePersonalNotesInSummary(settings_->includePersonalNotesInSummary());
}

// --- Permission and notification operations --------------------------------------------------

OnboardingFlow::PermissionStatus OnboardingFlow::livePermissionStatus() {
    // Runs on the calling thread, unlike probeSoundServer(), and answers both questions from the
    // same check.
    const SoundServerAccess access = SoundServerAccess::check();
    const PermissionAuthorization authorized(PermissionAuthorization::Case::authorized);
    return {.microphoneAuthorized =
                PermissionLiveOperations::decideMicrophone(access) == authorized,
            .screenRecordingAuthorized =
                PermissionLiveOperations::decideSystemAudio(access) == authorized};
}

QCoro::Task<> OnboardingFlow::refreshNotificationStatus() {
    QPointer<OnboardingFlow> self(this);
    auto asking = notificationAuthorizationQuery_();
    const bool answer = co_await std::move(asking);
    // The flow may have been destroyed during the wait, in which case the answer is dropped.
    // requestNotificationAuthorization() follows the same pattern.
    if (self)
        setNotificationsAuthorized(answer);
}

QCoro::Task<> OnboardingFlow::requestNotificationAuthorization() {
    QPointer<OnboardingFlow> self(this);
    auto asking = notificationAuthorizationRequest_();
    const bool answer = co_await std::move(asking);
    if (self)
        setNotificationsAuthorized(answer);
}

QCoro::Task<bool> OnboardingFlow::requestMicrophoneAuthorization() {
    auto asking = microphoneAuthorizationRequest_();
    // No member is used after the wait, so no guard for a destroyed flow is needed here or in the
    // next method.
    co_return co_await std::move(asking);
}

QCoro::Task<bool> OnboardingFlow::requestScreenRecordingAuthorization() {
    auto asking = screenRecordingAuthorizationRequest_();
    co_return co_await std::move(asking);
}

// --- Observed setters ------------------------------------------------------------------------

void OnboardingFlow::setStep(Step value) {
    // Done before the step changes, so those notified of the new step no longer find a check
    // running. Setting the current step again leaves a running check alone.
    if (value != step_ && isCheckingVault_)
        dropVaultCheck(); // an answer for a step left behind takes nothing
    assignAndNotify(this, step_, value, &OnboardingFlow::stepChanged);
}
void OnboardingFlow::setIsCheckingVault(bool value) {
    // This setter and those below each pair one field with its signal. Writing such a field
    // directly would leave the pages that follow the signal showing the old value.
    assignAndNotify(this, isCheckingVault_, value, &OnboardingFlow::isCheckingVaultChanged);
}
void OnboardingFlow::setModelProgress(double value) {
    assignAndNotify(this, modelProgress_, value, &OnboardingFlow::modelProgressChanged);
}
void OnboardingFlow::setModelPreparationState(const std::optional<ModelPreparationState>& value) {
    assignAndNotify(this, modelPreparationState_, value,
                    &OnboardingFlow::modelPreparationStateChanged);
}
void OnboardingFlow::setIsPreparingModel(bool value) {
    assignAndNotify(this, isPreparingModel_, value, &OnboardingFlow::isPreparingModelChanged);
}
void OnboardingFlow::setAttemptedModel(const std::optional<WhisperModel>& value) {
    assignAndNotify(this, attemptedModel_, value, &OnboardingFlow::attemptedModelChanged);
}
void OnboardingFlow::setReadyModel(const std::optional<WhisperModel>& value) {
    assignAndNotify(this, readyModel_, value, &OnboardingFlow::readyModelChanged);
}
void OnboardingFlow::setModelDownloadError(const std::optional<QString>& value) {
    assignAndNotify(this, modelDownloadError_, value, &OnboardingFlow::modelDownloadErrorChanged);
}
void OnboardingFlow::setApiKeyWasSet(bool value) {
    assignAndNotify(this, apiKeyWasSet_, value, &OnboardingFlow::apiKeyWasSetChanged);
}
void OnboardingFlow::setApiKeySaveError(const std::optional<QString>& value) {
    assignAndNotify(this, apiKeySaveError_, value, &OnboardingFlow::apiKeySaveErrorChanged);
}
void OnboardingFlow::setPermissionsSkipped(bool value) {
    assignAndNotify(this, permissionsSkipped_, value, &OnboardingFlow::permissionsSkippedChanged);
}
void OnboardingFlow::setIsComplete(bool value) {
    assignAndNotify(this, isComplete_, value, &OnboardingFlow::isCompleteChanged);
}
void OnboardingFlow::setNotificationsAuthorized(bool value) {
    assignAndNotify(this, notificationsAuthorized_, value,
                    &OnboardingFlow::notificationsAuthorizedChanged);
}

} // namespace sorvel
