// One meeting from sound to note, with every real part: a private sound server plays a spoken
// sentence into the speakers and the microphone feed, the capture engine records both tracks,
// stop hands the session to processing with the real speech engine on a generated checkpoint
// and the summarizer against a local HTTPS Messages API server, and the note lands in the
// vault with its summary while the audio goes to the Trash.

#include "SessionFixtures.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/Platform/CurlHTTPTransport.hpp"
#include "SorvelCore/Summarizer/AnthropicSummarizer.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/LocalHTTPSServer.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;
using json = nlohmann::json;

// Locals are destroyed in reverse order, so the engine goes before the session store it was given
// and before the sound server it records from.
TEST(MeetingEndToEndNoSanitize, RecordedMeetingBecomesASummarizedNote) {
    installTinyModel();
    PulseAudioTestServer sound;
    SessionBench bench;
    const auto speech = bench.tmp / "speech.wav";
    ASSERT_EQ(runCommand("espeak-ng -w '" + speech.string() +
                         "' 'We agreed to ship the release on Friday.'")
                  .exitCode,
              0);

    CaptureEngine engine(bench.store, std::make_shared<SystemClock>(),
                         std::make_shared<SystemIDGenerator>(),
                         std::make_shared<FakeIdleSleepPreventer>(), {}, [](const std::string&) {});
    // Recording starts before either player does, so both tracks can hold the sentence from its
    // first sound.
    const auto dir = engine.start(CaptureScope::allSystemAudio(), std::nullopt);
    {
        // With exec the player replaces the shell, so running() reports on paplay itself and not
        // on a shell around it.
        ChildProcess system("exec paplay -d speakers '" + speech.string() + "'");
        ChildProcess mic("exec paplay -d micfeed '" + speech.string() + "'");
        ASSERT_TRUE(waitUntil([&] { return !system.running() && !mic.running(); },
                              std::chrono::seconds(30)));
    }
    // Both tracks have received the sentence once their files are a few seconds long.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Three seconds' worth of each track: 16000 * 4 * 3 = 192000 bytes for the microphone
            // and 48000 * 8 * 3 = 1152000 bytes for the system sound. The players' exit alone does
            // not show that the engine has written what they sent.
            return std::filesystem::file_size(dir / "mic.caf") > 16000 * 4 * 3 &&
                   std::filesystem::file_size(dir / "system.caf") > 48000 * 8 * 3;
        },
        std::chrono::seconds(20)));
    // The result carries the folder's lock as well as the manifest. The lock is passed on as
    // heldLock below, so the session stays held between capture and processing.
    const auto stopped = engine.stop(true);
    // A stopped session still counts as interrupted; it turns finished only once processing has
    // run, which is checked near the end.
    EXPECT_EQ(stopped.manifest.status, SessionStatus::interrupted);
    EXPECT_TRUE(stopped.manifest.micFirstBufferTime && stopped.manifest.systemFirstBufferTime);

    const json payload = {{"summary_markdown", "The team agreed on the release date."},
                          {"decisions", {"Ship on Friday"}},
                          {"action_items", {"Prepare the release notes"}}};
    // The summary travels as JSON inside a JSON string: payload.dump() becomes the text of the
    // single content block, so the client has to parse the envelope first and then that text.
    const json envelope = {{"type", "message"},
                           {"role", "assistant"},
                           {"content", json::array({{{"type", "text"}, {"text", payload.dump()}}})},
                           {"stop_reason", "end_turn"}};
    // One prepared answer is enough, because a successful run sends a single request; the count is
    // checked below.
    LocalHTTPSServer api(json::array({{{"status", 200},
                                       {"headers", {{"content-type", "application/json"}}},
                                       {"body", envelope.dump()}}}));
    // The transport is given the local server's own CA file, since no system certificate store
    // would vouch for it.
    auto summarizer = std::make_shared<AnthropicSummarizer>(
        AnthropicClient(std::make_shared<CurlHTTPTransport>(api.caFile()), api.endpoint()));
    SummarizationConfig config;
    config.apiKey = "test-key";
    config.model = "summary-model";

    const auto result = RecordedSessionProcessor().process(
        {.sessionDir = dir,
         .sessionStore = bench.store,
         .transcriber = std::make_shared<WhisperTranscriber>(WhisperModel::tiny),
         .vaultFolder = bench.vault,
         .title = std::string("Release planning"),
         .labels = {"Me", "Participants"},
         .noteTemplate = NoteTemplate::generic,
         .whisperModel = "tiny",
         .summarizer = summarizer,
         .summarization = config,
         .heldLock = stopped.lock});

    EXPECT_EQ(result.summaryOutcome, SummaryOutcome::summarized);
    // Comparing the whole listing also rules out a second note or one under another name.
    ASSERT_EQ(notesIn(bench.vault), std::vector<std::filesystem::path>{result.noteURL});
    const auto note = readTextFile(result.noteURL);
    EXPECT_NE(note.find("The team agreed on the release date."), std::string::npos) << note;
    EXPECT_NE(note.find("Ship on Friday"), std::string::npos) << note;
    // The spoken sentence has no such word: the generated checkpoint yields it. So this shows that
    // the engine's output reaches the note, not that speech is recognized well.
    EXPECT_NE(note.find("hello"), std::string::npos) << note; // what the engine recognized
    EXPECT_EQ(note.find(NoteRenderer::summaryPendingMarker), std::string::npos) << note;
    ASSERT_EQ(api.requests().size(), 1u);
    // The transcript must also reach the summarizer, or the canned answer would hide an empty
    // request.
    EXPECT_NE(api.requests().front().body.find("hello"), std::string::npos);

    EXPECT_EQ(bench.store.loadManifest(dir).status, SessionStatus::finished);
    // Gone from the session folder and present in the Trash: either check alone would also pass
    // for a deleted or a merely copied track.
    for (const auto* track : {"mic.caf", "system.caf"}) {
        EXPECT_FALSE(std::filesystem::exists(dir / track)) << track;
        EXPECT_TRUE(std::filesystem::exists(trashFiles() / track)) << track;
    }
}
