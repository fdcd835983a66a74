// The panel's note functions over real notes, the real retrier and a local HTTPS Messages API
// server reached through the endpoint variables, and the failure texts.
#include "SorvelApp/MeetingProcessing.hpp"
#include "SorvelApp/MeetingRetry.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "Support/LocalHTTPSServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sorvel {
namespace {

using json = nlohmann::json;
using test::awaitTask;
using test::LocalHTTPSServer;
using test::readTextFile;
using test::TemporaryDirectory;
using test::writeTextFile;

std::string pendingNote() {
    return NoteRenderer::render({
        .noteTemplate = NoteTemplate::generic,
        .segments = {{"Me", 0, 2, "we ship on friday"},
                     {"Participants", 3, 5, "Anna sends the contract"}},
        .metadata = {.title = "Weekly sync",
                     .participantsLabel = "Participants",
                     .detectedLanguage = "en",
                     .whisperModel = "tiny",
                     .tags = {},
                     .durationSeconds = std::nullopt,
                     .sourceFilename = std::nullopt},
        .noteDate = 1772719629.0,
        .noteIDSuffix = "a1b2",
        .summary = std::nullopt,
        .kind = NoteKind::meeting,
        .personalNotes = "",
    });
}

json summaryAnswer() {
    const json payload = {{"summary_markdown", "The team agreed on the release."},
                          {"decisions", {"Ship on Friday"}},
                          {"action_items", {"Anna sends the contract"}}};
    const json envelope = {{"id", "msg_1"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"content", json::array({{{"type", "text"}, {"text", payload.dump()}}})},
                           {"stop_reason", "end_turn"}};
    return {{"status", 200},
            {"headers", {{"content-type", "application/json"}}},
            {"body", envelope.dump()}};
}

json errorAnswer(int status, const std::string& type, json headers = json::object()) {
    headers["content-type"] = "application/json";
    const json body = {{"type", "error"}, {"error", {{"type", type}, {"message", "no"}}}};
    return {{"status", status}, {"headers", headers}, {"body", body.dump()}};
}

// A vault with one pending note, a panel over a coordinator, and the production functions
// pointed at the local server through the endpoint variables.
struct RetryHarness {
    explicit RetryHarness(const json& answers) : server(answers) {
        settings->setVaultPath(vault.path().string());
        note = vault / "2026-03-05-1407-a1b2-weekly-sync.md";
        writeTextFile(note, pendingNote());
        panel = std::make_unique<PanelViewModel>(PanelViewModel::Collaborators{
            .coordinator = coordinator.coordinator.get(),
            .settings = settings,
            .apiKeyProvider = [this] { return key; },
            .retry =
                [this](std::filesystem::path target, SummaryFormat format,
                       std::optional<std::string> instructions, std::string apiKey) {
                    return retry.retry(std::move(target), format, std::move(instructions),
                                       std::move(apiKey));
                },
            .canSummarize =
                [this](const std::filesystem::path& target) { return retry.canSummarize(target); },
            .pendingScan = [this] { return retry.pendingScan(); },
        });
    }

    LocalHTTPSServer server;
    TemporaryDirectory vault{"vault"};
    std::filesystem::path note;
    test::CoordinatorHarness coordinator;
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    AnthropicEndpoint endpoint = AnthropicEndpoint::fromEnvironment(
        {{AnthropicEndpoint::endpointVariable, server.endpoint()},
         {AnthropicEndpoint::caFileVariable, server.caFile().string()}},
        {});
    // Replaced by a test that needs a summarizer which cannot be made.
    MeetingRetry::SummarizerFactory makeSummarizer = [this] { return endpoint.makeSummarizer(); };
    MeetingRetry retry{
        {.settings = settings, .makeSummarizer = [this] { return makeSummarizer(); }}};
    std::optional<std::string> key = "sk-ant-test-key";
    std::unique_ptr<PanelViewModel> panel;
};

TEST(MeetingRetry, SuccessRewritesTheNoteAndClosesTheSheet) {
    RetryHarness harness(json::array({summaryAnswer()}));
    harness.settings->setSummaryModel("claude-test-model");
    harness.panel->summarizeExistingNote(harness.note);
    ASSERT_TRUE(harness.panel->isRetrySheetPresented());
    harness.panel->setRetryInstructions("Focus on dates.");
    awaitTask(harness.panel->confirmRetry(), std::chrono::seconds(60));

    EXPECT_EQ(harness.panel->retryStatus(), "Summary updated.");
    EXPECT_FALSE(harness.panel->isRetrySheetPresented());
    EXPECT_NE(readTextFile(harness.note).find("The team agreed on the release."),
              std::string::npos);
    const auto requests = harness.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = json::parse(requests[0].body);
    EXPECT_EQ(body["model"], "claude-test-model");
    EXPECT_NE(body.dump().find("Focus on dates."), std::string::npos);
    // The note is no longer pending.
    EXPECT_TRUE(harness.retry.pendingScan().empty());
}

TEST(MeetingRetry, EmptiedInstructionsSendNone) {
    RetryHarness harness(json::array({summaryAnswer()}));
    harness.settings->setCustomInstructions("Stored instructions XYZZY.");
    harness.panel->summarizeExistingNote(harness.note);
    EXPECT_EQ(harness.panel->retryInstructions(), "Stored instructions XYZZY.");
    harness.panel->setRetryInstructions("");
    awaitTask(harness.panel->confirmRetry(), std::chrono::seconds(60));
    EXPECT_EQ(harness.panel->retryStatus(), "Summary updated.");
    ASSERT_EQ(harness.server.requests().size(), 1u);
    EXPECT_EQ(harness.server.requests()[0].body.find("XYZZY"), std::string::npos);
}

TEST(MeetingRetry, ServerRefusalsBecomeTheirTexts) {
    struct Row {
        json answer;
        const char* text;
        std::size_t requests;
    };
    const std::vector<Row> rows{
        {errorAnswer(401, "authentication_error"),
         "Your Anthropic API key was rejected -- check it in Settings.", 1},
        {errorAnswer(429, "rate_limit_error", {{"retry-after", "0"}}),
         "Claude is temporarily overloaded -- try again in a moment.", 3},
        {errorAnswer(402, "billing_error"), "Your Anthropic account has a billing issue.", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        RetryHarness harness(json::array({row.answer}));
        const std::string before = readTextFile(harness.note);
        harness.panel->summarizeExistingNote(harness.note);
        awaitTask(harness.panel->confirmRetry(), std::chrono::seconds(60));
        EXPECT_EQ(harness.panel->retryStatus(), row.text);
        EXPECT_TRUE(harness.panel->isRetrySheetPresented());
        EXPECT_EQ(harness.server.requests().size(), row.requests);
        EXPECT_EQ(readTextFile(harness.note), before);
    }
}

TEST(MeetingRetry, MissingFileAndMissingKey) {
    RetryHarness harness(json::array({summaryAnswer()}));
    const auto missing = harness.vault / "gone.md";
    const RetryUIResult gone =
        awaitTask(harness.retry.retry(missing, SummaryFormat::meeting, std::nullopt, "sk-ant-x"));
    ASSERT_FALSE(gone.isSuccess());
    EXPECT_TRUE(gone.message().startsWith("Couldn't regenerate the summary: "))
        << gone.message().toStdString();

    // An empty key is refused before the file is read: a missing file says nothing about it.
    const RetryUIResult noKey =
        awaitTask(harness.retry.retry(missing, SummaryFormat::meeting, std::nullopt, ""));
    EXPECT_EQ(noKey, RetryUIResult::failure("Add your Anthropic API key in Settings first."));
    EXPECT_TRUE(harness.server.requests().empty());
}

TEST(MeetingRetry, CheckAndScanFollowTheNotesFolder) {
    RetryHarness harness(json::array({summaryAnswer()}));
    EXPECT_TRUE(harness.retry.canSummarize(harness.note));
    const auto plain = harness.vault / "plain.md";
    writeTextFile(plain, "# Just text\n");
    EXPECT_FALSE(harness.retry.canSummarize(plain));
    EXPECT_FALSE(harness.retry.canSummarize(harness.vault / "gone.md"));
    EXPECT_EQ(harness.retry.pendingScan(), std::vector<std::filesystem::path>{harness.note});

    harness.panel->refreshPendingCount();
    EXPECT_EQ(harness.panel->pendingCount(), 1);
    harness.settings->setVaultPath(std::nullopt);
    EXPECT_TRUE(harness.retry.pendingScan().empty());
    EXPECT_TRUE(harness.server.requests().empty());
}

// Which endpoints are refused is the endpoint's own rule (tested with it); here a summarizer
// that cannot be made must end the retry as a failure, with nothing sent.
TEST(MeetingRetry, ASummarizerThatCannotBeMadeFailsTheRetryWithoutSending) {
    RetryHarness harness(json::array({summaryAnswer()}));
    harness.makeSummarizer = []() -> std::shared_ptr<const Summarizing> {
        throw std::invalid_argument("no usable endpoint");
    };
    const RetryUIResult result = awaitTask(
        harness.retry.retry(harness.note, SummaryFormat::meeting, std::nullopt, "sk-ant-x"));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.message(),
              QStringLiteral("Couldn't regenerate the summary: no usable endpoint"));
    EXPECT_TRUE(harness.server.requests().empty());
}

TEST(MeetingProcessing, RetryFailureMessages) {
    using Error = SummaryRetrier::RetryError;
    const std::string prefix = "Couldn't regenerate the summary: ";
    const std::vector<std::pair<std::exception_ptr, std::string>> rows{
        {std::make_exception_ptr(Error::invalidNoteStructure("The note's markers are damaged.")),
         "The note's markers are damaged."},
        {std::make_exception_ptr(Error::noTranscriptBlock()),
         "This note has no transcript to summarize."},
        {std::make_exception_ptr(Error::missingAPIKey()),
         "Add your Anthropic API key in Settings first."},
        {std::make_exception_ptr(Error::notUpdateable()),
         "This note has no Sorvel summary section to update."},
        {std::make_exception_ptr(SummarizerError::rateLimited(2.5)),
         "Claude is temporarily overloaded -- try again in a moment."},
        {std::make_exception_ptr(SummarizerError::rateLimited(std::nullopt)),
         "Claude is temporarily overloaded -- try again in a moment."},
        {std::make_exception_ptr(SummarizerError::overloaded()),
         "Claude is temporarily overloaded -- try again in a moment."},
        {std::make_exception_ptr(SummarizerError::timedOut()),
         "The request took too long -- try again."},
        {std::make_exception_ptr(SummarizerError::authenticationFailed("unknown")),
         "Your Anthropic API key was rejected -- check it in Settings."},
        {std::make_exception_ptr(SummarizerError::billing("billing_error")),
         "Your Anthropic account has a billing issue."},
        {std::make_exception_ptr(SummarizerError::network("server error 500")),
         prefix + "network(\"server error 500\")"},
        {std::make_exception_ptr(SummarizerError::invalidRequest("invalid_request_error")),
         prefix + "invalidRequest(\"invalid_request_error\")"},
        {std::make_exception_ptr(SummarizerError::missingAPIKey()), prefix + "missingAPIKey"},
        {std::make_exception_ptr(std::runtime_error("cannot open note")),
         prefix + "cannot open note"},
    };
    for (const auto& [error, text] : rows)
        EXPECT_EQ(MeetingProcessing::retryFailureMessage(error).toStdString(), text);
}

} // namespace
} // namespace sorvel
