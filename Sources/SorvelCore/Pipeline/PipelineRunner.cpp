#include "SorvelCore/Pipeline/PipelineRunner.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/FailedAudioFolder.hpp"

namespace sorvel {

PipelineRunner::PipelineRunner(
    std::shared_ptr<Transcribing> transcriber, std::shared_ptr<const Clock> clock,
    std::shared_ptr<const IDGenerator> ids, SpeakerLabels labels, NoteTemplate noteTemplate,
    std::string whisperModel, std::shared_ptr<const Summarizing> summarizer,
    std::optional<SummarizationConfig> summarization, SummarizingCallback onSummarizing,
    NoteKind noteKind, std::optional<double> durationSeconds,
    std::optional<std::string> sourceFilename, LogSink log, TrashMove moveToTrash)
    : transcriber(std::move(transcriber)), clock(std::move(clock)), ids(std::move(ids)),
      labels(std::move(labels)), noteTemplate(noteTemplate), whisperModel(std::move(whisperModel)),
      summarizer(std::move(summarizer)), summarization(std::move(summarization)),
      onSummarizing(std::move(onSummarizing)), noteKind(noteKind), durationSeconds(durationSeconds),
      sourceFilename(std::move(sourceFilename)), log_(std::move(log)),
      moveToTrash_(std::move(moveToTrash)) {}

LogSink PipelineRunner::defaultLog() {
    return [](const std::string& line) { logLine("[PipelineRunner] " + line); };
}

PipelineRunner::TrashMove PipelineRunner::defaultTrashMove() {
    return [](const std::filesystem::path& item) { FailedAudioFolder::moveToTrash(item); };
}

std::optional<NoteIdentity> PipelineRunner::parseNoteIdentity(std::string_view filename) {
    return NoteIdentity::parse(filename);
}

PipelineRunResult
PipelineRunner::run(const std::optional<std::filesystem::path>&,
                    const std::optional<std::filesystem::path>&, const std::optional<std::string>&,
                    const std::filesystem::path&, const std::vector<std::filesystem::path>&,
                    const std::optional<std::string>&, TrackTimeOffsets,
                    const NoteWrittenCheckpoint&, const std::optional<std::string>&,
                    const NotePlannedCheckpoint&, const VaultUnwritableHandler&,
                    const FailedPreservedCheckpoint&, const std::optional<std::string>&,
                    const std::vector<std::filesystem::path>&, std::stop_token) const {
    throw SorvelError::vaultUnwritable("PipelineRunner::run is not built yet");
}

} // namespace sorvel
