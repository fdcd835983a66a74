/*
 * Lends one speech engine at a time to a caller and keeps it for the next use. beginUse() takes
 * the gate, then reuses the resident engine or loads another; the Use it returns gives the gate
 * back through endUse(). release() may come in at any moment: it empties the session under the
 * lock and raises the generation, which tells a load in progress not to store its engine.
 */
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"

#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include <stdexcept>

namespace sorvel {

SpeechModelSession::SpeechModelSession(SpeechModelLoader loader,
                                       std::shared_ptr<ModelOperationGate> gate)
    : gate_(std::move(gate)), loader_(std::move(loader)) {}

SpeechModelLoader SpeechModelSession::defaultLoader() {
    return [](WhisperModel model, const ModelStateCallback& onState, std::stop_token stop) {
        return ModelManager::loadEngine(model, onState, stop);
    };
}

bool SpeechModelSession::isResident(WhisperModel model) const {
    std::lock_guard guard(lock_);
    return resident_ && resident_->model == model;
}

SpeechModelSession::Use SpeechModelSession::beginUse(WhisperModel model,
                                                     const ModelStateCallback& onState,
                                                     std::stop_token stop) {
    // Stays outside the try block, because the catch handler releases the gate and may do so only
    // once it is owned.
    gate_->acquire();
    std::shared_ptr<SpeechModelEngine> engine;
    bool stale = false;
    try {
        throwIfCancelled(stop);

        std::int64_t notedGeneration = 0;
        std::shared_ptr<SpeechModelEngine> evicted;
        {
            std::lock_guard guard(lock_);
            notedGeneration = generation_;
            if (resident_ && resident_->model == model) {
                engine = resident_->engine;
            } else if (resident_) {
                // Only moved out here, since unload() must not run under the lock. If the load
                // then fails, the session stays empty.
                evicted = std::move(resident_->engine);
                resident_.reset();
            }
        }
        // The previous model goes before the next one is loaded: never two models at once.
        if (evicted)
            evicted->unload();

        if (engine) {
            if (onState)
                onState(ModelPreparationState::ready());
        } else {
            engine = loader_(model, onState, stop);
            if (!engine)
                throw std::logic_error("speech model loader gave no engine");
            std::lock_guard guard(lock_);
            // If generation 3 was noted and release() made it 4 during the load, storing the
            // engine would undo that release.
            if (generation_ == notedGeneration)
                resident_ = Resident{model, engine};
            else
                stale = true; // released while loading: serves this use only
        }
        // A stop seen here ends only this use: an engine stored just above stays resident for the
        // next call.
        throwIfCancelled(stop);
    } catch (...) {
        // No path leaves the gate owned; a stale engine goes with it.
        endUse(engine, stale);
        throw;
    }
    // Use can be neither copied nor moved, so it must be built in the return statement; its
    // destructor then runs exactly once.
    return Use(this, std::move(engine), stale);
}

void SpeechModelSession::endUse(const std::shared_ptr<SpeechModelEngine>& engine,
                                bool stale) noexcept {
    if (stale && engine)
        engine->unload();
    // Comes last, so that a stale engine is gone before the next use can start loading.
    gate_->release();
}

void SpeechModelSession::release(const std::function<void()>& onInvalidated) {
    std::shared_ptr<SpeechModelEngine> taken;
    {
        std::lock_guard guard(lock_);
        // Counts even when nothing is resident, because a load may be under way.
        ++generation_;
        if (resident_) {
            taken = std::move(resident_->engine);
            resident_.reset();
        }
    }
    if (onInvalidated)
        onInvalidated();
    // A running body may still be using the taken engine, so the unload waits for the gate.
    ModelOperationGateOwnership ownership(*gate_);
    if (taken)
        taken->unload();
}

} // namespace sorvel
