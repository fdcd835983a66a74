#pragma once

#include "SorvelCore/Transcriber/ModelOperationGate.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/SpeechModelEngine.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace sorvel {

// Loads an engine for a model (blocking), reporting its own preparation states. Fails with
// CancellationError when stopped; any other failure is passed on unchanged.
using SpeechModelLoader = std::function<std::shared_ptr<SpeechModelEngine>(
    WhisperModel model, const ModelStateCallback& onState, std::stop_token stop)>;

// Keeps at most one loaded engine resident for one owner and runs every use of it one at a
// time, in call order, through a gate of its own. Loading goes through the loader (by default
// the model manager's process-wide serialized load); the session's gate is always taken before
// the process-wide preparation gate, never the other way round.
//
// Every operation may be called from any thread; they block. The session's lock guards only the
// resident engine and the release generation and is never held while the loader, a body, a
// callback or an unload runs. A body must not call withEngine() or release() on its own session.
// Destroying a session drops its engine without unloading: owners release first.
class SpeechModelSession {
public:
    // The default loader calls ModelManager::loadEngine. The gate is the session's own; tests
    // hand one in to see who waits for it.
    explicit SpeechModelSession(
        SpeechModelLoader loader = defaultLoader(),
        std::shared_ptr<ModelOperationGate> gate = std::make_shared<ModelOperationGate>());
    SpeechModelSession(const SpeechModelSession&) = delete;
    SpeechModelSession& operator=(const SpeechModelSession&) = delete;

    static SpeechModelLoader defaultLoader();

    // True exactly when an engine for the model is resident; never waits for the gate.
    bool isResident(WhisperModel model) const;

    // Runs body(engine) with an engine for the model, loading it when another model or none is
    // resident (the previous engine is unloaded first). A resident engine for the same model is
    // reused and only `ready` is reported. The stop token is tested only while the gate is
    // owned: before anything is looked at, and once the engine is ready; a stop then ends the
    // call with CancellationError. Loader and body failures pass unchanged and never evict a
    // resident engine. An engine loaded while a release() happened serves this body only and
    // is unloaded before withEngine returns.
    template <typename Body>
    auto withEngine(WhisperModel model, const ModelStateCallback& onState, Body&& body,
                    std::stop_token stop = {}) -> std::invoke_result_t<Body&, SpeechModelEngine&> {
        Use use = beginUse(model, onState, stop);
        return body(*use.engine);
    }

    // Makes the session empty at once for isResident(), calls onInvalidated (if given) before
    // waiting, then waits until no use is in progress and unloads the engine that was resident.
    // Does not look at any stop request.
    void release(const std::function<void()>& onInvalidated = {});

private:
    // One owned use of the gate and engine; ends it (unloading a stale engine) when destroyed.
    struct Use {
        SpeechModelSession* session;
        std::shared_ptr<SpeechModelEngine> engine;
        bool stale;
        Use(SpeechModelSession* s, std::shared_ptr<SpeechModelEngine> e, bool isStale)
            : session(s), engine(std::move(e)), stale(isStale) {}
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() { session->endUse(engine, stale); }
    };

    Use beginUse(WhisperModel model, const ModelStateCallback& onState, std::stop_token stop);
    void endUse(const std::shared_ptr<SpeechModelEngine>& engine, bool stale) noexcept;

    struct Resident {
        WhisperModel model;
        std::shared_ptr<SpeechModelEngine> engine;
    };

    const std::shared_ptr<ModelOperationGate> gate_;
    mutable std::mutex lock_;
    SpeechModelLoader loader_;
    std::optional<Resident> resident_;
    std::int64_t generation_ = 0;
};

} // namespace sorvel
