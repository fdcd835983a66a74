#pragma once

#include "SorvelCore/VaultWriter/NoteReplacement.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Puts the note of a whole memo, already written under a name of its own, in the place of the
// note of its earlier part, so that the memo has one note whatever stops it on the way. Both the
// watch folder's import and the offline queue's flush go through it, and either may run it again
// after a stop at any step: each call starts from what lies in the vault.
//
// The earlier note is known by its place as last seen (a path relative to the vault), its SHA-256
// as written and, where known, its identity; one its user moved, renamed or wrote into since is
// found anywhere in the vault (NoteLocator). It is replaced only while it is still as written
// (NoteReplacement). An index that has not covered the vault yet leaves both notes for a later
// run. Never throws.
class NoteSwap {
public:
    struct Request {
        // The vault, or the notes folder when it lies outside it or there is no vault.
        std::filesystem::path root;
        // Where the earlier note was last seen, relative to root.
        std::filesystem::path earlier;
        std::string earlierSha256;
        // The earlier note's identity (NoteIdentity); none: found by its digest alone.
        std::optional<std::string> earlierIdentity = std::nullopt;
        // The whole memo's note under its own name, and its SHA-256 as written (lower-case hex).
        std::filesystem::path whole;
        std::string wholeSha256;
        // The whole note's identity; none: found by its digest alone.
        std::optional<std::string> wholeIdentity = std::nullopt;
        // The index of the vault's notes, kept current by its owner; none: the swap makes its
        // own, which reads every note under root.
        std::shared_ptr<const VaultNoteIndex> index = nullptr;
    };

    enum class Result {
        swapped,       // the whole note took the earlier one's place now, in one exchange
        renamedOver,   // as swapped, checked first: this drive cannot exchange two names
        alreadyThere,  // an earlier run already put it there
        earlierEdited, // the earlier note was changed since it was written: both stay
        earlierGone,   // nothing of the earlier note is in the vault: the whole note stays
        notKnownYet,   // a search could not finish: nothing was changed, try again later
        failed,        // the whole note is missing, or the file system refused: both stay
    };

    struct Outcome {
        Result result = Result::failed;
        // The earlier note's place: where the whole note now is (swapped, renamedOver,
        // alreadyThere), or
        // where the edited earlier note lies (earlierEdited).
        std::optional<std::filesystem::path> place{};
    };

    explicit NoteSwap(NoteReplacement::Rename rename = NoteReplacement::systemRename);

    Outcome swap(const Request& request) const;

    // Where notes are searched and their places told from: the vault when the notes folder is
    // in it, else the notes folder itself.
    static std::filesystem::path root(const std::filesystem::path& notesFolder,
                                      const std::optional<std::filesystem::path>& vault);
    // A place as stored: relative to root, or none for a path outside it.
    static std::optional<std::filesystem::path> placeIn(const std::filesystem::path& root,
                                                        const std::filesystem::path& note);
    // Whether a stored place may be used: relative, and never climbing out of its root.
    static bool isStorablePlace(const std::filesystem::path& place);

private:
    NoteReplacement::Rename rename_;
};

} // namespace sorvel
