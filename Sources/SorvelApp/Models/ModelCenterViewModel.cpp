/*
 * Keeps the state of one speech-model preparation on the GUI thread while the work itself runs on
 * a worker. prepareAndActivate() awaits prepareModel(), which closes the isPreparing_ gate, starts
 * the work and suspends until a folder or a failure comes back. Meanwhile forwardState() takes in
 * progress and cancelPreparation() may ask for a stop; cleanUp() then opens the gate again.
 * operationID_ ties queued states to their run, and operationRevision_ rises at each start and
 * each cancel, so a model is activated only if nothing happened in between. statusText() derives
 * its line from what these steps leave behind.
 */
#include "SorvelApp/Models/ModelCenterViewModel.hpp"

#include "SorvelApp/Models/ModelCenterError.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/QueuedCall.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace sorvel {

namespace {

const QString cancelledMessage =
    QStringLiteral("Preparation cancelled. Your active model has not changed.");

// An exception_ptr does not reveal its type, so it is rethrown and sorted by handler. The pointer
// must not be null.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Members are initialised in the order they are declared, so dependencies_ must stay declared
// before workers_: the parameter has been moved from by then and workers_ reads the member.
// refresh() calls isInstalled at once, so that closure must be callable at construction.
ModelCenterViewModel::ModelCenterViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)),
      workers_(dependencies_.workers ? dependencies_.workers
                                     : std::make_shared<BackgroundWorkers>()) {
    refresh();
}

ModelCenterViewModel::~ModelCenterViewModel() {
    if (activeTask_)
        activeTask_->request_stop();
}

const std::array<WhisperModel, 3>& ModelCenterViewModel::selectableModels() {
    static const std::array<WhisperModel, 3> models{WhisperModel::base, WhisperModel::small,
                                                    WhisperModel::production};
    return models;
}

std::filesystem::path ModelCenterViewModel::defaultPreparation(WhisperModel model,
                                                               const ModelStateCallback& onState,
                                                               std::stop_token stop) {
    return ModelManager::prepareModel(model, onState, std::move(stop));
}

bool ModelCenterViewModel::defaultIsInstalled(WhisperModel model) {
    return ModelManager::isReady(model);
}

std::uint64_t ModelCenterViewModel::systemPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot determine; without this test the cast would turn that
    // into a huge unsigned number.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened before multiplying, so the product is not limited to the range of
    // long. For example, 4194304 pages of 4096 bytes give 17179869184 bytes, which is 16 GiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

QCoro::Task<std::filesystem::path> ModelCenterViewModel::prepareModel(WhisperModel model,
                                                                      ModelStateCallback onState,
                                                                      std::stop_token callerStop) {
    // Everything from the gate's test to the start of the work runs before the first
    // suspension: the gate is then never open between a caller's test and its set.
    if (isPreparing_)
        throw ModelCenterError(ModelCenterError::Case::alreadyPreparing);
    // Tested before any operation state is touched: a refusal sets only the error text and leaves
    // the revision, the operation id and the last preparation state as they were.
    if (dependencies_.isPipelineBusy()) {
        const ModelCenterError refusal(ModelCenterError::Case::pipelineBusy);
        assignAndNotify(this, errorMessage_,
                        std::optional<QString>(QString::fromUtf8(refusal.what())),
                        &ModelCenterViewModel::errorMessageChanged);
        throw refusal;
    }
    setOperationRevision(operationRevision_ + 1);
    const QUuid operation = QUuid::createUuid();
    assignAndNotify(this, operationID_, std::optional<QUuid>(operation),
                    &ModelCenterViewModel::operationIDChanged);
    assignAndNotify(this, isPreparing_, true, &ModelCenterViewModel::isPreparingChanged);
    assignAndNotify(this, isCancelling_, false, &ModelCenterViewModel::isCancellingChanged);
    assignAndNotify(this, preparingModel_, std::optional<WhisperModel>(model),
                    &ModelCenterViewModel::preparingModelChanged);
    assignAndNotify(this, preparationState_,
                    std::optional<ModelPreparationState>(ModelPreparationState::checking()),
                    &ModelCenterViewModel::preparationStateChanged);
    // An old error has to go here, because statusText() puts an error ahead of the preparation
    // state and would hide the new progress.
    assignAndNotify(this, errorMessage_, std::optional<QString>(),
                    &ModelCenterViewModel::errorMessageChanged);

    // The work gets a stop source of its own: the caller's token is looked at only when the
    // result is in, and cancelPreparation() stops this one.
    std::stop_source stop;
    // Copies of a stop_source share one stop state, so a request through activeTask_ reaches the
    // token handed to the worker below.
    activeTask_ = stop;
    const ModelStateCallback forwarder = queuedOn<const ModelPreparationState&>(
        this, [this, operation, onState](const ModelPreparationState& state) {
            forwardState(operation, state, onState);
        });
    auto work = workers_->run(
        [prepare = dependencies_.prepare, model, forwarder](std::stop_token token) {
            return prepare(model, forwarder, std::move(token));
        },
        stop.get_token());

    QPointer<ModelCenterViewModel> self(this);
    // The exception is stored instead of being handled in the catch block, so that a folder
    // arriving after a cancel can be turned into a failure and take the same path.
    std::exception_ptr failure;
    std::filesystem::path folder;
    try {
        folder = co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The view model went away meanwhile; nothing is left to update.
        if (failure)
            std::rethrow_exception(failure);
        throw CancellationError();
    }
    // Covers work that finished despite the stop request: the folder is valid, but the caller must
    // still see a cancellation.
    if (!failure && (callerStop.stop_requested() || isCancelling_))
        failure = std::make_exception_ptr(CancellationError());
    if (failure) {
        assignAndNotify(this, preparationState_, std::optional<ModelPreparationState>(),
                        &ModelCenterViewModel::preparationStateChanged);
        // While cancelling, whatever the work threw is shown as a cancellation, for instance a
        // download error caused by the stop. The exception rethrown below is still the one
        // received.
        const QString text =
            isCancelling_ || isCancellation(failure) ? cancelledMessage : message(failure);
        assignAndNotify(this, errorMessage_, std::optional<QString>(text),
                        &ModelCenterViewModel::errorMessageChanged);
        // A preparation stopped after its download leaves a complete model on disk, one
        // stopped during it leaves none: the cards follow the files, not the outcome.
        refresh();
        // Comes before the rethrow, so a caller that catches the failure finds the gate open and
        // can start again.
        cleanUp(operation);
        std::rethrow_exception(failure);
    }

    assignAndNotify(this, lastPreparedModel_, std::optional<WhisperModel>(model),
                    &ModelCenterViewModel::lastPreparedModelChanged);
    assignAndNotify(this, preparationState_,
                    std::optional<ModelPreparationState>(ModelPreparationState::ready()),
                    &ModelCenterViewModel::preparationStateChanged);
    refresh();
    // The gate is still closed during this callback, so a prepareModel() call from inside it
    // throws alreadyPreparing. The callback may also destroy the view model, hence the second look
    // at self; folder and operation live in the coroutine frame and stay valid.
    if (onState)
        onState(ModelPreparationState::ready());
    if (self)
        cleanUp(operation);
    co_return folder;
}

void ModelCenterViewModel::forwardState(const QUuid& operation, const ModelPreparationState& state,
                                        const ModelStateCallback& onState) {
    // Late states (after the end, or from an older preparation), states while cancelling and
    // the operation's own ready are dropped: ready is reported once, when the result is in.
    if (operationID_ != operation || isCancelling_ ||
        state.kind == ModelPreparationState::Kind::ready)
        return;
    assignAndNotify(this, preparationState_, std::optional<ModelPreparationState>(state),
                    &ModelCenterViewModel::preparationStateChanged);
    if (onState)
        onState(state);
}

// With the id cleared, states still queued from this run no longer match in forwardState().
// preparationState_ and errorMessage_ are left alone, so the outcome stays readable through
// statusText().
void ModelCenterViewModel::cleanUp(const QUuid& operation) {
    if (operationID_ != operation)
        return;
    assignAndNotify(this, operationID_, std::optional<QUuid>(),
                    &ModelCenterViewModel::operationIDChanged);
    activeTask_.reset();
    assignAndNotify(this, isPreparing_, false, &ModelCenterViewModel::isPreparingChanged);
    assignAndNotify(this, isCancelling_, false, &ModelCenterViewModel::isCancellingChanged);
    assignAndNotify(this, preparingModel_, std::optional<WhisperModel>(),
                    &ModelCenterViewModel::preparingModelChanged);
}

QCoro::Task<> ModelCenterViewModel::prepareAndActivate(WhisperModel model, ModelUse use) {
    if (isPreparing_)
        co_return;
    const auto& selectable = selectableModels();
    const bool offered = std::find(selectable.begin(), selectable.end(), model) != selectable.end();
    // Turbo is not among the selectable models but is let through for dictation, which the legacy
    // card still offers.
    if (!offered && !(use == ModelUse::dictation && model == WhisperModel::turbo))
        co_return;
    // Read before the call, because prepareModel() raises the counter before it first suspends.
    // From 4, the expected value is 5; a cancel makes it 6, and the model is then not activated.
    const int expected = operationRevision_ + 1;
    QPointer<ModelCenterViewModel> self(this);
    try {
        co_await prepareModel(model);
    } catch (...) {
        // The text is already in errorMessage.
        co_return;
    }
    if (!self || operationRevision_ != expected)
        co_return;
    // Asked a second time because a recording may have begun during the preparation. The model
    // stays prepared on disk, and the error text takes precedence over the ready state.
    if (dependencies_.isPipelineBusy()) {
        assignAndNotify(this, errorMessage_,
                        std::optional<QString>(QStringLiteral(
                            "Model prepared. Finish the current recording or processing job, "
                            "then select it again. Your active model has not changed.")),
                        &ModelCenterViewModel::errorMessageChanged);
        co_return;
    }
    dependencies_.activate(model, use);
    // The selected models are read through closures, so observers learn of the new choice only
    // through this refresh.
    refresh();
}

void ModelCenterViewModel::cancelPreparation() {
    if (!isPreparing_)
        return;
    // Set before the stop request, so states already queued are dropped by forwardState().
    // isPreparing_ stays true until the work has returned, which keeps a new preparation from
    // starting beside the one that is ending.
    assignAndNotify(this, isCancelling_, true, &ModelCenterViewModel::isCancellingChanged);
    setOperationRevision(operationRevision_ + 1);
    if (activeTask_)
        activeTask_->request_stop();
}

void ModelCenterViewModel::refresh() {
    ++revision_;
    // Sent before the files are checked: a handler still sees the previous installed set, and a
    // difference is announced separately by installedModelsChanged.
    Q_EMIT revisionChanged();
    std::unordered_set<WhisperModel> installed;
    for (const WhisperModel model :
         {WhisperModel::base, WhisperModel::small, WhisperModel::production, WhisperModel::turbo,
          WhisperModel::tiny})
        if (dependencies_.isInstalled(model))
            installed.insert(model);
    assignAndNotify(this, installedModels_, std::move(installed),
                    &ModelCenterViewModel::installedModelsChanged);
}

void ModelCenterViewModel::setOperationRevision(int value) {
    assignAndNotify(this, operationRevision_, value,
                    &ModelCenterViewModel::operationRevisionChanged);
}

QString ModelCenterViewModel::message(const std::exception_ptr& error) {
    try {
        // Handlers are tried in order, so SorvelError must come ahead of std::exception to keep
        // its own wording. Only modelUnavailable passes its message on; other cases get the
        // general advice.
        std::rethrow_exception(error);
    } catch (const SorvelError& failure) {
        if (failure.errorCase() == SorvelError::Case::modelUnavailable)
            return QString::fromStdString(failure.message());
        return QStringLiteral("Could not prepare this speech model. Try again, or choose a "
                              "smaller model. Your active model has not changed.");
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("The operation could not be completed.");
    }
}

// Cancelling wins over an error, and an error over the preparation state. A model prepared while
// the pipeline became busy therefore shows the request to select it again, not the ready text.
std::optional<QString> ModelCenterViewModel::statusText() const {
    if (isCancelling_)
        return QStringLiteral("Finishing the current preparation safely…");
    if (errorMessage_)
        return errorMessage_;
    if (!preparationState_)
        return std::nullopt;
    switch (preparationState_->kind) {
    case ModelPreparationState::Kind::checking:
        return QStringLiteral("Checking installed model files…");
    case ModelPreparationState::Kind::downloading:
        return QStringLiteral("Downloading speech model…");
    case ModelPreparationState::Kind::preparing:
        return QStringLiteral(
            "Preparing model and tokenizer… This can take a few minutes the first time.");
    case ModelPreparationState::Kind::ready:
        return QStringLiteral("Model prepared and ready to use.");
    }
    return std::nullopt;
}

QString ModelCenterViewModel::recommendation() const {
    // Shifting by 30 divides by 1 GiB and rounds down. Exactly 16 GiB gives 16 and still gets the
    // Small advice; 17 is the first value that suggests Production. A result of 0, from less than
    // 1 GiB or an unknown size, is shown as 1.
    std::uint64_t gigabytes = dependencies_.physicalMemory >> 30;
    if (gigabytes == 0)
        gigabytes = 1;
    const QString ending =
        gigabytes > 16
            ? QStringLiteral(" GB of memory. Production is a useful starting point for accuracy; "
                             "Small uses fewer resources. Performance also depends on your chip "
                             "and other open apps.")
            : QStringLiteral(" GB of memory. Start with Small, or try Base if other apps leave "
                             "little memory available. This is guidance, not a performance "
                             "guarantee.");
    return QStringLiteral("This computer has ") + QString::number(gigabytes) + ending;
}

} // namespace sorvel
