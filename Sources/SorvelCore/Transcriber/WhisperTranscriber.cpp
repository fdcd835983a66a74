/*
 * Transcribes a track and sets aside text that the model seems to have made up over silence. A
 * nearly silent file is answered without any model; otherwise the session lends an engine, and
 * each segment it returns is checked against the loudness of the audio around it. Quiet segments
 * are judged by level, confidence and wording, then either kept or moved to the filtered list with
 * their measurements. Filtering works on copied results, after the session's gate has been given
 * back.
 */
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sorvel {

namespace {

constexpr float silentFilePeak = 0.0001f;   // -80 dBFS
constexpr float silenceFloorLevel = 0.001f; // -60 dBFS
constexpr float quietBandLevel = 0.005f;    // -46.02 dBFS
constexpr float lowConfidenceLogProbability = -1.0f;
constexpr double shortestWindowSeconds = 1.0;
constexpr double longestWindowSeconds = 5.0;

// Walks the UTF-8 text by code point. U8_NEXT moves i forward and gives a negative value for
// malformed bytes, which are skipped. The numeric type also accepts signs such as "½", which are
// not letters.
bool hasLetterOrNumber(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE))
            return true;
    }
    return false;
}

bool enclosedIn(const std::string& text, char open, char close) {
    return text.size() >= 2 && text.front() == open && text.back() == close;
}

std::string format2(float start, float end) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f-%.2fs", static_cast<double>(start),
                  static_cast<double>(end));
    return buffer;
}

} // namespace

WhisperTranscriber::WhisperTranscriber(WhisperModel model, LogSink log,
                                       std::optional<bool> includeFilteredTextInLogs,
                                       std::shared_ptr<SpeechModelSession> session)
    : model_(model), log_("WhisperTranscriber", std::move(log)), session_(std::move(session)) {
    if (includeFilteredTextInLogs) {
        includeFilteredTextInLogs_ = *includeFilteredTextInLogs;
    } else {
        // Read once, at construction, and only when the caller made no choice; just the exact
        // value "1" turns the text on.
        const char* value = std::getenv(debugLogFilteredTextKey);
        includeFilteredTextInLogs_ = value != nullptr && std::string(value) == "1";
    }
    // Without a given session the transcriber gets one of its own; passing the same session to
    // several lets them share one resident engine.
    if (!session_)
        session_ = std::make_shared<SpeechModelSession>();
}

DecodingOptions WhisperTranscriber::decodingOptions(const std::optional<std::string>& hint) {
    DecodingOptions options; // its defaults are this transcriber's fixed values
    options.task = DecodingTask::transcribe;
    options.language = hint;
    // Detection is the exact opposite of having a hint. The Whisper engine turns it back on itself
    // when it has no token for the hinted language.
    options.detectLanguage = !hint.has_value();
    return options;
}

// True for blank text, for text without any letter or number such as "...", and for a bracketed
// note such as "[Music]" or "(applause)".
bool WhisperTranscriber::isNonSpeechText(const std::string& text) {
    const auto trimmed = UnicodeText::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty() || !hasLetterOrNumber(trimmed))
        return true;
    return enclosedIn(trimmed, '[', ']') || enclosedIn(trimmed, '(', ')');
}

// Keeps the measured stretch between 1 and 5 seconds around the segment's middle. A segment from
// 10.0 to 10.4 s is measured over 9.7 to 10.7 s, and one from 10 to 22 s over 13.5 to 18.5 s.
WhisperTranscriber::Window WhisperTranscriber::measurementWindow(double start, double end) {
    const double duration = end - start;
    const double middle = (start + end) / 2;
    if (duration < shortestWindowSeconds)
        return {middle - shortestWindowSeconds / 2, middle + shortestWindowSeconds / 2};
    if (duration > longestWindowSeconds)
        return {middle - longestWindowSeconds / 2, middle + longestWindowSeconds / 2};
    return {start, end};
}

WhisperTranscriber::ClassifiedLevel
WhisperTranscriber::classifiedLevel(const AudioEnergyGate::WindowEnergy& e) {
    // A click has a high peak but hardly any lasting sound, so its rms is used as the level. With
    // peak 0.02, rms 0.0008 and 0.004 loud seconds the ratio is 25, and the level becomes 0.0008.
    // Testing rms first avoids dividing by zero.
    const bool transientOnly = e.rms > 0 && e.peak / e.rms > 10 && e.loudSeconds < 0.01;
    return {transientOnly ? e.rms : e.peak, transientOnly};
}

std::optional<FilterReason>
WhisperTranscriber::silenceHallucinationReason(const std::string& text,
                                               const AudioEnergyGate::WindowEnergy& energy,
                                               float averageLogProbability) {
    const auto [level, transientOnly] = classifiedLevel(energy);
    // Below the floor neither confidence nor wording can save the segment.
    if (level < silenceFloorLevel)
        return transientOnly ? FilterReason::transient : FilterReason::silenceFloor;
    // In the quiet band a second sign is needed: at level 0.003 a log-probability of -1.2 drops
    // the text, while plain words at -0.4 stay.
    if (level < quietBandLevel &&
        (averageLogProbability < lowConfidenceLogProbability || isNonSpeechText(text)))
        return transientOnly ? FilterReason::transient : FilterReason::quietBand;
    return std::nullopt;
}

bool WhisperTranscriber::fullSpanCarriesStrongSpeechEvidence(
    const AudioEnergyGate::WindowEnergy& energy) {
    return classifiedLevel(energy).level >= quietBandLevel;
}

bool WhisperTranscriber::cappedSegmentKeptByFullSpanEvidence(const std::filesystem::path& audio,
                                                             double start, double end) {
    const auto full = AudioEnergyGate::windowEnergy(audio, start, end);
    // When the full span cannot be measured, the segment is kept: doubt never drops text.
    return !full || fullSpanCarriesStrongSpeechEvidence(*full);
}

double WhisperTranscriber::decibelValue(float level) {
    if (level <= 0)
        return -std::numeric_limits<double>::infinity();
    // Full scale is 1.0, so 0.001 gives -60; zero is handled above because it has no logarithm.
    return 20.0 * std::log10(static_cast<double>(level));
}

std::string WhisperTranscriber::decibelsFullScale(float level) {
    if (level <= 0)
        return "-inf";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(20.0f * std::log10(level)));
    return buffer;
}

TrackTranscript WhisperTranscriber::transcribe(const std::filesystem::path& audio,
                                               const std::optional<std::string>& languageHint,
                                               std::stop_token stop) {
    TrackTranscript transcript;
    // Comes before the session is touched, so a silent file neither loads a model nor waits for
    // one.
    if (AudioEnergyGate::isEssentiallySilent(audio, silentFilePeak)) {
        transcript.detectedLanguage = languageHint.value_or("unknown");
        return transcript;
    }
    const auto options = decodingOptions(languageHint);
    // The lambda may capture by reference because withEngine() runs it before returning. The stop
    // token goes in twice: the session tests it around the loading, the engine during the
    // transcription.
    const auto results = session_->withEngine(
        model_, nullptr,
        [&](SpeechModelEngine& engine) { return engine.transcribe(audio.string(), options, stop); },
        stop);

    for (const auto& result : results) {
        for (const auto& segment : result.segments) {
            const auto text = UnicodeText::trimmedWhitespaceAndNewlines(segment.text);
            if (text.empty())
                continue;
            const double start = segment.startSeconds;
            const double end = segment.endSeconds;
            const auto window = measurementWindow(start, end);
            const auto energy = AudioEnergyGate::windowEnergy(audio, window.start, window.end);
            std::optional<FilterReason> reason;
            // Without a measurement no reason is set and the segment is kept. This also means that
            // energy holds a value wherever a reason does, which the lines below rely on.
            if (energy)
                reason = silenceHallucinationReason(text, *energy, segment.averageLogProbability);
            // Only the middle 5 seconds of a longer segment were measured. In one from 10 to 22 s,
            // speech in the first two seconds lies outside that window, so the full span is
            // measured before the text is dropped.
            if (reason && end - start > longestWindowSeconds &&
                cappedSegmentKeptByFullSpanEvidence(audio, start, end))
                reason.reset();
            if (!reason) {
                transcript.segments.push_back({start, end, text});
                continue;
            }
            // Both raw values are recorded, whichever of them decided; a zero becomes minus
            // infinity here and "-inf" in the log line.
            transcript.filteredSegments.push_back(
                {start, end, text, *reason, decibelValue(energy->peak), decibelValue(energy->rms)});
            std::string line = "WARNING: filtered silence-hallucination segment " +
                               format2(segment.startSeconds, segment.endSeconds) +
                               " (window peak " + decibelsFullScale(energy->peak) + " dBFS, " +
                               "sustained " + decibelsFullScale(energy->rms) + " dBFS, " +
                               "reason " + std::string(rawValue(*reason)) + ")";
            // What was said may be private, so the log carries it only when asked to; the filtered
            // segment above has the text in either case.
            if (includeFilteredTextInLogs_)
                line += ": \"" + text + "\"";
            else
                line += " -- text redacted (preserved in the note's sorvel:filtered block when a "
                        "note is produced)";
            log_(line);
        }
    }
    if (!transcript.filteredSegments.empty())
        log_(std::to_string(transcript.filteredSegments.size()) +
             " segment(s) dropped as silence-hallucinations from " + audio.filename().string() +
             " -- never deleted: preserved in the note's sorvel:filtered block when a note is "
             "produced; otherwise the source audio and the filter metadata are preserved under "
             "failed/");

    // A given hint is reported unchanged; the engine's language is used only when there was none.
    if (languageHint)
        transcript.detectedLanguage = *languageHint;
    else if (!results.empty())
        transcript.detectedLanguage = results.front().language;
    else
        transcript.detectedLanguage = "unknown";
    return transcript;
}

// Blocks until a transcription in progress on this session has ended, then unloads the engine; a
// later transcribe() loads it again.
void WhisperTranscriber::release() {
    session_->release();
}

} // namespace sorvel
