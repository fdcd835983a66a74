#include "SorvelApp/Summarizer/PendingNotesScanner.hpp"
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"

#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Summarizer/AnthropicSummarizer.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "Support/LocalHTTPSServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sorvel {
namespace {

using json = nlohmann::json;
using test::LocalHTTPSServer;
using test::readTextFile;
using test::TemporaryDirectory;
using test::writeTextFile;

constexpr double march5 = 1772719629.0;
const std::string secretKey = "sk-ant-test-0123456789-secret";

std::string note(std::optional<SummaryContent> summary = std::nullopt,
                 NoteTemplate layout = NoteTemplate::generic) {
    return NoteRenderer::render({
        .noteTemplate = layout,
        .segments = {{"Me", 0, 2, "we agreed to ship on friday"},
                     {"Participants", 3, 5, "and Anna sends the contract"}},
        .metadata = {.title = "Weekly sync",
                     .participantsLabel = "Participants",
                     .detectedLanguage = "en",
                     .whisperModel = "tiny",
                     .tags = {},
                     .durationSeconds = std::nullopt,
                     .sourceFilename = std::nullopt},
        .noteDate = march5,
        .noteIDSuffix = "a1b2",
        .summary = std::move(summary),
        .kind = NoteKind::meeting,
        .personalNotes = "ask about the budget",
    });
}

// The same note with a stray comment delimiter after the transcript.
std::string damagedNote() {
    return note() + "\n\n<!-- a comment of the user's -->\n";
}

json answerWith(const json& payload) {
    const json envelope = {{"id", "msg_1"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"content", json::array({{{"type", "text"}, {"text", payload.dump()}}})},
                           {"stop_reason", "end_turn"}};
    return {{"status", 200},
            {"headers", {{"content-type", "application/json"}}},
            {"body", envelope.dump()}};
}

const json goodPayload = {{"summary_markdown", "The team agreed on the release."},
                          {"decisions", {"Ship on Friday"}},
                          {"action_items", {"Anna sends the contract"}}};

SummaryRetrier retrierFor(const LocalHTTPSServer& server) {
    return SummaryRetrier(std::make_shared<AnthropicSummarizer>(
                              AnthropicClient(std::make_shared<CurlHTTPTransport>(server.caFile()),
                                              server.endpoint()),
                              3, 2.0, 90.0),
                          VaultWriter());
}

SummaryRetrier::RetryRequest request(const std::filesystem::path& noteURL,
                                     bool includePersonalNotes = true) {
    return {.noteURL = noteURL,
            .format = SummaryFormat::meeting,
            .apiKey = secretKey,
            .model = "claude-opus-4-8",
            .includePersonalNotes = includePersonalNotes,
            .now = 1772701622.0}; // 2026-03-05T09:07:02Z
}

TEST(PendingNotesScanner, ListsTopLevelPendingNotesOldestFirst) {
    TemporaryDirectory tmp("vault");
    const auto vault = tmp.path();
    writeTextFile(vault / "2026-01-02-0900-a1b2-second.md", note());
    writeTextFile(vault / "2026-01-01-1000-c3d4-first.md", note());
    writeTextFile(vault / "2026-01-05-0900-e5f6-damaged.md", damagedNote());
    writeTextFile(vault / "2026-01-03-0900-b1b1-upper.MD", note());
    std::filesystem::create_directories(vault / "sub");
    writeTextFile(vault / "sub" / "2026-01-04-0900-c1c1-nested.md", note());
    std::filesystem::create_directories(vault / "2026-01-00-folder.md");
    writeTextFile(vault / "2026-01-06-0900-d1d1-done.md", note(SummaryContent{"Done.", {}, {}}));
    writeTextFile(vault / "2026-01-07-0900-e1e1-no-transcript.md",
                  std::string(NoteRenderer::summaryPendingMarker) + "\nno transcript here\n");
    writeTextFile(vault / "2026-01-08-0900-f1f1-latin1.md", note() + "\ncaf\xE9");
    writeTextFile(vault / "2026-01-09-0900-a2a2-empty.md", "");

    const auto pending = PendingNotesScanner().scan(vault);
    std::vector<std::string> names;
    for (const auto& path : pending) {
        EXPECT_EQ(path.parent_path(), vault);
        names.push_back(path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"2026-01-01-1000-c3d4-first.md",
                                               "2026-01-02-0900-a1b2-second.md",
                                               "2026-01-05-0900-e5f6-damaged.md"}));
    EXPECT_TRUE(PendingNotesScanner().scan(vault / "missing").empty());
}

TEST(SummaryRetrier, RewritesOnlyTheSummaryRegionWithTheUTCUpdateTime) {
    ::setenv("TZ", "Pacific/Auckland", 1);
    ::tzset();
    LocalHTTPSServer server(json::array({answerWith(goodPayload)}));
    TemporaryDirectory tmp("vault");
    const auto file = tmp / "2026-03-05-1407-a1b2-weekly-sync.md";
    // The layout whose front matter carries "status:" and "updated:".
    const std::string original = note(std::nullopt, NoteTemplate::varnistel);
    ASSERT_NE(original.find("status: raw"), std::string::npos);
    writeTextFile(file, original);

    EXPECT_EQ(retrierFor(server).retry(request(file, false)), file);

    const std::string updated = readTextFile(file);
    const SummaryContent content{
        "The team agreed on the release.", {"Ship on Friday"}, {"Anna sends the contract"}};
    const auto expected =
        NoteDocument::replaceSummarySection(original, NoteRenderer::renderSummarySection(content));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(updated, NoteDocument::patchProcessedFrontmatter(*expected, "2026-03-05T09:07:02Z"));
    EXPECT_NE(updated.find("updated: 2026-03-05T09:07:02Z\n"), std::string::npos);
    EXPECT_NE(updated.find("status: processed\n"), std::string::npos);
    // Everything from the end of the summary region on is carried over byte for byte.
    const auto tail = [](const std::string& text) {
        return text.substr(text.find(NoteRenderer::summaryEndMarker));
    };
    EXPECT_EQ(tail(updated), tail(original));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json body = json::parse(requests[0].body);
    const std::string userText = body["messages"][0]["content"].get<std::string>();
    EXPECT_NE(userText.find("we agreed to ship on friday"), std::string::npos);
    EXPECT_EQ(userText.find("ask about the budget"), std::string::npos);
    EXPECT_EQ(body["model"], "claude-opus-4-8");
}

TEST(SummaryRetrier, SendsThePersonalNotesWhenAsked) {
    LocalHTTPSServer server(json::array({answerWith(goodPayload)}));
    TemporaryDirectory tmp("vault");
    const auto file = tmp / "2026-03-05-1407-a1b2-weekly-sync.md";
    writeTextFile(file, note());
    retrierFor(server).retry(request(file, true));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(json::parse(requests[0].body)["messages"][0]["content"].get<std::string>().find(
                  "ask about the budget"),
              std::string::npos);
}

TEST(SummaryRetrier, DamagedMarkersAreRefusedWithTheGrammarsMessage) {
    LocalHTTPSServer server(json::array({answerWith(goodPayload)}));
    TemporaryDirectory tmp("vault");
    const auto file = tmp / "2026-03-05-1407-a1b2-weekly-sync.md";
    const std::string damaged = damagedNote();
    writeTextFile(file, damaged);
    const auto violation = NoteDocument::validateNoteDocument(damaged);
    ASSERT_TRUE(violation.has_value());
    try {
        retrierFor(server).retry(request(file));
        ADD_FAILURE() << "the retry did not fail";
    } catch (const SummaryRetrier::RetryError& error) {
        EXPECT_EQ(error,
                  SummaryRetrier::RetryError::invalidNoteStructure(violation->userMessage()));
        EXPECT_NE(error.message().find("Fix the note in Obsidian, then retry."), std::string::npos);
    }
    EXPECT_EQ(readTextFile(file), damaged);
    EXPECT_TRUE(server.requests().empty());
}

TEST(SummaryRetrier, AnEmptyKeyFailsBeforeAnythingIsRead) {
    LocalHTTPSServer server(json::array({answerWith(goodPayload)}));
    auto missingKey = request("/no/such/note.md");
    missingKey.apiKey.clear();
    try {
        retrierFor(server).retry(missingKey);
        ADD_FAILURE() << "the retry did not fail";
    } catch (const SummaryRetrier::RetryError& error) {
        EXPECT_EQ(error, SummaryRetrier::RetryError::missingAPIKey());
    }
    EXPECT_THROW(retrierFor(server).retry(request("/no/such/note.md")), std::exception);
    TemporaryDirectory tmp("vault");
    const std::string latin1 = note() + "\ncaf\xE9";
    writeTextFile(tmp / "latin1.md", latin1);
    EXPECT_THROW(retrierFor(server).retry(request(tmp / "latin1.md")), std::runtime_error);
    EXPECT_EQ(readTextFile(tmp / "latin1.md"), latin1);
    EXPECT_TRUE(server.requests().empty());
}

TEST(SummaryRetrier, ARefusedKeyPassesThroughWithoutTheKeyInAnyText) {
    LocalHTTPSServer server(json::array(
        {{{"status", 401},
          {"headers", {{"content-type", "application/json"}}},
          {"body",
           json{{"type", "error"},
                {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}}
               .dump()}}}));
    TemporaryDirectory tmp("vault");
    const auto file = tmp / "2026-03-05-1407-a1b2-weekly-sync.md";
    const std::string original = note();
    writeTextFile(file, original);
    try {
        retrierFor(server).retry(request(file));
        ADD_FAILURE() << "the retry did not fail";
    } catch (const SummarizerError& error) {
        EXPECT_EQ(error.errorCase(), SummarizerError::Case::authenticationFailed);
        EXPECT_EQ(std::string(error.what()).find(secretKey), std::string::npos);
    }
    EXPECT_EQ(readTextFile(file), original);
    EXPECT_EQ(server.requests().size(), 1u); // a refused key is not retried
}

TEST(SummaryRetrier, CanSummarizeTakesAnyWellFormedNoteWithATranscript) {
    TemporaryDirectory tmp("vault");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"pending.md", note()},
        {"filled.md", note(SummaryContent{"Already summarized.", {"A"}, {"B"}})},
        {"damaged.md", damagedNote()},
        {"latin1.md", note() + "\ncaf\xE9"},
        {"empty.md", ""},
    };
    for (const auto& [name, text] : files)
        writeTextFile(tmp / name, text);
    const SummaryRetrier retrier(nullptr, VaultWriter());
    EXPECT_TRUE(retrier.canSummarize(tmp / "pending.md"));
    EXPECT_TRUE(retrier.canSummarize(tmp / "filled.md"));
    EXPECT_FALSE(retrier.canSummarize(tmp / "damaged.md"));
    EXPECT_FALSE(retrier.canSummarize(tmp / "latin1.md"));
    EXPECT_FALSE(retrier.canSummarize(tmp / "empty.md"));
    EXPECT_FALSE(retrier.canSummarize(tmp / "missing.md"));
}

} // namespace
} // namespace sorvel
