#pragma once

#include "SorvelCore/Contracts/NoteKind.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/WatchFolder/GrownNoteSwap.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"
#include "SorvelCore/WatchFolder/WatchFileDisposal.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// The import itself of a watch-folder file the decision says to hear: an Ogg Opus file decoded
// to a scratch M4A first, the note titled from the file name, the pipeline run with the file as
// the only track, its checkpoints recorded in the ledger (a grown memo's whole note, once
// written, put in its first note's place by GrownNoteSwap as decided), and the source handed to
// WatchFileDisposal when it failed for good or left while it was heard. Blocks (transcription,
// summary, file I/O) on the processor's thread.
class WatchFileImport {
public:
    using RunnerFactory =
        std::function<PipelineRunner(NoteKind kind, std::optional<double> durationSeconds,
                                     std::optional<std::string> sourceFilename)>;
    using DurationReader = std::function<std::optional<double>(const std::filesystem::path& audio)>;
    // Stores a note for later delivery when the vault cannot be written. A whole memo's note
    // names the earlier note it is to take the place of, as that was written, so the delivery
    // can put it there.
    using QueueHandOff =
        std::function<void(const std::string& text, const std::string& noteFilename,
                           const std::optional<WatchFolderLedger::Replacement>& replaces)>;
    // Seconds since 1970; only the note's title reads it.
    using DateSource = std::function<double()>;

    struct Operations {
        RunnerFactory makeRunner;
        std::function<std::optional<std::filesystem::path>()> notesDestination;
        QueueHandOff onVaultUnwritable = {};
        DurationReader durationForFile;
        DateSource clock;
        // The folder for decoded and joined audio; may throw.
        std::function<std::filesystem::path()> scratchDirectory;
        LogSink log = standardErrorLogSink();
        // Where a file of that folder goes when trashed; the one its bytes went to is recorded.
        RestOfMemo::Trashes trashFolder = {};
    };

    WatchFileImport(Operations operations, const GrownNoteSwap& swap,
                    const WatchFileDisposal& disposal);

    // Hears the file, or `joined` in its stead (an Ogg Opus one decoded first), and writes its
    // note; `replacing`: the earlier note the whole file's note takes the place of.
    WatchFileOutcome hear(const WatchFileSource& source, const WatchFolderLedger& ledger,
                          const std::optional<GrownNoteSwap::GrownNote>& replacing,
                          const std::optional<std::filesystem::path>& joined = {}) const;
    // The rest of a memo whose first part, cut short, lies under failed/: heard joined to that
    // part, which leaves failed/ once the whole has its note; the note's outcome names where the
    // part lay (joinedPart).
    WatchFileOutcome hearWithFailedPart(const WatchFileSource& source,
                                        const std::filesystem::path& firstPart,
                                        const WatchFolderLedger& ledger) const;
    // A memo's first part and its rest as one file in the scratch folder, deleted with the
    // returned file. Throws when either cannot be copied.
    ScratchAudioFile join(const std::filesystem::path& firstPart,
                          const std::filesystem::path& rest) const;

private:
    WatchFileOutcome runPipeline(const WatchFileSource& source, const std::filesystem::path& audio,
                                 const std::filesystem::path& destination,
                                 const WatchFolderLedger& ledger,
                                 const std::optional<GrownNoteSwap::GrownNote>& replacing,
                                 const std::optional<WatchFileDigest>& whole) const;
    // The Trash "files" folder the source's bytes went to, so that every copy sharing the folder
    // finds them there; none when it cannot be told.
    std::optional<std::filesystem::path> trashedIn(const WatchFileSource& source) const;
    // The error of opening the file as audio, or none when it opens.
    static std::exception_ptr nativeAudioOpenError(const std::filesystem::path& file);

    Operations operations_;
    Logger log_;
    const GrownNoteSwap& swap_;
    const WatchFileDisposal& disposal_;
};

} // namespace sorvel
