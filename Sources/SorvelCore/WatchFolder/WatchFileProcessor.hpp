#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/VaultWriter/NoteReplacement.hpp"
#include "SorvelCore/WatchFolder/GrownNoteSwap.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"
#include "SorvelCore/WatchFolder/WatchFileDecision.hpp"
#include "SorvelCore/WatchFolder/WatchFileDisposal.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileImport.hpp"
#include "SorvelCore/WatchFolder/WatchFileProcessing.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchNoteReplacement.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sorvel {

// Imports one watch-folder file as a voice note: resumes from the ledger's checkpoints so that
// a crash at any point never yields a second note. Ends with the note in the vault (or the
// offline queue) and the source in the Trash, or the source in a failed/ folder beside it with
// an error sidecar, or a retryable error that leaves the file where it is.
//
// What becomes of a file is WatchFileDecision's answer to the facts WatchFileFacts gathers (its
// records, its bytes now, where its note is); this class is the dispatcher that carries the
// answer out through WatchFileImport (conversion, pipeline), WatchNoteReplacement (a grown
// memo's whole note in its first note's place, through GrownNoteSwap) and WatchFileDisposal
// (Trash, failed/, replaced bytes). None of them calls back into this class.
//
// Ledger writes, in order, for a new file: "discovered"; "planned" with the note's name before
// each write attempt; "noteWritten" once the note exists; "done" after the source left the
// folder ("noteWritten" stays when it could not be moved). "failed" once the audio lies in
// failed/. A file whose identity no longer matches its record starts again from "discovered".
//
// Names: titles, the note's source file name and every message use the file name as UTF-8
// with U+FFFD for ill-formed bytes; file operations use the path's own bytes.
//
// process blocks (transcription, summary, file I/O) on the calling thread, the coordinator's
// loop; all operations are called there. One file at a time per ledger.
class WatchFileProcessor final : public WatchFileProcessing {
public:
    using RunnerFactory = WatchFileImport::RunnerFactory;
    using NotesDestination = std::function<std::optional<std::filesystem::path>()>;
    // Whether the folder at the vault's path is the vault (a bare folder of an unmounted drive
    // is not).
    using VaultCheck = std::function<bool()>;
    using QueueLookup = std::function<bool(const std::string& noteFilename)>;
    // The SHA-256 of the queued note of that name, as the vault gets it once flushed; none when
    // the queue holds no such note.
    using QueueDigest =
        std::function<std::optional<WatchFileDigest>(const std::string& noteFilename)>;
    // Takes the queued note of that name out of the offline queue when its text still has that
    // SHA-256 (lower-case hexadecimal); whether it did.
    using QueueRemoval =
        std::function<bool(const std::string& noteFilename, const std::string& noteSha256)>;
    using DurationReader = WatchFileImport::DurationReader;
    using QueueHandOff = WatchFileImport::QueueHandOff;
    using DateSource = WatchFileImport::DateSource;
    // The folder for decoded Ogg Opus audio; may throw.
    using ScratchFolder = std::function<std::filesystem::path()>;
    // Where imported audio of a folder went after its import (the Trash's files folders).
    using TrashFolder = RestOfMemo::Trashes;

    // The operations, in this order. makeRunner and notesDestination are required;
    // an empty onVaultUnwritable leaves an unwritable vault an error, an empty
    // noteExistsInQueue answers false, and without removeFromQueue a queued note is never
    // taken back.
    struct Operations {
        // Called once per file, after the vault check.
        RunnerFactory makeRunner;
        // Where notes go (vault plus output folder); none when no vault is configured.
        NotesDestination notesDestination;
        // The vault, searched whole for a note its user moved; empty: the notes folder alone.
        NotesDestination vaultFolder = {};
        // Asked before a note is called gone: a bare folder where the vault's drive is not
        // mounted holds none of its notes. Empty: the notes folder existing is taken for it.
        VaultCheck vaultIsThere = {};
        // The index of the vault's notes, brought up to date before each file's facts are
        // gathered; none: each gathering reads every note of the vault itself.
        std::shared_ptr<VaultNoteIndex> noteIndex = {};
        // Stores a note for later delivery when the vault cannot be written.
        QueueHandOff onVaultUnwritable = {};
        // Whether the offline queue holds a note of that name; only the resume paths ask.
        QueueLookup noteExistsInQueue = {};
        // What a queued note will be once flushed, so that a record learns it after a stop.
        QueueDigest queuedNoteDigest = {};
        // Takes back the queued note of a file's earlier part once the whole file's note is
        // written, so the file has one note.
        QueueRemoval removeFromQueue = {};
        DurationReader durationForFile = readAudioDuration;
        DateSource clock = currentDate;
        ScratchFolder scratchDirectory = defaultScratchDirectory;
        // Searched for the first part of a memo whose rest arrives on its own.
        TrashFolder trashFolder = TrashedAudio::trashesFor;
        // Lines about notes of a grown file, as "[WatchFileProcessor] " + message.
        LogSink log = standardErrorLogSink();
        // Renames notes when the whole file's note takes an earlier one's place.
        NoteReplacement::Rename renameNote = NoteReplacement::systemRename;
        // Told after each step of such a replacement ("planned", "written", "recorded",
        // "swapped"), each of which a start after a crash completes. What it throws stops the
        // file right after that step, as a crash would, and comes back as an error outcome.
        std::function<void(std::string_view step)> afterReplacementStep = {};
    };

    explicit WatchFileProcessor(Operations operations);

    WatchFileOutcome process(const std::filesystem::path& file, const WatchFolderLedger& ledger,
                             std::stop_token stop = {}) override;
    // A "noteWritten" record whose file is gone and whose note is in the vault or the queue:
    // the source left the folder but "done" was never recorded. Records it now.
    std::optional<WatchFileOutcome>
    finishImportOfGoneFile(const std::filesystem::path& file,
                           const WatchFolderLedger& ledger) override;
    // The note in the vault is the file's when it is still exactly as the record says it was
    // written (noteSha256), whatever the template, or when its first 64 KiB hold the
    // "**Source file:** " line naming the file; it is another file's when that line names
    // another, or when nothing but a note could be there. Otherwise (edited, missing, a template
    // without the line) it cannot tell.
    std::optional<bool> isNoteOfFile(const std::string& noteFilename,
                                     const std::filesystem::path& file,
                                     const std::optional<std::string>& noteSha256) override;

    // Frames divided by the rate when the file opens as audio with a rate above 0; else none.
    static std::optional<double> readAudioDuration(const std::filesystem::path& audio);
    static double currentDate();
    static std::filesystem::path defaultScratchDirectory();

private:
    // Makes the note index cover the vault and the notes folder as they are now and catches
    // it up with what changed, so that a note it lacks is gone.
    void catchUpNoteIndex(std::stop_token stop) const;
    using Source = WatchFileSource;
    using Gathered = WatchFileFacts::Gathered;

    // Carries out what was decided; none when it ended a replacement, after which the file is
    // decided afresh from new facts. An end that put the whole note in the earlier note's place
    // tells `swapped` where, and what that note was known by.
    std::optional<WatchFileOutcome> carryOut(const Source& source, const Gathered& gathered,
                                             WatchFileDecision::Verdict verdict,
                                             const WatchFolderLedger& ledger,
                                             WatchNoteReplacement::Swapped& swapped) const;

    const Operations operations_;
    const Logger log_;
    const WatchFileFacts facts_;
    const GrownNoteSwap swap_;
    const WatchFileDisposal disposal_;
    const WatchFileImport import_;
    const WatchNoteReplacement replacement_;
};

} // namespace sorvel
