/*
 * Pins down the values that callers and summarizers exchange, and how the overloads of summarize
 * relate to each other. The first tests fix the exact text of enum values and the equality rules
 * of the configuration and error types. The later ones call summarize through a recording
 * implementation, to see which arguments reach the one form it overrides, and through a stub built
 * either from an error or from a result. Everything is compared by value, so a changed spelling or
 * equality rule fails here.
 */
#include "SorvelCore/Summarizer/StubSummarizer.hpp"
#include "SorvelCore/Summarizer/SummarizationConfig.hpp"
#include "SorvelCore/Summarizer/SummarizerError.hpp"
#include "SorvelCore/Summarizer/SummaryOutcome.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceMode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace sorvel;

// The expected names are written out by hand instead of being derived from the enum, so renaming
// or reordering a format fails the test. Index i has to match in both directions: format to text,
// and text back to the same format.
TEST(SummaryFormat, RawValuesRoundTripInListingOrderAndParsingIsExact) {
    const std::vector<std::string> expected{"meeting", "standUp", "oneOnOne", "salesCall",
                                            "voiceNote"};
    // The loop indexes allSummaryFormats by the length of expected, so a size mismatch has to end
    // the test before any element is read.
    ASSERT_EQ(allSummaryFormats.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allSummaryFormats[i]), expected[i]);
        EXPECT_EQ(summaryFormatFromRawValue(expected[i]), allSummaryFormats[i]);
    }
    EXPECT_EQ(summaryFormatFromRawValue("standUp"), SummaryFormat::standUp);
    // Near misses have to give nullopt: different case, a trailing space, the empty string and an
    // underscore spelling. Parsing therefore neither trims nor folds case.
    for (const char* other : {"Meeting", "standup", "meeting ", "", "voice_note"})
        EXPECT_EQ(summaryFormatFromRawValue(other), std::nullopt) << other;
}

TEST(TranscriptSourceMode, RawValuesInOrderAndNothingElseParses) {
    ASSERT_EQ(allTranscriptSourceModes.size(), 2u);
    EXPECT_EQ(allTranscriptSourceModes[0], TranscriptSourceMode::perChannel);
    EXPECT_EQ(rawValue(TranscriptSourceMode::perChannel), "perChannel");
    EXPECT_EQ(rawValue(TranscriptSourceMode::singleSharedMicrophone), "singleSharedMicrophone");
    EXPECT_EQ(transcriptSourceModeFromRawValue("singleSharedMicrophone"),
              TranscriptSourceMode::singleSharedMicrophone);
    // Only the capital P differs from the accepted "perChannel", which shows that matching is
    // case-sensitive here too.
    EXPECT_EQ(transcriptSourceModeFromRawValue("PerChannel"), std::nullopt);
}

TEST(SummaryOutcome, NamesTheFourOutcomes) {
    EXPECT_EQ(rawValue(SummaryOutcome::summarized), "summarized");
    EXPECT_EQ(rawValue(SummaryOutcome::skippedNoSummarizer), "skippedNoSummarizer");
    EXPECT_EQ(rawValue(SummaryOutcome::skippedNoAPIKey), "skippedNoAPIKey");
    EXPECT_EQ(rawValue(SummaryOutcome::failed), "failed");
}

// An optional without a value and one holding an empty string are different states, and equality
// has to keep them apart.
TEST(SummarizationConfig, AbsentAndEmptyInstructionsDiffer) {
    const SummarizationConfig base{"key", "model-x", SummaryFormat::oneOnOne, std::nullopt, true};
    SummarizationConfig withEmpty = base;
    withEmpty.customInstructions = "";
    EXPECT_NE(base, withEmpty);
    EXPECT_EQ(base,
              (SummarizationConfig{"key", "model-x", SummaryFormat::oneOnOne, std::nullopt, true}));
    // Starts again from base, not from withEmpty, so that the notes flag is the only difference
    // being compared.
    SummarizationConfig otherNotes = base;
    otherNotes.includePersonalNotesInSummary = false;
    EXPECT_NE(base, otherNotes);
}

// Two errors are equal only if both the case and the payload match. An absent retry time equals
// another absent one but no number.
TEST(SummarizerError, EqualityComparesCaseAndPayloadRetryAfterNumerically) {
    using E = SummarizerError;
    EXPECT_EQ(E::rateLimited(std::nullopt), E::rateLimited(std::nullopt));
    EXPECT_NE(E::rateLimited(2.0), E::rateLimited(std::nullopt));
    EXPECT_NE(E::rateLimited(2.0), E::rateLimited(3.0));
    // The integer 2 converts to 2.0. Zero and negative zero, in the next check, are equal as
    // numbers although their bits differ, so comparing the stored bytes would fail.
    EXPECT_EQ(E::rateLimited(2.0), E::rateLimited(2));
    EXPECT_EQ(E::rateLimited(0.0), E::rateLimited(-0.0));
    // The same text in two different cases must not compare equal.
    EXPECT_NE(E::network("x"), E::invalidResponse("x"));
    EXPECT_NE(E::network("x"), E::network("y"));
    EXPECT_EQ(E::timedOut(), E::timedOut());
    EXPECT_NE(E::timedOut(), E::overloaded());
}

// A text payload appears in double quotes with inner quotes escaped by a backslash, whole seconds
// keep one decimal (2.0 gives "2.0"), an absent retry time reads nil, and a case without payload
// is its bare name.
TEST(SummarizerError, TextFormIsCaseNameWithPayload) {
    using E = SummarizerError;
    const std::vector<std::pair<E, std::string>> cases{
        {E::network("server error 500"), "network(\"server error 500\")"},
        {E::rateLimited(2.0), "rateLimited(2.0)"},
        {E::rateLimited(1.5), "rateLimited(1.5)"},
        {E::rateLimited(std::nullopt), "rateLimited(nil)"},
        {E::authenticationFailed("authentication_error"),
         "authenticationFailed(\"authentication_error\")"},
        {E::invalidRequest("unknown"), "invalidRequest(\"unknown\")"},
        {E::billing("billing_error"), "billing(\"billing_error\")"},
        {E::refused("model refused to summarize"), "refused(\"model refused to summarize\")"},
        {E::invalidResponse("say \"hi\""), "invalidResponse(\"say \\\"hi\\\"\")"},
        {E::missingAPIKey(), "missingAPIKey"},
        {E::overloaded(), "overloaded"},
        {E::timedOut(), "timedOut"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.textForm(), text);
        // what() returns a C string, so the characters are compared, not the pointers. It has to
        // give the same text as textForm().
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

namespace {

// Provides only the first form, and remembers what it was called with.
class RecordingSummarizer : public Summarizing {
public:
    using Summarizing::summarize;
    // Declaring this override would hide the inherited overloads by name, which is why the class
    // brings them back with a using-declaration.
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            std::stop_token) const override {
        calls.push_back({transcript, personalNotes.value_or("<none>"),
                         std::string(rawValue(format)), customInstructions.value_or("<none>"),
                         apiKey, model});
        return SummaryResult{"s", {}, {}};
    }
    // Mutable because summarize is const. There is no lock, so one recorder must not be called
    // from several threads at once.
    mutable std::vector<std::vector<std::string>> calls;
};

} // namespace

// The calls go through a reference to the base class, so its own overloads do the forwarding. The
// source mode of the first call has no place in the recorded row, because the overridden form
// takes no such parameter. The second call passes no personal notes, which must arrive as absent.
TEST(Summarizing, SecondFormAndConvenienceForwardToTheFirstWithTheSameArguments) {
    RecordingSummarizer summarizer;
    const Summarizing& any = summarizer;
    any.summarize("t", std::string("notes"), SummaryFormat::salesCall, std::string("ci"), "k", "m",
                  TranscriptSourceMode::singleSharedMicrophone);
    any.summarize("t2", SummaryFormat::voiceNote, std::nullopt, "k2", "m2");
    // Both rows are read by index below, so the count has to hold first.
    ASSERT_EQ(summarizer.calls.size(), 2u);
    EXPECT_EQ(summarizer.calls[0],
              (std::vector<std::string>{"t", "notes", "salesCall", "ci", "k", "m"}));
    EXPECT_EQ(summarizer.calls[1],
              (std::vector<std::string>{"t2", "<none>", "voiceNote", "<none>", "k2", "m2"}));
}

TEST(StubSummarizer, ErrorStubFailsFromEveryForm) {
    const StubSummarizer stub(SummarizerError::rateLimited(2.0));
    // The failure line is reached only if the call returns normally. An exception of another type
    // is not caught here and fails the test by leaving it.
    const auto expectError = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const SummarizerError& error) {
            EXPECT_EQ(error, SummarizerError::rateLimited(2.0));
        }
    };
    expectError(
        [&] { stub.summarize("t", std::nullopt, SummaryFormat::meeting, std::nullopt, "k", "m"); });
    expectError([&] {
        stub.summarize("t", std::nullopt, SummaryFormat::meeting, std::nullopt, "k", "m",
                       TranscriptSourceMode::singleSharedMicrophone);
    });
    expectError([&] { stub.summarize("t", SummaryFormat::meeting, std::nullopt, "k", "m"); });
}

// The result has to come back unchanged, including Markdown that resembles a heading or a marker
// and an empty decision string. The empty transcript, key and model must not turn into an error
// such as missingAPIKey.
TEST(StubSummarizer, ResultStubReturnsItEvenWithoutAKey) {
    const SummaryResult result{"## not a heading?\n<!-- marker -->", {"d1", ""}, {"a1"}};
    const StubSummarizer stub(result);
    EXPECT_EQ(stub.summarize("", std::nullopt, SummaryFormat::meeting, std::nullopt, "", ""),
              result);
    EXPECT_EQ(stub.summarize("", SummaryFormat::standUp, std::string(""), "", ""), result);
}
