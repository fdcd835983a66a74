/*
 * Checks how a transcript's source mode is chosen, either from two lists of segments and the note
 * kind or from transcript text already rendered, and how the mode then changes the speaker labels.
 * The shared-microphone mode needs positive evidence, and the tables below pin per channel as the
 * answer wherever that evidence falls short.
 */
#include "SorvelCore/TranscriptMerge/TranscriptSourceModeDetector.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using Mode = TranscriptSourceMode;
namespace Detector = TranscriptSourceModeDetector;

TEST(TranscriptSourceMode, FromSegments) {
    const std::vector<TranscriptSegment> speech{{0, 1, "hello"}};
    // Segments of blanks or a line feed count as no speech, so this list must act like the empty
    // one wherever it is passed.
    const std::vector<TranscriptSegment> blank{{0, 1, "  "}, {1, 2, "\n"}};
    EXPECT_EQ(Detector::detect(speech, {}, NoteKind::voiceNote), Mode::perChannel);
    EXPECT_EQ(Detector::detect(speech, blank, NoteKind::meeting), Mode::singleSharedMicrophone);
    EXPECT_EQ(Detector::detect(speech, {}, NoteKind::meeting), Mode::singleSharedMicrophone);
    EXPECT_EQ(Detector::detect(blank, blank, NoteKind::meeting), Mode::perChannel);
    EXPECT_EQ(Detector::detect(speech, speech, NoteKind::meeting), Mode::perChannel);
    EXPECT_EQ(Detector::detect({}, speech, NoteKind::meeting), Mode::perChannel);
}

TEST(TranscriptSourceMode, ResolvedLabelsAndRawValues) {
    const SpeakerLabels labels{"Me", "Participants"};
    EXPECT_EQ(Detector::resolved(labels, Mode::singleSharedMicrophone),
              (SpeakerLabels{"Speaker", "Participants"}));
    EXPECT_EQ(Detector::resolved(labels, Mode::perChannel), labels);
    EXPECT_EQ(transcriptSourceModeFromRawValue("singleSharedMicrophone"),
              Mode::singleSharedMicrophone);
    EXPECT_FALSE(transcriptSourceModeFromRawValue("PerChannel"));
}

TEST(TranscriptSourceMode, FromRenderedBlock) {
    // One line that does not fit decides the whole block, as the Me line does after a fitting
    // Speaker line. The minutes may run past two digits, so 125:07 fits, but 5:07 and 01:02:03 do
    // not.
    const std::vector<std::pair<std::string, Mode>> cases{
        {"", Mode::perChannel},
        {"\n \n\t\n\u3000\n", Mode::perChannel},
        {"Speaker (00:05): hello\n\nSpeaker (01:10): again\n", Mode::singleSharedMicrophone},
        {"Speaker (125:07): long meeting", Mode::singleSharedMicrophone},
        {"Speaker (5:07): one digit", Mode::perChannel},
        {" Speaker (00:05): leading blank", Mode::perChannel},
        {"Speaker (00:05): a\nMe (00:09): b", Mode::perChannel},
        {"Speaker (01:02:03): hours", Mode::perChannel},
        {"Speaker (00:05):no blank", Mode::perChannel},
        {"Speaker (00:05): a\r\n\r\nSpeaker (00:07): b\r\n", Mode::perChannel},
    };
    for (const auto& [block, expected] : cases)
        EXPECT_EQ(Detector::detect(block), expected) << block;
}
