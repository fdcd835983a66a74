/*
 * Tells whether one microphone recorded the whole meeting, and picks the speaker labels to match.
 * One detect overload judges fresh segments by which track has speech; the other reads the answer
 * back from rendered text by checking the label at the start of each line. Both fall back to
 * perChannel when the evidence is missing or mixed, and resolved turns the mode into labels.
 */
#include "SorvelCore/TranscriptMerge/TranscriptSourceModeDetector.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <regex>
#include <string>

namespace sorvel::TranscriptSourceModeDetector {

namespace {
// Blank for this purpose: space separators and the tab, not line breaks (a lone carriage
// return is content).
bool hasContent(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8; that counts as content and is
        // tested before the category lookup.
        if (c != '\t' && (c < 0 || u_charType(c) != U_SPACE_SEPARATOR))
            return true;
    }
    return false;
}
} // namespace

bool hasSpeech(const std::vector<TranscriptSegment>& segments) {
    for (const auto& s : segments)
        if (!UnicodeText::isBlank(s.text))
            return true;
    return false;
}

TranscriptSourceMode detect(const std::vector<TranscriptSegment>& mic,
                            const std::vector<TranscriptSegment>& system, NoteKind kind) {
    if (kind != NoteKind::meeting)
        return TranscriptSourceMode::perChannel;
    // When both tracks are silent this is false too, so the mode stays perChannel.
    if (hasSpeech(mic) && !hasSpeech(system))
        return TranscriptSourceMode::singleSharedMicrophone;
    return TranscriptSourceMode::perChannel;
}

TranscriptSourceMode detect(std::string_view block) {
    // The label holds no regular-expression characters, so it goes in as it is.
    static const std::regex pattern(std::string("^") + singleSharedMicrophoneLabel +
                                    " \\([0-9]{2,}:[0-9]{2}\\): ");
    bool anyLine = false;
    for (const auto line : UnicodeText::splitLines(block)) {
        if (!hasContent(line))
            continue;
        anyLine = true;
        // One line that does not fit settles it. "Speaker (05:12): hi" and "Speaker (105:12): hi"
        // fit, "Speaker (5:12): hi" does not.
        if (!std::regex_search(line.begin(), line.end(), pattern,
                               std::regex_constants::match_continuous))
            return TranscriptSourceMode::perChannel;
    }
    // A block without content proves nothing, so it keeps the default.
    return anyLine ? TranscriptSourceMode::singleSharedMicrophone
                   : TranscriptSourceMode::perChannel;
}

SpeakerLabels resolved(const SpeakerLabels& labels, TranscriptSourceMode mode) {
    if (mode != TranscriptSourceMode::singleSharedMicrophone)
        return labels;
    return {singleSharedMicrophoneLabel, labels.participants};
}

} // namespace sorvel::TranscriptSourceModeDetector
