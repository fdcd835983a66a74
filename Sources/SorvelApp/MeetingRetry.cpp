/*
 * Re-summarizes a single note and answers two questions about notes, leaving the work on their
 * text to SummaryRetrier and PendingNotesScanner. A retry gathers the settings and the time on the
 * calling thread, hands a self-contained job to a worker and turns the outcome into a
 * RetryUIResult. The check and the scan use no worker and block their caller until they are done.
 */
#include "SorvelApp/MeetingRetry.hpp"

#include "SorvelApp/MeetingProcessing.hpp"
#include "SorvelApp/Summarizer/PendingNotesScanner.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"

#include <exception>
#include <utility>

namespace sorvel {

MeetingRetry::MeetingRetry(Dependencies dependencies)
    : settings_(std::move(dependencies.settings)),
      makeSummarizer_(std::move(dependencies.makeSummarizer)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>()),
      workers_(dependencies.workers ? std::move(dependencies.workers)
                                    : std::make_shared<BackgroundWorkers>()) {}

QCoro::Task<RetryUIResult> MeetingRetry::retry(std::filesystem::path noteURL, SummaryFormat format,
                                               std::optional<std::string> customInstructions,
                                               std::string apiKey) const {
    // Everything the worker needs is taken here, on the GUI thread, before the first wait.
    const double now = clock_->now();
    const std::string model = settings_->summaryModel();
    const bool includePersonalNotes = settings_->includePersonalNotesInSummary();
    const auto workers = workers_;
    try {
        // Inside the try because the factory may throw; that too becomes a failure result.
        const SummaryRetrier retrier(makeSummarizer_(), VaultWriter());
        SummaryRetrier::RetryRequest request{.noteURL = std::move(noteURL),
                                             .format = format,
                                             .customInstructions = std::move(customInstructions),
                                             .apiKey = std::move(apiKey),
                                             .model = model,
                                             .includePersonalNotes = includePersonalNotes,
                                             .now = now};
        // The job captures copies of the retrier and the request, so it does not depend on this
        // coroutine's frame.
        QCoro::Task<void> retrying = workers->run(
            [retrier, request](std::stop_token stop) { retrier.retry(request, stop); });
        co_await std::move(retrying);
        co_return RetryUIResult::success();
    } catch (...) {
        // Inside the handler current_exception() is not null, as retryFailureMessage requires.
        co_return RetryUIResult::failure(
            MeetingProcessing::retryFailureMessage(std::current_exception()));
    }
}

bool MeetingRetry::canSummarize(const std::filesystem::path& noteURL) const {
    // The check sends nothing, so it needs no working endpoint.
    return SummaryRetrier(nullptr, VaultWriter()).canSummarize(noteURL);
}

std::vector<std::filesystem::path> MeetingRetry::pendingScan() const {
    const auto destination = NotesDestination::resolve(*settings_);
    // Without a destination there is no folder to scan.
    if (!destination)
        return {};
    return PendingNotesScanner().scan(*destination);
}

} // namespace sorvel
