/*
 * Gives a test control over when a model preparation ends. The callable from operation() files a
 * Call in state shared with the test object, then sleeps until that call holds a folder or an
 * error, or a stop arrives. finish(), fail(), report() and stopRequested() act on the newest call
 * and throw std::logic_error while there is none, so waitForCalls() goes first.
 */
#include "ControllablePreparation.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <stdexcept>

namespace sorvel::test {

ModelCenterViewModel::PrepareOperation ControllablePreparation::operation() {
    // Holds the shared state itself, not `this`, so a worker still blocked here has valid state
    // after the test object is gone.
    return [shared = shared_](WhisperModel model, const ModelStateCallback& onState,
                              std::stop_token stop) -> std::filesystem::path {
        auto call = std::make_shared<Call>(Call{model, onState, stop, std::nullopt, nullptr});
        std::unique_lock lock(shared->lock);
        shared->calls.push_back(call);
        shared->changed.notify_all();
        const auto ended = [&] { return call->folder.has_value() || call->error != nullptr; };
        for (;;) {
            if (shared->honoursStop) {
                shared->changed.wait(lock, stop, ended);
                // The wait also returns on a stop. A result that is already set wins over the
                // stop: only an unfinished call is cancelled.
                if (!ended())
                    throw CancellationError();
            } else {
                shared->changed.wait(lock, ended);
            }
            if (ended())
                break;
        }
        if (call->error)
            std::rethrow_exception(call->error);
        return *call->folder;
    };
}

bool ControllablePreparation::waitForCalls(int count) {
    return waitFor([&] { return calls() >= count; });
}

int ControllablePreparation::calls() const {
    std::scoped_lock lock(shared_->lock);
    return static_cast<int>(shared_->calls.size());
}

std::vector<WhisperModel> ControllablePreparation::models() const {
    std::scoped_lock lock(shared_->lock);
    std::vector<WhisperModel> models;
    for (const auto& call : shared_->calls)
        models.push_back(call->model);
    return models;
}

std::shared_ptr<ControllablePreparation::Call> ControllablePreparation::latest() const {
    std::scoped_lock lock(shared_->lock);
    if (shared_->calls.empty())
        throw std::logic_error("no preparation call has started");
    return shared_->calls.back();
}

void ControllablePreparation::report(const ModelPreparationState& state) {
    latest()->onState(state);
}

void ControllablePreparation::finish(const std::filesystem::path& folder) {
    // latest() locks the same non-recursive mutex, so it has to return before the lock below is
    // taken; the other order would deadlock.
    const auto call = latest();
    std::scoped_lock lock(shared_->lock);
    call->folder = folder;
    shared_->changed.notify_all();
}

void ControllablePreparation::fail(std::exception_ptr error) {
    const auto call = latest();
    std::scoped_lock lock(shared_->lock);
    call->error = std::move(error);
    shared_->changed.notify_all();
}

bool ControllablePreparation::stopRequested() const {
    return latest()->stop.stop_requested();
}

void ControllablePreparation::setHonoursStop(bool honours) {
    std::scoped_lock lock(shared_->lock);
    shared_->honoursStop = honours;
}

} // namespace sorvel::test
