#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// What becomes of a watch-folder file's source once its fate is decided: to the Trash with the
// note it has, its record finished; to failed/ with a sidecar saying why; the bytes another
// recording replaced after they were heard kept in the Trash; a writer that came back during a
// move handed its file back. Each step checks first that the file is still what was read
// (WatchFileSource::settle). Called on the processor's thread; blocks on the file system.
class WatchFileDisposal {
public:
    struct Operations {
        // Where replaced bytes are copied before they go to the Trash; may throw.
        std::function<std::filesystem::path()> scratchDirectory;
        LogSink log = standardErrorLogSink();
        // Where a file of that folder goes when trashed; the one its bytes went to is recorded.
        RestOfMemo::Trashes trashFolder = {};
    };

    static constexpr const char* noTranscriptReason = "No transcript produced";
    static std::string noVaultMessage(const std::string& name);
    static std::string replacedMessage(const std::string& name);
    static std::string beingWrittenMessage(const std::string& name);

    // `facts` tells what a source that left while it was carried out now is.
    WatchFileDisposal(Operations operations, const WatchFileFacts& facts);

    // A source that left the folder while it was carried out has its record finished at once,
    // as the decision says of a file that left.
    void finishIfLeft(const WatchFileSource& source, const WatchFolderLedger& ledger) const;

    // When another recording took the file's name after its bytes were heard and nothing links
    // those bytes any more, they go to the Trash under the memo's name from the descriptor held
    // since the import began.
    void trashReplacedBytes(const WatchFileSource& source) const;
    // The source, whose note exists, goes to the Trash and its record is finished.
    WatchFileOutcome leave(const WatchFileSource& source, const std::string& noteName,
                           const NoteLocator::Found& note,
                           const std::optional<std::filesystem::path>& destination,
                           const WatchFolderLedger& ledger) const;
    // For bytes whose note another record names: they leave with that note, none new.
    WatchFileOutcome leaveWithSameAudio(const WatchFileSource& source,
                                        const WatchFileFacts::Gathered& gathered,
                                        const WatchFolderLedger& ledger) const;
    // The file left the folder: its record is finished, and its note, when there, reported.
    WatchFileOutcome finishGone(const WatchFileSource& source,
                                const WatchFileFacts::Gathered& gathered,
                                const WatchFolderLedger& ledger) const;
    // The rest of a memo that left goes to failed/ with a notice naming that memo.
    WatchFileOutcome setAsideRest(const WatchFileSource& source,
                                  const WatchFileFacts::Gathered& gathered) const;
    // The first part of a memo, set aside under failed/ when it could not be heard by itself,
    // goes to the Trash with its sidecar once the whole memo has its note. Never throws: at
    // worst it stays where it is.
    void takeOutOfFailed(const std::filesystem::path& part) const;
    // To failed/ beside the source with the reason, when it is still what was read.
    WatchFileOutcome preserveAndFailPermanently(const WatchFileSource& source,
                                                const std::string& reason,
                                                const WatchFolderLedger& ledger) const;

private:
    Operations operations_;
    Logger log_;
    const WatchFileFacts& facts_;
};

} // namespace sorvel
