// The dictation transcriber over the real speech engine with the crafted checkpoint (its
// decoder says "hello" from 0 to 10 s and "world" from 10 to 29.5 s whatever the audio),
// loaded through the model manager. Not run under the sanitizers (whole forward passes).
#include "SorvelCore/Dictation/DictationTranscriber.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sorvel;

TEST(DictationTranscriberNoSanitize, OnlyTheSegmentOverSpeechStays) {
    test::installTinyModel();
    const test::TemporaryDirectory tmp("speech");
    const auto spoken = tmp / "spoken.wav";
    const auto take = tmp / "take.wav";
    ASSERT_EQ(test::runCommand("espeak-ng -w '" + spoken.string() +
                               "' 'Remind me to call the dentist tomorrow morning, and to send "
                               "the slides to everyone before the weekly review on Friday.'")
                  .exitCode,
              0);
    // What the recorder writes (16 kHz mono 16-bit): 5 s of speech, then silence. The engine
    // places no timestamp past a window's audio, so the take runs on to hold both segments.
    ASSERT_EQ(test::runCommand("sox '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" +
                               take.string() + "' trim 0 5 pad 0 24.9")
                  .exitCode,
              0);

    DictationTranscriber transcriber(WhisperModel::tiny, [] { return false; });
    // "world" was recognised over silence: its window measures nothing.
    EXPECT_EQ(transcriber.transcribeToText(take), "hello");
    EXPECT_FALSE(transcriber.isModelResident());
}
