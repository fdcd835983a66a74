#pragma once

#include "SorvelCore/Contracts/NoteKind.hpp"
#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Contracts/TranscriptSegment.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceMode.hpp"

#include <string_view>
#include <vector>

namespace sorvel {

// Recognizes a meeting recorded with one shared microphone: from the segments of both tracks
// after transcription, or again from a note's rendered transcript. Pure functions.
namespace TranscriptSourceModeDetector {

// The microphone label when one microphone heard everyone.
inline constexpr const char* singleSharedMicrophoneLabel = "Speaker";

// Meetings only: speech on the microphone and none on the system track.
TranscriptSourceMode detect(const std::vector<TranscriptSegment>& mic,
                            const std::vector<TranscriptSegment>& system, NoteKind kind);

// Every line with content reads "Speaker (MM:SS): " with two or more minute digits.
TranscriptSourceMode detect(std::string_view renderedTranscriptBlock);

// For singleSharedMicrophone the microphone label becomes "Speaker".
SpeakerLabels resolved(const SpeakerLabels& labels, TranscriptSourceMode mode);

bool hasSpeech(const std::vector<TranscriptSegment>& segments);

} // namespace TranscriptSourceModeDetector
} // namespace sorvel
