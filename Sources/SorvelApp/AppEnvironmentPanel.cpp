// The tray panel's model and the note functions behind it.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/MeetingRetry.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"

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

QString AppEnvironment::retryFailureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SummaryRetrier::RetryError& failure) {
        using Case = SummaryRetrier::RetryError::Case;
        switch (failure.errorCase()) {
        case Case::invalidNoteStructure:
            return QString::fromStdString(failure.message());
        case Case::noTranscriptBlock:
            return QStringLiteral("This note has no transcript to summarize.");
        case Case::missingAPIKey:
            return QStringLiteral("Add your Anthropic API key in Settings first.");
        case Case::notUpdateable:
            return QStringLiteral("This note has no Sorvel summary section to update.");
        }
    } catch (const SummarizerError& failure) {
        using Case = SummarizerError::Case;
        switch (failure.errorCase()) {
        case Case::rateLimited:
        case Case::overloaded:
            return QStringLiteral("Claude is temporarily overloaded -- try again in a moment.");
        case Case::timedOut:
            return QStringLiteral("The request took too long -- try again.");
        case Case::authenticationFailed:
            return QStringLiteral("Your Anthropic API key was rejected -- check it in Settings.");
        case Case::billing:
            return QStringLiteral("Your Anthropic account has a billing issue.");
        case Case::network:
        case Case::invalidRequest:
        case Case::refused:
        case Case::invalidResponse:
        case Case::missingAPIKey:
            break;
        }
        return QStringLiteral("Couldn't regenerate the summary: ") +
               QString::fromStdString(failure.textForm());
    } catch (const std::exception& failure) {
        return QStringLiteral("Couldn't regenerate the summary: ") +
               QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("Couldn't regenerate the summary: unknown error");
}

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
