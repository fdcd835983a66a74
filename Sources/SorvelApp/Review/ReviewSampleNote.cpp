/*
 * Turns a session folder into one Markdown note: write() reads the typed notes, compose() puts
 * them between heading and footer, and the text goes to the vault in an atomic write. Unreadable
 * notes give an empty body, not an error.
 */
#include "SorvelApp/Review/ReviewSampleNote.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <QStringDecoder>

#include <fstream>
#include <sstream>

namespace sorvel {

namespace {

std::string readNotes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {};
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad())
        return {};
    std::string bytes = contents.str();
    // Text that is not UTF-8 counts as unreadable rather than ending up garbled in the vault.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding serves only to set the decoder's error flag; the bytes themselves are returned
    // unchanged.
    [[maybe_unused]] const QString decoded = decoder.decode(QByteArrayView(bytes));
    if (decoder.hasError())
        return {};
    return bytes;
}

} // namespace

std::string ReviewSampleNote::compose(const std::optional<std::string>& title,
                                      const std::string& notes) {
    return "# " + title.value_or(defaultTitle) + "\n\n" + notes + "\n\n" + footer + "\n";
}

PipelineRunResult ReviewSampleNote::write(const std::filesystem::path& sessionDir,
                                          const std::filesystem::path& vault,
                                          const std::optional<std::string>& title) {
    // A folder "abc" gives "synthetic-abc.md". The path must not end in a separator, or filename()
    // is empty.
    const auto note = vault / ("synthetic-" + sessionDir.filename().string() + ".md");
    atomicWriteFile(note, compose(title, readNotes(sessionDir / "notes.md")));
    return {.noteURL = note,
            .strandedAudio = {},
            .queuedNoteFilename = std::nullopt,
            .summaryOutcome = SummaryOutcome::skippedNoSummarizer};
}

} // namespace sorvel
