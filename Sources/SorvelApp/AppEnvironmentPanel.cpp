// The tray panel's model and the note functions behind it.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/MeetingRetry.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"

namespace sorvel {

namespace {

QCoro::Task<bool> retryNotesThroughHolder(std::shared_ptr<EnvironmentHolder> holder) {
    AppEnvironment* environment = holder->environment();
    if (environment == nullptr)
        co_return false;
    const bool saved = co_await environment->retryUnsavedNotesSave();
    co_return saved;
}

} // namespace

void AppEnvironment::buildPanelViewModel(RecordingCoordinator& coordinator) {
    meetingRetry_ = std::make_shared<MeetingRetry>(MeetingRetry::Dependencies{
        .settings = settings_,
        .makeSummarizer = [anthropic = anthropic_] { return anthropic.makeSummarizer(); },
    });
    const auto retry = meetingRetry_;
    panelViewModel_ = new PanelViewModel(
        {
            .coordinator = &coordinator,
            .settings = settings_,
            .openSettings = openSettingsThroughHolder(),
            .apiKeyProvider = [keychain = keychain_] { return keychain->load("default"); },
            .retry =
                [retry](std::filesystem::path note, SummaryFormat format,
                        std::optional<std::string> instructions, std::string key) {
                    return retry->retry(std::move(note), format, std::move(instructions),
                                        std::move(key));
                },
            .canSummarize =
                [retry](const std::filesystem::path& note) { return retry->canSummarize(note); },
            .pendingScan = [retry] { return retry->pendingScan(); },
            // Without the environment no notes are blocked and there is nothing to save, copy
            // or give up.
            .notesBlockedProvider =
                [holder = holder_] {
                    return holder->ask(false, [](AppEnvironment& environment) {
                        return environment.notesAreBlocked();
                    });
                },
            .notesRetrySaveAction = [holder = holder_] { return retryNotesThroughHolder(holder); },
            .notesCopyAction =
                [holder = holder_] {
                    holder->perform(
                        [](AppEnvironment& environment) { environment.copyUnsavedNotes(); });
                },
            .notesConfirmLossAction =
                [holder = holder_] {
                    holder->perform(
                        [](AppEnvironment& environment) { environment.giveUpUnsavedNotes(); });
                },
            .requestNotesPaneAction = requestNotesPaneThroughHolder(),
        },
        this);
}

} // namespace sorvel
