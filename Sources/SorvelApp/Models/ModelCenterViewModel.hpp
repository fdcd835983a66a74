#pragma once

#include "SorvelApp/Models/ModelUse.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>

namespace sorvel {

// The state and logic of the model center: which models are installed, which are selected for
// meetings and dictation, memory guidance, the status of the current preparation, and the one
// guarded path through which a chosen model is downloaded, verified and warmed before it
// becomes active. At most one preparation runs at a time; it can be cancelled and is refused
// while the injected busy test says so. Settings, files and the speech engine are reached only
// through the injected closures.
//
// GUI thread only (the prepare operation runs on a worker and may report states from any
// thread). Observed properties notify only on a real change; `revisionChanged` on every
// refresh().
class ModelCenterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool isCancelling READ isCancelling NOTIFY isCancellingChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(int operationRevision READ operationRevision NOTIFY operationRevisionChanged)

public:
    // Does the actual preparation and gives the model folder (blocking, on a worker). States
    // may be reported from any thread; a stop request should end it with CancellationError.
    using PrepareOperation = std::function<std::filesystem::path(
        WhisperModel model, const ModelStateCallback& onState, std::stop_token stop)>;

    struct Dependencies {
        std::function<WhisperModel()> meetingModel;
        std::function<WhisperModel()> dictationModel;
        // Whether model changes must be refused right now.
        std::function<bool()> isPipelineBusy;
        // Makes the model the active one for the use (writes the setting).
        std::function<void(WhisperModel, ModelUse)> activate;
        PrepareOperation prepare = &ModelCenterViewModel::defaultPreparation;
        // Whether the model's files are complete on disk.
        std::function<bool(WhisperModel)> isInstalled = &ModelCenterViewModel::defaultIsInstalled;
        // Installed memory in bytes.
        std::uint64_t physicalMemory = ModelCenterViewModel::systemPhysicalMemory();
        // Where the preparation runs; the application's own, so quitting stops it. Without
        // one the center has workers of its own.
        std::shared_ptr<BackgroundWorkers> workers = nullptr;
    };

    // Stores the collaborators, then refreshes.
    explicit ModelCenterViewModel(Dependencies dependencies, QObject* parent = nullptr);
    // Asks a running preparation to stop; its result is then dropped.
    ~ModelCenterViewModel() override;

    // The models offered as cards, in this order: base, small, production.
    static const std::array<WhisperModel, 3>& selectableModels();

    // ModelManager::prepareModel with the same arguments.
    static std::filesystem::path
    defaultPreparation(WhisperModel model, const ModelStateCallback& onState, std::stop_token stop);
    // ModelManager::isReady.
    static bool defaultIsInstalled(WhisperModel model);
    // Physical pages times the page size; 0 when the system does not say.
    static std::uint64_t systemPhysicalMemory();

    // Prepares the model and gives its folder. Everything up to the start of the work happens
    // before the first suspension, so a second call can never slip past the gate. However it
    // ends, the installed models are read again, so the cards show what is on disk. Throws
    // ModelCenterError (alreadyPreparing, pipelineBusy), CancellationError (after
    // cancelPreparation(), or when `callerStop` is stopped by the time the folder arrives), or
    // the operation's own error. `onState` is called on the GUI thread: the states the
    // operation reports, then exactly one ready on success; nothing after the end.
    QCoro::Task<std::filesystem::path> prepareModel(WhisperModel model,
                                                    ModelStateCallback onState = {},
                                                    std::stop_token callerStop = {});
    // Prepares the model and, when nothing intervened, makes it active for the use. Never
    // throws; the outcome shows in the observed properties. Tiny, and turbo for meetings, are
    // ignored.
    QCoro::Task<> prepareAndActivate(WhisperModel model, ModelUse use);
    // Asks the running preparation to stop; nothing happens while idle.
    void cancelPreparation();
    // Re-reads the installed models and tells observers that the selected models and the busy
    // state may have changed.
    void refresh();

    // The user-facing text for a failed preparation.
    static QString message(const std::exception_ptr& error);

    bool isPreparing() const { return isPreparing_; }
    bool isCancelling() const { return isCancelling_; }
    std::optional<WhisperModel> preparingModel() const { return preparingModel_; }
    std::optional<ModelPreparationState> preparationState() const { return preparationState_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    std::optional<WhisperModel> lastPreparedModel() const { return lastPreparedModel_; }
    const std::unordered_set<WhisperModel>& installedModels() const { return installedModels_; }
    int revision() const { return revision_; }
    int operationRevision() const { return operationRevision_; }
    std::optional<QUuid> operationID() const { return operationID_; }

    // Read through the closures; they change whenever refresh() runs.
    WhisperModel selectedMeetingModel() const { return dependencies_.meetingModel(); }
    WhisperModel selectedDictationModel() const { return dependencies_.dictationModel(); }
    bool pipelineIsBusy() const { return dependencies_.isPipelineBusy(); }

    // The one-line status, none while there is nothing to say.
    std::optional<QString> statusText() const;
    // Guidance on the choice by the installed memory.
    QString recommendation() const;

Q_SIGNALS:
    void isPreparingChanged();
    void isCancellingChanged();
    void preparingModelChanged();
    void preparationStateChanged();
    void errorMessageChanged();
    void lastPreparedModelChanged();
    void installedModelsChanged();
    void revisionChanged();
    void operationRevisionChanged();
    void operationIDChanged();

private:
    void forwardState(const QUuid& operation, const ModelPreparationState& state,
                      const ModelStateCallback& onState);
    void fail(const std::exception_ptr& error);
    void cleanUp(const QUuid& operation);
    void setOperationRevision(int value);

    Dependencies dependencies_;
    std::shared_ptr<BackgroundWorkers> workers_;
    bool isPreparing_ = false;
    bool isCancelling_ = false;
    std::optional<WhisperModel> preparingModel_;
    std::optional<ModelPreparationState> preparationState_;
    std::optional<QString> errorMessage_;
    std::optional<WhisperModel> lastPreparedModel_;
    std::unordered_set<WhisperModel> installedModels_;
    int revision_ = 0;
    int operationRevision_ = 0;
    std::optional<QUuid> operationID_;
    // Stops the running preparation's work.
    std::optional<std::stop_source> activeTask_;
};

} // namespace sorvel
