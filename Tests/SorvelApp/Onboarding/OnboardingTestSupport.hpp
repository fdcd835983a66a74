/*
 * Replaces what the onboarding flow reaches outside itself, so that a test decides every answer. A
 * FlowFixture builds flows over in-memory settings and hands them a HeldPreparation: the flow
 * starts it, the test sends states through the recorded callback and then finishes it. The
 * operations handed over point back into the fixture, so it must stay in place and outlive its
 * flows. In return, flipping `gateOpen` or `saveFails` after `make()` counts from the next call
 * on.
 */
#pragma once

// Scripted collaborators of the onboarding flow shared by the flow and view tests.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel::test {

// Permission operations that grant everything and open nothing, for tests in which guidance must
// not get in the way.
inline PermissionGuidanceModel::Operations inertGuidance() {
    return {
        .query = [](PermissionKind) -> QCoro::Task<PermissionAuthorization> {
            co_return PermissionAuthorization(PermissionAuthorization::Case::authorized);
        },
        .request = [](PermissionKind) -> QCoro::Task<bool> { co_return true; },
        .openSettings = [](PermissionKind) { return true; },
        .revealApp = [](const QUrl&) {},
    };
}

// A preparation the test holds open: it records each call, hands the state callback out and
// ends only when the test finishes it, with a folder or an error.
struct HeldPreparation {
    struct Call {
        WhisperModel model;
        ModelStateCallback report;
    };
    // Kept after a preparation ends, so a test can still send a late report through its callback.
    std::vector<Call> calls;
    // Null means success. It is read when the preparation wakes, so it has to be set before the
    // timer fires.
    std::exception_ptr outcome;
    QTimer release; // timeout() ends the running preparation

    // Single shot, since a repeating timer with no interval would go on firing after its one
    // preparation ended.
    HeldPreparation() { release.setSingleShot(true); }

    OnboardingFlow::PrepareModel operation() {
        return [this](WhisperModel model,
                      ModelStateCallback report) -> QCoro::Task<std::filesystem::path> {
            // The coroutine is a static function taking `self`: its arguments live in its own
            // frame, while a coroutine lambda's captures would live in the lambda and could be
            // gone after the suspension.
            return run(this, model, std::move(report));
        };
    }
    static QCoro::Task<std::filesystem::path> run(HeldPreparation* self, WhisperModel model,
                                                  ModelStateCallback report) {
        // Recorded before the first suspension, so the call is there as soon as the operation was
        // started.
        self->calls.push_back({model, std::move(report)});
        co_await test::nextTimeout(self->release);
        if (self->outcome)
            std::rethrow_exception(self->outcome);
        co_return std::filesystem::path("/models/ready");
    }
    void finish(std::exception_ptr error = {}) {
        outcome = std::move(error);
        // Fires from the event loop and not inside this call, so the caller can still begin to
        // await the task.
        release.start(0);
    }
};

// Waits until the flow has its answer about the vault folder it asks about off the GUI thread.
inline bool settledVault(const OnboardingFlow& flow) {
    return waitFor([&] { return !flow.isCheckingVault(); });
}

struct FlowFixture {
    // Shared, so a test can put a second store over the same values.
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettingsStore> settings = std::make_shared<AppSettingsStore>(defaults);
    PermissionGuidanceModel guidance{inertGuidance(), PermissionAppIdentity::current({})};
    HeldPreparation preparation;
    std::vector<std::string> savedKeys;
    bool saveFails = false;
    bool gateOpen = true;
    // Replaced by each `make()` with a store, while a flow holds a plain pointer; an earlier flow
    // must not use its store after that.
    std::unique_ptr<LegalNoticeStore> legal;

    std::unique_ptr<OnboardingFlow> make(bool withLegalStore = true) {
        if (withLegalStore)
            legal = std::make_unique<LegalNoticeStore>(defaults);
        return std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
            .settings = settings,
            .apiKeyStore = nullptr,
            .prepareModel = preparation.operation(),
            .saveAPIKey =
                [this](const std::string& key) {
                    // Throws before recording, so a failed save leaves `savedKeys` as it was.
                    if (saveFails)
                        throw std::runtime_error("keyring locked");
                    savedKeys.push_back(key);
                },
            .permissionGuidance = &guidance,
            .legalNoticeStore = withLegalStore ? legal.get() : nullptr,
            .canActivateModel = [this] { return gateOpen; },
        });
    }
};

// Opens nothing and reports success, keeping each request for the test to read.
class RecordingOpener final : public DesktopOpener {
public:
    bool openUrl(const QUrl& url) override {
        urls.push_back(url);
        return true;
    }
    void revealFile(const QString& absolutePath) override { revealed.push_back(absolutePath); }
    std::vector<QUrl> urls;
    std::vector<QString> revealed;
};

} // namespace sorvel::test
