/*
 * Reads a note, checks that it can take a new summary, sends the transcript it holds to the
 * summarizer and has the vault writer store the result. canSummarize and retry use the same read
 * and the same three document checks, so these must be changed together. The vault writer is
 * called last, after every check and the summarizer have succeeded.
 */
#include "SorvelApp/Summarizer/SummaryRetrier.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceModeDetector.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"

#include <stdexcept>

namespace sorvel {
namespace {

const char* caseName(SummaryRetrier::RetryError::Case errorCase) {
    using Case = SummaryRetrier::RetryError::Case;
    switch (errorCase) {
    case Case::invalidNoteStructure:
        return "invalidNoteStructure";
    case Case::noTranscriptBlock:
        return "noTranscriptBlock";
    case Case::missingAPIKey:
        return "missingAPIKey";
    case Case::notUpdateable:
        return "notUpdateable";
    }
    return "unknown";
}

std::string readNoteText(const std::filesystem::path& noteURL) {
    std::string text = readWholeFile(noteURL);
    if (!UnicodeText::isValidUTF8(text))
        throw std::runtime_error("The note " + noteURL.filename().string() + " is not UTF-8 text.");
    return text;
}

} // namespace

// Members are initialised in declaration order, so message_ is filled before textForm_ reads it
// and must stay declared first. The text is built here because what() is noexcept and returns a
// pointer into it: the case name alone, or the name with the quoted message in parentheses.
SummaryRetrier::RetryError::RetryError(Case errorCase, std::string message)
    : case_(errorCase), message_(std::move(message)),
      textForm_(message_.empty()
                    ? std::string(caseName(errorCase))
                    : std::string(caseName(errorCase)) + "(" + quotedLiteral(message_) + ")") {}

SummaryRetrier::RetryError SummaryRetrier::RetryError::invalidNoteStructure(std::string message) {
    return RetryError(Case::invalidNoteStructure, std::move(message));
}
SummaryRetrier::RetryError SummaryRetrier::RetryError::noTranscriptBlock() {
    return RetryError(Case::noTranscriptBlock, {});
}
SummaryRetrier::RetryError SummaryRetrier::RetryError::missingAPIKey() {
    return RetryError(Case::missingAPIKey, {});
}
SummaryRetrier::RetryError SummaryRetrier::RetryError::notUpdateable() {
    return RetryError(Case::notUpdateable, {});
}

SummaryRetrier::SummaryRetrier(std::shared_ptr<const Summarizing> summarizer,
                               VaultWriter vaultWriter)
    : summarizer_(std::move(summarizer)), vaultWriter_(std::move(vaultWriter)) {}

bool SummaryRetrier::canSummarize(const std::filesystem::path& noteURL) const {
    try {
        const std::string text = readNoteText(noteURL);
        // validateNoteDocument returns a violation or nothing, so a negated result means the
        // structure is intact.
        return !NoteDocument::validateNoteDocument(text) &&
               NoteDocument::extractTranscriptBlock(text).has_value() &&
               NoteDocument::replaceableSummaryRange(text).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

std::filesystem::path SummaryRetrier::retry(const RetryRequest& request,
                                            std::stop_token stop) const {
    if (request.apiKey.empty())
        throw RetryError::missingAPIKey();
    const std::string text = readNoteText(request.noteURL);
    if (const auto violation = NoteDocument::validateNoteDocument(text))
        throw RetryError::invalidNoteStructure(violation->userMessage());
    const auto transcript = NoteDocument::extractTranscriptBlock(text);
    if (!transcript)
        throw RetryError::noTranscriptBlock();
    // Tested before the summarizer runs, so a note that could not be rewritten costs no network
    // exchange.
    if (!NoteDocument::replaceableSummaryRange(text))
        throw RetryError::notUpdateable();
    // With the flag off the notes block is not even extracted, so the summarizer receives no
    // personal notes.
    const std::optional<std::string> personalNotes =
        request.includePersonalNotes ? NoteDocument::extractNotesBlock(text) : std::nullopt;
    // The mode is worked out from the stored transcript, since the request carries none.
    const TranscriptSourceMode sourceMode = TranscriptSourceModeDetector::detect(*transcript);
    const SummaryResult result = summarizer_->summarize(*transcript, personalNotes, request.format,
                                                        request.customInstructions, request.apiKey,
                                                        request.model, sourceMode, std::move(stop));
    const SummaryContent content{result.summaryMarkdown, result.decisions, result.actionItems};
    // The time comes from the request, not from a clock. Its default of 0 would stamp the note
    // with 1 January 1970, so callers have to set it.
    return vaultWriter_.update(request.noteURL, content, UTCTime::iso8601(request.now));
}

} // namespace sorvel
