/*
 * Builds the dictation parts, wires them together and decides when a dictation may start and when
 * the model is loaded. A key press from the shortcut or the Fn monitor passes the settings,
 * meeting and preparation checks before it reaches the controller. Setting changes run
 * applySettings(), which picks the trigger, updates the shared warm state and starts a preparation
 * or queues a residency step. startUp() has to run before the keyboard shortcut has handlers.
 * Callbacks and coroutines that may outlast the object hold a QPointer and test it before use.
 */
#include "SorvelApp/Dictation/DictationServices.hpp"

#include "SorvelApp/Dictation/CursorTextInserter.hpp"
#include "SorvelApp/Dictation/DictationController.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationHotkey.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Dictation/DictationPreparationGate.hpp"
#include "SorvelApp/Dictation/DictationResidencyCoordinator.hpp"
#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"
#include "SorvelApp/Feedback/ListeningIndicatorPanel.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationAudioStore.hpp"
#include "SorvelCore/Dictation/DictationRecorder.hpp"
#include "SorvelCore/Dictation/DictationTranscriber.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace sorvel {

namespace {

// Whether the dictation model should stay loaded now. Reads the settings and the warm state
// only, so any thread may ask.
bool wantsModelWarm(const AppSettingsStore& settings, const DictationWarmState& warmState) {
    // A block outweighs the settings: with dictation and keep-warm both on, a blocked warm state
    // still gives false.
    return DictationServices::shouldKeepDictationModelWarm(settings.dictationEnabled(),
                                                           settings.keepDictationModelWarm()) &&
           !warmState.isBlocked();
}

// The dictation transcriber of the application, kept beside the functions that only the
// concrete type has (loading with stages, residency).
std::shared_ptr<DictationTranscriber>
makeTranscriber(std::shared_ptr<AppSettingsStore> settings,
                std::shared_ptr<DictationWarmState> warmState) {
    // Called on the transcriber's own threads: reads the settings and the warm state only.
    auto desiredWarm = [settings, warmState] { return wantsModelWarm(*settings, *warmState); };
    // The model is passed as a function, so the transcriber can read the current setting when it
    // asks instead of keeping the one from start-up.
    return std::make_shared<DictationTranscriber>(
        [settings] { return settings->dictationWhisperModel(); }, std::move(desiredWarm));
}

// Turns a failed folder lookup into an empty path, so that the constructor can go on.
std::filesystem::path defaultHistoryDirectory(const LogSink& log) {
    try {
        return DictationHistoryStore::defaultHistoryDirectory();
    } catch (const std::exception& error) {
        // Without a folder every history write fails and the user is told so per dictation.
        if (log)
            log(std::string("[Dictation] No dictation history folder: ") + error.what());
        return {};
    }
}

void requestAttentionOfAShownWindow(const LogSink& log) {
    // One visible window is enough, so the loop stops at the first; with none visible the failure
    // goes to the log.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            QApplication::alert(window);
            return;
        }
    }
    if (log)
        log("[Dictation] A dictation failed and no notification was delivered; no window is "
            "shown to mark.");
}

} // namespace

// Takes the given collaborators and fills in the application's own where one is unset. The order
// matters: the warm state comes before the transcriber that captures it, and the parts the
// controller works with come before the controller.
DictationServices::DictationServices(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_settings(std::move(dependencies.settings)),
      m_workers(std::move(dependencies.workers)), m_shortcuts(dependencies.shortcuts),
      m_surroundings(std::move(dependencies.surroundings)), m_log(std::move(dependencies.log)),
      m_prewarmReporting(std::move(dependencies.prewarmReporting)),
      m_isModelResident(std::move(dependencies.isModelResident)),
      m_postDictationFailure(std::move(dependencies.postDictationFailure)),
      m_postDictationBlocked(std::move(dependencies.postDictationBlocked)),
      m_requestAttention(std::move(dependencies.requestAttention)) {
    if (!m_workers)
        m_workers = std::make_shared<BackgroundWorkers>();
    if (!m_postDictationFailure)
        m_postDictationFailure = [] { return RecordingNotifier::postDictationFailure(); };
    if (!m_postDictationBlocked)
        m_postDictationBlocked = [] {
            return RecordingNotifier::postDictationBlockedDuringMeeting();
        };
    // Captures a copy of the log sink and not this, so the function stays usable on its own.
    if (!m_requestAttention)
        m_requestAttention = [log = m_log] { requestAttentionOfAShownWindow(log); };

    m_warmState = std::make_shared<DictationWarmState>();
    m_indicator = dependencies.indicator ? std::move(dependencies.indicator)
                                         : std::make_shared<ListeningIndicatorPanel>();
    m_historyStore = dependencies.historyStore;
    // Remembered because monitoring is started further down for an owned store alone.
    m_ownsHistoryStore = m_historyStore == nullptr;
    if (m_ownsHistoryStore)
        m_historyStore = std::make_shared<DictationHistoryStore>(
            dependencies.historyDirectory ? *dependencies.historyDirectory
                                          : defaultHistoryDirectory(m_log));

    if (dependencies.transcriber) {
        m_transcriber = std::move(dependencies.transcriber);
        if (!m_prewarmReporting) {
            // This prewarm call takes no stage callback, so stages are not passed on and the
            // preparation stays at checking until it finishes.
            m_prewarmReporting = [transcriber = m_transcriber](const ModelStateCallback&,
                                                               std::stop_token stop) {
                transcriber->prewarm(stop);
            };
        }
    } else {
        // The local variable keeps the concrete type for the two functions below, while
        // m_transcriber sees the same object through its interface.
        auto transcriber = makeTranscriber(m_settings, m_warmState);
        m_transcriber = transcriber;
        if (!m_prewarmReporting) {
            m_prewarmReporting = [transcriber](const ModelStateCallback& onState,
                                               std::stop_token stop) {
                transcriber->prewarm(ProgressCallback(), onState, stop);
            };
        }
        if (!m_isModelResident)
            m_isModelResident = [transcriber] { return transcriber->isModelResident(); };
    }
    // With no way to ask, the model counts as not loaded, so a forced preparation loads it again
    // even if it was prepared before.
    if (!m_isModelResident)
        m_isModelResident = [] { return false; };

    m_accessibility = std::make_unique<AccessibilityPreflight>(
        AccessibilityPreflight::Configuration{.trustedCheck = dependencies.accessibilityCheck});
    m_inputMonitoring =
        std::make_unique<InputMonitoringPreflight>(InputMonitoringPreflight::Configuration{
            .accessCheck = dependencies.inputMonitoringCheck,
            .accessRequest = dependencies.inputMonitoringCheck});
    m_fnKeyMonitor = std::make_unique<FnKeyMonitor>(dependencies.inputFolder);
    m_recorder = dependencies.recorder
                     ? std::move(dependencies.recorder)
                     : std::make_shared<DictationRecorder>(DictationRecorder::Dependencies{});
    // The default inserter takes the clipboard from QApplication, so the application object must
    // exist by now.
    m_inserter = dependencies.inserter
                     ? std::move(dependencies.inserter)
                     : std::make_shared<CursorTextInserter>(CursorTextInserter::Dependencies{
                           .clipboard = *QApplication::clipboard()});
    m_audioStore = std::make_unique<DictationAudioStore>(
        dependencies.failedAudioDirectory ? dependencies.failedAudioDirectory
                                          : DictationAudioStore::defaultRecoveryBaseDirectory());
    // The inserter, indicator, audio store, history store and the other parts dereferenced here
    // must have been created above.
    m_controller = std::make_unique<DictationController>(DictationController::Dependencies{
        .recorder = m_recorder,
        .transcriber = m_transcriber,
        .inserter = *m_inserter,
        .indicator = *m_indicator,
        .accessibility = *m_accessibility,
        .lifecycle = *m_audioStore,
        .history = *m_historyStore,
        .workers = *m_workers,
        .clock = std::move(dependencies.clock),
    });
    // A shared store is monitored by its owner.
    if (m_ownsHistoryStore)
        m_historyStore->startMonitoring();
    m_failurePresenter = std::make_unique<DictationFailurePresenter>();
    m_preparation = std::make_unique<DictationModelPreparation>();
    m_controller->onError = [this](const QString& message) { reportDictationError(message); };
    m_controller->onReset = [this] { m_failurePresenter->clear(); };

    // Shared by the callbacks below; once this object is gone they do nothing or report that the
    // model is not wanted.
    QPointer<DictationServices> weak(this);
    m_residency =
        std::make_unique<DictationResidencyCoordinator>(DictationResidencyCoordinator::Dependencies{
            .transcriber = m_transcriber,
            .workers = *m_workers,
            .desiredWarm = [weak] { return weak && weak->residencyDesiredWarm(); },
            .prepare =
                [weak] {
                    // A residency step that wants the model warm needs it in memory, so the load
                    // is forced even if the model was prepared and then unloaded. When nothing has
                    // to be done the result is empty and there is nothing to wait for.
                    return waitIfAny(weak ? weak->prepareDictationModelIfNeeded(true)
                                          : std::nullopt);
                },
        });
    m_residency->onWorkStateChanged = [weak] {
        if (!weak)
            return;
        weak->refreshModelCenter();
        emit weak->statusChanged();
    };
    // Without a registry m_hotkey stays null, which is why its later uses are guarded; the Fn key
    // still works then.
    if (m_shortcuts != nullptr)
        m_hotkey = std::make_unique<DictationHotkey>(*m_shortcuts);

    m_fnKeyMonitor->setHandlers(
        [weak] {
            if (weak)
                weak->handleTriggerDown(DictationTriggerMode::fnKey);
        },
        [weak] {
            if (weak)
                weak->handleTriggerUp(DictationTriggerMode::fnKey);
        },
        [weak] {
            if (weak)
                weak->handleFnCancelled();
        });
    // A change of the permission chooses the trigger anew, so granting it can start the Fn monitor
    // without a restart.
    m_inputMonitoring->setOnStateChange([weak](InputMonitoringPreflightState) {
        if (weak)
            weak->applyDictationTriggerSettings();
    });
    connect(m_preparation.get(), &DictationModelPreparation::changed, this,
            &DictationServices::preparationChanged);
    // Whoever writes a dictation setting, the trigger and availability follow it.
    connect(&m_settings->changes(), &AppSettingsChangeNotifier::changed, this,
            [this](AppSettingKey key) {
                // Other keys are ignored, so that an unrelated setting does not start a
                // preparation or queue an unload.
                switch (key) {
                case AppSettingKey::dictationEnabled:
                case AppSettingKey::dictationTriggerMode:
                case AppSettingKey::dictationWhisperModel:
                case AppSettingKey::keepDictationModelWarm:
                case AppSettingKey::allowDictationDuringMeeting:
                    applySettings();
                    return;
                default:
                    return;
                }
            });
}

DictationServices::~DictationServices() {
    // The monitor would call back into a half-destroyed object.
    m_fnKeyMonitor->setHandlers({}, {}, {});
    m_inputMonitoring->setOnStateChange({});
}

// --- Predicates ---------------------------------------------------------------------------

bool DictationServices::meetingIsBusy(RecordingState::Case state) {
    // The work after a recording counts as busy too, so the meeting holds dictation back until its
    // summary is done.
    return state == RecordingState::Case::recording ||
           state == RecordingState::Case::transcribing ||
           state == RecordingState::Case::summarizing;
}

bool DictationServices::shouldBlockDictationForJobs(bool isStartingRecording,
                                                    RecordingState::Case recordingState,
                                                    bool isWatchProcessing, bool isRecovering,
                                                    bool allowCoexistence) {
    // Recovery is tested before coexistence because it blocks regardless of that setting.
    // Recovering with coexistence allowed gives true, while recording with it allowed gives false.
    if (isRecovering)
        return true;
    if (allowCoexistence)
        return false;
    return isStartingRecording || meetingIsBusy(recordingState) || isWatchProcessing;
}

bool DictationServices::shouldBlockDictationDuringMeeting(RecordingState::Case recordingState,
                                                          bool allowedDuringMeeting) {
    // Narrower than the check for jobs: it looks at the meeting state alone, so that a press
    // during a meeting can get its own message.
    return !allowedDuringMeeting && meetingIsBusy(recordingState);
}

bool DictationServices::shouldKeepDictationModelWarm(bool dictationEnabled, bool keep) {
    return dictationEnabled && keep;
}

std::optional<DictationTriggerMode> DictationServices::resolvedDictationTriggerMode(
    bool dictationEnabled, DictationTriggerMode selectedMode, bool inputMonitoringGranted) {
    // An empty result means that no trigger is active. Fn selected without the permission gives
    // empty and does not fall back to the keyboard shortcut, which needs no permission here.
    if (!dictationEnabled)
        return std::nullopt;
    if (selectedMode == DictationTriggerMode::keyboardShortcut)
        return DictationTriggerMode::keyboardShortcut;
    if (inputMonitoringGranted)
        return DictationTriggerMode::fnKey;
    return std::nullopt;
}

// --- Derived values -----------------------------------------------------------------------

RecordingState::Case DictationServices::recordingState() const {
    // An unset callback is read as idle, so the object works without a meeting side.
    return m_surroundings.recordingState ? m_surroundings.recordingState()
                                         : RecordingState::Case::idle;
}

bool DictationServices::surroundingFlag(const std::function<bool()>& flag) const {
    return flag && flag();
}

bool DictationServices::dictationIsBusy() const {
    const DictationState state = m_controller->state();
    // Waiting for the accessibility permission does not count as busy, so it holds back neither a
    // preparation nor a model change.
    return state != DictationState::idle && state != DictationState::needsAccessibility;
}

bool DictationServices::dictationIsBlockedByProcessing() const {
    return shouldBlockDictationForJobs(surroundingFlag(m_surroundings.isStartingRecording),
                                       recordingState(),
                                       surroundingFlag(m_surroundings.isWatchProcessing),
                                       surroundingFlag(m_surroundings.isRecoveringSessions),
                                       m_settings->allowDictationDuringMeeting());
}

bool DictationServices::modelChangesAreBlocked() const {
    // The preparation task is tested besides isPreparing() because it lasts longer: after finish()
    // has cleared that flag, the task may still be unloading the model.
    return surroundingFlag(m_surroundings.isStartingRecording) ||
           surroundingFlag(m_surroundings.isRecoveringSessions) ||
           meetingIsBusy(recordingState()) || surroundingFlag(m_surroundings.isWatchProcessing) ||
           surroundingFlag(m_surroundings.notesBlocked) || m_preparationTask.has_value() ||
           m_preparation->isPreparing() || m_residency->pendingCount() > 0 || dictationIsBusy();
}

bool DictationServices::residencyDesiredWarm() const {
    // A recorded failure turns the wish off, so residency steps do not load a failing model over
    // and over. A retry or a newly activated model clears the error.
    return wantsModelWarm(*m_settings, *m_warmState) && !m_preparation->errorMessage();
}

void DictationServices::refreshModelCenter() const {
    if (m_surroundings.refreshModelCenter)
        m_surroundings.refreshModelCenter();
}

// --- Start-up, settings and availability --------------------------------------------------

void DictationServices::startUp() {
    if (m_hotkey) {
        // Stored chords are sorted out before the shortcut is enabled and gets its handlers. The
        // Fn monitor is not started here; applyDictationTriggerSettings() does that.
        m_hotkey->resolvePersistedCollision();
        m_hotkey->setEnabled(m_settings->dictationEnabled(), m_settings->dictationTriggerMode());
        QPointer<DictationServices> weak(this);
        m_hotkey->registerHandlers(
            [weak] {
                if (weak)
                    weak->handleTriggerDown(DictationTriggerMode::keyboardShortcut);
            },
            [weak] {
                if (weak)
                    weak->handleTriggerUp(DictationTriggerMode::keyboardShortcut);
            });
    }
    m_accessibility->startMonitoring();
    m_inputMonitoring->startMonitoring();
}

void DictationServices::applySettings() {
    applyDictationTriggerSettings();
    applyDictationAvailability();
}

void DictationServices::applyDictationAvailability() {
    const bool blocked = dictationIsBlockedByProcessing();
    // Set before anything else because the preparation and the residency steps below read it to
    // decide whether they may load.
    m_warmState->setBlocked(blocked);
    if (blocked || !m_settings->dictationEnabled()) {
        m_controller->cancelAndDiscard();
        // The warm wish is false in this branch, so the step unloads the model unless the wish has
        // changed by the time it runs.
        m_residency->apply();
    } else {
        const bool keepWarm = m_settings->keepDictationModelWarm();
        // This runs even when the model is not to stay loaded, since a first preparation proves
        // that it can be loaded. That preparation unloads the model itself at its end. If none is
        // running and the model need not stay warm, the step below does the unloading.
        prepareDictationModelIfNeeded(keepWarm);
        if (!m_preparation->isPreparing() && !keepWarm)
            m_residency->apply();
    }
    refreshModelCenter();
    emit statusChanged();
}

void DictationServices::applyDictationTriggerSettings() {
    const bool enabled = m_settings->dictationEnabled();
    const DictationTriggerMode selected = m_settings->dictationTriggerMode();
    std::optional<DictationTriggerMode> resolved =
        resolvedDictationTriggerMode(enabled, selected, m_inputMonitoring->isGranted());
    // A dictation begun with the old trigger is dropped, because handleTriggerUp() ignores a key
    // that is no longer the selected one and the release could not end it.
    if (resolved != m_activeTriggerMode)
        m_controller->cancelAndDiscard();
    if (m_hotkey)
        m_hotkey->setEnabled(enabled, selected);
    if (resolved == DictationTriggerMode::fnKey) {
        // If the monitor cannot start, the resolved mode is emptied, so the active mode does not
        // name a key nobody listens to.
        if (!m_fnKeyMonitor->start()) {
            m_controller->cancelAndDiscard();
            resolved.reset();
        }
    } else {
        m_fnKeyMonitor->stop();
    }
    // Compared again because a failed start may have changed the result. For example, going from
    // the shortcut to an Fn key that cannot start gives empty, and the signal is sent once.
    if (resolved != m_activeTriggerMode) {
        m_activeTriggerMode = resolved;
        emit activeDictationTriggerModeChanged();
    }
}

void DictationServices::activateDictationModel(WhisperModel model) {
    // Both resets come before the setting is written: the write can lead to a new preparation,
    // which a kept error would refuse.
    m_modelPrepared.reset();
    m_preparation->reset();
    // A new model re-arms through the store; the same one is prepared over again here.
    const bool sameModel = m_settings->dictationWhisperModel() == model;
    m_settings->setDictationWhisperModel(model);
    if (sameModel)
        applySettings();
}

// --- Preparation --------------------------------------------------------------------------

std::optional<Completion<>> DictationServices::prepareDictationModelIfNeeded(bool forceLoad) {
    const WhisperModel selected = m_settings->dictationWhisperModel();
    // A caller joins the running preparation whatever it asked for. Whether the model stays loaded
    // is decided at the end of that run, not by forceLoad.
    if (m_preparationTask)
        return m_preparationTask;
    // An earlier error also stops the request, so a failed model is not tried again until the
    // error has been cleared.
    if (!m_settings->dictationEnabled() || m_warmState->isBlocked() ||
        surroundingFlag(m_surroundings.modelCenterIsPreparing) || dictationIsBusy() ||
        m_preparation->errorMessage())
        return std::nullopt;
    // A model prepared once needs no second check. With forceLoad false this returns even if the
    // model was unloaded since; with true it returns only while the model is in memory.
    if (m_modelPrepared == selected && (!forceLoad || m_isModelResident()))
        return std::nullopt;
    // Two marks identify the run: the token guards the state in m_preparation, and the generation
    // guards m_preparationTask.
    const QUuid token = m_preparation->begin();
    refreshModelCenter();
    const std::uint64_t generation = ++m_preparationGeneration;
    m_preparationTask.emplace(runPreparation(QPointer(this), selected, token, generation));
    // A preparation that ended before its first suspension has already closed itself.
    if (m_preparationTask->isFinished())
        m_preparationTask.reset();
    emit preparationChanged();
    return m_preparationTask;
}

QCoro::Task<> DictationServices::runPreparation(QPointer<DictationServices> self,
                                                WhisperModel selected, QUuid token,
                                                std::uint64_t generation) {
    // Works through self because the services can be destroyed while the load runs; self is tested
    // again after a suspension before it is used.
    if (!self)
        co_return;
    // Tested a second time because begin() and the model center refresh have run other code since
    // the caller's check. The state goes back to idle here, without an error.
    if (self->m_warmState->isBlocked() || !self->m_settings->dictationEnabled()) {
        self->m_preparation->reset();
        self->closePreparation(generation);
        co_return;
    }
    // Stages arrive on the loading thread; each hops to the GUI thread with the token, so an
    // update of an abandoned operation is dropped there.
    auto onState = [self, token](const ModelPreparationState& state) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token, state] {
                if (DictationServices* services = self.data())
                    services->m_preparation->update(state, token);
            },
            Qt::QueuedConnection);
    };
    // The load takes copies of what it needs, so the worker does not touch this object.
    auto load = [prewarm = self->m_prewarmReporting, onState](std::stop_token stop) {
        prewarm(onState, stop);
    };
    // The exception is kept and handled later, once self is known to be alive; co_await is also
    // not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        QCoro::Task<> loading = self->m_workers->run(std::move(load));
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    // Stays false after a failure or a model change, so both end with an unload.
    bool keepLoaded = false;
    if (failure) {
        QString message;
        // Thrown again to sort it by type: an unavailable model shows its own message, and other
        // errors go through errorTextForm().
        try {
            std::rethrow_exception(failure);
        } catch (const SorvelError& error) {
            message = QString::fromStdString(
                error.errorCase() == SorvelError::Case::modelUnavailable ? error.message()
                                                                         : errorTextForm(error));
        } catch (...) {
            message = QString::fromStdString(errorTextForm(std::current_exception()));
        }
        self->m_preparation->finish(QString::fromUtf8(couldNotPreparePrefix) + message, token);
    } else if (self->m_settings->dictationWhisperModel() != selected) {
        // The setting changed during the load, so the loaded model is no longer the chosen one and
        // is not marked as prepared.
        self->m_preparation->finish(QString::fromUtf8(modelChangedError), token);
    } else {
        // Set before finish(), which emits changed(), so listeners already find the model
        // recorded.
        self->m_modelPrepared = selected;
        self->m_preparation->finish(std::nullopt, token);
        self->m_failurePresenter->clear();
        // Read after the load, so a setting or a block that changed meanwhile counts.
        keepLoaded = wantsModelWarm(*self->m_settings, *self->m_warmState);
    }
    if (!keepLoaded) {
        // The task is still registered during this unload, so a new request joins it and does not
        // load at the same time.
        QCoro::Task<> releasing = self->releaseModel();
        co_await std::move(releasing);
        if (!self)
            co_return;
    }
    self->closePreparation(generation);
}

void DictationServices::closePreparation(std::uint64_t generation) {
    // A run clears the task only if it is still the newest: when generation 3 ends while 4 is
    // current, the task of 4 stays. The signals are sent either way.
    if (generation == m_preparationGeneration)
        m_preparationTask.reset();
    emit preparationChanged();
    refreshModelCenter();
    emit statusChanged();
}

QCoro::Task<> DictationServices::releaseModel() {
    // Goes straight to the workers and not through the residency chain, so a caller that needs
    // order between the two must wait for the chain first.
    auto release = [transcriber = m_transcriber](std::stop_token) { transcriber->release(); };
    QCoro::Task<> releasing = m_workers->run(std::move(release));
    co_await std::move(releasing);
}

void DictationServices::retryDictationPreparation() {
    // Refused while other work may be using or changing a model; the user gets a notice and the
    // state stays as it was.
    if (modelChangesAreBlocked() || surroundingFlag(m_surroundings.modelCenterIsPreparing)) {
        m_indicator->showNotice(QString::fromUtf8(retryBlockedNotice));
        return;
    }
    // Both must be cleared, since a kept error or a model marked as prepared would make the
    // request below return without loading. With the mark gone, forceLoad is not needed.
    m_modelPrepared.reset();
    m_preparation->reset();
    prepareDictationModelIfNeeded(false);
}

bool DictationServices::allowsPreparedDictationTrigger() {
    const bool centerPreparing = surroundingFlag(m_surroundings.modelCenterIsPreparing);
    std::optional<QString> status;
    // The dictation preparation's own text goes first; otherwise the model center's is used, if it
    // offers one.
    if (m_preparation->isPreparing())
        status = m_preparation->statusText();
    else if (m_surroundings.modelCenterStatusText)
        status = m_surroundings.modelCenterStatusText();
    return DictationPreparationGate::allowTrigger({
        .isPreparing = m_preparation->isPreparing() || centerPreparing,
        .status = status,
        .isReady = m_preparation->isReady(),
        .failure = m_preparation->errorMessage(),
        .isBlocked = dictationIsBlockedByProcessing(),
        .showNotice = [this](const QString& text) { m_indicator->showNotice(text); },
        .report = [this](const QString& text) { m_failurePresenter->report(text); },
    });
}

// --- Hand-over to meetings and other models -----------------------------------------------

QCoro::Task<bool> DictationServices::settleDictationInFlight() {
    // Taken before the first suspension, as the object may be gone when the coroutine resumes. The
    // result is true only if dictation is blocked, has settled and the object still exists.
    const QPointer<DictationServices> self(this);
    applyDictationAvailability();
    // False when dictation may run beside the other work; nothing is cancelled or awaited on that
    // account.
    if (!m_warmState->isBlocked())
        co_return false;
    m_controller->cancelAndDiscard();
    // A cancel and a finish in flight are both awaited, so the caller does not go on while either
    // is still running.
    QCoro::Task<> cancelled = m_controller->waitForInFlightCancel();
    co_await std::move(cancelled);
    if (!self)
        co_return false;
    QCoro::Task<> finished = m_controller->waitForInFlightFinish();
    co_await std::move(finished);
    co_return static_cast<bool>(self);
}

QCoro::Task<> DictationServices::prepareForMeetingCapture() {
    // The result is not needed, since the capture goes ahead either way. The unload queued by
    // applyDictationAvailability() is not awaited here, unlike in prepareExclusiveProcessing().
    QCoro::Task<bool> settling = settleDictationInFlight();
    co_await std::move(settling);
}

QCoro::Task<> DictationServices::prepareExclusiveProcessing() {
    const QPointer<DictationServices> self(this);
    QCoro::Task<bool> settling = settleDictationInFlight();
    const bool settled = co_await std::move(settling);
    // Without a block dictation goes on beside the work, so its model is left loaded.
    if (!settled || !self)
        co_return;
    // A step may still be loading; releasing before it ended could leave the model in memory
    // afterwards.
    QCoro::Task<> residency = m_residency->waitForInFlight();
    co_await std::move(residency);
    if (!self)
        co_return;
    // A last release after the chain, because a step drops its exceptions and its end does not
    // prove that the model was unloaded.
    QCoro::Task<> released = releaseModel();
    co_await std::move(released);
}

// --- Triggers and failures ----------------------------------------------------------------

void DictationServices::handleTriggerDown(DictationTriggerMode mode) {
    // The Fn monitor and the shortcut both lead here, so a press from the source that is not
    // selected is dropped.
    if (!m_settings->dictationEnabled() || m_settings->dictationTriggerMode() != mode)
        return;
    // With a shared chord the same press also belongs to meeting recording, so dictation leaves it
    // alone.
    if (mode == DictationTriggerMode::keyboardShortcut &&
        (m_hotkey && m_hotkey->collidesWithMeetingHotkey()))
        return;
    // Comes before the preparation gate so that a meeting gets its own notice and a notification.
    // Blocks from recovery or watch processing pass this test and get the gate's general text.
    if (shouldBlockDictationDuringMeeting(recordingState(),
                                          m_settings->allowDictationDuringMeeting())) {
        m_indicator->showNotice(QString::fromUtf8(meetingPausedNotice));
        m_failurePresenter->report(QString::fromUtf8(turnedOffDuringMeetingText));
        notifyBlocked(m_postDictationBlocked);
        return;
    }
    if (allowsPreparedDictationTrigger())
        m_controller->handleTriggerDown();
}

void DictationServices::handleTriggerUp(DictationTriggerMode mode) {
    // Whether dictation is blocked or prepared is not asked on release, so a running dictation can
    // still be ended.
    if (!m_settings->dictationEnabled() || m_settings->dictationTriggerMode() != mode)
        return;
    if (mode == DictationTriggerMode::fnKey) {
        // Fn works as a hold key, so its release goes to the hold handler; the shortcut's release
        // goes to the general one.
        m_controller->handleHoldTriggerUp();
        return;
    }
    if (m_hotkey && m_hotkey->collidesWithMeetingHotkey())
        return;
    m_controller->handleTriggerUp();
}

void DictationServices::handleFnCancelled() {
    m_controller->cancelAndDiscard();
}

void DictationServices::reportDictationError(const QString& message) {
    m_failurePresenter->report(message);
    // The returned task is not kept: the coroutine runs on by itself, and its QPointer covers the
    // case that this object goes first.
    notifyFailure(QPointer(this));
}

QCoro::Task<> DictationServices::notifyFailure(QPointer<DictationServices> self) {
    DictationServices* services = self.data();
    if (services == nullptr)
        co_return;
    // Both functions are copied before the suspension, so the coroutine does not read members of
    // an object that may be gone.
    const std::function<QCoro::Task<bool>()> post = services->m_postDictationFailure;
    const std::function<void()> requestAttention = services->m_requestAttention;
    QCoro::Task<bool> posting = post();
    const bool delivered = co_await std::move(posting);
    // Marking a window is the fallback for a notification that was not delivered, and it is left
    // out once the services are gone.
    if (!delivered && !self.isNull())
        requestAttention();
}

QCoro::Task<> DictationServices::notifyBlocked(std::function<QCoro::Task<bool>()> post) {
    // post is a by-value parameter, so the coroutine keeps its own copy while it waits. Whether
    // the notification was delivered has no effect here.
    QCoro::Task<bool> posting = post();
    co_await std::move(posting);
}

} // namespace sorvel
