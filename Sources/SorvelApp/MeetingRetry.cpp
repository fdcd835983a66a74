#include "SorvelApp/MeetingRetry.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Summarizer/PendingNotesScanner.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Summarizer/AnthropicSummarizer.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

namespace sorvel {

MeetingRetry::MeetingRetry(Dependencies dependencies)
    : settings_(std::move(dependencies.settings)),
      makeSummarizer_(dependencies.makeSummarizer ? std::move(dependencies.makeSummarizer)
                                                  : SummarizerFactory(&makeRunSummarizer)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>()),
      workers_(dependencies.workers ? std::move(dependencies.workers)
                                    : std::make_shared<BackgroundWorkers>()) {}

std::shared_ptr<const Summarizing> MeetingRetry::makeRunSummarizer() {
    const char* endpoint = std::getenv(endpointVariable);
    const char* caFile = std::getenv(caFileVariable);
    std::optional<std::filesystem::path> trusted;
    if (caFile != nullptr && *caFile != '\0')
        trusted = std::filesystem::path(caFile);
    auto transport = std::make_shared<CurlHTTPTransport>(trusted);
    AnthropicClient client(std::move(transport),
                           endpoint != nullptr && *endpoint != '\0'
                               ? std::string(endpoint)
                               : std::string(AnthropicClient::officialEndpoint));
    return std::make_shared<AnthropicSummarizer>(std::move(client), 3, 2.0, 90.0);
}

QCoro::Task<RetryUIResult> MeetingRetry::retry(std::filesystem::path noteURL, SummaryFormat format,
                                               std::optional<std::string> customInstructions,
                                               std::string apiKey) const {
    // Everything the worker needs is taken here, on the GUI thread, before the first wait.
    const double now = clock_->now();
    const std::string model = settings_->summaryModel();
    const bool includePersonalNotes = settings_->includePersonalNotesInSummary();
    const auto workers = workers_;
    try {
        const SummaryRetrier retrier(makeSummarizer_(), VaultWriter());
        SummaryRetrier::RetryRequest request{.noteURL = std::move(noteURL),
                                             .format = format,
                                             .customInstructions = std::move(customInstructions),
                                             .apiKey = std::move(apiKey),
                                             .model = model,
                                             .includePersonalNotes = includePersonalNotes,
                                             .now = now};
        QCoro::Task<void> retrying = workers->run(
            [retrier, request](std::stop_token stop) { retrier.retry(request, stop); });
        co_await std::move(retrying);
        co_return RetryUIResult::success();
    } catch (...) {
        co_return RetryUIResult::failure(
            AppEnvironment::retryFailureMessage(std::current_exception()));
    }
}

bool MeetingRetry::canSummarize(const std::filesystem::path& noteURL) const {
    // The check sends nothing, so it needs no working endpoint.
    return SummaryRetrier(nullptr, VaultWriter()).canSummarize(noteURL);
}

std::vector<std::filesystem::path> MeetingRetry::pendingScan() const {
    const auto destination = AppEnvironment::resolveNotesDestination(*settings_);
    if (!destination)
        return {};
    return PendingNotesScanner().scan(*destination);
}

} // namespace sorvel
