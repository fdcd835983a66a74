/*
 * Pins down the JSON form of a session manifest in both directions. Encoding is compared with
 * exact text and key order, then decoded again and compared by value. Decoding is also fed
 * handwritten JSON built from a shared set of keys, to separate what is tolerated, such as unknown
 * keys and null optionals, from what must throw. The start time is the one value shown not to
 * survive a round trip whole, because it is stored in whole seconds.
 */
#include "SorvelCore/Contracts/SessionManifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvel;

namespace {
// 2026-03-05T14:07:09Z
constexpr double march5 = 1772719629.0;

// Adds only the braces. Text appended to requiredKeys therefore has to bring its own leading
// comma.
std::string withKeys(const std::string& body) {
    return "{" + body + "}";
}

// A complete body without braces or a trailing comma, so that a case can extend it or wrap it as
// it is.
const std::string requiredKeys = R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z",)"
                                 R"("status":"recording","sampleRate":48000,"channelCount":1)";
} // namespace

TEST(SessionManifest, WorkedExampleIsWrittenExactly) {
    SessionManifest m;
    m.sessionID = "2026-03-05-1407-3f9a";
    m.startedAt = march5;
    m.status = SessionStatus::recording;
    m.micTrackPath = "mic.caf";
    m.systemTrackPath = "system.caf";
    m.sampleRate = 48000;
    m.channelCount = 1;
    // The exact text fixes several rules at once: keys in alphabetical order, two-space indent, a
    // whole sample rate written as 48000 without a decimal point, unset optionals left out instead
    // of written as null, and a newline at the end.
    EXPECT_EQ(m.encoded(), "{\n"
                           "  \"channelCount\": 1,\n"
                           "  \"micTrackPath\": \"mic.caf\",\n"
                           "  \"sampleRate\": 48000,\n"
                           "  \"sessionID\": \"2026-03-05-1407-3f9a\",\n"
                           "  \"startedAt\": \"2026-03-05T14:07:09Z\",\n"
                           "  \"status\": \"recording\",\n"
                           "  \"systemTrackPath\": \"system.caf\"\n"
                           "}\n");
}

TEST(SessionManifest, AllKeysComeOutSortedAndReadBackTheSame) {
    SessionManifest m;
    m.sessionID = "2026-03-05-1407-3f9a";
    m.startedAt = march5;
    m.status = SessionStatus::cleanupPending;
    m.micTrackPath = "mic.caf";
    m.systemTrackPath = "system.caf";
    m.sampleRate = 44100.5;
    m.channelCount = 1;
    // Near 1.77e9 neighbouring doubles lie about 2.4e-7 apart, so the writer must print enough
    // digits to get this same double back. Rounding to milliseconds would break the equality at
    // the end.
    m.micFirstBufferTime = 1772719629.123456789;
    m.systemFirstBufferTime = 1772719630.0;
    m.plannedNoteFilename = "2026-03-05 1407 Weekly.md";
    // Quotes, a slash and a line break have to survive escaping and reading back.
    m.meetingTitle = "Q3 \"plan\" / review\nnext";
    m.noteSha256 = std::string(64, 'a');
    m.noteIdentity = std::string(64, 'b');
    const auto text = m.encoded();
    const std::vector<std::string> order{
        "channelCount",        "meetingTitle", "micFirstBufferTime",
        "micTrackPath",        "noteIdentity", "noteSha256",
        "plannedNoteFilename", "sampleRate",   "sessionID",
        "startedAt",           "status",       "systemFirstBufferTime",
        "systemTrackPath"};
    // Zero works as the starting point because the opening brace takes position 0, so even the
    // first key is found after it.
    size_t last = 0;
    for (const auto& key : order) {
        // The quotes and the colon are part of the search, so the text of a value is not taken for
        // a key.
        const auto at = text.find("\"" + key + "\":");
        // This has to stop the test: npos is the largest size_t, so a missing key would pass the
        // "greater than last" check below.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(SessionManifest::decode(text), m);
}

TEST(SessionManifest, FractionOfTheStartSecondIsNotStored) {
    SessionManifest m;
    m.sessionID = "x";
    // The fraction is cut off, not rounded: 14:07:09.75 is written as 14:07:09, where rounding
    // would give 14:07:10.
    m.startedAt = march5 + 0.75;
    m.sampleRate = 16000;
    m.channelCount = 1;
    const auto read = SessionManifest::decode(m.encoded());
    EXPECT_EQ(read.startedAt, march5);
    // Comparing with a copy that differs only in the start time shows that every other field came
    // back unchanged.
    auto expected = m;
    expected.startedAt = march5;
    EXPECT_EQ(read, expected);
}

TEST(SessionManifest, ReadingRules) {
    struct Case {
        const char* name;
        // A std::string with an explicit length is needed for the binary case, whose first byte is
        // NUL. Built from a plain char pointer, it would end up empty.
        std::string text;
        bool readable;
    };
    // Each refused case with a complete object changes one thing. Null is accepted for optionals
    // but not for channelCount, and values are not converted between types: "1", 1.5 and true are
    // all refused where a number of the right kind belongs. Dates must exist in the calendar and
    // end in Z. The truncated case keeps 40 characters and so ends after "2026-03-05, inside an
    // open string.
    const std::vector<Case> cases{
        {"all required", withKeys(requiredKeys), true},
        {"extra key ignored", withKeys(requiredKeys + R"(,"future":{"a":[1,2]})"), true},
        {"optionals null",
         withKeys(requiredKeys + R"(,"micTrackPath":null,"systemTrackPath":null,)"
                                 R"("micFirstBufferTime":null,)"
                                 R"("systemFirstBufferTime":null,)"
                                 R"("plannedNoteFilename":null,"meetingTitle":null)"),
         true},
        {"sample rate with fraction",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z",)"
                  R"("status":"failed","sampleRate":44100.5,"channelCount":1)"),
         true},
        {"channelCount missing",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z","status":"recording",)"
                  R"("sampleRate":48000)"),
         false},
        {"channelCount null",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z",)"
                  R"("status":"recording","sampleRate":48000,"channelCount":null)"),
         false},
        {"channelCount not integer",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z","status":"recording",)"
                  R"("sampleRate":48000,"channelCount":1.5)"),
         false},
        {"channelCount as string",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z","status":"recording",)"
                  R"("sampleRate":48000,"channelCount":"1")"),
         false},
        {"sessionID a number",
         withKeys(R"("sessionID":5,"startedAt":"2026-03-05T14:07:09Z",)"
                  R"("status":"recording","sampleRate":48000,"channelCount":1)"),
         false},
        {"status upper case",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z",)"
                  R"("status":"RECORDING","sampleRate":48000,"channelCount":1)"),
         false},
        {"startedAt not a date",
         withKeys(R"("sessionID":"s","startedAt":"yesterday",)"
                  R"("status":"recording","sampleRate":48000,"channelCount":1)"),
         false},
        {"startedAt with offset",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09+01:00",)"
                  R"("status":"recording","sampleRate":48000,"channelCount":1)"),
         false},
        {"startedAt impossible day",
         withKeys(R"("sessionID":"s","startedAt":"2026-02-30T14:07:09Z",)"
                  R"("status":"recording","sampleRate":48000,"channelCount":1)"),
         false},
        {"sampleRate a bool",
         withKeys(R"("sessionID":"s","startedAt":"2026-03-05T14:07:09Z",)"
                  R"("status":"recording","sampleRate":true,"channelCount":1)"),
         false},
        {"optional of wrong type", withKeys(requiredKeys + R"(,"meetingTitle":42)"), false},
        {"empty", "", false},
        {"truncated", withKeys(requiredKeys).substr(0, 40), false},
        {"binary", std::string("\x00\xff\xfe{", 4), false},
        {"array", "[" + withKeys(requiredKeys) + "]", false},
    };
    for (const auto& c : cases) {
        if (c.readable) {
            EXPECT_NO_THROW(SessionManifest::decode(c.text)) << c.name;
        } else {
            // Only std::runtime_error or a type derived from it passes, so a parser's or
            // converter's own exception of another kind must not escape from decode.
            EXPECT_THROW(SessionManifest::decode(c.text), std::runtime_error) << c.name;
        }
    }
}

TEST(SessionManifest, NullOptionalsReadLikeMissingOnes) {
    // The optional keys are absent here and two of them are null below. Both must give the same
    // empty optionals, so code that reads a manifest need not tell the two apart.
    const auto bare = SessionManifest::decode(withKeys(requiredKeys));
    const auto nulls = SessionManifest::decode(
        withKeys(requiredKeys + R"(,"meetingTitle":null,"micFirstBufferTime":null)"));
    EXPECT_EQ(bare, nulls);
    EXPECT_FALSE(bare.micTrackPath);
    EXPECT_FALSE(bare.meetingTitle);
    EXPECT_FALSE(bare.noteSha256); // a record of an older version
    EXPECT_FALSE(bare.noteIdentity);
}
